/*
 * Keeps a pixel set in a pixman region and converts between pixman's corner boxes and Rect's
 * position and size. Rectangles with no area are filtered out before their sizes are cast to
 * unsigned. The changing operations write their result back into the same region, while the
 * queries copy results out. The const_casts are there because pixman takes non-const pointers even
 * for reading.
 */
#include "sim/device/Region.h"

namespace devsim {

Region::Region() { pixman_region32_init(&m_r); }
Region::Region(const Rect &r) {
  if (r.empty()) pixman_region32_init(&m_r);
  else pixman_region32_init_rect(&m_r, r.x, r.y, static_cast<unsigned>(r.w), static_cast<unsigned>(r.h));
}
Region::Region(const Region &o) {
  // Pixman's copy needs an initialised destination, because it may reuse or free the storage
  // already there.
  pixman_region32_init(&m_r);
  pixman_region32_copy(&m_r, const_cast<pixman_region32_t *>(&o.m_r));
}
Region &Region::operator=(const Region &o) {
  if (this != &o) pixman_region32_copy(&m_r, const_cast<pixman_region32_t *>(&o.m_r));
  return *this;
}
Region::~Region() { pixman_region32_fini(&m_r); }

bool Region::empty() const { return !pixman_region32_not_empty(const_cast<pixman_region32_t *>(&m_r)); }
void Region::clear() { pixman_region32_clear(&m_r); }

void Region::add(const Rect &r) {
  if (r.empty()) return;
  pixman_region32_union_rect(&m_r, &m_r, r.x, r.y, static_cast<unsigned>(r.w), static_cast<unsigned>(r.h));
}
void Region::add(const Region &o) { pixman_region32_union(&m_r, &m_r, const_cast<pixman_region32_t *>(&o.m_r)); }
// An empty rectangle becomes an empty region here, so nothing is removed.
void Region::subtract(const Rect &r) { subtract(Region(r)); }
void Region::subtract(const Region &o) {
  pixman_region32_subtract(&m_r, &m_r, const_cast<pixman_region32_t *>(&o.m_r));
}
void Region::intersect(const Rect &r) {
  // Nothing overlaps an empty rectangle, so the result is the empty set, whereas add ignores such
  // a rectangle.
  if (r.empty()) {
    clear();
    return;
  }
  pixman_region32_intersect_rect(&m_r, &m_r, r.x, r.y, static_cast<unsigned>(r.w), static_cast<unsigned>(r.h));
}
void Region::intersect(const Region &o) {
  pixman_region32_intersect(&m_r, &m_r, const_cast<pixman_region32_t *>(&o.m_r));
}
void Region::translate(int dx, int dy) { pixman_region32_translate(&m_r, dx, dy); }

Rect Region::bounds() const {
  if (empty()) return Rect();
  const pixman_box32_t *b = pixman_region32_extents(const_cast<pixman_region32_t *>(&m_r));
  // The far corner is exclusive: a box from (10, 20) to (40, 60) is 30 wide and 40 high.
  return Rect(b->x1, b->y1, b->x2 - b->x1, b->y2 - b->y1);
}

std::vector<Rect> Region::rects() const {
  int n = 0;
  // The boxes belong to the region, so they are copied out before a later change can invalidate
  // them.
  const pixman_box32_t *b = pixman_region32_rectangles(const_cast<pixman_region32_t *>(&m_r), &n);
  std::vector<Rect> out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out.emplace_back(b[i].x1, b[i].y1, b[i].x2 - b[i].x1, b[i].y2 - b[i].y1);
  return out;
}

long Region::area() const {
  long a = 0;
  // Overlaps count once: 10 by 10 squares at x = 0 and x = 5 in the same row give 150, not 200.
  for (const Rect &r : rects()) a += r.area();
  return a;
}

bool Region::contains(int x, int y) const {
  return pixman_region32_contains_point(const_cast<pixman_region32_t *>(&m_r), x, y, nullptr);
}

}  // namespace devsim
