#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Sync.h"
#include "base/Thread.h"
#include "decoding/CursorPainter.h"
#include "decoding/FbUpdateListener.h"
#include "decoding/FrameBuffer.h"
#include "decoding/Rect.h"
#include "decoding/Region.h"

class LogWriter;

// Collects decoded rectangles in a region and, on its own thread, hands
// them to every listener with the remote cursor drawn in for that moment.
// All operations may be called from any thread. The thread runs from the
// first addListener() until terminate() (also called by the destructor).
class FbUpdateNotifier : public Thread {
public:
  FbUpdateNotifier(FrameBuffer *sharedFb, LocalMutex *fbLock, LogWriter *log);
  ~FbUpdateNotifier() override;

  // A listener hears the changes from its next delivery pass on. One that
  // joins after a size was delivered is given, in its own next pass, the
  // size and the whole frame it missed (a view attached while the session
  // is already running shows the picture at once, not at the next change).
  // Adding one twice has no effect.
  void addListener(FbUpdateListener *listener);
  // When this returns the listener is not called any more and no call is
  // under way, so it may go. Allowed inside a callback (the listener, or
  // another one, is then skipped for the rest of the pass). Not to be called
  // by another thread while it holds the frame-buffer lock.
  void removeListener(FbUpdateListener *listener);
  // Runs f with the frame buffer as the listeners see it (the cursor drawn
  // in), under the frame-buffer lock: for readers at their own pace.
  void readFrame(const std::function<void(const FrameBuffer *)> &f);
  // Adds an updated rectangle; delivered in the pass after the next wake()
  // (the end of its update), so an update is handed over whole. Empty
  // rectangles are ignored.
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
  // Tells the listeners added since the last pass the size and the whole
  // frame, when a size was delivered before they came.
  void replayToJoining();
  bool hasListener();
  void sweepListeners();
  std::function<void(const std::string &)> m_failureHandler;
  FrameBuffer *m_frameBuffer;
  LocalMutex *m_fbLock;
  LogWriter *m_log;
  std::unique_ptr<CursorPainter> m_cursorPainter;
  // Guarded by m_deliveryLock, which a delivery pass holds around its
  // calls (so removal waits for a call under way). Removal during a pass
  // leaves a null slot, swept when the pass ends.
  std::vector<FbUpdateListener *> m_listeners;
  int m_passDepth = 0;
  // Listeners added since the last pass, to be told the size and the whole
  // frame once a size was delivered (guarded by m_deliveryLock).
  std::vector<FbUpdateListener *> m_joining;
  bool m_sizeDelivered = false;  // only on the notifier's thread
  LocalMutex m_deliveryLock;
  LocalMutex m_lock;
  WindowsEvent m_event;
  Region m_pendingRegion;
  Rect m_lastCursorRect;
  bool m_newSize = false;
  bool m_cursorChanged = false;
};
