#include "base/log/FileLogger.h"
#include "base/log/WriteAll.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/Exception.h"
#include "base/TextCodec.h"
#include "base/log/LogFolders.h"

namespace {

int clampLevel(int level) { return level < 0 ? 0 : (level > FileLogger::kMaxLevel ? FileLogger::kMaxLevel : level); }

using logio::writeAll;

std::string timeStamp(bool withMillis) {
  struct timeval tv {};
  gettimeofday(&tv, nullptr);
  struct tm t {};
  localtime_r(&tv.tv_sec, &t);
  if (withMillis)
    return formatString("%.4d-%.2d-%.2d %.2d:%.2d:%.2d:%.3d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                        t.tm_min, t.tm_sec, static_cast<int>(tv.tv_usec / 1000));
  return formatString("%.4d-%.2d-%.2d %.2d:%.2d:%.2d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                      t.tm_min, t.tm_sec);
}

}  // namespace

// The index is the level: 3 gives '+', while 6 to 9 give a blank. Levels outside the table also
// give a blank.
char FileLogger::levelMark(int level) {
  static const char marks[] = "@!*+-:    xxxxxx";
  if (level < 0 || level >= static_cast<int>(sizeof(marks) - 1)) return ' ';
  return marks[level];
}

FileLogger::FileLogger(const std::string &folder, int level, bool logHead)
    : m_folder(folder), m_level(clampLevel(level)), m_logHead(logHead) {
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_level > 0) openFileLocked();
  }
  reportChange();
}

FileLogger::~FileLogger() {
  std::lock_guard<std::mutex> g(m_lock);
  closeFileLocked();
}

bool FileLogger::acceptsLevel(int level) const {
  std::lock_guard<std::mutex> g(m_lock);
  return (m_fd >= 0 || m_openFailed) && level <= m_level;
}

void FileLogger::print(int level, const std::string &line) {
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (level > m_level) return;
    writeLineLocked(level, line);
  }
  reportChange();
}

void FileLogger::reportChange() {
  int change = kNoChange;
  std::string path;
  {
    std::lock_guard<std::mutex> g(m_lock);
    std::swap(change, m_change);
    path = pathFor(m_folder, 0);
  }
  if (change != kNoChange) logtrouble::report(logtrouble::Log::Core, path, change);
}

void FileLogger::noteFailureLocked(int error) {
  if (m_outage.failed(error)) m_change = m_outage.error();
}

void FileLogger::changeLevel(int level) {
  level = clampLevel(level);
  struct Report {
    FileLogger *self;
    ~Report() { self->reportChange(); }
  } report{this};
  std::lock_guard<std::mutex> g(m_lock);
  int old = m_level;
  if (old == level) return;
  m_level = level;
  if (level == 0) {
    if (m_fd >= 0) writeLineLocked(0, formatString("Log verbosity level has been changed from %d to %d", old, level));
    closeFileLocked();
    return;
  }
  if (m_fd < 0) openFileLocked();
  if (m_fd >= 0) writeLineLocked(0, formatString("Log verbosity level has been changed from %d to %d", old, level));
}

void FileLogger::changeDirectory(const std::string &folder) {
  struct Report {
    FileLogger *self;
    ~Report() { self->reportChange(); }
  } report{this};
  std::lock_guard<std::mutex> g(m_lock);
  if (folder == m_folder) return;
  std::string old = m_folder;
  std::string note = formatString("Log directory has been changed from \"%s\" to \"%s\"", old.c_str(), folder.c_str());
  if (m_fd >= 0) writeLineLocked(0, note);
  closeFileLocked();
  m_folder = folder;
  if (m_level > 0) {
    openFileLocked();
    if (m_fd >= 0) writeLineLocked(0, note);
  }
}

int FileLogger::level() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_level;
}

std::string FileLogger::folder() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_folder;
}

bool FileLogger::isOpen() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_fd >= 0;
}

std::string FileLogger::filePath(int n) const {
  std::lock_guard<std::mutex> g(m_lock);
  return pathFor(m_folder, n);
}

std::string FileLogger::pathFor(const std::string &folder, int n) const {
  std::string base = plovernest::withTrailingSlash(folder) + kBaseName;
  return n == 0 ? base + ".log" : formatString("%s.%d.log", base.c_str(), n);
}

void FileLogger::openFileLocked(bool rotate) {
  if (m_fd >= 0 || m_folder.empty()) return;
  plovernest::makeFolders(m_folder, 0700);
  std::string current = pathFor(m_folder, 0);
  if (rotate || m_rotationPending) {
    // Rotate: .4 -> .5, ..., .1 -> .2, then the current file becomes .1.
    for (int n = kKeptOldFiles - 1; n >= 1; --n) {
      std::string to = pathFor(m_folder, n + 1);
      ::unlink(to.c_str());
      ::rename(pathFor(m_folder, n).c_str(), to.c_str());
    }
    std::string first = pathFor(m_folder, 1);
    ::unlink(first.c_str());
    // A folder that took no change (read-only) is rotated on the next try.
    m_rotationPending = ::rename(current.c_str(), first.c_str()) != 0 && errno != ENOENT;
  }

  m_fd = ::open(current.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (m_fd < 0) {
    m_openFailed = true;
    noteFailureLocked(errno);
    return;
  }
  m_openFailed = false;
  uint8_t head[2] = {0, 0};
  ssize_t got = ::pread(m_fd, head, 2, 0);
  if (got != 2 || head[0] != 0xFF || head[1] != 0xFE) {
    static const uint8_t bom[2] = {0xFF, 0xFE};
    writeAll(m_fd, bom, 2);
  }
  if (m_logHead) writeLineLocked(0, formatString("Log of process %d opened", static_cast<int>(getpid())));
}

void FileLogger::closeFileLocked() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_openFailed = false;
  m_cut = m_cutOdd = false;
  // A file closed on purpose ends its outage without news.
  m_outage = LogOutage();
}

void FileLogger::writeLineLocked(int level, const std::string &text) {
  if (!m_outage.shouldTry()) return;
  if (m_fd < 0) {
    if (!m_openFailed) return;
    openFileLocked(false);
    if (m_fd < 0) return;
  }
  int tid = static_cast<int>(syscall(SYS_gettid));
  const std::string stamp = formatString("[%5d/%5d] %s", static_cast<int>(getpid()), tid, timeStamp(m_level > 8).c_str());
  // A line cut by the disk that filled is ended first, in step with the
  // file's UTF-16 units; after an outage a line says lines were lost.
  std::string line = m_cut ? "\r\n" : "";
  if (m_outage.failing())
    line += formatString("%s %c Log lines were lost: %s\r\n", stamp.c_str(), levelMark(0),
                         std::strerror(m_outage.error()));
  line += formatString("%s %c %s\r\n", stamp.c_str(), levelMark(level), text.c_str());
  std::vector<uint8_t> wide = textcodec::utf8ToUtf16le(line);
  if (m_cutOdd) wide.insert(wide.begin(), 0);
  size_t done = 0;
  int error = 0;
  while (done < wide.size()) {
    const ssize_t w = ::write(m_fd, wide.data() + done, wide.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      error = w < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(w);
  }
  if (error == 0) {
    m_cut = m_cutOdd = false;
    if (m_outage.failing()) {
      m_outage.recovered();
      m_change = 0;
    }
    return;
  }
  if (done > 0) {
    m_cut = true;
    m_cutOdd = done % 2 == 1;
  }
  noteFailureLocked(error);
}
