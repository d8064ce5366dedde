/*
 * Reads a rectangle tile by tile, left to right and top to bottom, and writes it straight into the
 * frame buffer. A flag byte ahead of each tile selects raw rows or a background fill with
 * sub-rectangles on top. Colours carry over between tiles of one decode() call, so tiles depend on
 * their order.
 */
#include "decoding/HexTileDecoder.h"

#include <algorithm>

#include "base/Exception.h"
#include "decoding/PixelIo.h"

void HexTileDecoder::decode(DataInputStream *input, FrameBuffer *fb, const Rect &rect) {
  int bpp = fb->bytesPerPixel();
  if (bpp < 1 || bpp > 4) throw Exception("Unsupported pixel size %d (hextile-decoder)", fb->bitsPerPixel());
  const Rect fbRect = fb->getDimension().getRect();
  const size_t stride = size_t(fb->bytesPerRow());

  bool haveBackground = false;
  uint32_t background = 0;
  uint32_t foreground = 0;
  uint8_t pixel[4];
  // Room for the largest list: a one-byte count of 255, each entry with up to 4 colour bytes and 2
  // geometry bytes.
  m_buffer.resize(255 * (4 + 2));

  for (int32_t ty = rect.top; ty < rect.bottom; ty += 16) {
    for (int32_t tx = rect.left; tx < rect.right; tx += 16) {
      Rect tile(tx, ty, std::min(tx + 16, rect.right), std::min(ty + 16, rect.bottom));
      if (!tile.isInside(fbRect))
        throw Exception(std::string("Error in protocol: incorrect size of tile in hextile-decoder"));

      uint8_t flags = input->readByte();
      // Raw overrides the other flags and leaves the remembered colours alone.
      if (flags & Raw) {
        size_t rowBytes = size_t(tile.getWidth()) * bpp;
        uint8_t *row = static_cast<uint8_t *>(fb->pixelAt(tile.left, tile.top));
        for (int32_t y = 0; y < tile.getHeight(); y++, row += stride) input->readExact(row, rowBytes);
        continue;
      }
      if (!(flags & (BackgroundSpecified | AnySubrects)) && !haveBackground)
        throw Exception(std::string("Server error in HexTile encoding: background color not accepted"));

      if (flags & BackgroundSpecified) {
        input->readExact(pixel, size_t(bpp));
        background = pixelio::load(pixel, bpp);
        haveBackground = true;
      }
      if (flags & ForegroundSpecified) {
        input->readExact(pixel, size_t(bpp));
        foreground = pixelio::load(pixel, bpp);
      }
      // Sub-rectangles without any background so far are drawn over what
      // the tile held before.
      if (haveBackground) fb->fillRectangle(tile, background);
      if (!(flags & AnySubrects)) continue;

      int count = input->readByte();
      // A foreground sent with the tile wins over SubrectsColoured, and entries then carry no
      // colour.
      bool coloured = (flags & SubrectsColoured) && !(flags & ForegroundSpecified);
      size_t entry = coloured ? size_t(bpp) + 2 : 2;
      input->readExact(m_buffer.data(), entry * count);
      for (int i = 0; i < count; i++) {
        const uint8_t *e = m_buffer.data() + i * entry;
        uint32_t value = coloured ? pixelio::load(e, bpp) : foreground;
        const uint8_t *g = coloured ? e + bpp : e;
        // Sizes are stored less one: bytes 0x21 0x30 mean x 2, y 1, width 4, height 1.
        int32_t sx = g[0] >> 4, sy = g[0] & 15, sw = (g[1] >> 4) + 1, sh = (g[1] & 15) + 1;
        // A sub-rectangle reaching out of its tile is cut to it.
        Rect sub = Rect::fromXYWH(tile.left + sx, tile.top + sy, sw, sh).intersection(tile);
        fb->fillRectangle(sub, value);
      }
    }
  }
}
