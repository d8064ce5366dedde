#pragma once

// Shared helpers of the channel tests: a private channel folder per test and
// a handler that records what it got.

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ChannelRecord.h"
#include "platform/LocalChannel.h"
#include "base/log/AppLog.h"

// Points PLOVERNEST_CHANNEL_DIR (and the app log's PLOVERNEST_HOME) at a
// fresh folder for the test's lifetime, and collects the app log's lines.
class ChannelDirFixture : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tirv-chan-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    m_root = tmpl;
    m_dir = m_root + "/channel";
    ::setenv("PLOVERNEST_CHANNEL_DIR", m_dir.c_str(), 1);
    ::setenv("PLOVERNEST_HOME", m_root.c_str(), 1);
    setAppLogObserver([this](const std::string &line) {
      std::lock_guard<std::mutex> g(m_logMutex);
      m_logLines.push_back(line);
    });
  }
  void TearDown() override {
    setAppLogObserver(nullptr);
    ::unsetenv("PLOVERNEST_CHANNEL_DIR");
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
  }
  std::vector<std::string> logLines() {
    std::lock_guard<std::mutex> g(m_logMutex);
    return m_logLines;
  }
  // Lines that contain the text.
  size_t logCount(const std::string &text) {
    size_t n = 0;
    for (const auto &l : logLines()) n += l.find(text) != std::string::npos;
    return n;
  }
  std::string m_root;
  std::string m_dir;
  std::mutex m_logMutex;
  std::vector<std::string> m_logLines;
};

// Collects the messages a handler saw, with the thread it ran on.
class MessageLog {
public:
  int64_t take(const ChannelMessage &m, int64_t result) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_messages.push_back(m);
    m_threads.push_back(std::this_thread::get_id());
    m_cv.notify_all();
    return result;
  }
  bool waitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    std::unique_lock<std::mutex> g(m_mutex);
    return m_cv.wait_for(g, timeout, [&] { return m_messages.size() >= count; });
  }
  size_t size() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_messages.size();
  }
  ChannelMessage at(size_t i) {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_messages.at(i);
  }
  std::thread::id threadAt(size_t i) {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_threads.at(i);
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<ChannelMessage> m_messages;
  std::vector<std::thread::id> m_threads;
};

// Connects to the endpoint's socket, writes raw bytes and reads whatever
// comes back until the endpoint closes (or the time is up). Returns false
// when the connection could not be made.
inline bool rawExchange(const std::string &path, const std::vector<uint8_t> &bytes, std::vector<uint8_t> &reply,
                        bool &closedByPeer, std::chrono::milliseconds timeout = std::chrono::milliseconds(8000)) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return false;
  }
  if (!bytes.empty() && ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
    ::close(fd);
    return false;
  }
  ::shutdown(fd, SHUT_WR);
  reply.clear();
  closedByPeer = false;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    uint8_t buf[256];
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) {
      closedByPeer = true;
      break;
    }
    reply.insert(reply.end(), buf, buf + n);
  }
  ::close(fd);
  return true;
}
