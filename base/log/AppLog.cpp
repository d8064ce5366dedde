#include "base/log/AppLog.h"
#include "base/log/WriteAll.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <mutex>

#include "base/Exception.h"
#include "base/log/LogFolders.h"
#include "base/log/LogOutage.h"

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
// lines of different writers never interleave. A disk that fills up or a
// folder that cannot be written drops lines (LogOutage) instead of failing
// the caller; the file is opened again when it could not be.
class AppLogFile {
public:
  // What a write changed: nothing, or the log stopped (its errno) or came
  // back (0); told by the caller once the lock is released.
  static constexpr int kNoChange = -1;

  AppLogFile() {
    LocalTime t = localNow();
    m_path = plovernest::appLogFolder() + formatString("[%.4ld%.2ld%.2ld]", t.year, t.month, t.day) +
             "Tirvalescope.log";
  }

  const std::string &path() const { return m_path; }

  int writeLine(const std::string &message) {
    LocalTime t = localNow();
    std::string line = formatString("[%.4ld/%.2ld/%.2ld %.2ld:%.2ld:%.2ld] ", t.year, t.month, t.day, t.hour,
                                    t.minute, t.second);
    const size_t stampSize = line.size();
    line.reserve(line.size() + message.size() + 2);
    // Text-mode file: every line feed is written as CR LF.
    for (size_t i = 0; i < message.size(); ++i) {
      if (message[i] == '\n' && (i == 0 || message[i - 1] != '\r')) line += '\r';
      line += message[i];
    }
    line += "\r\n";

    std::lock_guard<std::mutex> g(m_lock);
    if (!m_outage.shouldTry()) return kNoChange;
    if (m_fd < 0 && !open()) return fail(errno);
    std::string out;
    // A line cut by the disk that filled is ended first.
    if (m_cut) out = "\r\n";
    if (m_outage.failing()) {
      out += line.substr(0, stampSize) +
             formatString("[AppLog] lines were not written from %s (%s)", m_failedSince.c_str(),
                          std::strerror(m_outage.error())) +
             "\r\n";
    }
    out += line;
    const ssize_t written = writeSome(out);
    if (static_cast<size_t>(written) == out.size()) {
      m_cut = false;
      if (!m_outage.failing()) return kNoChange;
      m_outage.recovered();
      return 0;
    }
    // A line the disk took only in part is cut, and said to be so.
    if (written > 0) m_cut = true;
    return fail(m_writeError);
  }

private:
  bool open() {
    // The log names devices, sessions and folders: only its user reads it.
    if (!plovernest::makeFolders(plovernest::appLogFolder(), 0700)) return false;  // errno says why
    m_fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool created = m_fd >= 0;
    if (!created && errno == EEXIST) m_fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (m_fd < 0) return false;
    struct stat st {};
    if (created || (fstat(m_fd, &st) == 0 && st.st_size == 0)) writeAll(m_fd, "\xEF\xBB\xBF", 3);
    return true;
  }
  int fail(int error) {
    if (!m_outage.failing()) {
      const LocalTime t = localNow();
      m_failedSince = formatString("%.4ld/%.2ld/%.2ld %.2ld:%.2ld:%.2ld", t.year, t.month, t.day, t.hour, t.minute,
                                   t.second);
    }
    return m_outage.failed(error) ? m_outage.error() : kNoChange;
  }
  // One write (the line whole, or what the disk took of it): the bytes
  // written, with the reason of a shortfall in m_writeError.
  ssize_t writeSome(const std::string &out) {
    size_t done = 0;
    while (done < out.size()) {
      const ssize_t w = ::write(m_fd, out.data() + done, out.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        m_writeError = w < 0 ? errno : ENOSPC;
        break;
      }
      done += static_cast<size_t>(w);
    }
    return static_cast<ssize_t>(done);
  }

  std::string m_path;
  std::mutex m_lock;
  int m_fd = -1;
  LogOutage m_outage;
  bool m_cut = false;
  int m_writeError = 0;
  std::string m_failedSince;  // local time of the first line lost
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
  const int change = appLogFile().writeLine(message);
  if (change != AppLogFile::kNoChange) logtrouble::report(logtrouble::Log::App, appLogFile().path(), change);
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
