/*
 * Works out where the logs go and creates those folders. documentsBase() tries the environment,
 * then the user-dirs file, then the home folder, and the two log folder functions append their
 * sub-folders to its result. Nothing is cached, so a changed environment shows in the next call.
 */
#include "base/log/LogFolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace plovernest {

namespace {

std::string envText(const char *name) {
  const char *v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string homeFolder() {
  std::string home = envText("HOME");
  if (!home.empty()) return home;
  struct passwd pw;
  struct passwd *found = nullptr;
  char buffer[4096];
  // The directory text lies in the local buffer; the return copies it into a string before the
  // buffer goes away.
  if (getpwuid_r(getuid(), &pw, buffer, sizeof(buffer), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return "/tmp";
}

// XDG_DOCUMENTS_DIR from user-dirs.dirs: a quoted path, "$HOME/..." or absolute.
std::string documentsFromUserDirs(const std::string &home) {
  std::string config = envText("XDG_CONFIG_HOME");
  if (config.empty()) config = home + "/.config";
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line;
  // A missing or unreadable file ends the loop at once and gives an empty result, which the caller
  // takes as "not configured".
  while (std::getline(in, line)) {
    const std::string key = "XDG_DOCUMENTS_DIR=";
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
    std::string value = line.substr(start + key.size());
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t')) value.pop_back();
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // With home "/home/u", "$HOME/Docs" becomes "/home/u/Docs"; 5 is the length of "$HOME". A
    // value that is still not absolute is passed over and the search goes on.
    if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
    if (!value.empty() && value.front() == '/') return value;
  }
  return std::string();
}

}  // namespace

std::string withTrailingSlash(const std::string &path) {
  if (path.empty() || path.back() == '/') return path;
  return path + "/";
}

std::string documentsBase() {
  std::string base = envText("PLOVERNEST_HOME");
  if (base.empty()) base = envText("XDG_DOCUMENTS_DIR");
  if (base.empty()) {
    std::string home = homeFolder();
    base = documentsFromUserDirs(home);
    if (base.empty()) base = home + "/Documents";
  }
  return withTrailingSlash(base);
}

std::string appLogFolder() { return documentsBase() + "varel/Log/Mobile/"; }

std::string fileLoggerFolder() { return documentsBase() + "Varel/Log/"; }

// The mode applies only to levels created here; existing ones keep theirs.
bool makeFolders(const std::string &path, unsigned mode) {
  if (path.empty()) return false;
  std::string partial;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    // For "/a/b" the prefixes are "", "/a" and "/a/b"; the empty one before the leading slash is
    // skipped.
    partial = path.substr(0, next);
    if (!partial.empty()) {
      if (mkdir(partial.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return false;
    }
    pos = next + 1;
  }
  struct stat st;
  // EEXIST is also reported for a plain file, so only this check proves that the path is a folder.
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace plovernest
