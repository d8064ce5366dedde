/*
 * Writes the events of one session to a file as JSON, one object per line. The constructor opens
 * the record, either under a fresh name or at a given path, and asks for a flock on it that lasts
 * until the file is closed. append stamps and serialises an event, then writes it under m_lock,
 * which close and failed also take. The first failure is logged and makes later appends do
 * nothing, so the session itself carries on.
 */
#include "session/report/SessionRecord.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/log/AppLog.h"
#include "base/log/LogFolders.h"

namespace {

// "session_<date>_<time>_<pid>[_<n>].jsonl"; n counts sessions of one
// process that start within the same second.
std::string recordFileName(const std::string &folder, int n = 1) {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char name[112];
  char count[16] = "";
  if (n > 1) std::snprintf(count, sizeof count, "_%d", n);
  std::snprintf(name, sizeof name, "session_%.4d%.2d%.2d_%.2d%.2d%.2d_%d%s%s", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(getpid()), count, SessionRecord::kSuffix);
  return plovernest::withTrailingSlash(folder) + name;
}

}  // namespace

std::string SessionRecord::nowText() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  const int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char date[40];
  char zone[8];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
  std::strftime(zone, sizeof zone, "%z", &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%s.%.3d%s", date, ms, zone);
  return text;
}

SessionRecord::SessionRecord(const std::string &folder) {
  // the levels above keep the usual rights; the report folder is the owner's
  std::string own = folder;
  while (own.size() > 1 && own.back() == '/') own.pop_back();
  // Without the trimming above, the last slash of "a/reports/" would be the final character, and
  // makeFolders would create the report folder itself with the usual rights instead of 0700.
  const size_t slash = own.find_last_of('/');
  if (slash != std::string::npos && slash > 0) plovernest::makeFolders(own.substr(0, slash));
  if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) {
    const int error = errno;
    m_path = recordFileName(folder);
    fail("the report folder cannot be made", error);
    return;
  }
  // a record of its own: never appended to another session's
  for (int n = 1; n <= 100; ++n) {
    m_path = recordFileName(folder, n);
    // O_EXCL refuses an existing name with EEXIST, and the loop then tries "_2", "_3" and so on up
    // to "_100"; another error ends it at once.
    m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
    if (m_fd >= 0 || errno != EEXIST) break;
  }
  if (m_fd < 0) {
    fail("the record cannot be opened", errno);
    return;
  }
  holdFile();
}

SessionRecord::SessionRecord(AtPath, const std::string &path) : m_path(path) { openFile(); }

SessionRecord SessionRecord::atPath(const std::string &path) { return SessionRecord(AtPath{}, path); }

// A mutex cannot be moved, so the new record has its own and locks just the source's. Clearing
// other.m_fd hands over the descriptor and its flock; otherwise the source's destructor would
// close the file under its new owner.
SessionRecord::SessionRecord(SessionRecord &&other) noexcept {
  std::lock_guard<std::mutex> lock(other.m_lock);
  m_path = std::move(other.m_path);
  m_fd = other.m_fd;
  m_failed = other.m_failed;
  other.m_fd = -1;
}

SessionRecord::~SessionRecord() { close(); }

void SessionRecord::openFile() {
  m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (m_fd < 0) {
    fail("the record cannot be opened", errno);
    return;
  }
  holdFile();
}

void SessionRecord::holdFile() {
  struct stat st {};
  // an existing file keeps no wider rights than its owner's
  if (fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode)) fchmod(m_fd, 0600);
  // held until the record ends; the kernel lets go of it when the process dies
  flock(m_fd, LOCK_EX | LOCK_NB);
}

// Takes no lock itself: append calls it with m_lock held, and std::mutex is not recursive. The
// error is an argument because errno may change before the message is written.
void SessionRecord::fail(const char *what, int error) {
  if (m_failed) return;
  m_failed = true;
  writeAppLog("[SessionReport] %s, the session goes on without its report: %s (%s)", what, m_path.c_str(),
              std::strerror(error));
}

bool SessionRecord::failed() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_failed;
}

// The two stamps replace fields of the same name in the event. The time is taken before the lock,
// so lines from two threads can stand slightly out of time order.
void SessionRecord::append(const std::string &kind, nlohmann::json event) {
  if (!event.is_object()) event = nlohmann::json::object();
  event["time"] = nowText();
  event["event"] = kind;
  // texts from outside may hold invalid UTF-8: replaced, never refused
  std::string line = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  line += '\n';
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_failed || m_fd < 0) return;
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(m_fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so ENOSPC stands in for it. The value is saved first
      // because close may change errno.
      const int error = n < 0 ? errno : ENOSPC;
      ::close(m_fd);
      m_fd = -1;
      fail("the record cannot be written", error);
      return;
    }
    done += static_cast<size_t>(n);
  }
}

void SessionRecord::close() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}
