/*
 * Wraps a pixman 16-bit region, which does the merging and clipping and keeps the boxes from
 * overlapping. Rectangles are clamped on the way in and converted back to Rect on the way out. The
 * pixman region can own heap memory, so each object initialises its own and releases it in the
 * destructor. The const_casts only fit pixman's parameter types; the calls that use them read the
 * region.
 */
#include "decoding/Region.h"

#include <algorithm>
#include <cstdint>

namespace {

int32_t clamp16(int32_t v) { return std::clamp<int32_t>(v, INT16_MIN, INT16_MAX); }

}  // namespace

Region::Region() { pixman_region_init(&m_region); }

Region::Region(const Rect &rect) : Region() { addRect(rect); }

Region::Region(const Region &other) {
  // The copy needs an initialised target, because pixman looks at the storage already there and
  // may free it.
  pixman_region_init(&m_region);
  pixman_region_copy(&m_region, const_cast<pixman_region16_t *>(&other.m_region));
}

Region &Region::operator=(const Region &other) {
  if (this != &other) pixman_region_copy(&m_region, const_cast<pixman_region16_t *>(&other.m_region));
  return *this;
}

Region::~Region() { pixman_region_fini(&m_region); }

void Region::clear() {
  pixman_region_fini(&m_region);
  pixman_region_init(&m_region);
}

void Region::addRect(const Rect &rect) {
  // Unclamped, 40000 would wrap to -25536 in a 16-bit box. A rectangle wholly beyond the range
  // collapses to zero width or height and is dropped by the next test.
  Rect r(clamp16(rect.left), clamp16(rect.top), clamp16(rect.right), clamp16(rect.bottom));
  if (r.isEmpty()) return;
  pixman_region_union_rect(&m_region, &m_region, r.left, r.top, unsigned(r.getWidth()), unsigned(r.getHeight()));
}

void Region::add(const Region &other) {
  pixman_region_union(&m_region, &m_region, const_cast<pixman_region16_t *>(&other.m_region));
}

void Region::intersect(const Rect &rect) {
  // An empty rect makes an empty region here, so the intersection then clears this one.
  Region other(rect);
  pixman_region_intersect(&m_region, &m_region, &other.m_region);
}

bool Region::isEmpty() const { return !pixman_region_not_empty(const_cast<pixman_region16_t *>(&m_region)); }

bool Region::equals(const Region &other) const {
  return pixman_region_equal(const_cast<pixman_region16_t *>(&m_region),
                             const_cast<pixman_region16_t *>(&other.m_region));
}

std::vector<Rect> Region::getRectVector() const {
  std::vector<Rect> out;
  getRectVector(&out);
  return out;
}

void Region::getRectVector(std::vector<Rect> *out) const {
  out->clear();
  int n = 0;
  const pixman_box16_t *boxes = pixman_region_rectangles(const_cast<pixman_region16_t *>(&m_region), &n);
  out->reserve(size_t(n));
  for (int i = 0; i < n; i++) {
    if (boxes[i].x1 >= boxes[i].x2 || boxes[i].y1 >= boxes[i].y2) continue;
    out->emplace_back(boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2);
  }
}

Rect Region::getBounds() const {
  if (isEmpty()) return Rect();
  const pixman_box16_t *b = pixman_region_extents(const_cast<pixman_region16_t *>(&m_region));
  return Rect(b->x1, b->y1, b->x2, b->y2);
}
