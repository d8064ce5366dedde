/*
 * Turns a viewer frame buffer of 1, 2 or 4 bytes per pixel into packed 8-bit RGB. Each pixel is
 * read as a little-endian number, and the pixel format's shifts and maxima pick out its three
 * components. An empty or unsupported buffer gives an image of size 0 x 0.
 */
#include "app/probe/FrameBufferRgb.h"

#include "decoding/FrameBuffer.h"

namespace {

uint32_t readLe(const uint8_t *p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// max serves as both mask and divisor: with max 31, a component of 16 becomes 16 * 255 / 31 = 131.
uint8_t scale(uint32_t pixel, uint16_t shift, uint16_t max) {
  if (max == 0) return 0;
  uint32_t c = (shift < 32 ? pixel >> shift : 0) & max;
  return uint8_t(c * 255 / max);
}

}  // namespace

RgbImage frameBufferToRgb(const FrameBuffer &fb) {
  RgbImage img;
  Dimension d = fb.getDimension();
  PixelFormat pf = fb.getPixelFormat();
  int bpp = fb.bytesPerPixel();
  if (d.isEmpty() || (bpp != 1 && bpp != 2 && bpp != 4) || fb.getBuffer() == nullptr) return img;
  img.width = d.width;
  img.height = d.height;
  img.rgb.resize(size_t(d.width) * d.height * 3);
  uint8_t *out = img.rgb.data();
  for (int y = 0; y < d.height; ++y) {
    const uint8_t *row = static_cast<const uint8_t *>(fb.pixelAt(0, y));
    for (int x = 0; x < d.width; ++x) {
      uint32_t pixel = readLe(row + size_t(x) * bpp, bpp);
      *out++ = scale(pixel, pf.redShift, pf.redMax);
      *out++ = scale(pixel, pf.greenShift, pf.greenMax);
      *out++ = scale(pixel, pf.blueShift, pf.blueMax);
    }
  }
  return img;
}
