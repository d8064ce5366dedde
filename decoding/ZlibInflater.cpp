#include "decoding/ZlibInflater.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/Exception.h"

namespace {

[[noreturn]] void throwZlibError(int rc) {
  switch (rc) {
  case Z_STREAM_END: throw ZLibException(std::string("ZLib stream end"));
  case Z_NEED_DICT: throw ZLibException(std::string("ZLib need dictionary"));
  case Z_MEM_ERROR: throw ZLibException(std::string("ZLib memory error"));
  case Z_DATA_ERROR: throw ZLibException(std::string("Zlib data error"));
  default: throw ZLibException(std::string("ZLib stream error"));
  }
}

}  // namespace

// The library's state and window are set up at the first inflate: a decoder
// whose streams are never used (most sessions use one encoding) costs no
// allocation for them.
ZlibInflater::ZlibInflater() { memset(&m_stream, 0, sizeof(m_stream)); }

ZlibInflater::~ZlibInflater() {
  if (m_initialized) inflateEnd(&m_stream);
}

void ZlibInflater::init() {
  // Input handed in before the set-up stays.
  const Bytef *in = m_stream.next_in;
  const uInt avail = m_stream.avail_in;
  memset(&m_stream, 0, sizeof(m_stream));
  m_stream.next_in = const_cast<Bytef *>(in);
  m_stream.avail_in = avail;
  m_headerRead = 0;
  int rc = inflateInit2(&m_stream, -15);
  m_initialized = rc == Z_OK;
  if (!m_initialized) throwZlibError(rc);
}

// Takes header bytes from the input; true once both are read and valid.
// The same rules as the library's: deflate, a window of at most 32 KiB, the
// check bits, no preset dictionary.
bool ZlibInflater::readHeader() {
  while (m_headerRead < 2 && m_stream.avail_in > 0) {
    m_header[m_headerRead++] = *m_stream.next_in++;
    m_stream.avail_in--;
    m_stream.total_in++;
  }
  if (m_headerRead < 2) return false;
  // A bad header keeps failing: the stream is unusable until a reset.
  const unsigned cmf = m_header[0], flg = m_header[1];
  if ((cmf & 0x0f) != Z_DEFLATED || (cmf >> 4) > 7 || (cmf << 8 | flg) % 31 != 0) throwZlibError(Z_DATA_ERROR);
  if (flg & 0x20) throwZlibError(Z_NEED_DICT);
  m_headerRead = kHeaderValid;
  return true;
}

void ZlibInflater::reset() {
  m_headerRead = 0;
  // The library keeps its window memory and forgets the history in it.
  if (m_initialized && inflateReset(&m_stream) == Z_OK) {
    m_stream.next_in = nullptr;
    m_stream.avail_in = 0;
    return;
  }
  if (m_initialized) inflateEnd(&m_stream);
  m_initialized = false;
  memset(&m_stream, 0, sizeof(m_stream));
}

void ZlibInflater::setInput(const uint8_t *data, size_t length) {
  m_stream.next_in = const_cast<Bytef *>(data);
  m_stream.avail_in = static_cast<uInt>(length);
}

size_t ZlibInflater::inflateSome(uint8_t *out, size_t n) {
  if (!m_initialized) init();
  if (m_headerRead != kHeaderValid && !readHeader()) return 0;
  size_t produced = 0;
  while (produced < n && m_stream.avail_in > 0) {
    size_t room = n - produced;
    if (room > 0x40000000) room = 0x40000000;
    m_stream.next_out = out + produced;
    m_stream.avail_out = static_cast<uInt>(room);
    int rc = inflate(&m_stream, Z_SYNC_FLUSH);
    produced += room - m_stream.avail_out;
    if (rc == Z_BUF_ERROR) break;  // no progress possible with this input
    if (rc != Z_OK) throwZlibError(rc);
  }
  return produced;
}

void ZlibInflater::finish(size_t slack) {
  if (m_stream.avail_in == 0) return;
  // Whatever the input still holds may yield up to slack more bytes.
  uint8_t small[4096];
  std::vector<uint8_t> big;
  uint8_t *scratch = small;
  size_t room = slack;
  if (room > sizeof(small)) {
    big.resize(room);
    scratch = big.data();
  } else if (room == 0) {
    room = 1;  // still let the stream take a flush marker that yields nothing
  }
  size_t got = inflateSome(scratch, room);
  (void)got;
  if (m_stream.avail_in > 0)
    throw ZLibException(std::string("Not enough buffer size for data decompression"));
}

InflateReader::InflateReader(size_t windowSize) : m_windowSize(windowSize) {}

void InflateReader::start(ZlibInflater *inflater, size_t limit, InflateFeeder *feeder) {
  // The window holds no more than the data may produce: a small rectangle
  // needs no full-sized window. It is taken at the first use, grows when a
  // later start needs more, and is not cleared: only bytes inflated into it
  // are ever handed out, and the 4 bytes past its end, which a caller may
  // read behind the data, are zeros.
  const size_t want = std::min(m_windowSize, std::max(limit, kLeastWindow));
  if (want > m_capacity) {
    m_storage.reset(new uint8_t[want + 4]);
    memset(m_storage.get() + want, 0, 4);
    m_window = m_storage.get();
    m_capacity = want;
  }
  m_inflater = inflater;
  m_feeder = feeder;
  m_limit = limit;
  m_produced = 0;
  m_pos = m_end = m_window;
}

const uint8_t *InflateReader::refill(size_t n) {
  if (n > m_capacity) return nullptr;
  fill(n);
  if (size_t(m_end - m_pos) < n) return nullptr;
  const uint8_t *p = m_pos;
  m_pos += n;
  return p;
}

void InflateReader::fill(size_t n) {
  if (m_inflater == nullptr) return;
  // What is left moves to the front; the rest of the window takes new bytes.
  const size_t have = m_end > m_pos ? size_t(m_end - m_pos) : 0;
  if (have > 0 && m_pos != m_window) memmove(m_window, m_pos, have);
  m_pos = m_window;
  m_end = m_window + have;
  while (size_t(m_end - m_pos) < n) {
    size_t room = std::min(m_capacity - size_t(m_end - m_pos), m_limit - m_produced);
    if (room == 0) return;
    size_t got = m_inflater->inflateSome(m_end, room);
    if (got == 0) {
      if (m_inflater->remainingInput() == 0 && m_feeder != nullptr && m_feeder->feed(m_inflater)) continue;
      return;
    }
    m_produced += got;
    m_end += got;
  }
}

bool InflateReader::hasMore() {
  if (m_pos < m_end) return true;
  const uint8_t *p = refill(1);
  if (p == nullptr) return false;
  m_pos--;
  return true;
}

void InflateReader::drain() {
  if (m_inflater == nullptr) return;
  m_pos = m_end = m_window;
  for (;;) {
    if (m_inflater->remainingInput() == 0 && (m_feeder == nullptr || !m_feeder->feed(m_inflater))) return;
    size_t room = std::min(m_capacity, m_limit - m_produced);
    if (room == 0) {
      // At the limit: the stream may still take input that yields nothing
      // (a flush marker), but not more output.
      uint8_t probe;
      if (m_inflater->inflateSome(&probe, 1) != 0 || m_inflater->remainingInput() != 0)
        throw ZLibException(std::string("Not enough buffer size for data decompression"));
      continue;
    }
    m_produced += m_inflater->inflateSome(m_window, room);
  }
}
