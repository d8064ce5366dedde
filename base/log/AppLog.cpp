#include "base/log/AppLog.h"
#include "base/log/WriteAll.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <ctime>
#include <mutex>

#include "base/Exception.h"
#include "base/log/LogFolders.h"

namespace {

struct LocalTime {
  long year, month, day, hour, minute, second;
};

LocalTime localNow() {
  time_t now = time(nullptr);
  struct tm t {};
  localtime_r(&now, &t);
  return {t.tm_year + 1900L, t.tm_mon + 1L, static_cast<long>(t.tm_mday), static_cast<long>(t.tm_hour),
          static_cast<long>(t.tm_min), static_cast<long>(t.tm_sec)};
}

using logio::writeAll;

// The process's app-log file. Several processes of one day append to the
// same file; each line goes out in one write on an O_APPEND descriptor, so
// lines of different writers never interleave.
class AppLogFile {
public:
  AppLogFile() {
    LocalTime t = localNow();
    std::string folder = plovernest::appLogFolder();
    m_path = folder + formatString("[%.4ld%.2ld%.2ld]", t.year, t.month, t.day) + "Tirvalescope.log";
    // The log names devices, sessions and folders: only its user reads it.
    plovernest::makeFolders(folder, 0700);
    m_fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool created = m_fd >= 0;
    if (!created && errno == EEXIST) m_fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (m_fd < 0) return;
    struct stat st {};
    if (created || (fstat(m_fd, &st) == 0 && st.st_size == 0)) writeAll(m_fd, "\xEF\xBB\xBF", 3);
  }

  const std::string &path() const { return m_path; }

  void writeLine(const std::string &message) {
    if (m_fd < 0) return;
    LocalTime t = localNow();
    std::string line = formatString("[%.4ld/%.2ld/%.2ld %.2ld:%.2ld:%.2ld] ", t.year, t.month, t.day, t.hour,
                                    t.minute, t.second);
    line.reserve(line.size() + message.size() + 2);
    // Text-mode file: every line feed is written as CR LF.
    for (size_t i = 0; i < message.size(); ++i) {
      if (message[i] == '\n' && (i == 0 || message[i - 1] != '\r')) line += '\r';
      line += message[i];
    }
    line += "\r\n";
    writeAll(m_fd, line.data(), line.size());
  }

private:
  std::string m_path;
  int m_fd = -1;
};

// Created at first use and never destroyed, so that lines written from
// static destructors or late threads still have a file to go to.
AppLogFile &appLogFile() {
  static AppLogFile *file = new AppLogFile();
  return *file;
}

std::atomic<bool> g_enabled{true};

std::recursive_mutex &observerLock() {
  static std::recursive_mutex *m = new std::recursive_mutex();
  return *m;
}

std::function<void(const std::string &)> &observer() {
  static auto *o = new std::function<void(const std::string &)>();
  return *o;
}

}  // namespace

void writeAppLog(const char *format, ...) {
  if (format == nullptr || !g_enabled) return;
  va_list args;
  va_start(args, format);
  std::string message = formatStringV(format, args);
  va_end(args);
  appLogFile().writeLine(message);
  std::lock_guard<std::recursive_mutex> g(observerLock());
  if (observer()) observer()(message);
}

void setAppLogEnabled(bool enabled) { g_enabled = enabled; }

std::string appLogFilePath() { return appLogFile().path(); }

void setAppLogObserver(std::function<void(const std::string &message)> o) {
  std::lock_guard<std::recursive_mutex> g(observerLock());
  observer() = std::move(o);
}

std::string maskedSecret(const std::string &secret) {
  // Cut on a character boundary so the log stays valid UTF-8.
  size_t end = 0;
  int chars = 0;
  while (end < secret.size() && chars < 4) {
    ++end;
    while (end < secret.size() && (static_cast<unsigned char>(secret[end]) & 0xC0) == 0x80) ++end;
    ++chars;
  }
  return secret.substr(0, end) + "****";
}
