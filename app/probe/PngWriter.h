#pragma once

#include <cstdint>
#include <string>
#include <vector>

class FrameBuffer;

// 8-bit RGB pixels, rows top to bottom.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3
};

// The frame buffer's pixels as RGB: each component scaled from its maximum
// to 255 (8- and 16-bit presets are expanded the same way).
RgbImage frameBufferToRgb(const FrameBuffer &fb);

// Writes a PNG (8-bit RGB, no interlace). False with a reason on failure.
bool writePng(const std::string &path, const RgbImage &image, std::string &error);
// Reads a PNG written by writePng (8-bit RGB or RGBA, no interlace); false
// for anything else.
bool readPng(const std::string &path, RgbImage &image, std::string &error);
