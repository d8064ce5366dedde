#pragma once

#include <condition_variable>
#include <mutex>

// Lock and event primitives the core's threads are built on.
class Lockable {
public:
  virtual ~Lockable() = default;
  virtual void lock() = 0;
  virtual void unlock() = 0;
};

// A process-local recursive lock.
class LocalMutex : public Lockable {
public:
  void lock() override { m_mutex.lock(); }
  void unlock() override { m_mutex.unlock(); }

private:
  std::recursive_mutex m_mutex;
};

// Holds a Lockable locked for its own lifetime.
class AutoLock {
public:
  explicit AutoLock(Lockable *l) : m_lockable(l) { m_lockable->lock(); }
  explicit AutoLock(Lockable &l) : AutoLock(&l) {}
  ~AutoLock() { m_lockable->unlock(); }
  AutoLock(const AutoLock &) = delete;
  AutoLock &operator=(const AutoLock &) = delete;

private:
  Lockable *m_lockable;
};

// Holds a Lockable locked for its own lifetime when there is one; a null
// lock means the caller's data is not shared and nothing is taken.
class OptionalAutoLock {
public:
  explicit OptionalAutoLock(Lockable *l) : m_lockable(l) {
    if (m_lockable) m_lockable->lock();
  }
  ~OptionalAutoLock() {
    if (m_lockable) m_lockable->unlock();
  }
  OptionalAutoLock(const OptionalAutoLock &) = delete;
  OptionalAutoLock &operator=(const OptionalAutoLock &) = delete;

private:
  Lockable *m_lockable;
};

// An auto-reset event: one thread waits, others notify. A notify with no
// waiter is kept until the next wait.
class WindowsEvent {
public:
  void notify() {
    std::lock_guard<std::mutex> g(m_mutex);
    m_signalled = true;
    m_cv.notify_one();
  }
  void waitForEvent() {
    std::unique_lock<std::mutex> g(m_mutex);
    m_cv.wait(g, [this] { return m_signalled; });
    m_signalled = false;
  }
  // Returns false on time-out.
  template <class Duration> bool waitFor(Duration d) {
    std::unique_lock<std::mutex> g(m_mutex);
    if (!m_cv.wait_for(g, d, [this] { return m_signalled; })) return false;
    m_signalled = false;
    return true;
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_signalled = false;
};
