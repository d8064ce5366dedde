#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/Sync.h"
#include "base/Thread.h"
#include "decoding/CursorPainter.h"
#include "decoding/FbUpdateListener.h"
#include "decoding/FrameBuffer.h"
#include "decoding/Rect.h"
#include "decoding/Region.h"

class LogWriter;

// Collects decoded rectangles in a region and, on its own thread, hands
// them to the listener with the remote cursor drawn in for that moment.
// All operations may be called from any thread. The thread runs from the
// first setListener() until terminate() (also called by the destructor).
class FbUpdateNotifier : public Thread {
public:
  FbUpdateNotifier(FrameBuffer *sharedFb, LocalMutex *fbLock, LogWriter *log);
  ~FbUpdateNotifier() override;

  void setListener(FbUpdateListener *listener);
  // Adds an updated rectangle; delivered after the next wake() (or sooner
  // while the thread is busy). Empty rectangles are ignored.
  void addRectangle(const Rect &rect);
  void wake();
  // Drops pending rectangles; the next pass reports the new size and the whole frame.
  void onNewSize();
  void updatePointerPos(const Point &position);
  // Takes the frame-buffer lock itself.
  void setNewCursor(const Point &hotSpot, uint16_t width, uint16_t height, const void *pixels, const void *mask);
  void setIgnoreCursorUpdate(bool ignore);

  void terminate() override;

  // Called on the notifier's thread when delivery fails for good (memory
  // ran out, say): the thread ends, and the owner ends the session rather
  // than keep one whose screen no longer changes.
  void setFailureHandler(std::function<void(const std::string &)> handler);

  // The painter, for inspection (tests).
  CursorPainter *getCursorPainter() { return m_cursorPainter.get(); }

protected:
  void onTerminate() override;
  void execute() override;
  void onStart() override {}

private:
  void deliver();
  std::function<void(const std::string &)> m_failureHandler;
  FrameBuffer *m_frameBuffer;
  LocalMutex *m_fbLock;
  LogWriter *m_log;
  std::unique_ptr<CursorPainter> m_cursorPainter;
  FbUpdateListener *m_listener = nullptr;
  LocalMutex m_lock;
  WindowsEvent m_event;
  Region m_pendingRegion;
  Rect m_lastCursorRect;
  bool m_newSize = false;
  bool m_cursorChanged = false;
};
