#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

// An IPv4 address (host order) and port.
class Ipv4SocketAddress {
public:
  Ipv4SocketAddress() = default;
  // Resolves host; the first IPv4 answer is kept. Failure throws SocketException.
  Ipv4SocketAddress(const std::string &host, uint16_t port);
  // From a raw address; a family other than IPv4 throws SocketException.
  explicit Ipv4SocketAddress(const sockaddr *addr);

  uint32_t address() const { return m_address; }
  uint16_t port() const { return m_port; }
  sockaddr_in toSockaddr() const;
  // "%d.%d.%d.%d", most significant byte first.
  std::string toString() const;

private:
  uint32_t m_address = 0;
  uint16_t m_port = 0;
};
