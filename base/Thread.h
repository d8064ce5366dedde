#pragma once

#include <atomic>
#include <mutex>
#include <thread>

// A worker thread that runs one execute operation. It is created stopped;
// resume() starts it. A derived class must call terminate() and wait() in its
// own destructor: by the time ~Thread runs, the derived members are gone.
class Thread {
public:
  Thread() = default;
  virtual ~Thread();
  Thread(const Thread &) = delete;
  Thread &operator=(const Thread &) = delete;

  // Starts the thread; records active = started. Refused (false) once
  // terminate() was called, so a stop that comes first always wins.
  bool resume();
  // Sets the terminating flag and lets the derived class wake its thread.
  virtual void terminate();
  // Blocks until the thread body returned (only when it was started).
  void wait();

  bool isActive() const { return m_active; }
  bool isTerminating() const { return m_terminating; }
  std::thread::id threadId() const { return m_id; }

protected:
  virtual void onTerminate() {}
  virtual void execute() = 0;
  virtual void onStart() {}

private:
  void body();
  // Guards the start against terminate() and wait() on other threads.
  std::mutex m_startLock;
  std::thread m_thread;
  std::thread::id m_id;
  std::atomic<bool> m_active{false};
  std::atomic<bool> m_terminating{false};
  bool m_started = false;
};
