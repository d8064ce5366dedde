#include "base/log/LogOutage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

bool LogOutage::shouldTry(Clock::time_point now) {
  if (m_error == 0 || now >= m_nextTry) return true;
  ++m_dropped;
  return false;
}

bool LogOutage::failed(int error, Clock::time_point now) {
  const bool begins = m_error == 0;
  m_error = error != 0 ? error : EIO;
  m_nextTry = now + kRetry;
  ++m_dropped;
  return begins;
}

uint64_t LogOutage::recovered() {
  if (m_error == 0) return 0;
  const uint64_t lost = m_dropped;
  m_lostError = m_error;
  m_error = 0;
  m_dropped = 0;
  return lost;
}

namespace logtrouble {

namespace {

std::mutex &lock() {
  static auto *m = new std::mutex();
  return *m;
}

std::function<void(Log, const std::string &, int)> &observer() {
  static auto *o = new std::function<void(Log, const std::string &, int)>();
  return *o;
}

}  // namespace

void setObserver(std::function<void(Log log, const std::string &path, int error)> o) {
  std::lock_guard<std::mutex> g(lock());
  observer() = std::move(o);
}

void report(Log log, const std::string &path, int error) {
  // The log cannot say it of itself: the standard error output does, once
  // an outage.
  const char *which = log == Log::App ? "app log" : "core log";
  if (error != 0)
    std::fprintf(stderr, "%s: the %s %s cannot be written: %s; lines are dropped until it can\n",
                 program_invocation_short_name, which, path.c_str(), std::strerror(error));
  else
    std::fprintf(stderr, "%s: the %s %s is written again\n", program_invocation_short_name, which, path.c_str());
  std::function<void(Log, const std::string &, int)> o;
  {
    std::lock_guard<std::mutex> g(lock());
    o = observer();
  }
  if (o) o(log, path, error);
}

}  // namespace logtrouble
