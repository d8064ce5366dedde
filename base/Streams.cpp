/*
 * Moves big-endian integers, strings and raw bytes over an inner stream that may transfer fewer
 * bytes than asked. The typed reads and writes go through readExact and writeExact, which loop
 * until the full amount is through and report each piece to count. BufferedOutputStream gathers
 * small writes and passes them to a DataOutputStream of its own, so buffered data moves on at a
 * flush, at a write that does not fit, or at destruction.
 */
#include "base/Streams.h"

#include <cstring>
#include <vector>

#include "base/ByteOrder.h"
#include "base/Exception.h"

size_t DataInputStream::read(void *buffer, size_t n) {
  size_t got = m_inner->read(buffer, n);
  count(got);
  return got;
}

void DataInputStream::readExact(void *buffer, size_t n) {
  auto *p = static_cast<uint8_t *>(buffer);
  while (n > 0) {
    size_t got = m_inner->read(p, n);
    // A count of 0 is taken as the end of the connection. A count above n is refused as well,
    // since n -= got would wrap round to a huge size.
    if (got == 0 || got > n) throw IOException(std::string("Connection has been gracefully closed"));
    count(got);
    p += got;
    n -= got;
  }
}

uint8_t DataInputStream::readByte() {
  uint8_t b;
  readExact(&b, 1);
  return b;
}

uint16_t DataInputStream::readU16() {
  uint8_t b[2];
  readExact(b, 2);
  return loadBe16(b);
}

uint32_t DataInputStream::readU32() {
  uint8_t b[4];
  readExact(b, 4);
  return loadBe32(b);
}

void DataInputStream::skip(size_t n) {
  uint8_t tmp[4096];
  while (n > 0) {
    size_t k = n < sizeof(tmp) ? n : sizeof(tmp);
    readExact(tmp, k);
    n -= k;
  }
}

// Decodes each sequence into cp, then checks its value: C0 80 has the right bit pattern but
// decodes to 0, below the 0x80 that two bytes must reach, so it is refused, as are surrogates and
// values above 0x10FFFF.
static bool validUtf8(const std::string &s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t cp;
    if (c < 0x80) { ++i; continue; }
    else if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else return false;
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

std::string DataInputStream::readUtf8String(uint32_t maxLength) {
  uint32_t len = readU32();
  if (len == 0) return std::string();
  // The length comes from the stream, so it is checked before that much memory is allocated.
  if (len > maxLength) throw IOException("String length %u is too big", len);
  std::string s(len, '\0');
  readExact(s.data(), len);
  if (!validUtf8(s)) throw Exception(std::string("Cannot convert a string from the UTF8 format"));
  return s;
}

size_t DataOutputStream::write(const void *data, size_t n) {
  size_t done = m_inner->write(data, n);
  count(done);
  return done;
}

void DataOutputStream::writeExact(const void *data, size_t n) {
  auto *p = static_cast<const uint8_t *>(data);
  while (n > 0) {
    size_t done = m_inner->write(p, n);
    if (done == 0 || done > n) throw IOException(std::string("Failed to send data from socket."));
    count(done);
    p += done;
    n -= done;
  }
}

void DataOutputStream::writeByte(uint8_t v) { writeExact(&v, 1); }

void DataOutputStream::writeU16(uint16_t v) {
  uint8_t b[2];
  storeBe16(b, v);
  writeExact(b, 2);
}

void DataOutputStream::writeU32(uint32_t v) {
  uint8_t b[4];
  storeBe32(b, v);
  writeExact(b, 4);
}

BufferedOutputStream::BufferedOutputStream(OutputStream *inner) : m_inner(std::make_unique<DataOutputStream>(inner)) {}

BufferedOutputStream::~BufferedOutputStream() {
  try {
    flush();
  } catch (const Exception &) {
    // The connection is going away; what was buffered cannot be delivered.
  }
}

size_t BufferedOutputStream::write(const void *data, size_t n) {
  // Strictly less, so a write that would just fill the buffer also takes the direct path; flushing
  // first keeps the bytes in order.
  if (m_used + n < kSize) {
    memcpy(m_buffer + m_used, data, n);
    m_used += n;
    return n;
  }
  flush();
  m_inner->writeExact(data, n);
  return n;
}

void BufferedOutputStream::flush() {
  if (m_used == 0) return;
  size_t used = m_used;
  // Cleared before the write: if writeExact throws, the destructor's flush finds nothing left and
  // does not send the same bytes twice.
  m_used = 0;
  m_inner->writeExact(m_buffer, used);
}
