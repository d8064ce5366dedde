/*
 * Answers questions about the local disk and changes it through stat, statvfs and std::filesystem.
 * Disk failures come back as return values, because the std::filesystem calls are given an
 * error_code instead of throwing. No state is kept between calls, so they need no order. join and
 * parent work on the text of a path alone.
 */
#include "filetransfer/CnFTDFileManager.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

bool CnFTDFileManager::listFolder(const std::string &path, std::vector<ftwire::Entry> &entries) const {
  entries.clear();
  std::error_code ec;
  fs::directory_iterator it(path, ec), end;
  if (ec) return false;
  for (; it != end; it.increment(ec)) {
    if (ec) return false;
    ftwire::Entry e;
    e.name = it->path().filename().string();
    struct stat st {};
    // stat follows links, so a link to a folder is listed as a folder. A dangling link falls back
    // to lstat and is listed as itself; an entry that has vanished meanwhile fails both and is
    // left out.
    if (::stat(it->path().c_str(), &st) != 0 && ::lstat(it->path().c_str(), &st) != 0) continue;
    e.attributes = S_ISDIR(st.st_mode) ? ftwire::kAttrFolder : 0x20;  // folder / archive
    e.size = S_ISDIR(st.st_mode) ? 0 : uint64_t(st.st_size);
    e.mtime = st.st_mtime;
    entries.push_back(std::move(e));
  }
  return true;
}

bool CnFTDFileManager::space(const std::string &path, uint64_t &freeBytes, uint64_t &totalBytes) const {
  struct statvfs v {};
  if (::statvfs(path.c_str(), &v) != 0) return false;
  freeBytes = uint64_t(v.f_bavail) * v.f_frsize;
  totalBytes = uint64_t(v.f_blocks) * v.f_frsize;
  return true;
}

bool CnFTDFileManager::createFolder(const std::string &path, int *error) const {
  std::error_code ec;
  if (error) *error = 0;
  // For a folder that already exists this returns false without an error, so the last line decides
  // by what is there.
  if (fs::create_directory(path, ec)) return true;
  if (ec) {
    if (error) *error = ec.value();
    return false;
  }
  return fs::is_directory(path, ec);
}

bool CnFTDFileManager::rename(const std::string &from, const std::string &to) const {
  std::error_code ec;
  // rename would silently replace an existing file. symlink_status does not follow links, so a
  // dangling link also counts as a taken name.
  if (fs::exists(fs::symlink_status(to, ec))) return false;
  fs::rename(from, to, ec);
  return !ec;
}

bool CnFTDFileManager::deleteFile(const std::string &path) const {
  std::error_code ec;
  // remove returns false without an error when nothing is there, so deleting a missing file fails.
  return fs::remove(path, ec) && !ec;
}

bool CnFTDFileManager::deleteFolder(const std::string &path) const {
  std::error_code ec;
  fs::remove_all(path, ec);
  return !ec;
}

bool CnFTDFileManager::fileSize(const std::string &path, uint64_t &size) const {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = uint64_t(st.st_size);
  return true;
}

bool CnFTDFileManager::isFolder(const std::string &path) const {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string CnFTDFileManager::join(const std::string &folder, const std::string &name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string CnFTDFileManager::parent(const std::string &path) {
  // "/a/b/" gives "/a", "/a" gives "/", and "b" gives ".".
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}
