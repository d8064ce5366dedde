#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filetransfer/FtWire.h"

// The local side of file transfer: the agent's own file system.
class CnFTDFileManager {
public:
  // The entries of a folder (no "." or ".."), folders with the folder
  // attribute. False when it cannot be read.
  bool listFolder(const std::string &path, std::vector<ftwire::Entry> &entries) const;
  // Free and total bytes of the file system that holds the path.
  bool space(const std::string &path, uint64_t &freeBytes, uint64_t &totalBytes) const;
  // An existing folder counts as success.
  // error: the errno of a failure (0 when the path is there but no folder).
  bool createFolder(const std::string &path, int *error = nullptr) const;
  bool rename(const std::string &from, const std::string &to) const;
  bool deleteFile(const std::string &path) const;
  // The folder and everything below it; symbolic links are removed, never followed.
  bool deleteFolder(const std::string &path) const;
  bool fileSize(const std::string &path, uint64_t &size) const;
  bool isFolder(const std::string &path) const;
  static std::string join(const std::string &folder, const std::string &name);
  static std::string parent(const std::string &path);
};
