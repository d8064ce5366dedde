#pragma once

#include <QImage>
#include <QRegion>
#include <QWidget>

#include <atomic>
#include <memory>
#include <mutex>

#include "base/Sync.h"
#include "decoding/DibFrameBuffer.h"
#include "decoding/PixelFormat.h"
#include "session/PictureSource.h"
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
// rectangle. It shows the device's picture scaled to fit, centred, with
// black around it. The picture is the frame buffer's size rounded up to
// multiples of 4, the added margin black.
//
// It keeps no full-size copy of the frame buffer: only the picture at the
// window's size. Each update scales just its rectangle straight out of the
// core's shared frame buffer (under the frame-buffer lock, which the
// notifier holds for the call) into that picture, and a paint draws the
// picture unscaled. When the window's size changes, the next update or
// paint scales the whole frame buffer again (a paint reads it through the
// picture source).
//
// onFrameBufferChanged and onFrameBufferUpdate are called by the core's
// update notifier thread while it holds the core's frame-buffer lock; they
// work under the view's lock and hand the repaint to the window's thread.
// Everything else runs on the window's thread. Lock order: the
// frame-buffer lock before the view's.
class DesktopWindow : public QWidget {
  Q_OBJECT
public:
  explicit DesktopWindow(QWidget *parent = nullptr);
  ~DesktopWindow() override;

  // The session's picture, read when the window needs the whole frame
  // buffer again (a new window size without an update) and for snapshots;
  // none between sessions. The source must outlive its setting.
  void setPictureSource(PictureSource *source);

  // Any thread. A new size or pixel format of the core's frame buffer.
  void onFrameBufferChanged(const FrameBuffer *fb);
  // Any thread, with fb's lock held. Scales a rectangle (clipped) of the
  // core's frame buffer into the shown picture and invalidates its area.
  void onFrameBufferUpdate(const FrameBuffer *fb, const Rect &rect);

  void setConnected(bool connected) { m_connected = connected; }
  bool isConnected() const { return m_connected; }

  // Size of the picture: the frame buffer's rounded up to multiples of 4
  // (0 x 0 without one).
  Dimension frameBufferSize() const;
  // An RGB32 copy of the picture at full size from the picture source (the
  // cursor drawn in, the margin black); null without a picture or source.
  QImage snapshot() const;
  // The picture as the window shows it (the window's scale), a copy; null
  // before the first picture.
  QImage shownPicture() const;
  // Runs f(const FrameBuffer *) with the source's frame buffer under its
  // lock (null without a picture or source).
  template <class F> void withFrameBuffer(F f) const {
    PictureSource *source = pictureSource();
    if (source == nullptr || frameBufferSize().isEmpty()) {
      f(static_cast<const FrameBuffer *>(nullptr));
      return;
    }
    source->readPicture([&](const FrameBuffer *fb) { f(fb); });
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
  PictureSource *pictureSource() const;
  // Whether the shown picture must be scaled anew from the whole frame
  // buffer (view lock held).
  bool scaledNeedsAll() const;
  // Scales the part of fb that the source rectangle covers into the shown
  // picture, making that picture first when the window's size changed (both
  // locks held). False when fb is not the frame buffer the view knows of.
  bool scaleFrom(const FrameBuffer *fb, const Rect &source);

  mutable LocalMutex m_fbLock;  // the view's lock
  Dimension m_sourceSize;  // the core's frame-buffer size before rounding
  Dimension m_pictureSize; // rounded up to multiples of 4; empty without a picture
  PixelFormat m_pixelFormat;
  ViewScaler m_scaler;
  bool m_fullRepaintPending = false;
  // The picture at the window's size, under the view's lock. Stale after a
  // new frame buffer; a new window size makes it anew.
  QImage m_scaled;
  PictureScaler m_pictureScaler;
  bool m_scaledStale = true;
  mutable std::mutex m_sourceMutex;
  PictureSource *m_source = nullptr;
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
