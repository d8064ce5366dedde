#pragma once

#include <cstdint>
#include <cstring>

// Pixel values in memory are little-endian; these read and write them at
// any address without alignment or aliasing concerns.
namespace pixelio {

inline uint32_t load(const uint8_t *p, int bytesPerPixel) {
  switch (bytesPerPixel) {
  case 1: return p[0];
  case 2: return uint32_t(p[0]) | uint32_t(p[1]) << 8;
  case 3: return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
  default: return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }
}

inline uint32_t load32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

inline void store32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }

inline void store(uint8_t *p, int bytesPerPixel, uint32_t v) {
  switch (bytesPerPixel) {
  case 1: p[0] = uint8_t(v); break;
  case 2: p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); break;
  case 4: store32(p, v); break;
  default:
    for (int i = 0; i < bytesPerPixel && i < 4; i++) p[i] = uint8_t(v >> (8 * i));
  }
}

}  // namespace pixelio
