#pragma once

#include <zlib.h>

#include "sim/rfb/PixelFormat.h"

namespace simrfb {

// One persistent deflate stream (zlib format). Every compress call ends
// with a sync flush, so the peer's inflate stream gets each piece whole and
// continues across calls.
class ZlibDeflater {
public:
  explicit ZlibDeflater(int level = 6);
  ~ZlibDeflater();
  ZlibDeflater(const ZlibDeflater &) = delete;
  ZlibDeflater &operator=(const ZlibDeflater &) = delete;

  // Takes effect with the next compress call, inside the same stream.
  void setLevel(int level);
  int level() const { return m_level; }
  // Appends the compressed form of the bytes to out.
  void compress(const uint8_t *data, size_t n, Bytes &out);
  // Starts a fresh stream (the peer must reset its inflate stream too).
  void reset();

private:
  void init();
  z_stream m_zs{};
  bool m_inited = false;
  int m_level;
  int m_streamLevel;
};

}  // namespace simrfb
