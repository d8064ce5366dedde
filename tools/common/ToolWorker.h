#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// One thread that runs a page's jobs in order: a report handed over on the
// core's thread is read here, so neither the core's reader nor the window
// waits for a long payload. stop() (or the destructor) finishes the queued
// jobs and joins the thread.
class ToolWorker {
public:
  ToolWorker();
  ~ToolWorker();
  ToolWorker(const ToolWorker &) = delete;
  ToolWorker &operator=(const ToolWorker &) = delete;

  void post(std::function<void()> job);
  void stop();
  // Waits until every job posted so far has run (tests, benchmarks).
  void drain();

private:
  void run();

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::function<void()>> m_jobs;
  bool m_stopping = false;
  bool m_busy = false;
  std::thread m_thread;
};
