/*
 * Keeps one ratio and one centring offset, recomputed on each change of source, window or scale,
 * and uses them in both directions. Source to window multiplies by e / f and adds the offset;
 * window to source undoes this.
 */
#include "view/ViewScaler.h"

namespace {
// Rounds up for either sign, given b > 0: 7 / 2 gives 4, and -7 / 2 gives -3 because the division
// truncates towards zero.
int64_t ceilDiv(int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }
}  // namespace

void ViewScaler::setSourceSize(const Dimension &source) {
  m_source = source;
  recompute();
}

void ViewScaler::setWindow(const Rect &window) {
  m_window = window;
  recompute();
}

void ViewScaler::setScale(int scale) {
  m_scale = scale;
  recompute();
}

void ViewScaler::recompute() {
  const int64_t sw = m_source.width, sh = m_source.height;
  const int64_t ww = m_window.getWidth(), wh = m_window.getHeight();
  m_e = m_f = 1;
  m_offsetX = m_offsetY = 0;
  m_scaled = Dimension();
  // Leaves m_scaled empty, which the mapping methods test before they use the ratio.
  if (sw <= 0 || sh <= 0 || ww <= 0 || wh <= 0) return;
  if (m_scale > 0) {
    m_e = m_scale;
    m_f = 100;
  } else if (wh * sw < ww * sh) {
    // The test compares wh / sh with ww / sw without dividing. For a source of 800 x 1280 in a
    // window of 600 x 640, 512000 < 768000, so height limits: the ratio is 640 / 1280, the picture
    // 400 x 640 and offsetX 100.
    m_e = wh;
    m_f = sh;
  } else {
    m_e = ww;
    m_f = sw;
  }
  m_scaled = Dimension(static_cast<int32_t>(m_e * sw / m_f), static_cast<int32_t>(m_e * sh / m_f));
  if (m_scaled.width < ww) m_offsetX = static_cast<int>((ww - m_scaled.width) / 2);
  if (m_scaled.height < wh) m_offsetY = static_cast<int>((wh - m_scaled.height) / 2);
}

Rect ViewScaler::scaleRect(const Rect &source) const {
  if (m_scaled.isEmpty()) return Rect();
  const Rect r = source.intersection(m_source.getRect());
  if (r.isEmpty()) return Rect();
  // At 50 percent, source columns 3 to 4 become 1 to 2: 1.5 is rounded down on the left, so a
  // partly covered window pixel is included.
  return Rect(static_cast<int32_t>(m_e * r.left / m_f) + m_offsetX, static_cast<int32_t>(m_e * r.top / m_f) + m_offsetY,
              static_cast<int32_t>(ceilDiv(m_e * r.right, m_f)) + m_offsetX,
              static_cast<int32_t>(ceilDiv(m_e * r.bottom, m_f)) + m_offsetY);
}

Rect ViewScaler::pictureRect() const {
  if (m_scaled.isEmpty()) return Rect();
  return Rect::fromXYWH(m_offsetX, m_offsetY, m_scaled.width, m_scaled.height);
}

Point ViewScaler::toSource(const Point &window) const {
  if (m_scaled.isEmpty()) return Point(-1, -1);
  const int64_t x = window.x - m_offsetX;
  const int64_t y = window.y - m_offsetY;
  // Tested before dividing, since truncation would turn a point just left of the picture into
  // column 0.
  if (x < 0 || y < 0 || x >= m_scaled.width || y >= m_scaled.height) return Point(-1, -1);
  return Point(static_cast<int32_t>(x * m_f / m_e), static_cast<int32_t>(y * m_f / m_e));
}
