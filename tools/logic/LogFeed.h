#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tools/logic/DeviceLogLogic.h"

namespace devicelog {

// What the window takes from the feed at one time. Applied in this order:
// a restart replaces the shown rows by `rows`; otherwise the shown rows are
// cut to `keep` (when fewer) and `rows` are appended.
struct LogDelivery {
  static constexpr size_t kKeepAll = SIZE_MAX;
  bool restart = false;
  size_t keep = kKeepAll;
  std::vector<LogRecord> rows;
  bool complete = false;  // the log has been read to its end
};

// Carries the device's log from the thread that reads the reports to the
// window. Parts before the last gather unseen. When the last part arrives
// the log is complete and replaces the shown one, but it is handed over in
// batches while its text is still being read: a first small batch, so
// that rows show at once, then larger ones. The window is told through
// `notify` (on the reading thread) only when it has taken everything it
// was told of before, so a fast reader never floods it; it then takes all
// that gathered. A part that turns out not to be well-formed JSON is
// dropped whole, also the rows of it already handed over. At most `cap`
// entries are kept per log.
class LogFeed {
public:
  struct Batches {
    size_t first = 200;
    size_t next = 8192;
  };

  LogFeed(size_t cap, Batches batches, std::function<void()> notify);
  LogFeed(const LogFeed &) = delete;
  LogFeed &operator=(const LogFeed &) = delete;

  // One report part, read on the calling thread (one reading thread).
  void readPart(const std::string &text, bool last);
  // The window's side: everything gathered since the last take.
  LogDelivery take();

private:
  void hand(std::vector<LogRecord> &batch, bool done);

  const size_t m_cap;
  const Batches m_batches;
  const std::function<void()> m_notify;

  // The reading thread's own.
  std::vector<LogRecord> m_parts;  // the parts before the last
  bool m_complete = false;         // the next part starts a new log
  size_t m_dropped = 0;            // entries over the cap

  std::mutex m_lock;  // guards what follows
  LogDelivery m_ready;
  bool m_told = false;     // told the window, which has not taken yet
  size_t m_handed = 0;     // rows of the current log handed over, taken or not
};

}  // namespace devicelog
