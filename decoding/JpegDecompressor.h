#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// JPEG decompression over libjpeg. Library errors become Exception with
// the library's message; after any failure the decompressor is set up afresh.
class JpegDecompressor {
public:
  JpegDecompressor();
  ~JpegDecompressor();
  JpegDecompressor(const JpegDecompressor &) = delete;
  JpegDecompressor &operator=(const JpegDecompressor &) = delete;

  // Decodes an image of exactly width x height into rows of red, green, blue
  // (stride bytes apart; stride >= width * 3). outSize is the room behind out.
  void decompressRgb(const uint8_t *data, size_t length, int32_t width, int32_t height, uint8_t *out,
                     size_t stride, size_t outSize);
  // The same into 32-bit pixels 0xff << 24 | red << 16 | green << 8 | blue
  // (the fourth byte, which the pixel format leaves unused, as the library
  // writes it), written straight into rows stride bytes apart.
  void decompressXrgb32(const uint8_t *data, size_t length, int32_t width, int32_t height, uint8_t *out,
                        size_t stride, size_t outSize);

  // The same, handing each decoded row (width * 3 bytes of red, green,
  // blue) to sink with its row number, so no whole-image buffer is needed.
  void decompressRows(const uint8_t *data, size_t length, int32_t width, int32_t height,
                      const std::function<void(int32_t row, const uint8_t *rgb)> &sink);

  struct Impl;

private:
  enum class Output { Rgb, Xrgb32, RowsToSink };
  void decompress(const uint8_t *data, size_t length, int32_t width, int32_t height, uint8_t *out, size_t stride,
                  size_t outSize, Output kind, const std::function<void(int32_t, const uint8_t *)> *sink);
  std::unique_ptr<Impl> m_impl;
};
