#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The suite's machine-wide values ("Software\Varel\Plovernest"), kept in INI
// files: /etc/xdg/varel/plovernest.conf, overridden value by value by
// $XDG_CONFIG_HOME/varel/plovernest.conf (default ~/.config); writes go to
// the user file. PLOVERNEST_SETTINGS=<file> replaces both.
//
// File form: "name=value" lines, either before any section or in the
// [Plovernest] section (other sections are ignored); names compare without
// regard to case; '#' and ';' start comment lines. A string may be written
// in double quotes, with \" \\ \n \t escapes inside. Numbers are decimal or
// 0x-hexadecimal; binary values are hexadecimal digits (blanks allowed).
//
// The files are read again for every call, as the registry key was opened
// for every read. A value that does not parse is logged and treated as
// absent.
class MachineSettings {
public:
  static std::optional<std::string> readString(const std::string &name);
  static std::optional<uint32_t> readDword(const std::string &name);
  // Values longer than maxBytes are refused (as a too-small read buffer was).
  static std::optional<std::vector<uint8_t>> readBinary(const std::string &name, size_t maxBytes = 4096);

  static bool writeString(const std::string &name, const std::string &value);
  static bool writeDword(const std::string &name, uint32_t value);
  static bool writeBinary(const std::string &name, const std::vector<uint8_t> &value);
  static bool remove(const std::string &name);

  // The files read, lowest priority first.
  static std::vector<std::string> readPaths();
  // The file written.
  static std::string writePath();

  // The raw text of a value (after quote handling), for the typed readers.
  static std::optional<std::string> readRaw(const std::string &name);
  // The same over the given files, later files overriding earlier ones.
  static std::optional<std::string> readRawFrom(const std::vector<std::string> &paths, const std::string &name);
  // Parsers shared with the tests.
  static std::optional<uint32_t> parseDword(const std::string &text);
  static std::optional<std::vector<uint8_t>> parseHex(const std::string &text);
  static std::string toHex(const std::vector<uint8_t> &bytes);
};
