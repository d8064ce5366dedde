/*
 * Carries blocking IPv4 TCP connections over a ChannelTransport and turns its end-of-stream and
 * error results into exceptions. Sockets come from connectTo or from a PeerListener, and each
 * PeerSocket owns its descriptor from construction on. In both classes close only shuts the socket
 * down; the descriptor stays reserved until the destructor releases it, so its number cannot be
 * reused while the object still refers to it.
 */
#include "sim/net/PeerSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/Exception.h"
#include "core/Ipv4SocketAddress.h"

PeerSocket::PeerSocket(int fd) {
  m_transport.setFd(fd);
  int on = 1;
  // Sends small messages at once instead of holding them back to be merged with later data.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

PeerSocket::~PeerSocket() {
  if (m_transport.fd() >= 0) ::close(m_transport.fd());
}

std::unique_ptr<PeerSocket> PeerSocket::connectTo(const std::string &host, uint16_t port) {
  Ipv4SocketAddress addr(host, port);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw SocketException();
  sockaddr_in sin = addr.toSockaddr();
  if (::connect(fd, reinterpret_cast<sockaddr *>(&sin), sizeof(sin)) != 0) {
    // Built before the descriptor is closed, because ::close may change errno.
    SocketException e;
    ::close(fd);
    throw e;
  }
  return std::make_unique<PeerSocket>(fd);
}

size_t PeerSocket::read(void *buffer, size_t n) {
  long r = m_transport.receive(buffer, n);
  if (r == 0) throw IOException(std::string("Connection has been gracefully closed"));
  if (r < 0) throw IOException(std::string("Failed to recv data from socket."));
  return static_cast<size_t>(r);
}

size_t PeerSocket::write(const void *data, size_t n) {
  long r = m_transport.send(data, n);
  if (r == 0) throw IOException(std::string("Connection has been gracefully closed"));
  if (r < 0) throw IOException(std::string("Failed to send data from socket."));
  // A framed send reports the frame header too; the caller counts payload.
  return static_cast<size_t>(r) > n ? n : static_cast<size_t>(r);
}

void PeerSocket::close() { ::shutdown(m_transport.fd(), SHUT_RDWR); }

// Loops because one read may return fewer bytes than asked. If the connection ends midway the
// exception passes through, leaving the bytes read so far in the buffer.
void PeerSocket::readFully(void *buffer, size_t n) {
  auto *p = static_cast<uint8_t *>(buffer);
  while (n > 0) {
    size_t got = read(p, n);
    p += got;
    n -= got;
  }
}

void PeerSocket::writeFully(const void *data, size_t n) {
  auto *p = static_cast<const uint8_t *>(data);
  // Ends because write throws instead of returning 0; with n=10, a write of 4 is followed by one
  // for the remaining 6.
  while (n > 0) {
    size_t done = write(p, n);
    // A framed write sends the frame header too; its count covers the payload.
    if (done > n) done = n;
    p += done;
    n -= done;
  }
}

PeerListener::PeerListener(uint16_t port, const std::string &bindAddress) {
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_fd < 0) throw SocketException();
  int on = 1;
  // Lets a restarted listener bind its port while old connections on it are still in TIME_WAIT.
  setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  // Accepts only a dotted IPv4 address; a host name such as "localhost" throws. The descriptor is
  // closed by hand on these paths because a throwing constructor never runs the destructor.
  if (inet_pton(AF_INET, bindAddress.c_str(), &sin.sin_addr) != 1) {
    ::close(m_fd);
    throw SocketException(0, "Bad bind address " + bindAddress);
  }
  if (::bind(m_fd, reinterpret_cast<sockaddr *>(&sin), sizeof(sin)) != 0 || ::listen(m_fd, 16) != 0) {
    SocketException e;
    ::close(m_fd);
    throw e;
  }
  // With port 0 the system has chosen a port by now; this reads back the real number for port().
  socklen_t len = sizeof(sin);
  getsockname(m_fd, reinterpret_cast<sockaddr *>(&sin), &len);
  m_port = ntohs(sin.sin_port);
}

PeerListener::~PeerListener() {
  if (m_fd >= 0) ::close(m_fd);
}

std::unique_ptr<PeerSocket> PeerListener::accept() { return acceptFor(-1); }

std::unique_ptr<PeerSocket> PeerListener::acceptFor(int timeoutMs) {
  for (;;) {
    pollfd p{m_fd, POLLIN, 0};
    int rc = ::poll(&p, 1, timeoutMs);
    // A signal restarts the wait with the full timeout, so the total can exceed timeoutMs.
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return nullptr;
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return nullptr;
    int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // ECONNABORTED means the client gave up before it was accepted; the listener itself still
      // works, so wait for the next one.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return nullptr;
    }
    return std::make_unique<PeerSocket>(fd);
  }
}

void PeerListener::close() { ::shutdown(m_fd, SHUT_RDWR); }
