/*
 * Builds the layers of one connection: socket, stream, input gate, and an output gate over a
 * buffer. bind() must come first, then connect(), and the gates can be fetched only after
 * connect() has finished. m_lock guards the state shared with close(), abort() and the deadline
 * calls from other threads; connect() gives it up during the slow network steps so that those
 * calls can get through.
 */
#include "core/TcpConnection.h"

#include "base/Exception.h"
#include "base/log/LogWriter.h"

TcpConnection::TcpConnection(LogWriter *log) : m_log(log) {}

TcpConnection::~TcpConnection() {
  // Gates first: the buffered output flushes through the stream on the way out.
  m_output.reset();
  m_buffer.reset();
  m_input.reset();
  m_stream.reset();
  // Only a socket made by connect() is destroyed here; one passed to bind() stays with its owner.
  m_ownedSocket.reset();
}

void TcpConnection::bind(const std::string &host, uint16_t port) {
  AutoLock l(m_lock);
  if (m_bound) throw Exception(std::string("Tcp-connection already bound"));
  m_host = host;
  m_port = port;
  m_socket = nullptr;
  m_input.reset();
  m_output.reset();
  m_bound = true;
}

// The socket must already be connected: for a bound socket connect() skips the TCP connection, the
// no-delay option and the key exchange, and only builds the stream and gates.
void TcpConnection::bind(SocketIPv4 *socket) {
  AutoLock l(m_lock);
  if (m_bound) throw Exception(std::string("Tcp-connection already bound"));
  m_socket = socket;
  m_bound = true;
}

void TcpConnection::connect() {
  {
    AutoLock l(m_lock);
    m_connectStarted = true;
  }
  if (!m_input && !m_output) {
    if (m_socket == nullptr) {
      if (m_host.empty() || m_port == 0)
        throw Exception(std::string("Connection parameters (host, port, socket, gates) is empty."));
      if (m_log) {
        // The address is only for the log line: a name that only the proxy
        // can resolve must still reach the socket, which tries the proxy.
        std::string shown = m_host;
        try {
          shown = Ipv4SocketAddress(m_host, m_port).toString();
        } catch (const SocketException &) {
        }
        m_log->debug("Connecting to the host \"%s:%hd\" (%s:%hd)...", m_host.c_str(), static_cast<short>(m_port),
                     shown.c_str(), static_cast<short>(m_port));
      }
      {
        // The abort check and the publishing of the socket share one lock. An earlier abort() is
        // seen here and throws; a later one finds m_socket and can interrupt the connect below.
        AutoLock l(m_lock);
        if (m_aborted) throw IOException(std::string("Connection has been closed"));
        m_ownedSocket = std::make_unique<SocketIPv4>();
        m_socket = m_ownedSocket.get();
        // A deadline set before the socket existed was only stored, so it is applied now.
        if (m_hasDeadline) m_socket->transport().setDeadline(m_deadline);
      }
      m_socket->setLogWriter(m_log);
      if (m_proxyFactory) m_socket->setProxyConnector(m_proxyFactory());
      m_socket->ProxyInfoInit();
      // Neither result is checked: a failure shows at the first write.
      m_socket->connect(m_host, m_port);
      {
        // Catches an abort() that came during the TCP connection, before the key exchange starts
        // on a socket already shut down.
        AutoLock l(m_lock);
        if (m_aborted) throw IOException(std::string("Connection has been closed"));
      }
      m_socket->setNoDelay();
      m_socket->keyExchange(nullptr);
    }
    if (m_log) m_log->debug("Initialization of socket stream and input/output gates...");
    // Held while the layers are built, so close() and abort() see either no stream or a finished
    // one.
    AutoLock l(m_lock);
    m_stream = std::make_unique<SocketStream>(m_socket);
    m_input = std::make_unique<RfbInputGate>(m_stream.get());
    m_buffer = std::make_unique<BufferedOutputStream>(m_stream.get());
    m_output = std::make_unique<RfbOutputGate>(m_buffer.get());
  }
  {
    AutoLock l(m_lock);
    m_connected = true;
  }
  // First probe after 60 seconds of silence, then one each second. The result is ignored: a
  // connection without keep-alive still works.
  m_socket->setKeepAlive(60000, 1000);
}

// The connection keeps ownership, so the pointer must not be used after it is destroyed.
RfbInputGate *TcpConnection::inputGate() {
  AutoLock l(m_lock);
  if (!m_connected) throw Exception(std::string("Connecting has not been established"));
  return m_input.get();
}

RfbOutputGate *TcpConnection::outputGate() {
  AutoLock l(m_lock);
  if (!m_connected) throw Exception(std::string("Connection has not been established"));
  return m_output.get();
}

void TcpConnection::close() {
  // Another thread may be connecting and creating the stream meanwhile.
  AutoLock l(m_lock);
  if (m_stream) m_stream->close();
  else if (m_socket) m_socket->shutdownQuietly();
}

void TcpConnection::setDeadline(std::chrono::steady_clock::time_point deadline) {
  AutoLock l(m_lock);
  m_hasDeadline = true;
  m_deadline = deadline;
  // Without a socket the deadline is just remembered, and connect() hands it on.
  if (m_socket) m_socket->transport().setDeadline(deadline);
}

void TcpConnection::clearDeadline() {
  AutoLock l(m_lock);
  m_hasDeadline = false;
  if (m_socket) m_socket->transport().clearDeadline();
}

// Before the stream exists this uses the socket's own abort, which interrupts a waiting connect,
// where close() only shuts the descriptor down.
void TcpConnection::abort() {
  AutoLock l(m_lock);
  m_aborted = true;
  if (m_stream) m_stream->close();
  else if (m_socket) m_socket->abort();  // also ends a connect in progress
}

bool TcpConnection::isConnected() {
  AutoLock l(m_lock);
  return m_connected;
}
