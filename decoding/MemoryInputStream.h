/*
 * Serves bytes already in memory through the InputStream interface, with a cursor that each read
 * moves forward. The bytes are not copied, so the caller's buffer must outlive the stream and must
 * not be reallocated meanwhile.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/Exception.h"
#include "base/Streams.h"

// An input stream over bytes in memory; reading past the end throws
// EOFException like a closed connection.
class MemoryInputStream : public InputStream {
public:
  MemoryInputStream(const void *data, size_t size) : m_data(static_cast<const uint8_t *>(data)), m_size(size) {}
  explicit MemoryInputStream(const std::vector<uint8_t> &bytes) : MemoryInputStream(bytes.data(), bytes.size()) {}

  size_t read(void *buffer, size_t n) override {
    if (n == 0) return 0;
    if (m_pos >= m_size) throw EOFException();
    // A read may come up short: with 3 bytes left, a request for 10 returns 3 and the next one
    // throws.
    size_t k = n < m_size - m_pos ? n : m_size - m_pos;
    memcpy(buffer, m_data + m_pos, k);
    m_pos += k;
    return k;
  }
  size_t position() const { return m_pos; }
  size_t remaining() const { return m_size - m_pos; }
  void rewind() { m_pos = 0; }

private:
  const uint8_t *m_data;
  size_t m_size;
  size_t m_pos = 0;
};
