/*
 * Keeps named settings as key=value lines in text files. A read goes through the files of
 * readPaths, lets the later file win, removes the quoting and then parses the text as a string,
 * number or bytes. A write goes through update, which reads the whole file, changes one entry,
 * keeps the other lines and puts the new file in place with a rename. Both sides use classify, so
 * they agree on which lines count as entries.
 */
#include "session/MachineSettings.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/log/AppLog.h"
#include "base/log/LogFolders.h"

namespace {

const char *kSection = "plovernest";

std::string envText(const char *name) {
  const char *v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string lower(std::string s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string trim(const std::string &s) {
  // The carriage return is in the set so that files with CRLF line ends read the same.
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

std::string unquote(const std::string &value) {
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return value;
  std::string out;
  for (size_t i = 1; i + 1 < value.size(); ++i) {
    char c = value[i];
    // The bound i + 2 keeps the closing quote from being taken as an escaped character.
    if (c == '\\' && i + 2 < value.size()) {
      char n = value[++i];
      out += n == 'n' ? '\n' : n == 't' ? '\t' : n;
    } else {
      out += c;
    }
  }
  return out;
}

// Quotes what would not survive a round trip through unquote: trim would cut outer blanks, a line
// break would split the entry, and a leading quote could be taken for quoting. A quote in the
// middle, as in a"b, needs none.
std::string quoteIfNeeded(const std::string &value) {
  bool plain = !value.empty() && value.front() != ' ' && value.front() != '\t' && value.back() != ' ' &&
               value.back() != '\t' && value.front() != '"';
  for (char c : value)
    if (c == '\n' || c == '\r' || c == '\\') plain = false;
  if (plain) return value;
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    if (c == '\t') {
      out += "\\t";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// Where a line of the file stands.
struct LineInfo {
  bool inScope = false;  // top level or [Plovernest]
  bool isHeader = false;
  bool isEntry = false;
  std::string key;       // lower case
  std::string value;     // raw, trimmed
};

// A file that cannot be opened gives no lines and so counts as having no settings.
std::vector<std::string> readLines(const std::string &path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Returns one LineInfo per line at the same index, which update relies on to pair the two lists.
std::vector<LineInfo> classify(const std::vector<std::string> &lines) {
  std::vector<LineInfo> infos;
  bool inScope = true;
  for (const std::string &raw : lines) {
    LineInfo info;
    std::string line = trim(raw);
    if (!line.empty() && line.front() == '[' && line.back() == ']') {
      inScope = lower(trim(line.substr(1, line.size() - 2))) == kSection;
      info.isHeader = true;
    } else if (!line.empty() && line[0] != '#' && line[0] != ';') {
      // Only the first '=' splits, so "a=b=c" has the key a and the value b=c.
      size_t eq = line.find('=');
      if (eq != std::string::npos) {
        info.isEntry = true;
        info.key = lower(trim(line.substr(0, eq)));
        info.value = trim(line.substr(eq + 1));
      }
    }
    info.inScope = inScope;
    infos.push_back(info);
  }
  return infos;
}

std::optional<std::string> lookup(const std::string &path, const std::string &key) {
  std::optional<std::string> found;
  for (const LineInfo &info : classify(readLines(path)))
    if (info.isEntry && info.inScope && info.key == key) found = info.value;  // the last one wins
  return found;
}

std::mutex &writeLock() {
  static std::mutex m;
  return m;
}

bool writeLines(const std::string &path, const std::vector<std::string> &lines) {
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) plovernest::makeFolders(path.substr(0, slash));
  // Same folder as the target, so the rename stays within one file system and swaps the file in
  // one step; the process id keeps the temporary files of two processes apart.
  std::string temp = path + ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(temp, std::ios::trunc);
    if (!out) return false;
    for (const std::string &l : lines) out << l << '\n';
    // Flushing here brings out write errors such as a full disk while the old file is still in
    // place.
    out.flush();
    if (!out) {
      ::unlink(temp.c_str());
      return false;
    }
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

// Replaces (value given) or removes (none) the entry in the write file.
bool update(const std::string &name, const std::optional<std::string> &value) {
  // Held over the whole read, change and write; otherwise two threads could both start from the
  // old file and one entry would be lost.
  std::lock_guard<std::mutex> g(writeLock());
  std::string path = MachineSettings::writePath();
  std::vector<std::string> lines = readLines(path);
  std::vector<LineInfo> infos = classify(lines);
  std::string key = lower(trim(name));
  std::vector<std::string> out;
  bool written = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (infos[i].isEntry && infos[i].inScope && infos[i].key == key) {
      // The first match is replaced where it stands and later duplicates are dropped; without a
      // value all matches go.
      if (value && !written) out.push_back(trim(name) + "=" + *value);
      written = true;
      continue;
    }
    out.push_back(lines[i]);
  }
  if (value && !written) {
    // Append to the [Plovernest] section if the file has one, else before
    // the first section so the entry stays at the top level.
    infos = classify(out);
    size_t insertAt = out.size();
    size_t firstHeader = out.size();
    for (size_t i = 0; i < out.size(); ++i) {
      if (infos[i].isHeader && firstHeader == out.size()) firstHeader = i;
    }
    bool sawSection = false;
    for (size_t i = 0; i < out.size(); ++i) {
      if (infos[i].isHeader && infos[i].inScope) sawSection = true;
      // Moves to just after the section's last entry or header, so blank lines and comments at its
      // end stay below the new entry.
      if (sawSection && infos[i].inScope && (infos[i].isEntry || infos[i].isHeader)) insertAt = i + 1;
    }
    // For the lines a=1, [Other], b=2 the first header is at index 1, so the new entry goes
    // between a=1 and [Other]; without any header it goes to the end.
    if (!sawSection) insertAt = firstHeader;
    out.insert(out.begin() + static_cast<long>(insertAt), trim(name) + "=" + *value);
  }
  return writeLines(path, out);
}

}  // namespace

std::vector<std::string> MachineSettings::readPaths() {
  std::string single = envText("PLOVERNEST_SETTINGS");
  if (!single.empty()) return {single};
  // The order matters: readRawFrom lets the later path win, so the user's file overrides the
  // system-wide one.
  return {"/etc/xdg/varel/plovernest.conf", writePath()};
}

std::string MachineSettings::writePath() {
  std::string single = envText("PLOVERNEST_SETTINGS");
  if (!single.empty()) return single;
  std::string config = envText("XDG_CONFIG_HOME");
  if (config.empty()) {
    std::string home = envText("HOME");
    config = (home.empty() ? std::string("/tmp") : home) + "/.config";
  }
  return config + "/varel/plovernest.conf";
}

std::optional<std::string> MachineSettings::readRaw(const std::string &name) { return readRawFrom(readPaths(), name); }

// An entry with nothing after '=' still counts as found: in a later file it overrides an earlier
// file's value with an empty text.
std::optional<std::string> MachineSettings::readRawFrom(const std::vector<std::string> &paths, const std::string &name) {
  std::string key = lower(trim(name));
  std::optional<std::string> value;
  for (const std::string &path : paths) {
    auto v = lookup(path, key);
    if (v) value = v;
  }
  if (!value) return std::nullopt;
  return unquote(*value);
}

std::optional<std::string> MachineSettings::readString(const std::string &name) { return readRaw(name); }

// Accepts decimal or 0x text with an optional sign, from -2147483648 to 4294967295; a negative
// number is returned in two's complement, so "-1" gives 4294967295.
std::optional<uint32_t> MachineSettings::parseDword(const std::string &text) {
  std::string t = trim(text);
  if (t.empty()) return std::nullopt;
  bool negative = false;
  size_t i = 0;
  if (t[0] == '-' || t[0] == '+') negative = t[i++] == '-';
  int base = 10;
  if (t.size() > i + 1 && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= t.size()) return std::nullopt;
  unsigned long long v = 0;
  for (; i < t.size(); ++i) {
    char c = t[i];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 99;
    if (d >= base) return std::nullopt;
    v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    // Checked after each digit, so v cannot overflow its 64 bits on a long text.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  if (negative) {
    if (v > 0x80000000ull) return std::nullopt;
    return static_cast<uint32_t>(0x100000000ull - v);
  }
  return static_cast<uint32_t>(v);
}

// Two digits make a byte and separators are skipped anywhere, so "0a:ff" gives 10 and 255. An odd
// number of digits fails; an empty text gives an empty list.
std::optional<std::vector<uint8_t>> MachineSettings::parseHex(const std::string &text) {
  std::vector<uint8_t> out;
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == ':' || c == ',') continue;
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return std::nullopt;
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | d));
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;
  return out;
}

std::string MachineSettings::toHex(const std::vector<uint8_t> &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

std::optional<uint32_t> MachineSettings::readDword(const std::string &name) {
  auto raw = readRaw(name);
  if (!raw) return std::nullopt;
  auto v = parseDword(*raw);
  if (!v) writeAppLog("[Settings] value \"%s\" is not a number; ignored", name.c_str());
  return v;
}

std::optional<std::vector<uint8_t>> MachineSettings::readBinary(const std::string &name, size_t maxBytes) {
  auto raw = readRaw(name);
  if (!raw) return std::nullopt;
  // A cheap bound before parsing: two digits and a separator per byte plus 16 spare characters,
  // 112 for 32 bytes. The exact check follows below, since 33 bytes written as 66 digits pass
  // here.
  if (raw->size() > maxBytes * 3 + 16) {
    writeAppLog("[Settings] value \"%s\" is longer than %zu bytes; ignored", name.c_str(), maxBytes);
    return std::nullopt;
  }
  auto v = parseHex(*raw);
  if (!v) {
    writeAppLog("[Settings] value \"%s\" is not hexadecimal; ignored", name.c_str());
    return std::nullopt;
  }
  if (v->size() > maxBytes) {
    writeAppLog("[Settings] value \"%s\" is longer than %zu bytes; ignored", name.c_str(), maxBytes);
    return std::nullopt;
  }
  return v;
}

bool MachineSettings::writeString(const std::string &name, const std::string &value) {
  return update(name, quoteIfNeeded(value));
}

bool MachineSettings::writeDword(const std::string &name, uint32_t value) { return update(name, std::to_string(value)); }

bool MachineSettings::writeBinary(const std::string &name, const std::vector<uint8_t> &value) {
  return update(name, toHex(value));
}

// Removing an entry that is not there still rewrites the file; the result tells whether the write
// worked.
bool MachineSettings::remove(const std::string &name) { return update(name, std::nullopt); }
