#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <memory>
#include <string>

#include "core/ChannelTransport.h"
#include "core/Ipv4SocketAddress.h"
#include "core/ProxyConnector.h"
#include "core/ProxyLink.h"
#include "base/Sync.h"

class LogWriter;

// TCP client socket with the channel encryption below the protocol streams.
class SocketIPv4 {
public:
  SocketIPv4();
  ~SocketIPv4();
  SocketIPv4(const SocketIPv4 &) = delete;
  SocketIPv4 &operator=(const SocketIPv4 &) = delete;

  static constexpr int kDefaultConnectTimeoutMs = 10000;

  void setLogWriter(LogWriter *log) { m_log = log; }
  // The connector tried when the direct connection fails (none: the direct
  // failure stands). Set before connect().
  void setProxyConnector(std::unique_ptr<ProxyConnector> proxy);
  void ProxyInfoInit();

  // Direct connection first, then the proxy when one is configured. Each
  // TCP connect and each proxy exchange step ends after the connect time-out.
  bool connect(const std::string &host, uint16_t port);
  void setConnectTimeout(int milliseconds) { m_connectTimeoutMs = milliseconds; }
  // From any thread: a connect in progress (direct or through the proxy)
  // ends with false at once, and later connects fail; an established
  // connection is shut down so that its reader wakes.
  void abort();
  bool isAborted() const { return m_aborted.load(); }
  void setNoDelay();
  // Keep-alive on, first probe after idleMs of silence, then every intervalMs.
  bool setKeepAlive(unsigned idleMs, unsigned intervalMs);

  // A failed exchange shuts the connection down, so that nothing (the
  // session header, the protocol) travels under a key the peer never
  // agreed to; the failure then shows at the next read or write.
  bool keyExchange(const channelcrypto::RsaKeyPair *keyPair = nullptr);
  void setFramed() { m_transport.setFramed(); }
  bool isFramed() const { return m_transport.isFramed(); }
  int mode() const { return m_transport.mode(); }

  // Blocking; 0 throws "Connection has been gracefully closed", -1 throws the
  // failed send/receive IOException.
  size_t send(const void *data, size_t n);
  size_t receive(void *buffer, size_t n);

  void shutdown();
  // Shuts down without throwing; used to wake a blocked reader.
  void shutdownQuietly();
  int handle() const { return m_transport.fd(); }
  // The kernel's smoothed round-trip time of the connection to its peer, in
  // microseconds; -1 when there is none, and when the connection runs
  // through a proxy (its figure would be the proxy's, not the peer's).
  int roundTripMicros();
  // Hands the connected descriptor over (before any key exchange) to a
  // transport of its own, such as the file-transfer socket; this socket
  // keeps no descriptor afterwards.
  int releaseHandle();
  const std::string &host() const { return m_host; }
  uint16_t port() const { return m_port; }
  Ipv4SocketAddress peerAddress();
  ChannelTransport &transport() { return m_transport; }

private:
  void makeSocket();
  ChannelTransport m_transport;
  std::string m_host;
  uint16_t m_port = 0;
  Ipv4SocketAddress m_peer;
  LocalMutex m_peerLock;
  LogWriter *m_log = nullptr;
  std::unique_ptr<ProxyConnector> m_proxy;
  int m_wakeFd = -1;  // eventfd signalled by abort()
  std::atomic<bool> m_aborted{false};
  std::atomic<int> m_connectTimeoutMs{kDefaultConnectTimeoutMs};
  std::atomic<bool> m_tunnelled{false};
  std::mutex m_fdLock;  // the descriptor against abort() while connect() replaces it
};
