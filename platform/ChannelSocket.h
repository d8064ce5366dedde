#pragma once

// Socket helpers shared by the two ends of the local message channel. Not
// for use outside platform/.

#include <sys/types.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace localchannel::detail {

using Clock = std::chrono::steady_clock;

// Owns one file descriptor.
class UniqueFd {
public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd &&o) noexcept : m_fd(o.release()) {}
  UniqueFd &operator=(UniqueFd &&o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  UniqueFd(const UniqueFd &) = delete;
  UniqueFd &operator=(const UniqueFd &) = delete;

  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }
  int release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  void reset(int fd = -1);

private:
  int m_fd = -1;
};

// Reads exactly n bytes before the deadline. Returns 0 on success, else an
// errno value (ETIMEDOUT, ECONNRESET for an early end, ECANCELED when
// cancelFd became readable, or the read's error). `got` receives the number
// of bytes read.
int readFully(int fd, uint8_t *buf, size_t n, Clock::time_point deadline, int cancelFd = -1,
              size_t *got = nullptr);
// Writes all n bytes before the deadline; 0 or an errno value. Never raises
// SIGPIPE.
int writeFully(int fd, const uint8_t *buf, size_t n, Clock::time_point deadline);

// The peer's credentials; false when they cannot be read.
bool peerCredentials(int fd, uid_t &uid, pid_t &pid);

// Fills a sockaddr_un for the path; false when the path is too long.
bool makeAddress(const std::string &path, sockaddr_un &addr, socklen_t &addrLen);

}  // namespace localchannel::detail
