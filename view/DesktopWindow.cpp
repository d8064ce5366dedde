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
int roundUpTo4(int v) { return (v + 3) & ~3; }
QRect toQRect(const Rect &r) { return QRect(r.left, r.top, r.getWidth(), r.getHeight()); }
// The whole view, without reading the widget's size off its own thread.
const QRect kWholeView(0, 0, 1 << 20, 1 << 20);
}  // namespace

DesktopWindow::DesktopWindow(QWidget *parent) : QWidget(parent) {
  setWindowTitle(QStringLiteral("Viewer"));
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  m_scaler.setScale(ViewScaler::kFit);
}

DesktopWindow::~DesktopWindow() = default;

void DesktopWindow::onFrameBufferChanged(const FrameBuffer *fb) {
  const Dimension size = fb->getDimension();
  writeAppLog("Desktop size: %d, %d", size.width, size.height);
  {
    AutoLock l(m_fbLock);
    const bool smaller = size.width < m_sourceSize.width || size.height < m_sourceSize.height;
    m_sourceSize = size;
    if (size.width < 1 || size.height < 1) {
      m_framebuffer.reset();
      m_scaler.setSourceSize(Dimension());
    } else {
      const Dimension rounded(roundUpTo4(size.width), roundUpTo4(size.height));
      try {
        auto copy = std::make_unique<DibFrameBuffer>();
        copy->setProperties(rounded, fb->getPixelFormat(), nullptr);
        m_framebuffer = std::move(copy);
        m_scaler.setSourceSize(rounded);
      } catch (const Exception &e) {
        // without a copy the view stays black; the session goes on
        writeAppLog("Error in onFrameBufferChanged: %s", e.getMessage());
        m_framebuffer.reset();
        m_scaler.setSourceSize(Dimension());
      }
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
    bool copied = false;
    if (m_framebuffer && !clipped.isEmpty()) copied = copyAndScale(fb, clipped);
    if (!copied && !clipped.isEmpty()) {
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
      const int grow = 1 + (e > f ? int((e + f - 1) / f) : 0);
      r = Rect(std::max(r.left - grow, 0), std::max(r.top - grow, 0), std::min(r.right + grow, window.getWidth()),
               std::min(r.bottom + grow, window.getHeight()));
      area = toQRect(r);
    }
  }
  invalidate(area);
}

void DesktopWindow::invalidate(const QRect &area) {
  if (area.isEmpty()) return;
  bool queue = false;
  {
    std::lock_guard<std::mutex> g(m_dirtyMutex);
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
    region.swap(m_dirty);
    first = m_firstDirty;
    m_flushQueued = false;
  }
  if (region.isEmpty()) return;
  if (!m_paintHasUpdate) {
    m_paintHasUpdate = true;
    m_paintFirstArrival = first;
  }
  update(region);
}

Dimension DesktopWindow::frameBufferSize() const {
  AutoLock l(m_fbLock);
  return m_framebuffer ? m_framebuffer->getDimension() : Dimension();
}

QImage DesktopWindow::snapshot() const {
  AutoLock l(m_fbLock);
  if (!m_framebuffer || m_framebuffer->getDibSection() == nullptr) return QImage();
  const DibSection &section = *m_framebuffer->getDibSection();
  if (section.layout() == DibSection::Layout::Other) return QtDibTarget::toRgb32(section);
  return QtDibTarget::wrap(section).convertToFormat(QImage::Format_RGB32).copy();
}

Point DesktopWindow::toFrameBuffer(const QPoint &windowPoint) const {
  AutoLock l(m_fbLock);
  return m_scaler.toSource(Point(windowPoint.x(), windowPoint.y()));
}

ViewScaler DesktopWindow::scaler() const {
  AutoLock l(m_fbLock);
  return m_scaler;
}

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
  QPainter p(this);
  try {
    AutoLock l(m_fbLock);
    const DibSection *section = m_framebuffer ? m_framebuffer->getDibSection() : nullptr;
    if (section == nullptr || section->getDimension().isEmpty()) {
      p.fillRect(rect(), Qt::black);
    } else {
      const QRect picture = toQRect(m_scaler.pictureRect());
      QRegion outside = QRegion(rect()) - QRegion(picture);
      for (const QRect &r : outside) p.fillRect(r, Qt::black);
      if (!picture.isEmpty()) {
        refreshScaledPicture(*section, picture.size());
        if (m_scaled.size() == picture.size()) p.drawImage(picture.topLeft(), m_scaled);
        else p.fillRect(picture, Qt::black);  // no memory for the scaled picture
      }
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
  m_paintHasUpdate = false;
}

bool DesktopWindow::copyAndScale(const FrameBuffer *fb, const Rect &clipped) {
  const DibSection *section = m_framebuffer->getDibSection();
  const Rect picture = m_scaler.pictureRect();
  const bool follow = section != nullptr && section->layout() == DibSection::Layout::Rgb32 && !m_scaledStale &&
                      !picture.isEmpty() && m_scaled.width() == picture.getWidth() &&
                      m_scaled.height() == picture.getHeight() && m_unscaled.isEmpty();
  if (!follow) {
    if (!m_framebuffer->copyRectFrom(clipped, fb, clipped.left, clipped.top)) return false;
    m_unscaled += toQRect(clipped);
    return true;
  }
  m_pictureScaler.setSizes(section->getDimension(), Dimension(picture.getWidth(), picture.getHeight()));
  const Rect area = m_pictureScaler.destinationOf(clipped);
  // A band of source rows fits the cache beside the two rows each
  // destination row reads.
  constexpr int32_t kBand = 16;
  int32_t done = area.top;
  for (int32_t y = clipped.top; y < clipped.bottom; y += kBand) {
    const int32_t end = std::min(y + kBand, clipped.bottom);
    if (!m_framebuffer->copyRectFrom(Rect(clipped.left, y, clipped.right, end), fb, clipped.left, y)) {
      m_scaledStale = true;  // part copied: the next paint scales everything again
      return false;
    }
    // The last band also finishes the rows that read the unchanged rows below.
    const int32_t ready = end == clipped.bottom ? area.bottom : std::min(m_pictureScaler.rowsAbove(end), area.bottom);
    if (ready > done) {
      m_pictureScaler.scale(section->getBuffer(), size_t(section->bytesPerRow()), m_scaled.bits(),
                            size_t(m_scaled.bytesPerLine()), Rect(area.left, done, area.right, ready));
      done = ready;
    }
  }
  return true;
}

void DesktopWindow::refreshScaledPicture(const DibSection &section, const QSize &size) {
  const Dimension source = section.getDimension();
  if (m_scaled.size() != size) {
    m_scaled = QImage(size, QImage::Format_RGB32);
    if (m_scaled.isNull()) return;  // no memory: nothing drawn, the session goes on
    m_scaledStale = true;
  }
  if (m_scaledStale) {
    m_scaledStale = false;
    m_unscaled = QRegion(0, 0, source.width, source.height);
  }
  if (m_unscaled.isEmpty()) return;
  m_pictureScaler.setSizes(source, Dimension(size.width(), size.height()));
  if (section.layout() == DibSection::Layout::Rgb32) {
    for (const QRect &r : m_unscaled) {
      const Rect area = m_pictureScaler.destinationOf(Rect::fromXYWH(r.x(), r.y(), r.width(), r.height()));
      m_pictureScaler.scale(section.getBuffer(), size_t(section.bytesPerRow()), m_scaled.bits(),
                            size_t(m_scaled.bytesPerLine()), area);
    }
  } else {
    // 16- and 8-bit copies: the painter's own smooth scaling, in the same
    // parts.
    const QImage image = QtDibTarget::wrap(section);
    QPainter painter(&m_scaled);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    for (const QRect &r : m_unscaled) {
      const Rect area = m_pictureScaler.destinationOf(Rect::fromXYWH(r.x(), r.y(), r.width(), r.height()));
      painter.setClipRect(toQRect(area));
      painter.drawImage(QRect(QPoint(0, 0), size), image, QRect(0, 0, source.width, source.height));
    }
  }
  m_unscaled = QRegion();
}

void DesktopWindow::mousePressEvent(QMouseEvent *event) {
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
