/*
 * Parses the tab-separated table linked into the program into a map from number to three texts,
 * once, on the first lookup. loadString returns references into that map, which is not changed
 * afterwards, so they stay valid until static objects are destroyed at exit. The language is one
 * atomic number; while it is still unset, each lookup in the current language asks the environment
 * again.
 */
#include "resources/strings/StringTable.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <map>

#include "base/ValueParse.h"

extern const char kStringTableTsv[];

namespace {

using Row = std::array<std::string, 3>;

// Turns \t, \n and \r into the control characters and drops the backslash before any other
// character; a lone backslash at the end stays.
std::string unescape(const std::string &cell) {
  std::string out;
  out.reserve(cell.size());
  for (size_t i = 0; i < cell.size(); ++i) {
    char c = cell[i];
    if (c == '\\' && i + 1 < cell.size()) {
      char n = cell[++i];
      out += n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n;
    } else {
      out += c;
    }
  }
  return out;
}

std::map<int, Row> parseTable() {
  std::map<int, Row> table;
  std::string text(kStringTableTsv);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cells;
    size_t start = 0;
    while (true) {
      size_t tab = line.find('\t', start);
      cells.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    // A row needs a number and at least the English cell; others are skipped.
    if (cells.size() < 2 || cells[0].empty()) continue;
    char *stop = nullptr;
    long id = std::strtol(cells[0].c_str(), &stop, 10);
    // Rejects a first cell with anything after the digits, such as "12a" or a column heading.
    if (*stop != 0) continue;
    Row row;
    row[0] = unescape(cells[1]);
    for (size_t lang = 1; lang < 3; ++lang) {
      std::string cell = cells.size() > lang + 1 ? unescape(cells[lang + 1]) : std::string();
      // Cells 2 and 3 are Japanese and Korean; a missing or empty one falls back to the English
      // text in row[0].
      row[lang] = cell.empty() ? row[0] : cell;
    }
    // A number given twice keeps the later row.
    table[static_cast<int>(id)] = std::move(row);
  }
  return table;
}

const std::map<int, Row> &table() {
  static const std::map<int, Row> t = parseTable();
  return t;
}

std::atomic<int> g_language{-1};

// "ko_KR.UTF-8" and "KO" both give Korean; "C" is too short and gives English.
UiLanguage languageFromCode(const std::string &value) {
  if (value.size() >= 2) {
    std::string two = value.substr(0, 2);
    std::transform(two.begin(), two.end(), two.begin(), [](unsigned char c) { return std::tolower(c); });
    if (two == "ko") return UiLanguage::Korean;
    if (two == "ja") return UiLanguage::Japanese;
  }
  return UiLanguage::English;
}

}  // namespace

const std::string &loadString(int id, UiLanguage language) {
  static const std::string empty;
  const auto &t = table();
  auto it = t.find(id);
  if (it == t.end()) return empty;
  // The enum order English, Japanese, Korean is the column order of Row, so the two must change
  // together.
  return it->second[static_cast<size_t>(language)];
}

const std::string &loadString(int id) { return loadString(id, uiLanguage()); }

int loadStringInt(int id) { return valueparse::wtoi(loadString(id)); }

void setUiLanguage(UiLanguage language) { g_language = static_cast<int>(language); }

UiLanguage uiLanguage() {
  int l = g_language.load();
  if (l < 0) {
    // Until start-up applies the rule, the loader follows the environment.
    return uiLanguageFromEnvironment();
  }
  return static_cast<UiLanguage>(l);
}

UiLanguage uiLanguageFromEnvironment() {
  for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char *v = std::getenv(name);
    if (v != nullptr && *v != 0) return languageFromCode(v);
  }
  return UiLanguage::English;
}

UiLanguage applyUiLanguageRule() {
  UiLanguage l = uiLanguageFromEnvironment();
  setUiLanguage(l);
  return l;
}

std::vector<int> stringTableIds() {
  std::vector<int> ids;
  for (const auto &entry : table()) ids.push_back(entry.first);
  return ids;
}
