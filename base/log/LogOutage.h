#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// A log file that stops taking lines (a full disk, a read-only folder) must
// not stop the program nor make it spin on writes that cannot succeed. This
// keeps the account of one such outage: the first failure is said once,
// lines are dropped while it lasts with one new try a second, and the first
// line that goes through again is told how many were lost.
//
// Not thread-safe: the log's own lock covers it.
class LogOutage {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kRetry{1000};

  bool failing() const { return m_error != 0; }
  int error() const { return m_error; }
  // Whether to attempt a write now; false drops the line (and counts it).
  bool shouldTry(Clock::time_point now = Clock::now());
  // The attempt failed with errno error; true when this begins an outage.
  bool failed(int error, Clock::time_point now = Clock::now());
  // The attempt went through; the lines lost during the outage that ends
  // here (0 when there was none). The error is kept in lostError().
  uint64_t recovered();
  int lostError() const { return m_lostError; }

private:
  int m_error = 0;
  int m_lostError = 0;
  uint64_t m_dropped = 0;
  Clock::time_point m_nextTry{};
};

namespace logtrouble {

enum class Log { App, Core };
// Told from the writing thread, once when a log stops taking lines (error:
// the errno, such as ENOSPC or EROFS) and once when it takes them again
// (error 0). An empty function stops it.
void setObserver(std::function<void(Log log, const std::string &path, int error)> observer);
void report(Log log, const std::string &path, int error);

}  // namespace logtrouble
