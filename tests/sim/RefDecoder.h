#pragma once

// A small, independent decoder of the encodings the simulated device
// writes, for round-trip checks of the encoders. It rebuilds 0x00RRGGBB
// colours from the client's pixel values, so a lossless round trip gives
// exactly PixelPacker::unpack(pack(source)).

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "sim/rfb/Image.h"
#include "sim/rfb/PixelFormat.h"

namespace refdec {

class Reader {
public:
  Reader(const uint8_t *p, size_t n) : m_p(p), m_n(n) {}
  explicit Reader(const simrfb::Bytes &b) : Reader(b.data(), b.size()) {}
  uint8_t u8() { need(1); return m_p[m_pos++]; }
  uint16_t u16() { need(2); uint16_t v = uint16_t(m_p[m_pos] << 8 | m_p[m_pos + 1]); m_pos += 2; return v; }
  uint32_t u32() { uint32_t v = uint32_t(u16()) << 16; return v | u16(); }
  const uint8_t *take(size_t n) { need(n); const uint8_t *r = m_p + m_pos; m_pos += n; return r; }
  size_t left() const { return m_n - m_pos; }
  size_t pos() const { return m_pos; }

private:
  void need(size_t n) { if (m_n - m_pos < n) throw std::runtime_error("short data"); }
  const uint8_t *m_p;
  size_t m_n, m_pos = 0;
};

class Inflater {
public:
  Inflater() { inflateInit(&m_zs); }
  ~Inflater() { inflateEnd(&m_zs); }
  void reset() { inflateEnd(&m_zs); m_zs = z_stream{}; inflateInit(&m_zs); }
  std::vector<uint8_t> inflate(const uint8_t *p, size_t n, size_t expected);

private:
  z_stream m_zs{};
};

// Frame buffer of 0x00RRGGBB with the per-connection decoder state.
class Decoder {
public:
  Decoder(int w, int h, const simrfb::PixelFormat &pf) : fb(w, h, 0), m_pf(pf), m_packer(pf) {}
  // A new pixel format keeps the zlib streams (they belong to the connection).
  void setPixelFormat(const simrfb::PixelFormat &pf) {
    m_pf = pf;
    m_packer = simrfb::PixelPacker(pf);
  }

  void raw(Reader &r, const simrfb::Rect &rc);
  void copyRect(Reader &r, const simrfb::Rect &rc);
  void rre(Reader &r, const simrfb::Rect &rc);
  void hextile(Reader &r, const simrfb::Rect &rc);
  void tight(Reader &r, const simrfb::Rect &rc);
  void zrle(Reader &r, const simrfb::Rect &rc);
  // A whole update message: type 0, padding, count, rectangles.
  void update(Reader &r);

  simrfb::OwnedImage fb;
  int lastEncoding = 0;
  // Of the last update: the encodings of its rectangles and the pixels
  // its non-pseudo rectangles covered.
  std::vector<int32_t> encodings;
  long coveredPixels = 0;

private:
  uint32_t pixel(Reader &r);
  uint32_t tpixel(Reader &r);
  void put(int x, int y, uint32_t value) { fb.at(x, y) = m_packer.unpack(value); }
  void fill(const simrfb::Rect &rc, uint32_t value);
  size_t compactLength(Reader &r);

  simrfb::PixelFormat m_pf;
  simrfb::PixelPacker m_packer;
  Inflater m_tight[4];
  Inflater m_zrle;
};

}  // namespace refdec
