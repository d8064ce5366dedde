/*
 * Shows a remote picture scaled into a widget. Frame-buffer notifications scale changed pixels
 * into one image of the shown size and collect dirty rectangles; a queued call hands these to Qt
 * on the widget's thread, and the paint draws the image, the black borders and the handler's
 * overlay. Geometry and the scaled image are shared under m_fbLock, the dirty region under
 * m_dirtyMutex. A new size or format must be announced before its updates are accepted. Mouse,
 * wheel and key events go to QWidget when the handler declines them.
 */
#include "view/DesktopWindow.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>

#include "base/Exception.h"
#include "decoding/FrameBuffer.h"
#include "base/log/AppLog.h"
#include "session/health/SessionHealth.h"
#include "view/QtDibTarget.h"

namespace {
// Adding 3 and clearing the two low bits gives the next multiple of 4: 1078 becomes 1080, and 1080
// stays 1080.
int roundUpTo4(int v) { return (v + 3) & ~3; }
QRect toQRect(const Rect &r) { return QRect(r.left, r.top, r.getWidth(), r.getHeight()); }
// The whole view, without reading the widget's size off its own thread.
const QRect kWholeView(0, 0, 1 << 20, 1 << 20);
}  // namespace

DesktopWindow::DesktopWindow(QWidget *parent) : QWidget(parent) {
  setWindowTitle(QStringLiteral("Viewer"));
  // Qt does not erase the widget before a paint, so paintEvent has to cover every pixel itself,
  // with the picture or with black.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  m_scaler.setScale(ViewScaler::kFit);
}

DesktopWindow::~DesktopWindow() = default;

void DesktopWindow::setPictureSource(PictureSource *source) {
  std::lock_guard<std::mutex> g(m_sourceMutex);
  m_source = source;
}

PictureSource *DesktopWindow::pictureSource() const {
  std::lock_guard<std::mutex> g(m_sourceMutex);
  return m_source;
}

void DesktopWindow::onFrameBufferChanged(const FrameBuffer *fb) {
  const Dimension size = fb->getDimension();
  writeAppLog("Desktop size: %d, %d", size.width, size.height);
  {
    AutoLock l(m_fbLock);
    // Compared before m_sourceSize is overwritten. After a shrink in either direction the next
    // update repaints the whole view instead of its own rectangle.
    const bool smaller = size.width < m_sourceSize.width || size.height < m_sourceSize.height;
    m_sourceSize = size;
    m_pixelFormat = fb->getPixelFormat();
    const int bpp = m_pixelFormat.bitsPerPixel;
    // An empty size, an unsupported depth or an oversized side leaves the view without a picture:
    // scaleFrom then refuses updates and paintEvent fills the window black.
    if (size.width < 1 || size.height < 1 || (bpp != 8 && bpp != 16 && bpp != 32) ||
        size.width > FrameBuffer::kMaxSide || size.height > FrameBuffer::kMaxSide) {
      m_pictureSize = Dimension();
      m_scaler.setSourceSize(Dimension());
      m_scaled = QImage();  // nothing to show: no memory kept for it
    } else {
      m_pictureSize = Dimension(roundUpTo4(size.width), roundUpTo4(size.height));
      m_scaler.setSourceSize(m_pictureSize);
    }
    if (smaller) m_fullRepaintPending = true;
    m_scaledStale = true;
  }
  invalidate(kWholeView);
}

void DesktopWindow::onFrameBufferUpdate(const FrameBuffer *fb, const Rect &rect) {
  QRect area;
  {
    AutoLock l(m_fbLock);
    const Rect clipped = rect.intersection(fb->getDimension().getRect());
    if (!clipped.isEmpty() && !scaleFrom(fb, clipped)) {
      writeAppLog("Possible invalide region. (%d, %d), (%d, %d)", rect.left, rect.top, rect.right, rect.bottom);
      writeAppLog("Error in updateFramebuffer (ViewerWindow)");
    }
    if (rect.getWidth() < 2 || rect.getHeight() < 2 || m_fullRepaintPending) {
      m_fullRepaintPending = false;
      area = kWholeView;
    } else {
      Rect r = m_scaler.scaleRect(rect);
      const Rect window = m_scaler.getWindow();
      // One pixel covers the rounding; an enlarged picture also blends
      // each source pixel into its neighbours' pixels.
      const int64_t e = m_scaler.ratioE(), f = m_scaler.ratioF();
      // Rounds the enlargement e/f up: with e = 5 and f = 2 it is 3, so the area grows by 4 pixels
      // on each side. Without enlargement it grows by 1.
      const int grow = 1 + (e > f ? int((e + f - 1) / f) : 0);
      r = Rect(std::max(r.left - grow, 0), std::max(r.top - grow, 0), std::min(r.right + grow, window.getWidth()),
               std::min(r.bottom + grow, window.getHeight()));
      area = toQRect(r);
    }
  }
  invalidate(area);
}

// Comparing sizes detects a resize without a flag of its own. It also catches a failed allocation,
// since a null image measures 0 x 0 and the next call tries again.
bool DesktopWindow::scaledNeedsAll() const {
  const Rect picture = m_scaler.pictureRect();
  return m_scaledStale || m_scaled.width() != picture.getWidth() || m_scaled.height() != picture.getHeight();
}

bool DesktopWindow::scaleFrom(const FrameBuffer *fb, const Rect &source) {
  if (m_pictureSize.isEmpty()) return false;
  // The buffer must match what onFrameBufferChanged recorded, because the scaling geometry and the
  // choice of pixel layout come from those values.
  if (fb->getDimension() != m_sourceSize || !(fb->getPixelFormat() == m_pixelFormat) || fb->getBuffer() == nullptr)
    return false;
  const Rect picture = m_scaler.pictureRect();
  // The update's pixels are dropped here. Without the stale mark, a window returning to its
  // earlier size would match m_scaled and show the old picture.
  if (picture.isEmpty()) {
    m_scaledStale = true;  // nothing shown now: the next size scales it all
    return true;
  }
  Rect part = source;
  // A new or stale image holds no usable pixels, so the requested rectangle is replaced by the
  // whole picture. paintEvent relies on this when it passes an empty one.
  if (scaledNeedsAll()) {
    const QSize size(picture.getWidth(), picture.getHeight());
    if (m_scaled.size() != size) {
      m_scaled = QImage(size, QImage::Format_RGB32);
      if (m_scaled.isNull()) return true;  // no memory: nothing drawn, the session goes on
    }
    m_scaledStale = false;
    part = m_pictureSize.getRect();
  }
  m_pictureScaler.setSizes(m_pictureSize, Dimension(picture.getWidth(), picture.getHeight()));
  const Rect area = m_pictureScaler.destinationOf(part);
  if (area.isEmpty()) return true;
  if (DibSection::layoutFor(m_pixelFormat) == DibSection::Layout::Rgb32) {
    m_pictureScaler.scale(static_cast<const uint8_t *>(fb->getBuffer()), size_t(fb->bytesPerRow()), m_sourceSize,
                          m_scaled.bits(), size_t(m_scaled.bytesPerLine()), area);
    return true;
  }
  // 16- and 8-bit pictures: the painter's own smooth scaling of the whole
  // picture (margin black), clipped to the part.
  const QImage image = QtDibTarget::wrap(*fb);
  if (image.isNull()) return true;
  const QSize size = m_scaled.size();
  // The margin is part of the scaled size: a source 1078 wide has a picture 1080 wide, so in a 540
  // pixel image it covers 539 columns and the last stays black.
  const double sx = double(size.width()) / m_pictureSize.width, sy = double(size.height()) / m_pictureSize.height;
  QPainter painter(&m_scaled);
  painter.setClipRect(toQRect(area));
  painter.fillRect(toQRect(area), Qt::black);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.drawImage(QRectF(0, 0, m_sourceSize.width * sx, m_sourceSize.height * sy), image,
                    QRectF(0, 0, m_sourceSize.width, m_sourceSize.height));
  return true;
}

void DesktopWindow::invalidate(const QRect &area) {
  if (area.isEmpty()) return;
  bool queue = false;
  {
    std::lock_guard<std::mutex> g(m_dirtyMutex);
    // The time belongs to the oldest rectangle in the batch, so later additions leave it alone and
    // the measured latency includes the wait in the queue.
    if (m_dirty.isEmpty()) m_firstDirty = PaintStats::Clock::now();
    m_dirty += area;
    if (!m_flushQueued) {
      m_flushQueued = true;
      queue = true;
    }
  }
  if (queue) QMetaObject::invokeMethod(this, &DesktopWindow::flushInvalidation, Qt::QueuedConnection);
}

void DesktopWindow::flushInvalidation() {
  QRegion region;
  PaintStats::Clock::time_point first;
  {
    std::lock_guard<std::mutex> g(m_dirtyMutex);
    // Region and flag change under one lock: an area added after this finds the flag clear and
    // queues its own call.
    region.swap(m_dirty);
    first = m_firstDirty;
    m_flushQueued = false;
  }
  if (region.isEmpty()) return;
  // Several flushes can precede one paint; the first one's arrival time is the oldest and is kept.
  if (!m_paintHasUpdate) {
    m_paintHasUpdate = true;
    m_paintFirstArrival = first;
  }
  update(region);
}

Dimension DesktopWindow::frameBufferSize() const {
  AutoLock l(m_fbLock);
  return m_pictureSize;
}

QImage DesktopWindow::snapshot() const {
  PictureSource *source = pictureSource();
  if (source == nullptr) return QImage();
  QImage out;
  source->readPicture([&](const FrameBuffer *fb) {
    Dimension rounded;
    {
      AutoLock l(m_fbLock);
      if (m_pictureSize.isEmpty() || fb->getDimension() != m_sourceSize) return;
      rounded = m_pictureSize;
    }
    const QImage image = QtDibTarget::wrap(*fb);
    if (image.isNull()) return;
    out = QImage(rounded.width, rounded.height, QImage::Format_RGB32);
    if (out.isNull()) return;
    out.fill(Qt::black);
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(0, 0, image);
  });
  return out;
}

QImage DesktopWindow::shownPicture() const {
  AutoLock l(m_fbLock);
  return m_scaled.copy();
}

Point DesktopWindow::toFrameBuffer(const QPoint &windowPoint) const {
  AutoLock l(m_fbLock);
  return m_scaler.toSource(Point(windowPoint.x(), windowPoint.y()));
}

ViewScaler DesktopWindow::scaler() const {
  AutoLock l(m_fbLock);
  return m_scaler;
}

// Records the new geometry without scaling; a changed picture size makes scaledNeedsAll true for
// the next paint or update. The full repaint is needed because the picture and its borders move.
void DesktopWindow::resizeEvent(QResizeEvent *event) {
  {
    AutoLock l(m_fbLock);
    m_scaler.setWindow(Rect(0, 0, width(), height()));
  }
  QWidget::resizeEvent(event);
  update();
}

void DesktopWindow::paintEvent(QPaintEvent *event) {
  const PaintStats::Clock::time_point paintStart = PaintStats::Clock::now();
  bool needsAll;
  {
    AutoLock l(m_fbLock);
    // The answer is taken and the view's lock released before readPicture, because asking for the
    // frame-buffer lock while holding this one would reverse the lock order and could deadlock
    // with the notifier.
    needsAll = !m_pictureSize.isEmpty() && !m_scaler.pictureRect().isEmpty() && scaledNeedsAll();
  }
  // A new window size without an update: the whole picture from the source
  // (its lock first, as on the notifier's thread).
  if (needsAll) {
    if (PictureSource *source = pictureSource()) {
      source->readPicture([this](const FrameBuffer *fb) {
        AutoLock l(m_fbLock);
        // Checked again: an update may have scaled the picture between the two locks.
        if (scaledNeedsAll()) scaleFrom(fb, Rect());
      });
    }
  }
  QPainter p(this);
  try {
    AutoLock l(m_fbLock);
    const QRect picture = toQRect(m_scaler.pictureRect());
    if (m_pictureSize.isEmpty() || picture.isEmpty()) {
      p.fillRect(rect(), Qt::black);
    } else {
      QRegion outside = QRegion(rect()) - QRegion(picture);
      for (const QRect &r : outside) p.fillRect(r, Qt::black);
      if (!scaledNeedsAll()) p.drawImage(picture.topLeft(), m_scaled);
      else p.fillRect(picture, Qt::black);  // not scaled yet (or no memory for it)
    }
  } catch (const Exception &e) {
    writeAppLog("Error in onPaint: %s", e.getMessage());
  }
  (void)event;
  if (m_inputHandler) m_inputHandler->paintOverlay(p);
  if (m_paintHasUpdate) SessionHealth::framePainted();
  if (m_stats.isEnabled()) {
    p.end();
    if (m_paintHasUpdate) {
      const PaintStats::Clock::time_point paintEnd = PaintStats::Clock::now();
      m_stats.onPainted(m_paintFirstArrival, paintEnd);
      m_stats.onPaintTimes(paintStart, paintEnd);
    }
    else
      m_stats.onPaintedWithoutUpdate();
  }
  // A paint with no flush before it, such as one for a newly exposed window, then counts as one
  // without an update.
  m_paintHasUpdate = false;
}

void DesktopWindow::mousePressEvent(QMouseEvent *event) {
  // Focus is requested before the handler sees the press, whether or not it then takes the event.
  if (event->button() == Qt::LeftButton) setFocus(Qt::MouseFocusReason);
  if (!m_inputHandler || !m_inputHandler->onMouseEvent(event)) QWidget::mousePressEvent(event);
}

void DesktopWindow::mouseReleaseEvent(QMouseEvent *event) {
  if (!m_inputHandler || !m_inputHandler->onMouseEvent(event)) QWidget::mouseReleaseEvent(event);
}

void DesktopWindow::mouseMoveEvent(QMouseEvent *event) {
  if (!m_inputHandler || !m_inputHandler->onMouseEvent(event)) QWidget::mouseMoveEvent(event);
}

void DesktopWindow::mouseDoubleClickEvent(QMouseEvent *event) {
  if (!m_inputHandler || !m_inputHandler->onMouseEvent(event)) QWidget::mouseDoubleClickEvent(event);
}

void DesktopWindow::wheelEvent(QWheelEvent *event) {
  if (!m_inputHandler || !m_inputHandler->onWheelEvent(event)) QWidget::wheelEvent(event);
}

void DesktopWindow::keyPressEvent(QKeyEvent *event) {
  if (!m_inputHandler || !m_inputHandler->onKeyEvent(event)) QWidget::keyPressEvent(event);
}

void DesktopWindow::keyReleaseEvent(QKeyEvent *event) {
  if (!m_inputHandler || !m_inputHandler->onKeyEvent(event)) QWidget::keyReleaseEvent(event);
}

void DesktopWindow::focusInEvent(QFocusEvent *event) {
  QWidget::focusInEvent(event);
  if (m_inputHandler) m_inputHandler->onFocusChanged(true);
}

void DesktopWindow::focusOutEvent(QFocusEvent *event) {
  QWidget::focusOutEvent(event);
  if (m_inputHandler) m_inputHandler->onFocusChanged(false);
}
