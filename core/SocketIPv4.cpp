#include "core/SocketIPv4.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "base/Exception.h"
#include "base/log/LogWriter.h"

SocketIPv4::SocketIPv4() {
  makeSocket();
  // A failed eventfd leaves -1, which abort() and the destructor check for.
  m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

SocketIPv4::~SocketIPv4() {
  if (m_transport.fd() >= 0) ::close(m_transport.fd());
  if (m_wakeFd >= 0) ::close(m_wakeFd);
}

void SocketIPv4::abort() {
  // The flag is set before the wake-up, so a connect that wakes already sees it. It is not cleared
  // again, which makes later connects fail as well.
  m_aborted = true;
  if (m_wakeFd >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(m_wakeFd, &one, sizeof(one));
  }
  std::lock_guard<std::mutex> g(m_fdLock);
  if (m_transport.fd() >= 0) ::shutdown(m_transport.fd(), SHUT_RDWR);
}

void SocketIPv4::makeSocket() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw SocketException();
  m_transport.setFd(fd);
}

void SocketIPv4::setProxyConnector(std::unique_ptr<ProxyConnector> proxy) { m_proxy = std::move(proxy); }

void SocketIPv4::ProxyInfoInit() {
  if (m_proxy) m_proxy->init();
}

bool SocketIPv4::connect(const std::string &host, uint16_t port) {
  {
    std::lock_guard<std::mutex> g(m_fdLock);
    if (m_transport.fd() >= 0) ::close(m_transport.fd());
    m_transport.setFd(-1);
    makeSocket();
    m_tunnelled = false;
  }
  m_host = host;
  m_port = port;
  if (m_aborted) return false;
  const int timeoutMs = m_connectTimeoutMs;
  bool ok = false;
  try {
    Ipv4SocketAddress addr(host, port);
    int rc = ProxyLink::connectWithin(m_transport.fd(), htonl(addr.address()), port, timeoutMs, m_wakeFd);
    if (rc == 0 && !m_aborted) {
      AutoLock l(m_peerLock);
      m_peer = addr;
      ok = true;
    }
  } catch (const SocketException &) {
    ok = false;
  }
  if (ok) return true;
  if (m_log) m_log->error("SocketIPv4::connect , Fail to connect directly");
  if (m_aborted || !m_proxy || !m_proxy->isConfigured()) return false;
  ProxyLink link(m_wakeFd, m_aborted, timeoutMs);
  int tunnel = m_proxy->connectThrough(link, host, port);
  if (tunnel < 0) return false;
  std::lock_guard<std::mutex> g(m_fdLock);
  if (m_transport.fd() >= 0) ::close(m_transport.fd());
  m_transport.setFd(tunnel);
  m_tunnelled = true;
  if (m_aborted) ::shutdown(tunnel, SHUT_RDWR);
  return !m_aborted;
}

void SocketIPv4::setNoDelay() {
  int on = 1;
  if (setsockopt(m_transport.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) != 0) throw SocketException();
}

bool SocketIPv4::setKeepAlive(unsigned idleMs, unsigned intervalMs) {
  int fd = m_transport.fd();
  int on = 1;
  // The kernel takes whole seconds, so both times round up: 1500 ms becomes 2 s and 1 ms becomes 1
  // s, never 0.
  int idle = static_cast<int>((idleMs + 999) / 1000);
  int intvl = static_cast<int>((intervalMs + 999) / 1000);
  return setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)) == 0 &&
         setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle)) == 0 &&
         setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, sizeof(intvl)) == 0;
}

size_t SocketIPv4::send(const void *data, size_t n) {
  long r = m_transport.send(data, n);
  // The time-out is tested ahead of the general failure because both arrive as a negative result.
  if (r < 0 && m_transport.timedOut()) throw IOException(std::string("The peer did not answer in time"));
  if (r == 0) throw IOException(std::string("Connection has been gracefully closed"));
  if (r < 0) throw IOException(std::string("Failed to send data from socket."));
  return static_cast<size_t>(r);
}

size_t SocketIPv4::receive(void *buffer, size_t n) {
  long r = m_transport.receive(buffer, n);
  if (r < 0 && m_transport.timedOut()) throw IOException(std::string("The peer did not answer in time"));
  if (r == 0) throw IOException(std::string("Connection has been gracefully closed"));
  if (r < 0) throw IOException(std::string("Failed to recv data from socket."));
  return static_cast<size_t>(r);
}

// Under the descriptor lock: connect() closes the old descriptor and makes a
// new one under it, so a shutdown never lands on a number already closed
// (and perhaps reused by another part of the program).
void SocketIPv4::shutdown() {
  std::lock_guard<std::mutex> g(m_fdLock);
  // Unlike shutdownQuietly(), this throws when the socket is not connected or has no descriptor.
  if (::shutdown(m_transport.fd(), SHUT_RDWR) != 0) throw SocketException();
}

// The caller must close the returned descriptor; the destructor then finds -1 and leaves it alone.
int SocketIPv4::releaseHandle() {
  std::lock_guard<std::mutex> g(m_fdLock);
  int fd = m_transport.fd();
  m_transport.setFd(-1);
  return fd;
}

int SocketIPv4::roundTripMicros() {
  if (m_tunnelled) return -1;
  std::lock_guard<std::mutex> g(m_fdLock);
  if (m_transport.fd() < 0) return -1;
  tcp_info info{};
  socklen_t size = sizeof(info);
  if (::getsockopt(m_transport.fd(), IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return -1;
  if (size < offsetof(tcp_info, tcpi_rtt) + sizeof(info.tcpi_rtt) || info.tcpi_rtt == 0) return -1;
  return static_cast<int>(info.tcpi_rtt);
}

bool SocketIPv4::keyExchange(const channelcrypto::RsaKeyPair *keyPair) {
  if (m_transport.initiateKeyExchange(keyPair)) return true;
  if (m_log) m_log->error("The channel key exchange failed; the connection is closed");
  shutdownQuietly();
  return false;
}

void SocketIPv4::shutdownQuietly() {
  std::lock_guard<std::mutex> g(m_fdLock);
  if (m_transport.fd() >= 0) ::shutdown(m_transport.fd(), SHUT_RDWR);
}

Ipv4SocketAddress SocketIPv4::peerAddress() {
  AutoLock l(m_peerLock);
  return m_peer;
}
