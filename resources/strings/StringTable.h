#pragma once

#include <string>
#include <vector>

// The user texts of the program by number, in English, Japanese and Korean
// (UTF-8). A number the table does not hold gives an empty text.
enum class UiLanguage { English, Japanese, Korean };

// The text in the current UI language.
const std::string &loadString(int id);
const std::string &loadString(int id, UiLanguage language);
// loadString(id) read as a decimal integer like _wtoi; 0 when missing.
int loadStringInt(int id);

void setUiLanguage(UiLanguage language);
UiLanguage uiLanguage();

// The language the environment asks for: the first set one of LC_ALL,
// LC_MESSAGES and LANG; "ko..." is Korean, "ja..." Japanese, else English.
UiLanguage uiLanguageFromEnvironment();
// Sets and returns uiLanguageFromEnvironment().
UiLanguage applyUiLanguageRule();

// Every number the table holds, ascending.
std::vector<int> stringTableIds();
