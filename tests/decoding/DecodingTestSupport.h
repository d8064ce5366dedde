#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "base/Streams.h"
#include "decoding/DecoderStore.h"
#include "decoding/FrameBuffer.h"
#include "decoding/MemoryInputStream.h"
#include "decoding/PixelFormat.h"
#include "decoding/RectangleProcessor.h"
#include "base/log/LogWriter.h"

namespace dectest {

// Big-endian wire bytes, built fluently.
struct Wire {
  std::vector<uint8_t> b;
  Wire &u8(uint32_t v) { b.push_back(uint8_t(v)); return *this; }
  Wire &u16(uint32_t v) { u8(v >> 8); return u8(v); }
  Wire &u32(uint32_t v) { u16(v >> 16); return u16(v); }
  Wire &s32(int32_t v) { return u32(uint32_t(v)); }
  Wire &bytes(const std::vector<uint8_t> &v) { b.insert(b.end(), v.begin(), v.end()); return *this; }
  Wire &rect(int x, int y, int w, int h, int32_t code) { return u16(x).u16(y).u16(w).u16(h).s32(code); }
  // A pixel value in the frame buffer's (little-endian) memory order.
  Wire &pixel(uint32_t v, int bytesPerPixel) {
    for (int i = 0; i < bytesPerPixel; i++) u8(v >> (8 * i));
    return *this;
  }
  // Tight's compact length.
  Wire &compact(size_t n) {
    u8((n & 0x7f) | (n > 0x7f ? 0x80 : 0));
    if (n > 0x7f) {
      u8(((n >> 7) & 0x7f) | (n > 0x3fff ? 0x80 : 0));
      if (n > 0x3fff) u8(n >> 14);
    }
    return *this;
  }
};

// A deflate stream ending each piece with a sync flush, as a server keeps it.
class Deflater {
public:
  explicit Deflater(int level = 6) {
    memset(&m_zs, 0, sizeof(m_zs));
    if (deflateInit(&m_zs, level) != Z_OK) throw std::runtime_error("deflateInit");
  }
  ~Deflater() { deflateEnd(&m_zs); }
  std::vector<uint8_t> compress(const std::vector<uint8_t> &in) {
    std::vector<uint8_t> out(deflateBound(&m_zs, in.size()) + 64);
    m_zs.next_in = const_cast<Bytef *>(in.data());
    m_zs.avail_in = uInt(in.size());
    m_zs.next_out = out.data();
    m_zs.avail_out = uInt(out.size());
    if (deflate(&m_zs, Z_SYNC_FLUSH) != Z_OK || m_zs.avail_in != 0) throw std::runtime_error("deflate");
    out.erase(out.end() - m_zs.avail_out, out.end());
    return out;
  }

private:
  z_stream m_zs;
};

// A frame buffer of a preset filled with a marker value.
inline std::unique_ptr<FrameBuffer> makeFb(int preset, int w, int h, uint32_t fill = 0) {
  auto fb = std::make_unique<FrameBuffer>();
  if (!fb->setProperties(Dimension(w, h), ColorDepthPreset::pixelFormat(preset)))
    throw std::runtime_error("frame buffer");
  fb->fillRectangle(Dimension(w, h).getRect(), fill);
  return fb;
}

inline uint32_t pixelAt(const FrameBuffer &fb, int x, int y) {
  const uint8_t *p = static_cast<const uint8_t *>(fb.pixelAt(x, y));
  uint32_t v = 0;
  for (int i = 0; i < fb.bytesPerPixel(); i++) v |= uint32_t(p[i]) << (8 * i);
  return v;
}

// Decoding frame buffer, shared frame buffer and the processor over them,
// with the default decoders.
struct Session : FrameBufferPropertiesSetter {
  LogWriter log;
  LocalMutex fbLock;
  std::unique_ptr<FrameBuffer> decoding;
  std::unique_ptr<FrameBuffer> shared;
  DecoderStore store{&log};
  std::vector<Dimension> desktopSizes;
  FbUpdateNotifier *notifier = nullptr;

  Session(int preset, int w, int h, uint32_t fill = 0)
      : decoding(makeFb(preset, w, h, fill)), shared(makeFb(preset, w, h, fill)) {
    store.registerDefaultDecoders();
  }
  void setFbProperties(const Dimension &d, const PixelFormat &pf) override {
    desktopSizes.push_back(d);
    decoding->setProperties(d, pf);
    shared->setProperties(d, pf);
  }
  // Runs every rectangle in the bytes; returns the bytes consumed.
  size_t run(const std::vector<uint8_t> &bytes, int rectangles = 1) {
    MemoryInputStream mem(bytes);
    DataInputStream in(&mem);
    RectangleProcessor p(&log, &store, decoding.get(), shared.get(), &fbLock, notifier, this);
    p.processRectangles(&in, uint16_t(rectangles));
    return mem.position();
  }
  uint32_t at(int x, int y) const { return pixelAt(*shared, x, y); }
};

}  // namespace dectest
