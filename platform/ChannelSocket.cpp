/*
 * Moves blocks of bytes over sockets under a fixed deadline, and supplies the address and peer
 * lookups that connecting and accepting need. Both transfer loops use non-blocking calls and share
 * one poll helper, which works out the time left on each pass, so partial transfers and
 * interrupted calls do not restart the clock. The loops report failure as an errno value, with 0
 * for success.
 */
#include "platform/ChannelSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace localchannel::detail {

// Passing the descriptor already held would close it and then keep its dead number.
void UniqueFd::reset(int fd) {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = fd;
}

namespace {

// Waits until fd is ready for `events` or the deadline passes; 0 or errno.
int waitReady(int fd, short events, Clock::time_point deadline, int cancelFd = -1) {
  for (;;) {
    // Rounding down makes a remainder under 1 ms count as timed out, so poll is not called with 0
    // in a busy loop.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return ETIMEDOUT;
    pollfd p[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
    // With 150000 ms left the waits are 60000, 60000 and about 30000; a poll that returns 0 just
    // goes round again.
    int r = ::poll(p, cancelFd >= 0 ? 2 : 1, static_cast<int>(left > 60000 ? 60000 : left));
    if (r > 0) {
      if (cancelFd >= 0 && p[1].revents != 0) return ECANCELED;
      return 0;  // readable, writable, hung up or failed: the next call tells
    }
    if (r < 0 && errno != EINTR) return errno;
  }
}

}  // namespace

int readFully(int fd, uint8_t *buf, size_t n, Clock::time_point deadline, int cancelFd, size_t *got) {
  size_t done = 0;
  int result = 0;
  while (done < n) {
    if ((result = waitReady(fd, POLLIN, deadline, cancelFd)) != 0) break;
    ssize_t r = ::recv(fd, buf + done, n - done, MSG_DONTWAIT);
    if (r > 0) {
      done += static_cast<size_t>(r);
    } else if (r == 0) {
      result = ECONNRESET;
      break;
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      result = errno;
      break;
    }
  }
  if (got != nullptr) *got = done;
  return result;
}

int writeFully(int fd, const uint8_t *buf, size_t n, Clock::time_point deadline) {
  size_t sent = 0;
  while (sent < n) {
    ssize_t r = ::send(fd, buf + sent, n - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (r > 0) {
      sent += static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    if (r == 0) return ECONNRESET;
    if (int e = waitReady(fd, POLLOUT, deadline)) return e;
  }
  return 0;
}

bool peerCredentials(int fd, uid_t &uid, pid_t &pid) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred)) return false;
  uid = cred.uid;
  pid = cred.pid;
  return true;
}

bool makeAddress(const std::string &path, sockaddr_un &addr, socklen_t &addrLen) {
  std::memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  // Counts the terminating zero left by memset, which is why a path that fills sun_path was turned
  // away above.
  addrLen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

}  // namespace localchannel::detail
