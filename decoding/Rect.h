#pragma once

#include <cstdint>

// A point of the frame buffer (pointer positions, cursor hot spots).
struct Point {
  int32_t x = 0;
  int32_t y = 0;

  Point() = default;
  Point(int32_t px, int32_t py) : x(px), y(py) {}
  bool operator==(const Point &o) const { return x == o.x && y == o.y; }
};

// A rectangle with exclusive right and bottom edges. Empty when its width or
// height is not positive.
struct Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  Rect() = default;
  Rect(int32_t l, int32_t t, int32_t r, int32_t b) : left(l), top(t), right(r), bottom(b) {}
  static Rect fromXYWH(int32_t x, int32_t y, int32_t w, int32_t h) { return Rect(x, y, x + w, y + h); }

  int32_t getWidth() const { return right - left; }
  int32_t getHeight() const { return bottom - top; }
  bool isEmpty() const { return getWidth() <= 0 || getHeight() <= 0; }
  // Pixel count in 64 bits so that no size can overflow it; 0 when empty.
  int64_t area() const { return isEmpty() ? 0 : int64_t(getWidth()) * getHeight(); }

  void setRect(int32_t l, int32_t t, int32_t r, int32_t b) { left = l; top = t; right = r; bottom = b; }
  void move(int32_t dx, int32_t dy) { left += dx; right += dx; top += dy; bottom += dy; }
  Rect moved(int32_t dx, int32_t dy) const { Rect r = *this; r.move(dx, dy); return r; }

  // The common part; an empty rectangle (all zero) when they do not meet.
  Rect intersection(const Rect &o) const {
    Rect r(left > o.left ? left : o.left, top > o.top ? top : o.top,
           right < o.right ? right : o.right, bottom < o.bottom ? bottom : o.bottom);
    if (r.isEmpty()) return Rect();
    return r;
  }
  // True when this rectangle lies completely inside o (an empty one always does).
  bool isInside(const Rect &o) const {
    return isEmpty() || (left >= o.left && top >= o.top && right <= o.right && bottom <= o.bottom);
  }

  bool operator==(const Rect &o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
  bool operator!=(const Rect &o) const { return !(*this == o); }
};

// Width and height of a frame buffer or an image.
struct Dimension {
  int32_t width = 0;
  int32_t height = 0;

  Dimension() = default;
  Dimension(int32_t w, int32_t h) : width(w), height(h) {}
  explicit Dimension(const Rect &r) : width(r.getWidth()), height(r.getHeight()) {}

  Rect getRect() const { return Rect(0, 0, width, height); }
  bool isEmpty() const { return width <= 0 || height <= 0; }
  int64_t area() const { return isEmpty() ? 0 : int64_t(width) * height; }

  bool operator==(const Dimension &o) const { return width == o.width && height == o.height; }
  bool operator!=(const Dimension &o) const { return !(*this == o); }
};
