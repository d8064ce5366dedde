# Fails when a source file includes a header from a folder above its own, or
# from another folder of a level whose folders stay apart.
#
#   cmake -DROOT=<tree> -P cmake/LayerCheck.cmake
#
# The folders of the program stack in one direction; a folder may include
# from its own level and the levels below. The folders of level 4 (the
# screen panel, the tools, the file transfer and the capture) do not include
# each other either: what two of them share lives in session/. Folders
# outside the tower (test peers, tests, benchmarks, fuzz targets) may
# include anything.
#
# Level 0: the bottom layer and the data everything reads.
# Level 1: decoding, the local channel and the skin widgets.
# Level 2: the RFB core.
# Level 3: the session (start-up, settings, broker, supporter protocol).
# Level 4: the screen panel and the tools.
# Level 5: the programs.
cmake_policy(VERSION 3.25)

set(LAYERS
  "base:0" "resources:0"
  "decoding:1" "platform:1" "ui:1"
  "core:2"
  "session:3"
  "view:4" "tools:4" "filetransfer:4" "capture:4"
  "app:5")
# Levels whose folders include only from themselves and the levels below.
set(APART_LEVELS 4)

if(NOT ROOT)
  message(FATAL_ERROR "LayerCheck: give -DROOT=<source tree>")
endif()

set(level_of_names)
foreach(entry ${LAYERS})
  string(REPLACE ":" ";" pair "${entry}")
  list(GET pair 0 name)
  list(GET pair 1 level)
  set(LEVEL_${name} ${level})
  list(APPEND level_of_names ${name})
endforeach()

set(violations 0)
foreach(folder ${level_of_names})
  if(NOT IS_DIRECTORY "${ROOT}/${folder}")
    continue()
  endif()
  file(GLOB_RECURSE sources RELATIVE "${ROOT}"
    "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.hpp" "${ROOT}/${folder}/*.cpp" "${ROOT}/${folder}/*.c")
  foreach(source ${sources})
    file(STRINGS "${ROOT}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+/")
    foreach(line ${includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/.*" "\\1" target "${line}")
      if(NOT DEFINED LEVEL_${target})
        continue()
      endif()
      if(LEVEL_${target} GREATER LEVEL_${folder})
        string(STRIP "${line}" shown)
        message(SEND_ERROR "upward include: ${source} (${folder}, level ${LEVEL_${folder}}) ${shown} (${target}, level ${LEVEL_${target}})")
        math(EXPR violations "${violations} + 1")
      elseif(NOT target STREQUAL folder AND LEVEL_${target} EQUAL LEVEL_${folder}
             AND LEVEL_${folder} IN_LIST APART_LEVELS)
        string(STRIP "${line}" shown)
        message(SEND_ERROR "sibling include: ${source} (${folder}, level ${LEVEL_${folder}}) ${shown} (${target}, same level)")
        math(EXPR violations "${violations} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations GREATER 0)
  message(FATAL_ERROR "LayerCheck: ${violations} include(s) run upward or sideways; move the shared code down or the include up")
endif()
