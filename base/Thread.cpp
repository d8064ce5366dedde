#include "base/Thread.h"

#include <exception>

#include "base/Exception.h"
#include "base/log/AppLog.h"

Thread::~Thread() {
  if (m_thread.joinable()) {
    if (std::this_thread::get_id() == m_thread.get_id())
      m_thread.detach();
    else
      m_thread.join();
  }
}

bool Thread::resume() {
  std::lock_guard<std::mutex> l(m_startLock);
  if (m_started) return m_active;
  if (m_terminating) return false;
  m_started = true;
  m_active = true;
  try {
    m_thread = std::thread(&Thread::body, this);
    m_id = m_thread.get_id();
  } catch (...) {
    m_active = false;
  }
  return m_active;
}

void Thread::terminate() {
  {
    std::lock_guard<std::mutex> l(m_startLock);
    m_terminating = true;
  }
  onTerminate();
}

void Thread::wait() {
  std::thread::id id;
  {
    std::lock_guard<std::mutex> l(m_startLock);
    if (!m_thread.joinable()) return;
    id = m_thread.get_id();
  }
  if (std::this_thread::get_id() == id) return;
  // Only the owner waits, once the thread has been started; the handle is
  // not changed any more after a start.
  m_thread.join();
}

void Thread::body() {
  try {
    onStart();
    execute();
  } catch (const Exception &) {
    // A worker's failure is reported by the worker itself; nothing escapes.
  } catch (const std::exception &e) {
    // Nothing may leave a thread: the process would end.
    writeAppLog("[Thread] worker ended by an unexpected error: %s", e.what());
  } catch (...) {
    writeAppLog("[Thread] worker ended by an unexpected error");
  }
  m_active = false;
}
