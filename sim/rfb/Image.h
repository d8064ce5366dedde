/*
 * Defines the rectangle and the two picture types that share a row-by-row layout of 32-bit pixels.
 * Image borrows its pixels and OwnedImage holds them; a view() stays valid only while the owner
 * lives and its vector is not reallocated. The pixel accessors do no bounds checks.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace simrfb {

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  Rect() = default;
  Rect(int x_, int y_, int w_, int h_) : x(x_), y(y_), w(w_), h(h_) {}
  bool empty() const { return w <= 0 || h <= 0; }
  int right() const { return x + w; }
  int bottom() const { return y + h; }
  long area() const { return empty() ? 0 : long(w) * h; }
  // (0,0,10,10) and (6,4,10,10) give (6,4,4,6). Rectangles that merely touch give the default
  // empty Rect, not a zero-width one at the shared edge.
  Rect intersect(const Rect &o) const {
    int l = std::max(x, o.x), t = std::max(y, o.y);
    int r = std::min(right(), o.right()), b = std::min(bottom(), o.bottom());
    return r > l && b > t ? Rect(l, t, r - l, b - t) : Rect();
  }
  bool operator==(const Rect &o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

// A read-only view of 0x00RRGGBB pixels (stride in pixels).
struct Image {
  const uint32_t *pixels = nullptr;
  int width = 0, height = 0, stride = 0;
  Image() = default;
  // A stride of 0 means the rows follow each other without gaps.
  Image(const uint32_t *p, int w, int h, int s = 0) : pixels(p), width(w), height(h), stride(s ? s : w) {}
  // Clears the top byte, whereas row() hands out the words as stored.
  uint32_t at(int x, int y) const { return pixels[size_t(y) * stride + x] & 0xFFFFFF; }
  const uint32_t *row(int y) const { return pixels + size_t(y) * stride; }
  Rect bounds() const { return Rect(0, 0, width, height); }
};

// An owned picture, for scenes, cursors and tests.
struct OwnedImage {
  std::vector<uint32_t> pixels;
  int width = 0, height = 0;
  OwnedImage() = default;
  OwnedImage(int w, int h, uint32_t fill = 0) : pixels(size_t(w) * h, fill), width(w), height(h) {}
  Image view() const { return Image(pixels.data(), width, height, width); }
  uint32_t &at(int x, int y) { return pixels[size_t(y) * width + x]; }
  uint32_t at(int x, int y) const { return pixels[size_t(y) * width + x]; }
};

}  // namespace simrfb
