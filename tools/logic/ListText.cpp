/*
 * Formats list rows for the clipboard and supplies the small text helpers that the list pages
 * share.
 */
#include "tools/logic/ListText.h"

#include <algorithm>
#include <cctype>

namespace listtext {

void appendRow(std::string &out, const std::vector<std::string> &cells) {
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i) out += '\t';
    out += cells[i];
  }
  out += "\r\n";
}

std::string join(const std::vector<std::vector<std::string>> &rows) {
  std::string out;
  for (const auto &r : rows) appendRow(out, r);
  return out;
}

std::string oneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

bool sameNoCase(const std::string &a, const std::string &b) {
  // The size test must come first, because std::equal reads b for the whole length of a. The casts
  // keep negative char values out of tolower, where they are undefined.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace listtext
