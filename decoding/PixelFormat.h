#pragma once

#include <cstdint>
#include <string>

// Layout of one pixel value. The frame buffer is always true colour and
// keeps pixel values in the machine's (little-endian) byte order.
struct PixelFormat {
  uint16_t bitsPerPixel = 0;
  uint16_t colorDepth = 0;
  uint16_t redMax = 0;
  uint16_t greenMax = 0;
  uint16_t blueMax = 0;
  uint16_t redShift = 0;
  uint16_t greenShift = 0;
  uint16_t blueShift = 0;
  bool bigEndian = false;

  bool isEqualTo(const PixelFormat &o) const;
  bool operator==(const PixelFormat &o) const { return isEqualTo(o); }
  bool operator!=(const PixelFormat &o) const { return !isEqualTo(o); }

  int bytesPerPixel() const { return bitsPerPixel / 8; }
  // The pixel value of an 8-bit-per-component colour (integer scaling).
  uint32_t colorToPixel(uint8_t r, uint8_t g, uint8_t b) const;
  // red max << red shift | green max << green shift | blue max << blue shift,
  // computed in 64 bits so shifts beyond 31 cannot overflow.
  uint64_t colorMask() const;

  // "[bits-per-pixel: %d, depth: %d, big-endian-flag: %d, true-color-flag: is set, ...]"
  std::string toString() const;
};

// The colour depths the user can choose, by their index in the settings list.
namespace ColorDepthPreset {
enum : int { Color8 = 0, Color64 = 1, Color256 = 2, Bits16 = 3, Bits32 = 4, Count = 5 };
// The pixel format of a preset; the 32-bit one for an index out of range.
PixelFormat pixelFormat(int preset);
// "8color", "64color", "256color", "16bit", "32bit"; "" out of range.
const char *name(int preset);
}  // namespace ColorDepthPreset
