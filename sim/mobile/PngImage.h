#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Small PNG pictures for the device's replies: application icons and the
// camera's still image.
namespace simpng {

// An 8-bit RGB PNG of width x height: a vertical blend from the top colour
// to the bottom colour (equal colours give a solid picture).
std::vector<uint8_t> makeGradientPng(uint32_t width, uint32_t height, uint32_t topRgb, uint32_t bottomRgb);

std::string base64Encode(const std::vector<uint8_t> &bytes);

}  // namespace simpng
