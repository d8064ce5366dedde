/*
 * Renders a vertical colour gradient as PNG bytes and turns byte buffers into Base64 text. The
 * picture is built row by row in memory, each row in one colour from blend, and then encoded as a
 * whole, so the caller gets complete PNG bytes or an exception.
 */
#include "sim/mobile/PngImage.h"

#include "base/PngFile.h"
#include "base/Exception.h"

namespace simpng {

namespace {

uint8_t blend(uint32_t top, uint32_t bottom, int shift, uint32_t y, uint32_t height) {
  int a = (top >> shift) & 0xFF, b = (bottom >> shift) & 0xFF;
  // A single row has no distance to blend over, and the division below would be by zero.
  if (height <= 1) return static_cast<uint8_t>(a);
  // Multiplying before dividing keeps the fraction, and signed arithmetic lets a channel fall:
  // a=200, b=100, y=1, height=5 gives 200 + (-100 / 4) = 175. The last row gives exactly b.
  return static_cast<uint8_t>(a + (b - a) * static_cast<int>(y) / static_cast<int>(height - 1));
}

}  // namespace

std::vector<uint8_t> makeGradientPng(uint32_t width, uint32_t height, uint32_t topRgb, uint32_t bottomRgb) {
  RgbImage image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.rgb.reserve(size_t(width) * height * 3);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t r = blend(topRgb, bottomRgb, 16, y, height), g = blend(topRgb, bottomRgb, 8, y, height),
                  b = blend(topRgb, bottomRgb, 0, y, height);
    for (uint32_t x = 0; x < width; ++x) image.rgb.insert(image.rgb.end(), {r, g, b});
  }
  std::vector<uint8_t> png = encodePng(image);
  if (png.empty()) throw Exception("Cannot encode a picture");
  return png;
}

std::string base64Encode(const std::vector<uint8_t> &bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // One or two bytes are left, padded with zero bits and '=': the single byte 0x4D becomes "TQ==".
  if (i < bytes.size()) {
    uint32_t v = uint32_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= uint32_t(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace simpng
