#pragma once

#include <string>

// Where the viewer keeps its files. The base is the user's documents folder
// (XDG), or PLOVERNEST_HOME when set; sub-folders keep the suite's names.
// Every folder returned ends with '/'.
namespace plovernest {

std::string documentsBase();
// The daily app log.
std::string appLogFolder();
// The leveled core log.
std::string fileLoggerFolder();
// Creates every missing level of path; true when the folder exists afterwards.
bool makeFolders(const std::string &path, unsigned mode = 0755);
// Adds a trailing '/' unless the text is empty or already ends with one.
std::string withTrailingSlash(const std::string &path);

}  // namespace plovernest
