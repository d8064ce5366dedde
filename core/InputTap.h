#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

#include "base/Streams.h"

// Passes reads through to an inner stream and lets its owner watch them: a
// recorder gets every byte, and the next few bytes read after capture(n)
// are kept (the core takes each rectangle header this way to count
// rectangles by encoding). Used by one reader thread.
class InputTap : public InputStream {
public:
  using Recorder = std::function<void(const uint8_t *data, size_t n)>;
  static constexpr size_t kMaxCapture = 16;

  explicit InputTap(InputStream *inner) : m_inner(inner) {}

  void setRecorder(Recorder recorder) { m_recorder = std::move(recorder); }

  size_t read(void *buffer, size_t n) override {
    size_t got = m_inner->read(buffer, n);
    if (got > n) got = n;
    const uint8_t *p = static_cast<const uint8_t *>(buffer);
    if (m_captureWanted > m_captured) {
      size_t k = m_captureWanted - m_captured;
      if (k > got) k = got;
      std::memcpy(m_capture + m_captured, p, k);
      m_captured += k;
    }
    if (m_recorder) m_recorder(p, got);
    return got;
  }

  // Keeps the next n bytes read (at most kMaxCapture).
  void capture(size_t n) {
    m_captureWanted = n < kMaxCapture ? n : kMaxCapture;
    m_captured = 0;
  }
  size_t captured() const { return m_captured; }
  const uint8_t *capturedBytes() const { return m_capture; }

private:
  InputStream *m_inner;
  Recorder m_recorder;
  uint8_t m_capture[kMaxCapture] = {};
  size_t m_captureWanted = 0;
  size_t m_captured = 0;
};
