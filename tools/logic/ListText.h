#pragma once

#include <string>
#include <vector>

// Clipboard text of a list: the cells of each row joined by a tab, every
// row (the last included) ending with CR LF.
namespace listtext {

void appendRow(std::string &out, const std::vector<std::string> &cells);
std::string join(const std::vector<std::vector<std::string>> &rows);

// Every line feed replaced by a space (labels shown on one line).
std::string oneLine(std::string text);

// ASCII letters compared without regard to case (package and process names).
bool sameNoCase(const std::string &a, const std::string &b);

}  // namespace listtext
