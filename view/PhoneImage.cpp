/*
 * Loads the images of one phone body, lays the body out and paints it around the screen rectangle.
 * The geometry comes from the free functions of PhoneLayout; this class supplies the kind and
 * device size and keeps the resulting rectangles. A layout call must come before draw, since draw
 * works from the stored rectangles.
 */
#include "view/PhoneImage.h"

#include <QPainter>

#include "ui/ScaledImage.h"

namespace {
// Indexed by ImageIndex, so the order must match that enum. The null entry belongs to the spinner,
// whose path has no prefix.
const char *const kImageNames[PhoneImage::ImageCount] = {"tl", "top", "tr", "ornament", "left",
                                                         "right", "bl", "bottom", "br", nullptr};

QRect toQRect(const Rect &r) { return QRect(r.left, r.top, r.getWidth(), r.getHeight()); }

// Repeats an image along a rectangle, cutting the last copy.
void tile(QPainter &p, const QImage &img, const QRect &area) {
  if (img.isNull() || area.isEmpty()) return;
  p.save();
  // Intersecting keeps the caller's own clip in force. For an area 100 wide and a step of 30,
  // copies start at 0, 30, 60 and 90, and the clip cuts the last to 10.
  p.setClipRect(area, Qt::IntersectClip);
  const QSize step = logicalSize(img);
  if (step.isEmpty()) return;
  for (int y = area.top(); y <= area.bottom(); y += step.height())
    for (int x = area.left(); x <= area.right(); x += step.width()) p.drawImage(x, y, img);
  p.restore();
}
}  // namespace

PhoneImage::PhoneImage(PhoneFrameKind kind, const char *imagePrefix) : m_kind(kind), m_prefix(imagePrefix) {}

bool PhoneImage::loadImages() {
  bool all = true;
  for (int i = 0; i < ImageCount; ++i) {
    const QString path = i == Spinner ? QStringLiteral(":/phone/spinner.png")
                                      : QStringLiteral(":/phone/%1_%2.png").arg(m_prefix, kImageNames[i]);
    m_images[i] = loadScaledImage(path);
    // Loading goes on after a failure, so the remaining images are still available.
    if (m_images[i].isNull()) all = false;
  }
  return all;
}

// Takes effect on the rectangles only with the next layout call.
void PhoneImage::setDeviceSize(int width, int height) {
  m_width = width;
  m_height = height;
}

// The reported size may be in either orientation; the kind decides which side is the width. 800 x
// 1280 becomes 1280 wide for a landscape body.
int PhoneImage::deviceWidth() const { return deviceWidthFor(m_kind, m_width, m_height); }
int PhoneImage::deviceHeight() const { return deviceHeightFor(m_kind, m_width, m_height); }

void PhoneImage::layoutFit(const Rect &client) {
  m_rects = rectsForScreen(m_kind, layoutScreenFit(m_kind, client, deviceWidth(), deviceHeight()));
}

void PhoneImage::layoutFixed(const Rect &client, int zoom) {
  m_rects = rectsForScreen(m_kind, layoutScreenFixed(m_kind, client, deviceWidth(), deviceHeight(), zoom));
}

void PhoneImage::layout(const Rect &client, int zoom) {
  if (zoom == 0)
    layoutFit(client);
  else
    layoutFixed(client, zoom);
}

Dimension PhoneImage::preferredSize(int zoom) const {
  return ::preferredSize(m_kind, deviceWidth(), deviceHeight(), zoom);
}

// The reported size will do here, as the free function looks only at the shorter side.
int PhoneImage::minimumZoom() const { return ::minimumZoom(m_width, m_height); }

int PhoneImage::currentZoom() const { return ::currentZoom(m_rects.screen.getWidth(), deviceWidth(), minimumZoom()); }

void PhoneImage::draw(QPainter &p) const {
  const Rect &s = m_rects.screen;
  if (s.isEmpty()) return;
  const QRect outer = toQRect(m_rects.outer);
  const FrameCorners c = frameCorners(m_kind);
  const QImage *img = m_images;

  // Only the top left image decides on the plain body. If another edge image is missing, tile
  // skips it.
  if (img[TopLeft].isNull()) {
    // images missing: a plain body keeps the picture framed
    p.fillRect(outer, QColor(35, 39, 46));
    return;
  }
  const int topH = c.topLeft.height, bottomH = c.bottomLeft.height;
  // edges between the corners, then the corners on top
  tile(p, img[Top], QRect(outer.left() + c.topLeft.width, outer.top(),
                          outer.width() - c.topLeft.width - c.topRight.width, logicalSize(img[Top]).height()));
  // QRect::bottom() is top + height - 1, hence the + 1 here and below: a body at 100 with height
  // 50 has bottom() 149 and ends at 150, so a 26 high image starts at 124.
  tile(p, img[Bottom], QRect(outer.left() + c.bottomLeft.width, outer.bottom() + 1 - logicalSize(img[Bottom]).height(),
                             outer.width() - c.bottomLeft.width - c.bottomRight.width, logicalSize(img[Bottom]).height()));
  // The left edge runs between the two left corners and the right edge between the right ones,
  // because their heights can differ.
  tile(p, img[Left], QRect(outer.left(), outer.top() + topH, logicalSize(img[Left]).width(), outer.height() - topH - bottomH));
  tile(p, img[Right], QRect(outer.right() + 1 - logicalSize(img[Right]).width(), outer.top() + c.topRight.height,
                            logicalSize(img[Right]).width(), outer.height() - c.topRight.height - c.bottomRight.height));
  p.drawImage(outer.topLeft(), img[TopLeft]);
  p.drawImage(QPoint(outer.right() + 1 - c.topRight.width, outer.top()), img[TopRight]);
  p.drawImage(QPoint(outer.left(), outer.bottom() + 1 - c.bottomLeft.height), img[BottomLeft]);
  p.drawImage(QPoint(outer.right() + 1 - c.bottomRight.width, outer.bottom() + 1 - c.bottomRight.height),
              img[BottomRight]);
}
