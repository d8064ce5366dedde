/*
 * Makes TCP connections and moves bytes with non-blocking calls, waiting in a poll() that also
 * watches a wake descriptor. dial() resolves, connects and hands out a descriptor; apart from
 * receiveAvailable(), the send and receive methods wait through waitFor(), which tests the abort
 * flag before it polls. Time limits become fixed deadlines, so a signal that interrupts a wait
 * does not lengthen it.
 */
#include "core/ProxyLink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/Exception.h"
#include "core/Ipv4SocketAddress.h"

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0, since poll() takes a negative time-out as no limit.
int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Waits for events on fd until the deadline; the wake descriptor ends it.
// 1 ready, 0 time-out, -1 woken or failed.
int pollUntil(int fd, short events, Clock::time_point deadline, int wakeFd) {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    int rc = ::poll(fds, wakeFd >= 0 ? 2 : 1, remainingMs(deadline));
    if (rc < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (rc == 0) return 0;
    // Tested first: when both descriptors are ready, the wake-up wins.
    if (wakeFd >= 0 && fds[1].revents) return -1;
    return 1;
  }
}

}  // namespace

int ProxyLink::connectWithin(int fd, uint32_t addressNetOrder, uint16_t port, int timeoutMs, int wakeFd) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = addressNetOrder;
  sin.sin_port = htons(port);
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errno ? errno : EINVAL;
  int result = 0;
  if (::connect(fd, reinterpret_cast<sockaddr *>(&sin), sizeof(sin)) != 0) {
    result = errno;
    // After EINTR the connect goes on in the background, so it is waited for like EINPROGRESS.
    if (result == EINPROGRESS || result == EINTR) {
      auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
      int w = pollUntil(fd, POLLOUT, deadline, wakeFd);
      if (w == 0) {
        result = ETIMEDOUT;
      } else if (w < 0) {
        result = ECANCELED;
      } else {
        int err = 0;
        socklen_t len = sizeof(err);
        // A failed connect also makes the socket ready; SO_ERROR tells success from failure.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        result = err;
      }
    }
  }
  // The saved flags come back after success and failure alike.
  fcntl(fd, F_SETFL, flags);
  return result;
}

int ProxyLink::waitFor(int fd, short events, int waitMs) {
  if (aborted()) return -1;
  return pollUntil(fd, events, Clock::now() + std::chrono::milliseconds(waitMs), m_wakeFd);
}

int ProxyLink::dial(const std::string &host, uint16_t port) {
  if (aborted()) return -1;
  uint32_t address;
  try {
    address = htonl(Ipv4SocketAddress(host, port).address());
  } catch (const SocketException &) {
    return -1;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The flag is tested again because an abort may come just as the connect succeeds.
  if (connectWithin(fd, address, port, m_timeoutMs, m_wakeFd) != 0 || aborted()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool ProxyLink::sendAll(int fd, const void *data, size_t n) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  while (n > 0) {
    // The time-out applies to one wait, so it starts again after a partial send.
    if (waitFor(fd, POLLOUT, m_timeoutMs) != 1) return false;
    ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

long ProxyLink::receiveSome(int fd, void *buffer, size_t n) { return receiveSomeWithin(fd, buffer, n, m_timeoutMs); }

long ProxyLink::receiveSomeWithin(int fd, void *buffer, size_t n, int waitMs) {
  if (waitMs > m_timeoutMs || waitMs < 0) waitMs = m_timeoutMs;
  for (;;) {
    if (waitFor(fd, POLLIN, waitMs) != 1) return -1;
    ssize_t r = ::recv(fd, buffer, n, MSG_DONTWAIT);
    if (r < 0) {
      // A socket reported ready can still have nothing to read; the wait starts again.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return -1;
    }
    return static_cast<long>(r);
  }
}

long ProxyLink::receiveAvailable(int fd, void *buffer, size_t n) {
  for (;;) {
    ssize_t r = ::recv(fd, buffer, n, MSG_DONTWAIT);
    if (r >= 0) return static_cast<long>(r);
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

bool ProxyLink::receiveExact(int fd, void *buffer, size_t n) {
  uint8_t *p = static_cast<uint8_t *>(buffer);
  while (n > 0) {
    long r = receiveSome(fd, p, n);
    // A peer that closes early (0) counts as a failure; the bytes already read stay in buffer.
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}
