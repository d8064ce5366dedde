#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/SocketIPv4.h"
#include "core/SocketStream.h"
#include "base/Streams.h"
#include "base/Sync.h"

class LogWriter;

// One TCP connection of the core: its socket, the socket stream and both
// gates. Used for one session: unbound -> bound -> connect started -> connected.
class TcpConnection {
public:
  explicit TcpConnection(LogWriter *log = nullptr);
  ~TcpConnection();

  void bind(const std::string &host, uint16_t port);
  // Uses an existing socket (the connection does not own it).
  void bind(SocketIPv4 *socket);
  void connect();

  RfbInputGate *inputGate();
  RfbOutputGate *outputGate();
  SocketIPv4 *socket() { return m_socket; }
  void close();
  // Closes the connection from another thread, also while connect() is
  // still running: a connect() that has not yet made its socket, or that
  // comes back from the TCP connection after this, throws IOException
  // instead of going on to the key exchange.
  void abort();

  bool isConnected();
  // An overall deadline for the socket's exchanges from the key exchange on
  // (set before connect or at any time); cleared once the session runs.
  void setDeadline(std::chrono::steady_clock::time_point deadline);
  void clearDeadline();
  // Where the socket made by connect() takes its proxy connector from (set
  // before connect; empty: direct connections only).
  void setProxyFactory(ProxyConnectorFactory factory) { m_proxyFactory = std::move(factory); }

private:
  std::string m_host;
  uint16_t m_port = 0;
  SocketIPv4 *m_socket = nullptr;
  std::unique_ptr<SocketIPv4> m_ownedSocket;
  std::unique_ptr<SocketStream> m_stream;
  std::unique_ptr<RfbInputGate> m_input;
  std::unique_ptr<BufferedOutputStream> m_buffer;
  std::unique_ptr<RfbOutputGate> m_output;
  bool m_bound = false;
  bool m_connectStarted = false;
  bool m_connected = false;
  bool m_aborted = false;
  bool m_hasDeadline = false;
  std::chrono::steady_clock::time_point m_deadline;
  LogWriter *m_log;
  LocalMutex m_lock;
  ProxyConnectorFactory m_proxyFactory;
};
