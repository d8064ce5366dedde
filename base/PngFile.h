#pragma once

#include <cstdint>
#include <string>
#include <vector>

// 8-bit RGB pixels, rows top to bottom.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3
};

// PNG files and in-memory PNG pictures through libpng: the one place that
// reads and writes the format for the programs that have no window toolkit
// (the headless runner and the simulated device).

// Writes an 8-bit RGB PNG. False with a reason on failure.
bool writePng(const std::string &path, const RgbImage &image, std::string &error);
// Encodes an 8-bit RGB PNG into memory; empty on failure.
std::vector<uint8_t> encodePng(const RgbImage &image);
// Reads any PNG as 8-bit RGB (alpha composed over black, palettes and grey
// expanded, 16-bit reduced). False with a reason for anything that is not a
// readable PNG or is larger than maxPixels.
bool readPng(const std::string &path, RgbImage &image, std::string &error,
             uint64_t maxPixels = 64ull * 1024 * 1024);
