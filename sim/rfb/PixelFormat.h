#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/ByteOrder.h"

namespace simrfb {

using Bytes = std::vector<uint8_t>;

inline void appendU8(Bytes &out, uint8_t v) { out.push_back(v); }
inline void appendU16(Bytes &out, uint16_t v) { appendBe16(out, v); }
inline void appendU32(Bytes &out, uint32_t v) { appendBe32(out, v); }
inline void appendS32(Bytes &out, int32_t v) { appendU32(out, static_cast<uint32_t>(v)); }

// The pixel format a client asks for (the 16-byte wire form of RFB). The
// source images of the encoders are always 0x00RRGGBB words; this describes
// what the client wants on the wire.
struct PixelFormat {
  uint8_t bitsPerPixel = 32;
  uint8_t depth = 24;
  bool bigEndian = false;
  bool trueColour = true;
  uint16_t redMax = 255, greenMax = 255, blueMax = 255;
  uint8_t redShift = 16, greenShift = 8, blueShift = 0;

  int bytesPerPixel() const { return bitsPerPixel / 8; }
  // 8, 16 or 32 bits per pixel, true colour, every max non-zero and every
  // component inside the pixel.
  bool isUsable() const;
  bool operator==(const PixelFormat &o) const;
  bool operator!=(const PixelFormat &o) const { return !(*this == o); }

  void appendWire(Bytes &out) const;               // 16 bytes
  static PixelFormat fromWire(const uint8_t *p);   // 16 bytes
  std::string toString() const;

  // The viewer's colour-depth presets: 0 "8color", 1 "64color",
  // 2 "256color", 3 "16bit", 4 "32bit".
  static PixelFormat preset(int choice);
  static PixelFormat rgb888() { return PixelFormat(); }
};

// Converts 0x00RRGGBB colours to client pixel values and writes them in the
// client's byte order. Built once per pixel format: the per-component tables
// keep the conversion to three lookups.
class PixelPacker {
public:
  explicit PixelPacker(const PixelFormat &pf);

  const PixelFormat &format() const { return m_pf; }
  int bytesPerPixel() const { return m_bpp; }

  uint32_t pack(uint32_t rgb) const {
    return m_red[(rgb >> 16) & 0xFF] | m_green[(rgb >> 8) & 0xFF] | m_blue[rgb & 0xFF];
  }
  // Writes bytesPerPixel bytes of the value in the client's byte order.
  void put(uint8_t *dst, uint32_t value) const;
  void append(Bytes &out, uint32_t value) const {
    uint8_t b[4];
    put(b, value);
    out.insert(out.end(), b, b + m_bpp);
  }
  // The colour a pixel value stands for, each component scaled back to 0..255.
  uint32_t unpack(uint32_t value) const;

  // Component scaling used by pack: (c * max + 127) / 255.
  static uint32_t scale(uint32_t c, uint32_t max) { return (c * max + 127) / 255; }

private:
  PixelFormat m_pf;
  int m_bpp;
  uint32_t m_red[256], m_green[256], m_blue[256];
};

}  // namespace simrfb
