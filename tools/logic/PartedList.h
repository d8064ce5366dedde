#pragma once

#include <cstddef>
#include <vector>

// A list the device sends in parts: records gather until a part with the
// last-part flag completes the list; the next part then starts a new one.
// At most `cap` records are kept, so a device that never stops sending
// cannot take the viewer's memory. Not locked: the page's lock guards it.
template <class T>
class PartedList {
public:
  explicit PartedList(size_t cap) : m_cap(cap) {}

  // Starts a new list when the previous one is complete.
  void beginPart() {
    if (m_complete) {
      m_pending.clear();
      m_complete = false;
      m_dropped = 0;
    }
  }
  // Appends while under the cap; counts what it had to drop.
  void add(T record) {
    if (m_pending.size() >= m_cap) {
      ++m_dropped;
      return;
    }
    m_pending.push_back(std::move(record));
  }
  void completePart() { m_complete = true; }

  bool complete() const { return m_complete; }
  size_t dropped() const { return m_dropped; }
  size_t cap() const { return m_cap; }
  std::vector<T> &pending() { return m_pending; }
  // The pending records, leaving the list empty.
  std::vector<T> take() {
    std::vector<T> out;
    out.swap(m_pending);
    return out;
  }
  void clear() { m_pending.clear(); }

private:
  size_t m_cap;
  std::vector<T> m_pending;
  bool m_complete = false;
  size_t m_dropped = 0;
};
