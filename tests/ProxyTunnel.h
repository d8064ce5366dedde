#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/ProxyConnector.h"

// A stand-in proxy: every connection it is asked for goes to one local port,
// whatever host and port were asked; it notes what was asked.
class ProxyTunnel {
public:
  explicit ProxyTunnel(uint16_t localPort) : m_port(localPort) {}

  ProxyConnectorFactory factory() {
    return [this] { return std::make_unique<Connector>(*this); };
  }
  std::vector<std::string> asked() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_asked;
  }

private:
  class Connector : public ProxyConnector {
  public:
    explicit Connector(ProxyTunnel &owner) : m_owner(owner) {}
    bool isConfigured() const override { return true; }
    int connectThrough(ProxyLink &, const std::string &host, uint16_t port) override {
      {
        // Held just for the append, so a slow connect doesn't block asked(). Noting comes first,
        // so failed attempts are listed too.
        std::lock_guard<std::mutex> g(m_owner.m_lock);
        m_owner.m_asked.push_back(host + ":" + std::to_string(port));
      }
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return -1;
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(m_owner.m_port);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof(to)) != 0) {
        ::close(fd);
        return -1;
      }
      // No copy of the descriptor is kept here; closing it falls to the caller.
      return fd;
    }

  private:
    ProxyTunnel &m_owner;
  };

  uint16_t m_port;
  mutable std::mutex m_lock;
  std::vector<std::string> m_asked;
};
