# Wraps the string table source into a C++ translation unit so the texts
# are part of the binary.
file(READ "${IN}" content)
file(WRITE "${OUT}" "// Generated from strings.tsv at build time; edit the .tsv instead.\nextern const char kStringTableTsv[];\nconst char kStringTableTsv[] = R\"tirvtsv(${content})tirvtsv\";\n")
