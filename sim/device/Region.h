/*
 * Wraps a pixman region in a value type with deep copies, so sets of pixels can be combined,
 * queried and passed around without manual cleanup.
 */
#pragma once

#include <pixman.h>

#include <vector>

#include "sim/rfb/Image.h"

namespace devsim {

using simrfb::Rect;

// A set of pixels as non-overlapping rectangles (pixman regions).
class Region {
public:
  Region();
  explicit Region(const Rect &r);
  Region(const Region &o);
  Region &operator=(const Region &o);
  ~Region();

  bool empty() const;
  void clear();
  void add(const Rect &r);
  void add(const Region &o);
  void subtract(const Rect &r);
  void subtract(const Region &o);
  void intersect(const Rect &r);
  void intersect(const Region &o);
  void translate(int dx, int dy);
  Rect bounds() const;
  long area() const;
  std::vector<Rect> rects() const;
  bool contains(int x, int y) const;

private:
  // Initialised by every constructor and released by the destructor; copies do not share its
  // storage.
  pixman_region32_t m_r;
};

}  // namespace devsim
