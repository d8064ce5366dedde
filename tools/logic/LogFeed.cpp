/*
 * Gathers a log that arrives in parts and passes it on in batches. readPart stores the earlier
 * parts, then streams the last one through hand into m_ready, which take empties. m_lock guards
 * m_ready, m_handed and m_told; m_parts, m_complete and m_dropped are used without it, so calls to
 * readPart must not overlap.
 */
#include "tools/logic/LogFeed.h"

#include <iterator>

#include "base/log/AppLog.h"

namespace devicelog {

LogFeed::LogFeed(size_t cap, Batches batches, std::function<void()> notify)
    : m_cap(cap), m_batches(batches), m_notify(std::move(notify)) {}

void LogFeed::readPart(const std::string &text, bool last) {
  if (m_complete) {
    m_parts.clear();
    m_complete = false;
    m_dropped = 0;
  }
  const size_t droppedBefore = m_dropped;
  std::string error;
  if (!last) {
    const size_t before = m_parts.size();
    const bool ok = readEntries(
        text,
        [&](LogRecord &&r) {
          if (m_parts.size() < m_cap) m_parts.push_back(std::move(r));
          else ++m_dropped;
        },
        error);
    if (!ok) {
      // A broken part is undone whole, its count of dropped entries included; earlier parts stay.
      m_parts.resize(before);
      m_dropped = droppedBefore;
      writeAppLog("[DeviceLog] report part dropped: %s", error.c_str());
    }
    return;
  }

  // The last part: the log is complete and goes to the window as it is read.
  m_complete = true;
  const size_t base = m_parts.size();
  size_t count = base;
  std::vector<LogRecord> batch = std::move(m_parts);
  m_parts = {};
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_ready = LogDelivery();
    m_ready.restart = true;
    m_handed = 0;
  }
  size_t threshold = m_batches.first;
  const bool ok = readEntries(
      text,
      [&](LogRecord &&r) {
        if (count >= m_cap) {
          ++m_dropped;
          return;
        }
        batch.push_back(std::move(r));
        ++count;
        // The batch starts with the earlier parts' rows, so with 500 stored and a threshold of 100
        // the first hand-over carries 501.
        if (batch.size() >= threshold) {
          hand(batch, false);
          threshold = m_batches.next;
        }
      },
      error);
  if (!ok) {
    writeAppLog("[DeviceLog] report part dropped: %s", error.c_str());
    m_dropped = droppedBefore;
    // Back to the log as the earlier parts made it.
    std::lock_guard<std::mutex> g(m_lock);
    // With base 300 and 500 handed over, 400 taken sets keep to 300, while 200 taken trims the
    // waiting rows to 100. If nothing was handed over, the batch itself is cut to base.
    const size_t taken = m_handed - m_ready.rows.size();  // already with the window
    if (taken > base) {
      m_ready.keep = base;
      m_ready.rows.clear();
      batch.clear();
    } else if (m_handed >= base) {
      m_ready.rows.resize(base - taken);
      batch.clear();
    } else {
      batch.resize(base - m_handed);
    }
    // hand adds the batch's size again, bringing the count to base.
    m_handed = base - batch.size();
  }
  if (m_dropped) writeAppLog("[DeviceLog] log of more than %zu entries: %zu left out", m_cap, m_dropped);
  hand(batch, true);
}

void LogFeed::hand(std::vector<LogRecord> &batch, bool done) {
  bool tell = false;
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_handed += batch.size();
    if (m_ready.rows.empty()) m_ready.rows.swap(batch);
    else m_ready.rows.insert(m_ready.rows.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    if (done) m_ready.complete = true;
    // One notice covers all rows added until take clears m_told.
    tell = !m_told;
    m_told = true;
  }
  batch.clear();
  // Runs after the lock is released, so the callback can call take without deadlock.
  if (tell && m_notify) m_notify();
}

LogDelivery LogFeed::take() {
  std::lock_guard<std::mutex> g(m_lock);
  LogDelivery d = std::move(m_ready);
  m_ready = LogDelivery();
  m_told = false;
  return d;
}

}  // namespace devicelog
