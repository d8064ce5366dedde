/*
 * Queues work on the window's thread and can block the caller until it has run, with one mutex and
 * condition variable shared by all waiters.
 */
#include "session/controller/UiHandOver.h"

#include <memory>

#include "session/controller/SessionWindow.h"

void UiHandOver::post(std::function<void()> f) { m_window.post(std::move(f)); }

void UiHandOver::postAndWait(std::function<void()> f, std::function<bool()> stopped) {
  // Waiting here would block the very thread that has to run f.
  if (m_window.isWindowThread()) {
    f();
    return;
  }
  auto done = std::make_shared<bool>(false);
  m_window.post([this, f = std::move(f), done] {
    f();
    {
      std::lock_guard<std::mutex> g(m_mutex);
      *done = true;
    }
    m_cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(m_mutex);
  // stopped() runs with m_mutex held, so it must not call back into this object.
  m_cv.wait(lock, [&] { return *done || m_shuttingDown || (stopped && stopped()); });
}

// Taking the mutex keeps the notification from falling between a waiter's check and its sleep.
void UiHandOver::wake() {
  { std::lock_guard<std::mutex> g(m_mutex); }
  m_cv.notify_all();
}

void UiHandOver::shutDown() {
  {
    std::lock_guard<std::mutex> g(m_mutex);
    m_shuttingDown = true;
  }
  m_cv.notify_all();
}

bool UiHandOver::isShuttingDown() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_shuttingDown;
}
