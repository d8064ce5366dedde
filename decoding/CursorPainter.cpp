/*
 * Keeps a cursor shape and a pointer position, blends the shape into the target frame buffer and
 * later puts the covered pixels back. paint() saves the area under the cursor before it draws, and
 * erase() writes that saved area back, so the two work as a pair. Shape, position and flags are
 * set separately and take effect at the next paint().
 */
#include "decoding/CursorPainter.h"

#include <cstring>

#include "base/log/LogWriter.h"

CursorPainter::CursorPainter(FrameBuffer *target, LogWriter *log) : m_target(target), m_log(log) {}

CursorPainter::~CursorPainter() = default;

void CursorPainter::setNewCursor(const Point &hotSpot, uint16_t width, uint16_t height, const void *pixels,
                                 const void *mask) {
  AutoLock l(m_lock);
  m_log->trace("Cursor hot-spot is (%d, %d)", hotSpot.x, hotSpot.y);
  m_cursor.hotSpot = hotSpot;
  m_log->trace("Cursor size is (%d, %d)", int(width), int(height));

  PixelFormat pf = m_target->getPixelFormat();
  Dimension dim(width, height);
  // The mask has one bit per pixel and each row fills whole bytes: a width of 10 gives (10 + 7) /
  // 8 = 2 bytes a row, so a height of 3 needs 6 bytes.
  size_t maskSize = size_t(height) * ((size_t(width) + 7) / 8);
  bool ok = m_cursor.pixels.setDimension(dim) && m_cursor.pixels.setPixelFormat(pf);
  if (ok) m_cursor.mask.assign(maskSize, 0);
  // The call stands left of && so that the save area is set up even when the shape failed; ok
  // still ends up false.
  ok = m_saveUnder.setProperties(dim, pf) && ok;
  if (!ok) {
    // Without room for the shape there is nothing to draw; a 0 x 0 cursor is
    // never painted.
    m_log->warning("Cannot keep a cursor of %dx%d pixels; the cursor is not drawn", int(width), int(height));
    m_cursor.pixels.setDimension(Dimension());
    m_saveUnder.setDimension(Dimension());
    m_cursor.mask.clear();
    return;
  }

  size_t n = size_t(width) * size_t(height) * size_t(m_target->bytesPerPixel());
  if (n != 0 && pixels != nullptr && m_cursor.pixels.getBuffer() != nullptr) {
    m_log->trace("Set image of cursor...");
    memcpy(m_cursor.pixels.getBuffer(), pixels, n);
    m_log->trace("Set bitmask of cursor...");
    if (!m_cursor.mask.empty() && mask != nullptr) memcpy(m_cursor.mask.data(), mask, maskSize);
  }
}

void CursorPainter::setPointerPos(const Point &position) {
  AutoLock l(m_lock);
  m_pointerPos = position;
  m_positionKnown = true;
}

void CursorPainter::setIgnoreCursorUpdate(bool ignore) {
  AutoLock l(m_lock);
  m_ignoreCursorUpdate = ignore;
}

Rect CursorPainter::paint() {
  AutoLock l(m_lock);
  // The position is frozen here because setPointerPos() can move m_pointerPos while the cursor is
  // drawn; erase() must go back to where it was painted.
  m_lastPosition = m_pointerPos;
  if (m_painted) m_log->warning("Error in CursorPainter: painting double copy of cursor.");
  Dimension dim = m_cursor.pixels.getDimension();
  if (m_ignoreCursorUpdate || !m_positionKnown || dim.width <= 0 || dim.height <= 0) return Rect();
  m_log->trace("Painting cursor...");
  // The hot spot, not the corner, sits on the pointer: pointer (100, 50) with hot spot (3, 4) puts
  // the top-left corner at (97, 46), and it may be negative near an edge.
  int32_t x = m_lastPosition.x - m_cursor.hotSpot.x;
  int32_t y = m_lastPosition.y - m_cursor.hotSpot.y;
  // Must come before overlayMasked(), or the saved pixels would already contain the cursor.
  m_saveUnder.copyFrom(m_target, x, y);
  Rect cursorRect = dim.getRect().moved(x, y);
  m_target->overlayMasked(cursorRect, &m_cursor.pixels, 0, 0, m_cursor.mask.data());
  m_painted = true;
  return cursorRect;
}

Rect CursorPainter::erase() {
  AutoLock l(m_lock);
  if (!m_painted) return Rect();
  m_painted = false;
  // This rebuilds the rectangle of paint() from the frozen position and the current hot spot, so
  // the shape must not change between the two calls. The notifier ensures this by calling
  // setNewCursor() under the frame-buffer lock, which its passes hold from paint() to erase().
  Rect r = m_saveUnder.getDimension().getRect().moved(m_lastPosition.x - m_cursor.hotSpot.x,
                                                       m_lastPosition.y - m_cursor.hotSpot.y);
  m_log->detail("Cursor rect: (%d, %d), (%d, %d)", r.left, r.top, r.right, r.bottom);
  if (r.isEmpty()) return Rect();
  m_log->trace("Erasing cursor...");
  m_target->copyRectFrom(r, &m_saveUnder, 0, 0);
  return r;
}

bool CursorPainter::isPainted() const {
  AutoLock l(m_lock);
  return m_painted;
}

Point CursorPainter::getPointerPos() const {
  AutoLock l(m_lock);
  return m_pointerPos;
}
