#pragma once

#include <cstdint>
#include <vector>

#include "base/Sync.h"
#include "decoding/FrameBuffer.h"
#include "decoding/Rect.h"

class LogWriter;

// The remote cursor's shape: pixels in the target's format, a mask of
// height * ((width + 7) / 8) bytes (set bit = cursor pixel, most significant
// bit first, each row on a new byte) and the hot spot.
struct CursorImage {
  FrameBuffer pixels;
  std::vector<uint8_t> mask;
  Point hotSpot;
};

// Draws the remote cursor into the shared frame buffer and takes it out
// again, keeping what was under it. The caller holds the frame-buffer lock;
// the painter's own lock guards its fields.
class CursorPainter {
public:
  CursorPainter(FrameBuffer *target, LogWriter *log);
  virtual ~CursorPainter();

  // Copies the shape; the caller's buffers may go afterwards. pixels holds
  // width * height * target bytes per pixel bytes, mask height * ((width + 7) / 8)
  // bytes (either may be null when the size is 0). A shape that cannot be
  // allocated is dropped (no cursor is drawn).
  void setNewCursor(const Point &hotSpot, uint16_t width, uint16_t height, const void *pixels, const void *mask);
  void setPointerPos(const Point &position);
  void setIgnoreCursorUpdate(bool ignore);

  // Draws the cursor at the current position; returns the cursor rectangle
  // (not clipped) or the empty rectangle when nothing is drawn.
  Rect paint();
  // Restores the pixels under the cursor; returns the restored rectangle or
  // the empty one when the cursor was not painted.
  Rect erase();

  bool isPainted() const;
  Point getPointerPos() const;

private:
  FrameBuffer *m_target;
  LogWriter *m_log;
  mutable LocalMutex m_lock;
  CursorImage m_cursor;
  Point m_pointerPos;
  Point m_lastPosition;
  FrameBuffer m_saveUnder;
  bool m_painted = false;
  bool m_positionKnown = false;
  bool m_ignoreCursorUpdate = false;
};
