#pragma once

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <ctime>
#include <vector>

namespace devsim {

// What the simulated device received and did, one line per event: keys,
// touches, vendor messages, sessions. Lines go to stderr (prefixed
// "[devicesim] "), to an optional file (as they are) and to memory, where
// in-process tests wait for them.
class EventLog {
public:
  EventLog() = default;
  ~EventLog();
  EventLog(const EventLog &) = delete;
  EventLog &operator=(const EventLog &) = delete;

  // Appends to the file; false when it cannot be opened.
  bool openFile(const std::string &path);
  void setEcho(bool toStderr) { m_echo = toStderr; }

  void write(const std::string &line);
  void writef(const char *format, ...) __attribute__((format(printf, 2, 3)));
  // The same with the moment of receipt taken earlier by the caller, for an
  // event whose effect comes before its line: the stamp stays the receipt's.
  void writeReceived(const timespec &received, const std::string &line);
  void writeReceivedf(const timespec &received, const char *format, ...) __attribute__((format(printf, 3, 4)));

  std::vector<std::string> lines() const;
  size_t size() const;
  // Waits until a line from index `from` on contains `text`; false on time-out.
  bool waitFor(const std::string &text, int timeoutMs, size_t from = 0) const;
  // Number of lines from `from` on that contain `text`.
  size_t count(const std::string &text, size_t from = 0) const;

private:
  static constexpr size_t kMaxLines = 100000;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_cv;
  std::vector<std::string> m_lines;
  size_t m_dropped = 0;
  FILE *m_file = nullptr;
  bool m_echo = true;
};

}  // namespace devsim
