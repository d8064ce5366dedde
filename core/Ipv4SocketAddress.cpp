/*
 * Turns a host name or a raw socket address into an IPv4 address and port kept in host byte order,
 * and back into a sockaddr_in in network order. The two constructors here throw SocketException
 * instead of leaving a partly filled object.
 */
#include "core/Ipv4SocketAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <mutex>

#include "base/Exception.h"

namespace {
std::mutex &lookupLock() {
  static std::mutex m;
  return m;
}
}  // namespace

Ipv4SocketAddress::Ipv4SocketAddress(const std::string &host, uint16_t port) : m_port(port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *res = nullptr;
  int rc;
  {
    // Lookups by name run one at a time across the process.
    std::lock_guard<std::mutex> g(lookupLock());
    rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
  }
  if (rc != 0 || res == nullptr) {
    if (res) freeaddrinfo(res);
    throw SocketException(rc, formatString("Cannot resolve \"%s\": %s", host.c_str(), gai_strerror(rc)));
  }
  // The hints admit AF_INET answers alone, so the cast holds; the port comes from the argument,
  // not from the lookup.
  auto *sin = reinterpret_cast<sockaddr_in *>(res->ai_addr);
  m_address = ntohl(sin->sin_addr.s_addr);
  freeaddrinfo(res);
}

Ipv4SocketAddress::Ipv4SocketAddress(const sockaddr *addr) {
  if (addr == nullptr || addr->sa_family != AF_INET)
    throw SocketException(0, "The specified m_addr is not AF_INET family m_addr!");
  auto *sin = reinterpret_cast<const sockaddr_in *>(addr);
  m_address = ntohl(sin->sin_addr.s_addr);
  m_port = ntohs(sin->sin_port);
}

sockaddr_in Ipv4SocketAddress::toSockaddr() const {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(m_address);
  sin.sin_port = htons(m_port);
  return sin;
}

std::string Ipv4SocketAddress::toString() const {
  // 0x01020304 gives the parts 1, 2, 3 and 4.
  return formatString("%d.%d.%d.%d", int(m_address >> 24 & 255), int(m_address >> 16 & 255),
                      int(m_address >> 8 & 255), int(m_address & 255));
}
