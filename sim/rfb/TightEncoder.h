#pragma once

#include <vector>

#include "sim/rfb/Image.h"
#include "sim/rfb/PixelFormat.h"
#include "sim/rfb/ZlibDeflater.h"

namespace simrfb {

// Tight encoding: fill, JPEG and basic compression with the copy, palette
// and gradient filters over four persistent zlib streams. One encoder per
// client connection (the streams follow the client's inflate streams).
class TightEncoder {
public:
  // Pieces larger than these are split before encoding.
  static constexpr int kMaxRectWidth = 2048;
  static constexpr int kMaxRectPixels = 65536;
  // Stream use: copy filter 0, palette 1, gradient 2.
  enum class Mode { Auto, Fill, Palette, Gradient, Copy, Jpeg };

  TightEncoder();

  // 0..9; sets the zlib level of the basic compression.
  void setCompressionLevel(int level);
  // 0..9 enables JPEG for many-coloured rectangles; -1 disables it.
  void setJpegQuality(int level);
  int compressionLevel() const { return m_level; }
  int jpegQuality() const { return m_jpegLevel; }

  // Pieces of r that each satisfy the size limits, row by row.
  static std::vector<Rect> split(const Rect &r);

  // Appends the control byte and data of one rectangle that satisfies the
  // limits. A forced mode that does not fit the rectangle (fill with two
  // colours, palette with more than 256, JPEG at 8 bits per pixel) falls
  // back to the automatic choice.
  // With jpegCopy given, it receives the JPEG file bytes when the rectangle
  // went as JPEG and is left empty otherwise.
  void encode(const Image &image, const Rect &r, const PixelFormat &pf, Bytes &out, Mode mode = Mode::Auto,
              Bytes *jpegCopy = nullptr);
  // Appends a rectangle's JPEG data encoded earlier (by encode's jpegCopy).
  // JPEG uses none of the zlib streams, so stored data stays valid on the
  // connection; only a pending stream reset goes with the new control byte.
  void appendJpeg(Bytes &out, const Bytes &jpeg);

  // The next rectangle tells the client to reset all four streams.
  void resetStreams();

  // 1 to 3 bytes, 7 bits each (the last one 8), least significant first.
  static void appendCompactLength(Bytes &out, size_t length);
  // True when pixels travel as 3 bytes red, green, blue.
  static bool usesTpixel24(const PixelFormat &pf);

private:
  void appendTpixel(Bytes &out, uint32_t value, const PixelFormat &pf, const PixelPacker &packer) const;
  void appendBasic(Bytes &out, int stream, int filter, const Bytes &data);
  uint8_t takeResetBits();

  ZlibDeflater m_streams[4];
  uint8_t m_pendingReset = 0;
  int m_level = 6;
  int m_jpegLevel = -1;
};

}  // namespace simrfb
