#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

class SessionWindow;

// Hands work from the core's threads to the window's thread. A waiting
// hand-over is released when the program ends or when the caller's own
// stop condition holds, so a core thread never blocks the shut-down or its
// own stop.
class UiHandOver {
public:
  explicit UiHandOver(SessionWindow &window) : m_window(window) {}

  // Runs f on the window's thread, later.
  void post(std::function<void()> f);
  // Runs f on the window's thread and waits for it (at once when called
  // there), unless the program ends or stopped() turns true first.
  void postAndWait(std::function<void()> f, std::function<bool()> stopped = {});

  // Wakes the waiting threads to look at their stop condition again.
  void wake();
  // Releases every waiting thread for good.
  void shutDown();
  bool isShuttingDown() const;

private:
  SessionWindow &m_window;
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_shuttingDown = false;
};
