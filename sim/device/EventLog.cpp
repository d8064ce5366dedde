/*
 * Stamps event lines, sends them to memory, an optional file and stderr, and lets other threads
 * search or wait for them. The write variants all end in writeReceived, which stores the line
 * under the mutex and then wakes the waiters. Indexes count from the first line ever written, so a
 * size() taken before an action can be the `from` of a later search.
 */
#include "sim/device/EventLog.h"

#include <chrono>
#include <cstdarg>
#include <ctime>

#include "base/Exception.h"

namespace devsim {

EventLog::~EventLog() {
  if (m_file) std::fclose(m_file);
}

bool EventLog::openFile(const std::string &path) {
  std::lock_guard<std::mutex> g(m_mutex);
  // Done under the mutex so no writer uses the closed handle; after a failed open m_file is null
  // and lines skip the file.
  if (m_file) std::fclose(m_file);
  m_file = std::fopen(path.c_str(), "a");
  return m_file != nullptr;
}

void EventLog::write(const std::string &line) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  writeReceived(ts, line);
}

void EventLog::writeReceivedf(const timespec &received, const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = formatStringV(format, args);
  va_end(args);
  writeReceived(received, s);
}

void EventLog::writeReceived(const timespec &ts, const std::string &line) {
  {
    std::lock_guard<std::mutex> g(m_mutex);
    // The 100001st line first drops the oldest 50000, leaving 50001 in memory with m_dropped at
    // 50000.
    if (m_lines.size() >= kMaxLines) {
      // Keep memory bounded in long demo runs; indexes stay stable for waiters.
      m_lines.erase(m_lines.begin(), m_lines.begin() + kMaxLines / 2);
      m_dropped += kMaxLines / 2;
    }
    m_lines.push_back(line);
    // The file and the console carry the moment of receipt in seconds since
    // the epoch, which scripts on the same machine can compare with their own
    // clock (bash: $EPOCHREALTIME).
    if (m_file) {
      std::fprintf(m_file, "t=%ld.%06ld %s\n", static_cast<long>(ts.tv_sec), ts.tv_nsec / 1000, line.c_str());
      std::fflush(m_file);
    }
    if (m_echo)
      std::fprintf(stderr, "[devicesim] t=%ld.%06ld %s\n", static_cast<long>(ts.tv_sec), ts.tv_nsec / 1000,
                   line.c_str());
  }
  // Wakes all waiters, since each may look for a different text.
  m_cv.notify_all();
}

void EventLog::writef(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = formatStringV(format, args);
  va_end(args);
  write(s);
}

std::vector<std::string> EventLog::lines() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_lines;
}

size_t EventLog::size() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_dropped + m_lines.size();
}

size_t EventLog::count(const std::string &text, size_t from) const {
  std::lock_guard<std::mutex> g(m_mutex);
  size_t n = 0;
  // With 50000 dropped, from 50010 starts at position 10, and from 20 at 0.
  for (size_t i = from > m_dropped ? from - m_dropped : 0; i < m_lines.size(); ++i)
    if (m_lines[i].find(text) != std::string::npos) ++n;
  return n;
}

bool EventLog::waitFor(const std::string &text, int timeoutMs, size_t from) const {
  std::unique_lock<std::mutex> g(m_mutex);
  auto found = [&] {
    for (size_t i = from > m_dropped ? from - m_dropped : 0; i < m_lines.size(); ++i)
      if (m_lines[i].find(text) != std::string::npos) return true;
    return false;
  };
  // The predicate is checked before sleeping, so a line already stored returns true at once;
  // sleeping releases the mutex for writers.
  return m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), found);
}

}  // namespace devsim
