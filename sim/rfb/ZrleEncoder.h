#pragma once

#include "sim/rfb/Image.h"
#include "sim/rfb/PixelFormat.h"
#include "sim/rfb/ZlibDeflater.h"

namespace simrfb {

// ZRLE: 64 x 64 tiles of compressed pixels (raw, solid, packed palette,
// plain and palette run-length) in one zlib stream per connection.
class ZrleEncoder {
public:
  enum class TileMode { Auto, Raw, Solid, PackedPalette, PlainRle, PaletteRle };

  ZrleEncoder();
  void setCompressionLevel(int level);
  int compressionLevel() const { return m_deflater.level(); }

  // Appends the u32 length and the zlib data of one rectangle.
  void encode(const Image &image, const Rect &r, const PixelFormat &pf, Bytes &out,
              TileMode mode = TileMode::Auto);
  // The uncompressed tile stream of a rectangle (what encode deflates).
  static void encodeTiles(const Image &image, const Rect &r, const PixelFormat &pf, Bytes &out,
                          TileMode mode = TileMode::Auto);
  // Bytes of a compressed pixel for this format (3 for 32-bit formats whose
  // colours fit in three bytes, else the pixel size).
  static int cpixelSize(const PixelFormat &pf);

private:
  ZlibDeflater m_deflater;
};

}  // namespace simrfb
