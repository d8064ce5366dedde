#pragma once

#include <mutex>
#include <string>

// A text field shared between threads: every read is a copy taken under a
// small lock, so a writer on another thread never tears it.
class SharedText {
public:
  SharedText() = default;
  SharedText(const std::string &value) : m_value(value) {}  // NOLINT: implicit on purpose
  SharedText(const SharedText &) = delete;
  SharedText &operator=(const SharedText &other) {
    if (this != &other) set(other.get());
    return *this;
  }

  std::string get() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_value;
  }
  void set(const std::string &value) {
    std::lock_guard<std::mutex> g(m_lock);
    m_value = value;
  }
  operator std::string() const { return get(); }  // NOLINT: implicit on purpose
  SharedText &operator=(const std::string &value) {
    set(value);
    return *this;
  }
  SharedText &operator=(const char *value) {
    set(value ? std::string(value) : std::string());
    return *this;
  }
  bool empty() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_value.empty();
  }
  bool operator==(const std::string &other) const { return get() == other; }

private:
  mutable std::mutex m_lock;
  std::string m_value;
};
