/*
 * Converts between 0x00RRGGBB colours and the pixel values a client asks for, and reads and writes
 * the format description itself. fromWire accepts whatever bytes it gets, so isUsable is the
 * separate check to make before a PixelPacker is built from the result. The packer fills its
 * tables once; pack then combines three entries, put stores the value in the client's byte order,
 * and unpack goes back to an approximate colour.
 */
#include "sim/rfb/PixelFormat.h"

#include <cstdio>

namespace simrfb {

// Tells whether the shifted component stays inside the pixel: max 31 at shift 11 gives 0xF800 and
// fits 16 bits, but at shift 12 it gives 0x1F000 and does not. The 64-bit mask keeps high bits
// from being lost before the comparison.
static bool fits(uint16_t max, uint8_t shift, int bits) {
  if (max == 0 || shift >= bits) return false;
  uint64_t mask = uint64_t(max) << shift;
  return bits >= 64 || mask < (uint64_t(1) << bits);
}

bool PixelFormat::isUsable() const {
  if (bitsPerPixel != 8 && bitsPerPixel != 16 && bitsPerPixel != 32) return false;
  if (!trueColour) return false;
  return fits(redMax, redShift, bitsPerPixel) && fits(greenMax, greenShift, bitsPerPixel) &&
         fits(blueMax, blueShift, bitsPerPixel);
}

// Depth counts as well, so formats with identical pixel layouts but different depths are unequal.
bool PixelFormat::operator==(const PixelFormat &o) const {
  return bitsPerPixel == o.bitsPerPixel && depth == o.depth && bigEndian == o.bigEndian &&
         trueColour == o.trueColour && redMax == o.redMax && greenMax == o.greenMax && blueMax == o.blueMax &&
         redShift == o.redShift && greenShift == o.greenShift && blueShift == o.blueShift;
}

void PixelFormat::appendWire(Bytes &out) const {
  appendU8(out, bitsPerPixel);
  appendU8(out, depth);
  appendU8(out, bigEndian ? 1 : 0);
  appendU8(out, trueColour ? 1 : 0);
  appendU16(out, redMax);
  appendU16(out, greenMax);
  appendU16(out, blueMax);
  appendU8(out, redShift);
  appendU8(out, greenShift);
  appendU8(out, blueShift);
  // Three padding bytes bring the form to 16. The field order must match the offsets in fromWire.
  appendU8(out, 0);
  appendU8(out, 0);
  appendU8(out, 0);
}

// `p` must point to the full wire form; the padding is not read. Any non-zero flag byte counts as
// true, and appendWire writes it back as 1.
PixelFormat PixelFormat::fromWire(const uint8_t *p) {
  PixelFormat pf;
  pf.bitsPerPixel = p[0];
  pf.depth = p[1];
  pf.bigEndian = p[2] != 0;
  pf.trueColour = p[3] != 0;
  pf.redMax = loadBe16(p + 4);
  pf.greenMax = loadBe16(p + 6);
  pf.blueMax = loadBe16(p + 8);
  pf.redShift = p[10];
  pf.greenShift = p[11];
  pf.blueShift = p[12];
  return pf;
}

std::string PixelFormat::toString() const {
  char buf[160];
  std::snprintf(buf, sizeof(buf), "[bpp %d, depth %d, %s, %s, max %d/%d/%d, shift %d/%d/%d]", bitsPerPixel, depth,
                bigEndian ? "big-endian" : "little-endian", trueColour ? "true colour" : "colour map", redMax,
                greenMax, blueMax, redShift, greenShift, blueShift);
  return buf;
}

PixelFormat PixelFormat::preset(int choice) {
  PixelFormat pf;
  switch (choice) {
  case 0:
    pf.bitsPerPixel = 8, pf.depth = 3, pf.redMax = pf.greenMax = pf.blueMax = 1;
    pf.redShift = 2, pf.greenShift = 1, pf.blueShift = 0;
    break;
  case 1:
    pf.bitsPerPixel = 8, pf.depth = 6, pf.redMax = pf.greenMax = pf.blueMax = 3;
    pf.redShift = 4, pf.greenShift = 2, pf.blueShift = 0;
    break;
  case 2:
    pf.bitsPerPixel = 8, pf.depth = 8, pf.redMax = 7, pf.greenMax = 7, pf.blueMax = 3;
    // Unlike the other presets, this one puts red in the lowest bits: red in 0-2, green in 3-5,
    // blue in 6-7.
    pf.redShift = 0, pf.greenShift = 3, pf.blueShift = 6;
    break;
  case 3:
    pf.bitsPerPixel = 16, pf.depth = 16, pf.redMax = 31, pf.greenMax = 63, pf.blueMax = 31;
    pf.redShift = 11, pf.greenShift = 5, pf.blueShift = 0;
    break;
  default:
    // Any other number ends up here too and gets the same default format.
    break;  // 4: 32-bit true colour, the default values
  }
  return pf;
}

PixelPacker::PixelPacker(const PixelFormat &pf) : m_pf(pf), m_bpp(pf.bytesPerPixel()) {
  for (uint32_t c = 0; c < 256; ++c) {
    // The entries are already shifted, so pack only has to OR them. For red with max 31 and shift
    // 11, c=128 scales to 4095 / 255 = 16 and is stored as 0x8000.
    m_red[c] = scale(c, pf.redMax) << pf.redShift;
    m_green[c] = scale(c, pf.greenMax) << pf.greenShift;
    m_blue[c] = scale(c, pf.blueMax) << pf.blueShift;
  }
}

// `dst` needs room for bytesPerPixel() bytes. Only the low 8 or 16 bits of the value are written
// for the smaller sizes.
void PixelPacker::put(uint8_t *dst, uint32_t v) const {
  switch (m_bpp) {
  case 1:
    dst[0] = static_cast<uint8_t>(v);
    break;
  case 2:
    if (m_pf.bigEndian)
      storeBe16(dst, static_cast<uint16_t>(v));
    else
      storeLe16(dst, static_cast<uint16_t>(v));
    break;
  default:
    if (m_pf.bigEndian)
      storeBe32(dst, v);
    else
      storeLe32(dst, v);
    break;
  }
}

uint32_t PixelPacker::unpack(uint32_t v) const {
  auto comp = [](uint32_t v, uint16_t max, uint8_t shift) -> uint32_t {
    uint32_t c = (v >> shift) & max;
    // Adding max / 2 rounds to the nearest value. With max 31, a component of 16 gives 4095 / 31 =
    // 132, so a colour packed from 128 does not come back exactly. A max of 0 yields 0 instead of
    // a division by zero.
    return max ? (c * 255 + max / 2) / max : 0;
  };
  return comp(v, m_pf.redMax, m_pf.redShift) << 16 | comp(v, m_pf.greenMax, m_pf.greenShift) << 8 |
         comp(v, m_pf.blueMax, m_pf.blueShift);
}

}  // namespace simrfb
