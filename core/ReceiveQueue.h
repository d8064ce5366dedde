#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// Byte ring buffer holding decrypted bytes not yet handed to the reader.
// Starts at 50000 bytes and doubles until an appended block fits.
class ReceiveQueue {
public:
  static constexpr size_t kInitialCapacity = 50000;
  explicit ReceiveQueue(size_t capacity = kInitialCapacity) : m_buf(capacity) {}

  size_t size() const { return m_size; }
  size_t capacity() const { return m_buf.size(); }

  void append(const uint8_t *data, size_t n) {
    if (m_size + n > m_buf.size()) {
      size_t cap = m_buf.size();
      while (m_size + n > cap) cap *= 2;
      std::vector<uint8_t> bigger(cap);
      copyOut(bigger.data(), m_size);
      m_buf.swap(bigger);
      m_head = 0;
    }
    size_t tail = (m_head + m_size) % m_buf.size();
    size_t first = std::min(n, m_buf.size() - tail);
    memcpy(m_buf.data() + tail, data, first);
    memcpy(m_buf.data(), data + first, n - first);
    m_size += n;
  }

  // After a large block went through: back to the initial capacity when
  // what is left fits, so one large frame does not keep its memory.
  void shrink() {
    if (m_buf.size() <= kInitialCapacity || m_size > kInitialCapacity) return;
    std::vector<uint8_t> smaller(kInitialCapacity);
    copyOut(smaller.data(), m_size);
    m_buf.swap(smaller);
    m_head = 0;
  }

  // Takes n bytes; false when fewer are queued.
  bool take(uint8_t *out, size_t n) {
    if (n > m_size) return false;
    copyOut(out, n);
    m_head = (m_head + n) % m_buf.size();
    m_size -= n;
    return true;
  }

private:
  void copyOut(uint8_t *out, size_t n) const {
    size_t first = std::min(n, m_buf.size() - m_head);
    memcpy(out, m_buf.data() + m_head, first);
    memcpy(out + first, m_buf.data(), n - first);
  }
  std::vector<uint8_t> m_buf;
  size_t m_head = 0;
  size_t m_size = 0;
};
