/*
 * Compares pixel formats, packs 8-bit colours into pixel values and builds the preset formats.
 * Each colour component is given by a maximum and a shift: packing scales the component to its
 * maximum and moves it up by its shift, while the mask moves the maximum itself.
 */
#include "decoding/PixelFormat.h"

#include "base/Exception.h"

bool PixelFormat::isEqualTo(const PixelFormat &o) const {
  return bitsPerPixel == o.bitsPerPixel && colorDepth == o.colorDepth && redMax == o.redMax &&
         greenMax == o.greenMax && blueMax == o.blueMax && redShift == o.redShift && greenShift == o.greenShift &&
         blueShift == o.blueShift && bigEndian == o.bigEndian;
}

static uint32_t shiftedComponent(int value, uint16_t max, uint16_t shift) {
  if (value < 0) value = 0;
  if (value > 255) value = 255;
  // Shifting a 32-bit value by 32 or more is undefined, so such a component contributes nothing.
  if (shift >= 32) return 0;
  // Multiplying first keeps the precision, and the division rounds down: 200 with max 31 gives
  // 6200 / 255 = 24, which shift 11 turns into 49152.
  return (uint32_t(value) * max / 255) << shift;
}

uint32_t PixelFormat::colorToPixel(uint8_t r, uint8_t g, uint8_t b) const {
  return shiftedComponent(r, redMax, redShift) | shiftedComponent(g, greenMax, greenShift) |
         shiftedComponent(b, blueMax, blueShift);
}

// Up to shift 47 a 16-bit maximum stays below bit 63; larger shifts count as no component.
static uint64_t shiftedMax(uint16_t max, uint16_t shift) { return shift >= 48 ? 0 : uint64_t(max) << shift; }

uint64_t PixelFormat::colorMask() const {
  return shiftedMax(redMax, redShift) | shiftedMax(greenMax, greenShift) | shiftedMax(blueMax, blueShift);
}

std::string PixelFormat::toString() const {
  return formatString(
      "[bits-per-pixel: %d, depth: %d, big-endian-flag: %d, true-color-flag: is set, red-max: %d, green-max: %d, "
      "blue-max: %d, red-shift: %d, green-shift: %d, blue-shift: %d]",
      bitsPerPixel, colorDepth, bigEndian ? 1 : 0, redMax, greenMax, blueMax, redShift, greenShift, blueShift);
}

namespace ColorDepthPreset {

static PixelFormat make(uint16_t bpp, uint16_t depth, uint16_t rm, uint16_t gm, uint16_t bm, uint16_t rs,
                        uint16_t gs, uint16_t bs) {
  PixelFormat pf;
  pf.bitsPerPixel = bpp;
  pf.colorDepth = depth;
  pf.redMax = rm;
  pf.greenMax = gm;
  pf.blueMax = bm;
  pf.redShift = rs;
  pf.greenShift = gs;
  pf.blueShift = bs;
  pf.bigEndian = false;
  return pf;
}

PixelFormat pixelFormat(int preset) {
  switch (preset) {
  case Color8: return make(8, 3, 1, 1, 1, 2, 1, 0);
  case Color64: return make(8, 6, 3, 3, 3, 4, 2, 0);
  // Red is lowest here, unlike in the other presets: red in bits 0-2, green in 3-5, blue in 6-7.
  case Color256: return make(8, 8, 7, 7, 3, 0, 3, 6);
  case Bits16: return make(16, 16, 31, 63, 31, 11, 5, 0);
  default: return make(32, 24, 255, 255, 255, 16, 8, 0);
  }
}

const char *name(int preset) {
  switch (preset) {
  case Color8: return "8color";
  case Color64: return "64color";
  case Color256: return "256color";
  case Bits16: return "16bit";
  case Bits32: return "32bit";
  default: return "";
  }
}

}  // namespace ColorDepthPreset
