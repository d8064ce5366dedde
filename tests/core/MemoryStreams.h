/*
 * Supplies in-memory ends for stream code: reads are served from a fixed byte vector until it runs
 * out, writes are appended to a public vector, and a chained builder assembles the bytes to feed
 * in. Builder calls append in call order and return the builder, so a whole message is one
 * expression that converts to a vector.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "base/Streams.h"

// Test streams: a scripted input that ends like a closed connection, and an
// output that keeps everything written.
class ScriptInput : public InputStream {
public:
  ScriptInput() = default;
  explicit ScriptInput(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}

  size_t read(void *buffer, size_t n) override {
    if (n == 0) return 0;
    // Running out is an exception, not a 0 return, so a caller looping for more bytes stops here.
    // A zero-length read has already returned and succeeds even at the end.
    if (m_pos >= m_bytes.size()) throw IOException(std::string("Connection has been gracefully closed"));
    size_t k = std::min(n, m_bytes.size() - m_pos);
    std::memcpy(buffer, m_bytes.data() + m_pos, k);
    m_pos += k;
    return k;
  }
  size_t remaining() const { return m_bytes.size() - m_pos; }

private:
  std::vector<uint8_t> m_bytes;
  size_t m_pos = 0;
};

class CaptureOutput : public OutputStream {
public:
  size_t write(const void *data, size_t n) override {
    auto *p = static_cast<const uint8_t *>(data);
    bytes.insert(bytes.end(), p, p + n);
    return n;
  }
  std::vector<uint8_t> bytes;
};

// Builds server bytes: big-endian integers, text, raw bytes.
class Bytes {
public:
  Bytes &u8(uint8_t v) { m_b.push_back(v); return *this; }
  // The high byte goes first: 0x1234 appends 0x12, then 0x34.
  Bytes &u16(uint16_t v) { return u8(uint8_t(v >> 8)).u8(uint8_t(v)); }
  Bytes &u32(uint32_t v) { return u16(uint16_t(v >> 16)).u16(uint16_t(v)); }
  Bytes &text(const std::string &s) { m_b.insert(m_b.end(), s.begin(), s.end()); return *this; }
  Bytes &utf8(const std::string &s) { return u32(uint32_t(s.size())).text(s); }
  Bytes &raw(const std::vector<uint8_t> &v) { m_b.insert(m_b.end(), v.begin(), v.end()); return *this; }
  // A capability record: code, 4-byte vendor, 8-byte signature.
  Bytes &cap(uint32_t code, const char *vendor, const char *signature) {
    u32(code);
    for (int i = 0; i < 4; ++i) u8(uint8_t(vendor[i]));
    for (int i = 0; i < 8; ++i) u8(uint8_t(signature[i]));
    return *this;
  }
  // Server initialisation: size, 32-bit true-colour format, name.
  Bytes &serverInit(uint16_t w, uint16_t h, const std::string &name, uint8_t trueColour = 1) {
    u16(w).u16(h);
    // The 16-byte RFB pixel format: 32 bits per pixel, depth 24, little-endian, component maxima
    // of 255, shifts 16, 8 and 0, three padding bytes.
    u8(32).u8(24).u8(0).u8(trueColour).u16(255).u16(255).u16(255).u8(16).u8(8).u8(0).u8(0).u8(0).u8(0);
    return utf8(name);
  }
  const std::vector<uint8_t> &get() const { return m_b; }
  operator std::vector<uint8_t>() const { return m_b; }

private:
  std::vector<uint8_t> m_b;
};
