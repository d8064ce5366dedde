/*
 * Runs a derived class's execute() on its own thread, started at most once: later resume() calls
 * only report whether it is still active. terminate() merely sets a flag and calls onTerminate(),
 * so execute() must end by itself.
 */
#include "core/Thread.h"

#include "core/Exception.h"

Thread::~Thread() {
  if (m_thread.joinable()) {
    // A thread cannot join itself.
    if (std::this_thread::get_id() == m_thread.get_id())
      m_thread.detach();
    else
      m_thread.join();
  }
}

bool Thread::resume() {
  if (m_started) return m_active;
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
  m_terminating = true;
  onTerminate();
}

void Thread::wait() {
  if (m_thread.joinable() && std::this_thread::get_id() != m_thread.get_id()) m_thread.join();
}

void Thread::body() {
  try {
    onStart();
    execute();
  } catch (const Exception &) {
    // A worker's failure is reported by the worker itself; nothing escapes.
  }
  m_active = false;
}
