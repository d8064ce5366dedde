#include "decoding/FbUpdateNotifier.h"

#include <vector>

#include "base/Exception.h"
#include "base/log/LogWriter.h"

FbUpdateNotifier::FbUpdateNotifier(FrameBuffer *sharedFb, LocalMutex *fbLock, LogWriter *log)
    : m_frameBuffer(sharedFb), m_fbLock(fbLock), m_log(log),
      m_cursorPainter(std::make_unique<CursorPainter>(sharedFb, log)) {
  m_lastCursorRect = m_cursorPainter->erase();
}

FbUpdateNotifier::~FbUpdateNotifier() {
  terminate();
  wait();
}

void FbUpdateNotifier::setListener(FbUpdateListener *listener) {
  {
    AutoLock l(m_lock);
    m_listener = listener;
  }
  m_event.notify();
  // Delivery waits for a listener, so the thread starts with the first
  // one: a notifier that never gets a listener costs no thread. After
  // terminate() this is refused.
  resume();
}

void FbUpdateNotifier::addRectangle(const Rect &rect) {
  AutoLock l(m_lock);
  m_pendingRegion.addRect(rect);
  m_log->trace("FbUpdateNotifier: added rectangle");
}

void FbUpdateNotifier::wake() { m_event.notify(); }

void FbUpdateNotifier::onNewSize() {
  {
    AutoLock l(m_lock);
    m_pendingRegion.clear();
    m_newSize = true;
  }
  m_event.notify();
  m_log->trace("FbUpdateNotifier: new size of frame buffer");
}

void FbUpdateNotifier::updatePointerPos(const Point &position) {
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
  } catch (const Exception &e) {
    error = e.message();
  } catch (const std::exception &e) {
    error = e.what();
  } catch (...) {
    error = "unknown error";
  }
  m_log->warning("FbUpdateNotifier: delivery ended: %s", error.c_str());
  std::function<void(const std::string &)> handler;
  {
    AutoLock l(m_lock);
    handler = m_failureHandler;
  }
  if (handler) handler("Update notifier failed: " + error);
}

void FbUpdateNotifier::deliver() {
  FbUpdateListener *listener = nullptr;
  while (listener == nullptr) {
    m_event.waitForEvent();
    if (isTerminating()) return;
    AutoLock l(m_lock);
    listener = m_listener;
  }

  Region updates;
  std::vector<Rect> rects;
  while (!isTerminating()) {
    bool idle = true;
    bool newSize, cursorChanged;
    {
      AutoLock l(m_lock);
      newSize = m_newSize;
      cursorChanged = m_cursorChanged;
      m_newSize = false;
      m_cursorChanged = false;
      updates = m_pendingRegion;
      m_pendingRegion.clear();
      if (m_listener != nullptr) listener = m_listener;
    }

    if (newSize) {
      idle = false;
      m_log->trace("FbUpdateNotifier (event): new size of frame buffer");
      try {
        AutoLock fbl(m_fbLock);
        listener->onFrameBufferResized(m_frameBuffer);
        Rect whole = m_frameBuffer->getDimension().getRect();
        listener->onFrameBufferRectUpdated(m_frameBuffer, &whole);
      } catch (...) {
        m_log->warning("FbUpdateNotifier (event): error in set new size");
      }
    }

    if (cursorChanged || !updates.isEmpty()) {
      idle = false;
      AutoLock fbl(m_fbLock);
      Rect cursorRect = m_cursorPainter->paint();
      if (!cursorRect.isEmpty()) updates.addRect(cursorRect);
      if (!m_lastCursorRect.isEmpty()) updates.addRect(m_lastCursorRect);
      updates.getRectVector(&rects);
      m_log->debug("FbUpdateNotifier (event): %u updates", unsigned(rects.size()));
      try {
        for (const Rect &r : rects) listener->onFrameBufferRectUpdated(m_frameBuffer, &r);
      } catch (...) {
        m_log->warning("FbUpdateNotifier (event): error in update");
      }
      m_lastCursorRect = m_cursorPainter->erase();
    }

    if (idle) m_event.waitForEvent();
  }
}
