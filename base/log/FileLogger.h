#pragma once

#include <mutex>
#include <string>

#include "base/log/LogOutage.h"

// The leveled core log: a UTF-16 file "<folder>/PlovernestLog.log" written
// while the verbosity is above 0. Opening it rotates the old files, keeping
// at most five (".1" newest to ".5" oldest). Verbosity 0 keeps no file open
// and drops every message. Writers are serialised by the logger's lock.
// A file that cannot be opened or written (a full disk, a read-only
// folder) drops lines without failing the caller, is said once
// (logtrouble), and is tried again a second later.
class FileLogger {
public:
  static constexpr const char *kBaseName = "PlovernestLog";
  static constexpr int kMaxLevel = 9;
  static constexpr int kKeptOldFiles = 5;

  // logHead: start a newly opened file with a head line naming the process.
  FileLogger(const std::string &folder, int level, bool logHead);
  virtual ~FileLogger();
  FileLogger(const FileLogger &) = delete;
  FileLogger &operator=(const FileLogger &) = delete;

  // True when the file is open and the level is not above the verbosity.
  bool acceptsLevel(int level) const;
  // Writes one formatted line (the text is UTF-8) when the level is accepted.
  void print(int level, const std::string &line);

  // Both write a line about the change; verbosity 0 closes the file.
  void changeLevel(int level);
  void changeDirectory(const std::string &folder);

  int level() const;
  std::string folder() const;
  // "<folder>/PlovernestLog.log"; "<folder>/PlovernestLog.<n>.log" for n > 0.
  std::string filePath(int n = 0) const;
  bool isOpen() const;

  // The character that marks a level in a line.
  static char levelMark(int level);

private:
  std::string pathFor(const std::string &folder, int n) const;
  // rotate: false for a new try after a failed open (the old files were
  // moved on already, unless the folder refused it).
  void openFileLocked(bool rotate = true);
  void closeFileLocked();
  void writeLineLocked(int level, const std::string &text);
  void noteFailureLocked(int error);
  // Tells logtrouble what the last writes changed, outside the lock.
  void reportChange();

  static constexpr int kNoChange = -1;

  mutable std::mutex m_lock;
  std::string m_folder;
  int m_level;
  bool m_logHead;
  int m_fd = -1;
  bool m_openFailed = false;  // the file is wanted but could not be opened
  bool m_rotationPending = false;
  LogOutage m_outage;
  bool m_cut = false;       // the last line was written only in part
  bool m_cutOdd = false;    // ... and ended inside a UTF-16 unit
  int m_change = kNoChange;  // for reportChange
};
