/*
 * Runs posted jobs one after another on a thread of its own. The caller's methods and the worker
 * loop share the queue and its flags under one mutex and wait on one condition variable, so
 * notify_all is used to reach the worker and a draining caller alike.
 */
#include "tools/common/ToolWorker.h"

ToolWorker::ToolWorker() : m_thread([this] { run(); }) {}

ToolWorker::~ToolWorker() { stop(); }

void ToolWorker::post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_stopping) return;
    m_jobs.push_back(std::move(job));
  }
  m_cv.notify_all();
}

void ToolWorker::stop() {
  {
    std::lock_guard<std::mutex> g(m_mutex);
    m_stopping = true;
  }
  m_cv.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void ToolWorker::drain() {
  std::unique_lock<std::mutex> l(m_mutex);
  m_cv.wait(l, [this] { return (m_jobs.empty() && !m_busy) || !m_thread.joinable(); });
}

void ToolWorker::run() {
  std::unique_lock<std::mutex> l(m_mutex);
  for (;;) {
    m_cv.wait(l, [this] { return m_stopping || !m_jobs.empty(); });
    if (m_jobs.empty()) return;  // stopping, nothing left
    std::function<void()> job = std::move(m_jobs.front());
    m_jobs.pop_front();
    m_busy = true;
    // Unlocked while the job runs, so that others can post meanwhile and the job itself may call
    // post.
    l.unlock();
    job();
    l.lock();
    m_busy = false;
    m_cv.notify_all();
  }
}
