#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>

// One persistent inflate stream (zlib format, 15-bit window). Input handed
// in with setInput continues everything the stream inflated before. Errors
// throw ZLibException: "ZLib stream end", "ZLib need dictionary", "ZLib
// memory error", "Zlib data error", "ZLib stream error".
class ZlibInflater {
public:
  ZlibInflater();
  ~ZlibInflater();
  ZlibInflater(const ZlibInflater &) = delete;
  ZlibInflater &operator=(const ZlibInflater &) = delete;

  // Discards the stream and its history and starts a fresh one.
  void reset();
  // The compressed bytes to inflate next; the memory stays the caller's.
  void setInput(const uint8_t *data, size_t length);
  size_t remainingInput() const { return m_stream.avail_in; }

  // Inflates up to n bytes into out. Returns the number produced; fewer than
  // n only when the input is used up.
  size_t inflateSome(uint8_t *out, size_t n);

  // After the expected output: lets the stream take what is left of the
  // input (a flush marker, a little surplus output up to slack bytes, which
  // is dropped). Throws ZLibException "Not enough buffer size for data
  // decompression" when input still remains.
  void finish(size_t slack);

private:
  void init();
  bool readHeader();
  z_stream m_stream;
  bool m_initialized = false;
  // The two header bytes of the zlib format, read here: the library
  // inflates the raw deflate data behind them. A stream of the viewer never
  // ends, so the check value at the end of the format is never reached,
  // and the running checksum the library would keep for it is saved.
  static constexpr int kHeaderValid = 3;
  uint8_t m_header[2] = {0, 0};
  int m_headerRead = 0;  // bytes read, or kHeaderValid
};

// Hands the inflater more compressed input when it has used up what it had.
class InflateFeeder {
public:
  virtual ~InflateFeeder() = default;
  // Gives the inflater new input; false when there is no more.
  virtual bool feed(ZlibInflater *inflater) = 0;
};

// Reads inflated bytes on demand through a window buffer, so a decoder can
// parse variable-length data without inflating it all first.
class InflateReader {
public:
  explicit InflateReader(size_t windowSize = 64 * 1024);

  // Starts reading output of inflater, at most limit bytes in all; feeder
  // (optional) supplies further input as it is needed.
  void start(ZlibInflater *inflater, size_t limit, InflateFeeder *feeder = nullptr);
  // Lets the stream take all remaining input, dropping the output. Throws
  // ZLibException "Not enough buffer size for data decompression" when the
  // output would pass the limit with input left.
  void drain();
  // Pointer to n contiguous inflated bytes (n <= window size) that are then
  // consumed, or null when the data runs out first.
  inline const uint8_t *take(size_t n) {
    if (size_t(m_end - m_pos) >= n) {
      const uint8_t *p = m_pos;
      m_pos += n;
      return p;
    }
    return refill(n);
  }
  // Makes at least n inflated bytes (n <= window size; fewer only when the
  // data ends first) available from the current position, filling the
  // window as far as it goes so that later calls rarely need to. Returns the
  // position; *end receives the end of the bytes held. Up to 4 bytes behind
  // *end may be read (they belong to the buffer and hold no data).
  inline const uint8_t *window(size_t n, const uint8_t **end) {
    if (size_t(m_end - m_pos) < n) fill(n);
    *end = m_end;
    return m_pos;
  }
  // Consumes the bytes before p, a position between window()'s two.
  void consumeTo(const uint8_t *p) { m_pos = const_cast<uint8_t *>(p); }
  // Bytes produced so far (consumed or not).
  size_t produced() const { return m_produced; }
  // True when at least one more byte can be had.
  bool hasMore();

private:
  const uint8_t *refill(size_t n);
  void fill(size_t n);
  ZlibInflater *m_inflater = nullptr;
  InflateFeeder *m_feeder = nullptr;
  size_t m_limit = 0;
  size_t m_produced = 0;
  static constexpr size_t kLeastWindow = 4096;
  uint8_t *m_window = nullptr;
  size_t m_windowSize;    // the most the window ever holds
  size_t m_capacity = 0;  // what it holds now
  uint8_t *m_pos = nullptr;
  uint8_t *m_end = nullptr;
  std::unique_ptr<uint8_t[]> m_storage;
};
