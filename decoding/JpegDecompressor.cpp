#include "decoding/JpegDecompressor.h"

#include "core/Exception.h"

struct JpegDecompressor::Impl {};

JpegDecompressor::JpegDecompressor() : m_impl(std::make_unique<Impl>()) {}

JpegDecompressor::~JpegDecompressor() = default;

void JpegDecompressor::decompressRgb(const uint8_t *data, size_t length, int32_t width, int32_t height, uint8_t *out,
                                     size_t stride, size_t outSize) {
  decompress(data, length, width, height, out, stride, outSize, false);
}

void JpegDecompressor::decompressXrgb32(const uint8_t *data, size_t length, int32_t width, int32_t height,
                                        uint8_t *out, size_t stride, size_t outSize) {
  decompress(data, length, width, height, out, stride, outSize, true);
}

void JpegDecompressor::decompress(const uint8_t *, size_t, int32_t, int32_t, uint8_t *, size_t, size_t, bool) {
  throw Exception(std::string("JPEG decoding is not available yet"));
}
