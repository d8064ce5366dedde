#pragma once

#include <pixman.h>

#include <vector>

#include "decoding/Rect.h"

// A set of pixels as non-overlapping rectangles with 16-bit coordinates in
// band order (bands top to bottom, rectangles of a band left to right).
// Coordinates beyond the 16-bit range are clamped to it.
class Region {
public:
  Region();
  explicit Region(const Rect &rect);
  Region(const Region &other);
  Region &operator=(const Region &other);
  ~Region();

  void clear();
  void set(const Region &other) { *this = other; }
  // Unites with rect; an empty rectangle changes nothing.
  void addRect(const Rect &rect);
  void add(const Region &other);
  void intersect(const Rect &rect);
  bool isEmpty() const;
  bool equals(const Region &other) const;
  // The rectangles in band order.
  std::vector<Rect> getRectVector() const;
  void getRectVector(std::vector<Rect> *out) const;
  // The smallest rectangle holding the whole region (empty for an empty region).
  Rect getBounds() const;

private:
  pixman_region16_t m_region;
};
