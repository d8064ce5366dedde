#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/Sync.h"

// Byte streams of the core. Every multi-byte protocol integer is big-endian
// and goes through DataInputStream / DataOutputStream.
class InputStream {
public:
  virtual ~InputStream() = default;
  // Reads up to n bytes; returns the count actually read (at least 1) or throws.
  virtual size_t read(void *buffer, size_t n) = 0;
};

class OutputStream {
public:
  virtual ~OutputStream() = default;
  // Writes up to n bytes; returns the count written or throws.
  virtual size_t write(const void *data, size_t n) = 0;
  virtual void flush() {}
};

class Channel : public InputStream, public OutputStream {
public:
  virtual void close() = 0;
};

class DataInputStream : public InputStream {
public:
  explicit DataInputStream(InputStream *inner) : m_inner(inner) {}

  size_t read(void *buffer, size_t n) override;
  void readExact(void *buffer, size_t n);
  uint8_t readByte();
  uint16_t readU16();
  uint32_t readU32();
  int32_t readS32() { return static_cast<int32_t>(readU32()); }
  // Unsigned 32-bit length, then that many bytes of UTF-8. Invalid UTF-8
  // throws "Cannot convert a string from the UTF8 format". maxLength bounds
  // the allocation; a longer length throws IOException.
  std::string readUtf8String(uint32_t maxLength = 16 * 1024 * 1024);
  // Skips n bytes.
  void skip(size_t n);

  // The counter is read by other threads (status line) while the reader
  // counts: atomic, relaxed.
  void resetCounter() { m_counter.store(0, std::memory_order_relaxed); }
  void setCounting(bool on) { m_counting.store(on, std::memory_order_relaxed); }
  uint32_t byteCount() const { return m_counter.load(std::memory_order_relaxed); }

protected:
  void count(size_t n) {
    if (m_counting.load(std::memory_order_relaxed))
      m_counter.fetch_add(static_cast<uint32_t>(n), std::memory_order_relaxed);
  }

private:
  InputStream *m_inner;
  std::atomic<uint32_t> m_counter{0};
  std::atomic<bool> m_counting{false};
};

class DataOutputStream : public OutputStream {
public:
  explicit DataOutputStream(OutputStream *inner) : m_inner(inner) {}

  size_t write(const void *data, size_t n) override;
  void writeExact(const void *data, size_t n);
  void writeByte(uint8_t v);
  void writeU16(uint16_t v);
  void writeU32(uint32_t v);
  void writeS32(int32_t v) { writeU32(static_cast<uint32_t>(v)); }
  void flush() override { m_inner->flush(); }

  void resetCounter() { m_counter.store(0, std::memory_order_relaxed); }
  void setCounting(bool on) { m_counting.store(on, std::memory_order_relaxed); }
  uint32_t byteCount() const { return m_counter.load(std::memory_order_relaxed); }

protected:
  void count(size_t n) {
    if (m_counting.load(std::memory_order_relaxed))
      m_counter.fetch_add(static_cast<uint32_t>(n), std::memory_order_relaxed);
  }

private:
  OutputStream *m_inner;
  std::atomic<uint32_t> m_counter{0};
  std::atomic<bool> m_counting{false};
};

// A small write buffer so that a short message leaves as one send; a write
// that would overflow it flushes the buffer and goes straight through.
class BufferedOutputStream : public OutputStream {
public:
  static constexpr size_t kSize = 1400;
  explicit BufferedOutputStream(OutputStream *inner);
  ~BufferedOutputStream() override;

  size_t write(const void *data, size_t n) override;
  void flush() override;
  size_t buffered() const { return m_used; }

private:
  std::unique_ptr<DataOutputStream> m_inner;
  uint8_t m_buffer[kSize];
  size_t m_used = 0;
};

// Input side of one connection: read by exactly one thread.
class RfbInputGate : public DataInputStream {
public:
  explicit RfbInputGate(InputStream *inner) : DataInputStream(inner) {}
};

// Output side of one connection. Every client message holds the gate's lock
// from its first byte to its flush so messages never interleave.
class RfbOutputGate : public DataOutputStream, public LocalMutex {
public:
  explicit RfbOutputGate(OutputStream *inner) : DataOutputStream(inner) {}
};
