#pragma once

#include <QImage>
#include <QRegion>
#include <QWidget>

#include <atomic>
#include <memory>
#include <mutex>

#include "base/Sync.h"
#include "decoding/DibFrameBuffer.h"
#include "view/PaintStats.h"
#include "view/PictureScaler.h"
#include "view/ViewScaler.h"

class FrameBuffer;
class QPainter;

// Receives the input that reaches the remote screen view (pointer, wheel and
// keys). The pointer, keyboard and drawing handling plug in here; each
// returns true when it took the event.
class DesktopInputHandler {
public:
  virtual ~DesktopInputHandler() = default;
  virtual bool onMouseEvent(QMouseEvent *event) = 0;
  virtual bool onWheelEvent(QWheelEvent *event) = 0;
  virtual bool onKeyEvent(QKeyEvent *event) = 0;
  // The view gained or lost the keyboard focus.
  virtual void onFocusChanged(bool /*focused*/) {}
  // Draws over the device picture (the local trace of a drawing).
  virtual void paintOverlay(QPainter & /*painter*/) {}
};

// The remote screen view: a plain child window over the phone's screen
// rectangle. It keeps its own copy of the device's frame buffer (width and
// height rounded up to multiples of 4) under its own lock and paints it
// scaled to fit, centred, with black around it.
//
// The picture at the window's size is kept too: a paint scales only the
// parts of the copy that changed since the last paint into it and then
// draws it unscaled, so a small update costs a small scaling and a repaint
// without updates none.
//
// onFrameBufferChanged and onFrameBufferUpdate are called by the core's
// update notifier thread while it holds the core's frame-buffer lock; they
// copy under the view's lock and hand the repaint to the window's thread.
// Everything else runs on the window's thread.
class DesktopWindow : public QWidget {
  Q_OBJECT
public:
  explicit DesktopWindow(QWidget *parent = nullptr);
  ~DesktopWindow() override;

  // Any thread. A new size or pixel format of the core's frame buffer.
  void onFrameBufferChanged(const FrameBuffer *fb);
  // Any thread. Copies a rectangle (clipped) of the core's frame buffer and
  // invalidates its scaled area.
  void onFrameBufferUpdate(const FrameBuffer *fb, const Rect &rect);

  void setConnected(bool connected) { m_connected = connected; }
  bool isConnected() const { return m_connected; }

  // Size of the frame-buffer copy (0 x 0 without one).
  Dimension frameBufferSize() const;
  // An RGB32 copy of the frame-buffer copy; null without one.
  QImage snapshot() const;
  // Runs f(const FrameBuffer *) under the view's lock (null without a copy).
  template <class F> void withFrameBuffer(F f) const {
    AutoLock l(m_fbLock);
    f(static_cast<const FrameBuffer *>(m_framebuffer.get()));
  }
  // The frame-buffer point under a window point; (-1, -1) outside the picture.
  Point toFrameBuffer(const QPoint &windowPoint) const;
  // A copy of the scaler (window and picture geometry).
  ViewScaler scaler() const;

  void setInputHandler(DesktopInputHandler *handler) { m_inputHandler = handler; }
  PaintStats &paintStats() { return m_stats; }

protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  void wheelEvent(QWheelEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void keyReleaseEvent(QKeyEvent *event) override;
  void focusInEvent(QFocusEvent *event) override;
  void focusOutEvent(QFocusEvent *event) override;

private:
  void invalidate(const QRect &area);
  void flushInvalidation();
  // Brings the scaled picture up to date with the copy (view lock held).
  void refreshScaledPicture(const DibSection &section, const QSize &size);
  // Copies a rectangle (clipped) from the core's frame buffer and, where the
  // scaled picture can follow, scales it band by band while its rows are
  // still in the cache; else leaves it to the next paint (view lock held).
  bool copyAndScale(const FrameBuffer *fb, const Rect &clipped);

  mutable LocalMutex m_fbLock;
  std::unique_ptr<DibFrameBuffer> m_framebuffer;
  Dimension m_sourceSize;  // the core's frame-buffer size before rounding
  ViewScaler m_scaler;
  bool m_fullRepaintPending = false;
  // The picture at the window's size and the parts of the copy (source
  // pixels) not yet scaled into it, under the view's lock. Paints make it
  // anew when the window's size changed; updates scale into it.
  QImage m_scaled;
  PictureScaler m_pictureScaler;
  QRegion m_unscaled;
  bool m_scaledStale = true;
  std::atomic<bool> m_connected{false};

  // Invalidations from the notifier thread, collected until the window's
  // thread takes them; one queued call at a time.
  std::mutex m_dirtyMutex;
  QRegion m_dirty;
  bool m_flushQueued = false;
  PaintStats::Clock::time_point m_firstDirty;
  // What the next paint shows, with the arrival time of its oldest part.
  bool m_paintHasUpdate = false;
  PaintStats::Clock::time_point m_paintFirstArrival;

  DesktopInputHandler *m_inputHandler = nullptr;
  PaintStats m_stats;
};
