/*
 * Fills the rectangle with a background colour, then draws a counted list of solid sub-rectangles
 * in stream order, so later ones cover earlier ones. An entry is a pixel value followed by x, y,
 * width and height as big-endian 16-bit numbers, with x and y relative to the rectangle.
 */
#include "decoding/RreDecoder.h"

#include <algorithm>

#include "base/ByteOrder.h"
#include "base/Exception.h"
#include "decoding/PixelIo.h"

void RreDecoder::decode(DataInputStream *input, FrameBuffer *fb, const Rect &rect) {
  if (!rect.isInside(fb->getDimension().getRect()))
    throw Exception(std::string("Error in protocol: incorrect size of rectangle"));
  int bpp = fb->bytesPerPixel();
  if (bpp < 1 || bpp > 4) throw Exception("Unsupported pixel size %d (rre-decoder)", fb->bitsPerPixel());

  uint32_t count = input->readU32();
  uint8_t pixel[4];
  input->readExact(pixel, size_t(bpp));
  fb->fillRectangle(rect, pixelio::load(pixel, bpp));

  // Sub-rectangles are read in batches so a huge count costs no memory.
  const size_t entry = size_t(bpp) + 8;
  // At 4 bytes a pixel an entry takes 12 bytes, so the buffer needs at most 49152; a count of
  // 10000 is read as 4096, 4096 and 1808.
  const uint32_t batch = std::min<uint32_t>(count, 4096);
  if (m_buffer.size() < entry * batch) m_buffer.resize(entry * batch);
  while (count > 0) {
    uint32_t n = std::min(count, batch);
    input->readExact(m_buffer.data(), entry * n);
    const uint8_t *p = m_buffer.data();
    for (uint32_t i = 0; i < n; i++, p += entry) {
      uint32_t value = pixelio::load(p, bpp);
      const uint8_t *g = p + bpp;
      int32_t x = loadBe16(g), y = loadBe16(g + 2), w = loadBe16(g + 4), h = loadBe16(g + 6);
      // A sub-rectangle reaching out of its rectangle is cut to it.
      Rect sub = Rect::fromXYWH(rect.left + x, rect.top + y, w, h).intersection(rect);
      fb->fillRectangle(sub, value);
    }
    count -= n;
  }
}
