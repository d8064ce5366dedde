#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/ProxyLink.h"

// Where a socket goes when it cannot connect directly. The proxy-aware
// implementation plugs in here; without one the direct failure stands.
class ProxyConnector {
public:
  virtual ~ProxyConnector() = default;
  // Settles the proxy settings before a connection.
  virtual void init() {}
  virtual bool isConfigured() const = 0;
  // A connection through the proxy to host:port, made with the link's
  // interruptible connects and I/O: the descriptor of the tunnel (the socket
  // takes it over) or -1.
  virtual int connectThrough(ProxyLink &link, const std::string &host, uint16_t port) = 0;
};

// Makes a connector for each connection. The program makes one at start-up
// and hands it to the objects that make sockets (the broker connection, the
// core's channels, the file-transfer sockets); empty: direct connections
// only.
using ProxyConnectorFactory = std::function<std::unique_ptr<ProxyConnector>()>;
