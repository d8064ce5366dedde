#include "decoding/FbUpdateNotifier.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/Exception.h"
#include "base/log/LogWriter.h"

FbUpdateNotifier::FbUpdateNotifier(FrameBuffer *sharedFb, LocalMutex *fbLock, LogWriter *log)
    : m_frameBuffer(sharedFb), m_fbLock(fbLock), m_log(log),
      m_cursorPainter(std::make_unique<CursorPainter>(sharedFb, log)) {
  // Nothing has been painted yet, so this yields the empty rectangle: there is no earlier cursor
  // area to refresh.
  m_lastCursorRect = m_cursorPainter->erase();
}

FbUpdateNotifier::~FbUpdateNotifier() {
  // The thread uses the members of this object, so it must be told to stop and have ended before
  // they are destroyed.
  terminate();
  wait();
}

void FbUpdateNotifier::addListener(FbUpdateListener *listener) {
  if (listener == nullptr) return;
  {
    AutoLock dl(m_deliveryLock);
    for (FbUpdateListener *l : m_listeners)
      if (l == listener) return;
    m_listeners.push_back(listener);
    m_joining.push_back(listener);
  }
  m_event.notify();
  // Delivery waits for a listener, so the thread starts with the first
  // one: a notifier that never gets a listener costs no thread. After
  // terminate() this is refused.
  resume();
}

void FbUpdateNotifier::removeListener(FbUpdateListener *listener) {
  // The delivery lock is held for the whole of every pass's calls: taking
  // it waits out a call under way. It is recursive, so a callback that
  // removes a listener gets it at once and the pass skips the slot.
  AutoLock dl(m_deliveryLock);
  for (FbUpdateListener *&l : m_listeners)
    if (l == listener) l = nullptr;
  std::erase(m_joining, listener);
  if (m_passDepth == 0) sweepListeners();
}

void FbUpdateNotifier::sweepListeners() {
  std::erase(m_listeners, nullptr);
}

bool FbUpdateNotifier::hasListener() {
  AutoLock dl(m_deliveryLock);
  return !m_listeners.empty();
}

void FbUpdateNotifier::readFrame(const std::function<void(const FrameBuffer *)> &f) {
  AutoLock fbl(m_fbLock);
  // Outside a pass the cursor is not in the frame buffer; drawn for the
  // reader and taken out again, the pixels end as they were.
  const bool drawn = !m_cursorPainter->isPainted() && !m_cursorPainter->paint().isEmpty();
  try {
    f(m_frameBuffer);
  } catch (...) {
    // The cursor must come out on this path as well, or it would stay in the shared pixels and be
    // saved as background by the next paint().
    if (drawn) m_cursorPainter->erase();
    throw;
  }
  if (drawn) m_cursorPainter->erase();
}

// This does not signal the thread, so rectangles can gather into one pass; they go out after
// wake() or with any other event.
void FbUpdateNotifier::addRectangle(const Rect &rect) {
  AutoLock l(m_lock);
  m_pendingRegion.addRect(rect);
  m_log->trace("FbUpdateNotifier: added rectangle");
}

void FbUpdateNotifier::wake() { m_event.notify(); }

void FbUpdateNotifier::onNewSize() {
  {
    AutoLock l(m_lock);
    // Rectangles recorded for the old size are dropped, because the resize pass reports the whole
    // frame anyway.
    m_pendingRegion.clear();
    m_newSize = true;
  }
  m_event.notify();
  m_log->trace("FbUpdateNotifier: new size of frame buffer");
}

void FbUpdateNotifier::updatePointerPos(const Point &position) {
  // The position is stored before the flag is raised. In the other order, the thread could consume
  // the flag and paint the old position, with nothing left to trigger another pass.
  m_cursorPainter->setPointerPos(position);
  {
    AutoLock l(m_lock);
    m_cursorChanged = true;
  }
  m_event.notify();
}

void FbUpdateNotifier::setNewCursor(const Point &hotSpot, uint16_t width, uint16_t height, const void *pixels,
                                    const void *mask) {
  {
    // Keeps the shape from changing between paint() and erase() of a pass. The lock is released
    // before m_lock is taken, so the two are not nested here.
    AutoLock fbl(m_fbLock);
    m_cursorPainter->setNewCursor(hotSpot, width, height, pixels, mask);
  }
  {
    AutoLock l(m_lock);
    m_cursorChanged = true;
  }
  m_event.notify();
}

void FbUpdateNotifier::setIgnoreCursorUpdate(bool ignore) {
  m_log->trace("Set flag of ignor by cursor update is '%d'", ignore ? 1 : 0);
  m_cursorPainter->setIgnoreCursorUpdate(ignore);
  {
    AutoLock l(m_lock);
    m_cursorChanged = true;
  }
  m_event.notify();
}

void FbUpdateNotifier::terminate() { Thread::terminate(); }

// The thread may be blocked in waitForEvent(); the signal lets it wake and see isTerminating().
void FbUpdateNotifier::onTerminate() { m_event.notify(); }

void FbUpdateNotifier::setFailureHandler(std::function<void(const std::string &)> handler) {
  AutoLock l(m_lock);
  m_failureHandler = std::move(handler);
}

void FbUpdateNotifier::execute() {
  std::string error;
  try {
    deliver();
    return;
  } catch (const std::exception &e) {
    error = e.what();
  } catch (...) {
    error = "unknown error";
  }
  m_log->warning("FbUpdateNotifier: delivery ended: %s", error.c_str());
  std::function<void(const std::string &)> handler;
  {
    AutoLock l(m_lock);
    // Copied so that the handler runs without m_lock held and may itself call methods that take
    // it.
    handler = m_failureHandler;
  }
  if (handler) handler("Update notifier failed: " + error);
}

void FbUpdateNotifier::replayToJoining() {
  AutoLock dl(m_deliveryLock);
  if (m_joining.empty()) return;
  std::vector<FbUpdateListener *> joining;
  joining.swap(m_joining);
  // Before the first size there is nothing to catch up on: the size pass
  // tells everyone.
  if (!m_sizeDelivered) return;
  ++m_passDepth;
  {
    AutoLock fbl(m_fbLock);
    const Rect whole = m_frameBuffer->getDimension().getRect();
    // The others were shown the picture with the cursor drawn in; the next
    // pass delivers its area to everyone again once it is taken out.
    const bool drawn = !m_cursorPainter->isPainted() && !m_cursorPainter->paint().isEmpty();
    for (FbUpdateListener *joiner : joining) {
      // Still subscribed (a callback may have removed it).
      if (std::find(m_listeners.begin(), m_listeners.end(), joiner) == m_listeners.end()) continue;
      try {
        joiner->onFrameBufferResized(m_frameBuffer);
        if (!whole.isEmpty()) joiner->onFrameBufferRectUpdated(m_frameBuffer, &whole);
      } catch (...) {
        m_log->warning("FbUpdateNotifier (event): error in set new size");
      }
    }
    if (drawn) {
      const Rect erased = m_cursorPainter->erase();
      if (m_lastCursorRect.isEmpty()) m_lastCursorRect = erased;
      else if (!erased.isEmpty())
        m_lastCursorRect = Rect(std::min(m_lastCursorRect.left, erased.left), std::min(m_lastCursorRect.top, erased.top),
                                std::max(m_lastCursorRect.right, erased.right),
                                std::max(m_lastCursorRect.bottom, erased.bottom));
    }
  }
  if (--m_passDepth == 0) sweepListeners();
}

void FbUpdateNotifier::deliver() {
  while (!hasListener()) {
    m_event.waitForEvent();
    if (isTerminating()) return;
  }

  Region updates;
  std::vector<Rect> rects;
  while (!isTerminating()) {
    // What signalled the event so far is taken by this pass: an update's
    // end that came before its rectangles are taken must not bring on a
    // second pass for the next update's first rectangles.
    m_event.waitFor(std::chrono::seconds(0));
    bool newSize, cursorChanged;
    {
      AutoLock l(m_lock);
      newSize = m_newSize;
      cursorChanged = m_cursorChanged;
      m_newSize = false;
      m_cursorChanged = false;
      updates = m_pendingRegion;
      m_pendingRegion.clear();
    }

    if (newSize) {
      // Every listener, the new ones too, hears the size in this pass.
      AutoLock dl(m_deliveryLock);
      m_joining.clear();
    }
    replayToJoining();

    if (newSize) {
      m_log->trace("FbUpdateNotifier (event): new size of frame buffer");
      AutoLock dl(m_deliveryLock);
      ++m_passDepth;
      {
        AutoLock fbl(m_fbLock);
        const Rect whole = m_frameBuffer->getDimension().getRect();
        // Indexed: a callback may add or remove listeners.
        for (size_t i = 0; i < m_listeners.size(); ++i) {
          try {
            if (FbUpdateListener *listener = m_listeners[i]) listener->onFrameBufferResized(m_frameBuffer);
            if (FbUpdateListener *listener = m_listeners[i]) listener->onFrameBufferRectUpdated(m_frameBuffer, &whole);
          } catch (...) {
            m_log->warning("FbUpdateNotifier (event): error in set new size");
          }
        }
      }
      m_sizeDelivered = true;
      if (--m_passDepth == 0) sweepListeners();
    }

    if (cursorChanged || !updates.isEmpty()) {
      AutoLock dl(m_deliveryLock);
      ++m_passDepth;
      {
        AutoLock fbl(m_fbLock);
        Rect cursorRect = m_cursorPainter->paint();
        if (!cursorRect.isEmpty()) updates.addRect(cursorRect);
        if (!m_lastCursorRect.isEmpty()) updates.addRect(m_lastCursorRect);
        updates.getRectVector(&rects);
        m_log->debug("FbUpdateNotifier (event): %u updates", unsigned(rects.size()));
        for (size_t i = 0; i < m_listeners.size(); ++i) {
          try {
            for (const Rect &r : rects) {
              FbUpdateListener *listener = m_listeners[i];
              if (listener == nullptr) break;
              listener->onFrameBufferRectUpdated(m_frameBuffer, &r);
            }
          } catch (...) {
            m_log->warning("FbUpdateNotifier (event): error in update");
          }
        }
        m_lastCursorRect = m_cursorPainter->erase();
      }
      if (--m_passDepth == 0) sweepListeners();
    }

    // Rectangles added during a pass belong to an update still being
    // decoded unless its end (wake) came meanwhile, which set the event:
    // waiting for the event hands every update over whole, in one pass
    // (one repaint), rather than its first rectangles in one pass and the
    // rest in the next. terminate() sets its flag before it signals, so a
    // signal this pass took at its start is seen here.
    if (!isTerminating()) m_event.waitForEvent();
  }
}
