/*
 * Runs one conversation with the broker: connect, exchange keys, send the ticket, and store the
 * relay address, port and server number in the shared properties. CQRNConnection owns the socket,
 * the worker thread and the ticket, while QrnExchange knows only the message order and reports a
 * failed step by throwing QrnError. exchange() is the common path of start() and runExchange(); it
 * turns exceptions into a result code and an error text. m_lock guards the data that callers and
 * the exchange share, and m_workerLock guards the thread object, so stop() can abort the socket
 * while the exchange is blocked on it.
 */
#include "session/QRNConnection.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <cstring>

#include "base/Exception.h"
#include "core/SocketIPv4.h"
#include "session/PlovernestProperties.h"
#include "base/log/AppLog.h"

namespace {

// Writing through a volatile pointer keeps the compiler from dropping the zeroing of memory that
// is not read again.
void wipe(void *p, size_t n) {
  volatile uint8_t *v = static_cast<volatile uint8_t *>(p);
  while (n--) *v++ = 0;
}

// The broker socket after its key exchange, as the exchange sees it.
class SocketChannel : public QrnChannel {
public:
  explicit SocketChannel(SocketIPv4 &socket) : m_socket(socket) {}
  long send(const void *data, size_t n) override { return m_socket.transport().send(data, n); }
  long receive(void *buffer, size_t n) override { return m_socket.transport().receive(buffer, n); }

private:
  // Not owned: exchange() keeps the socket in m_socket until dropSocket(), which runs after the
  // channel has gone out of scope.
  SocketIPv4 &m_socket;
};

void applyTimeouts(int fd, int milliseconds) {
  // Zero or less leaves the descriptor's own settings, which is how "wait forever" works.
  // Otherwise the value is split: 1500 becomes 1 second and 500000 microseconds.
  if (milliseconds <= 0) return;
  struct timeval tv {};
  tv.tv_sec = milliseconds / 1000;
  tv.tv_usec = (milliseconds % 1000) * 1000;
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

// The field need not contain a zero within the sent bytes, so the length is bounded as well; the
// text matches what the broker can receive of the ticket.
std::string ticketText(const uint8_t *field) {
  size_t n = 0;
  while (n < qrn::kTicketSentBytes && field[n] != 0) ++n;
  return std::string(reinterpret_cast<const char *>(field), n);
}

}  // namespace

// ---------------------------------------------------------------------------
// QrnExchange

QrnExchange::QrnExchange(QrnChannel &channel, CPlovernestProperties &props, Progress progress)
    : m_channel(channel), m_props(props), m_progress(std::move(progress)) {}

void QrnExchange::sendMessage(const uint8_t *data, size_t n, const char *okLine, const char *errorLine, int code) {
  long r = m_channel.send(data, n);
  // A short write counts as a failure. The sign is tested first because -1 cast to size_t would be
  // huge and pass the length test. Both line texts are formats that take the code as their one
  // number.
  if (r <= 0 || static_cast<size_t>(r) < n) throw QrnError(formatString(errorLine, code));
  writeAppLog("%s", formatString(okLine, code).c_str());
}

bool QrnExchange::receiveMessage(uint8_t *buffer, size_t n) {
  long r = m_channel.receive(buffer, n);
  return r > 0 && static_cast<size_t>(r) == n;
}

// Each reply must arrive in full and carry the expected code before the next message goes out.
// m_lastCode moves on only after a reply is accepted, so after a throw it still holds the last
// good code. The one reply buffer is reused, so values are taken out before the next receive.
void QrnExchange::run(const uint8_t *ticketField) {
  using namespace qrn;
  auto report = [this](int percent) {
    // Calling an empty std::function would throw, so a missing progress handler is skipped.
    if (m_progress) m_progress(percent);
  };
  uint8_t reply[kAddressLength];

  auto start = buildStart();
  sendMessage(start.data(), start.size(), "[HOST -> QRN][NMS_C_START] send (%d) ok",
              "[HOST -> QRN][NMS_C_START] send (%d) error", NMS_C_START);

  if (!receiveMessage(reply, kStartOkLength))
    throw QrnError(formatString("[HOST <- QRN][NMS_C_START_OK] recv (%d) error", NMS_C_START_OK));
  int code = readCode(reply);
  if (code != NMS_C_START_OK) throw QrnError(formatString("[HOST <- QRN][NMS_C_START_OK] invalid (%d) error", code));
  writeAppLog("[HOST <- QRN][NMS_C_START_OK] recv (%d) ok", code);
  m_lastCode = code;
  report(10);

  {
    auto auth = buildAuthenticate(ticketField);
    // Sent directly rather than through sendMessage(), so that the buffer holding the ticket is
    // wiped before a failed send can throw.
    long r = m_channel.send(auth.data(), auth.size());
    wipe(auth.data(), auth.size());
    if (r <= 0 || static_cast<size_t>(r) < auth.size())
      throw QrnError(formatString("[HOST -> QRN][NMS_C_AUTHENTICATE] send (%d) error", NMS_C_AUTHENTICATE));
    std::string ticket = ticketText(ticketField);
    // The ticket is a secret: only its start reaches the log.
    writeAppLog("[HOST -> QRN][NMS_C_AUTHENTICATE] send (%d)[%s] ok", NMS_C_AUTHENTICATE, maskedSecret(ticket).c_str());
    wipe(ticket.data(), ticket.size());
  }

  if (!receiveMessage(reply, kAuthenticateOkLength))
    throw QrnError(formatString("[HOST <- QRN][NMS_C_AUTHENTICATE_OK] recv (%d) error", NMS_C_AUTHENTICATE_OK));
  code = readCode(reply);
  if (code != NMS_C_AUTHENTICATE_OK)
    throw QrnError(formatString("[HOST <- QRN][NMS_C_AUTHENTICATE_OK] invalid (%d) error", code));
  int serverNum = readServerNum(reply);
  writeAppLog("[HOST <- QRN][NMS_C_AUTHENTICATE_OK] recv (%d) ok [ServerNum : %d]", code, serverNum);
  m_lastCode = code;
  report(20);
  // Stored before the relay is known. If a later step fails, the properties hold this new number
  // beside the earlier relay address, so use the three values together only after a success.
  m_props.serverNum = serverNum;

  auto force = buildForceConn();
  sendMessage(force.data(), force.size(), "[HOST -> QRN][QRN_C_CLIENT_INFO_FORCE_CONN] send (%d) ok",
              "[HOST -> QRN][QRN_C_CLIENT_INFO_FORCE_CONN] send (%d) error", QRN_C_CLIENT_INFO_FORCE_CONN);

  if (!receiveMessage(reply, kTestSkipLength))
    throw QrnError(formatString("[HOST <- QRN] recv (%d or %d) error", NMS_C_INCOMING_TEST_SKIP, NMS_C_INCOMING_TEST_SKIP2));
  code = readCode(reply);
  if (code != NMS_C_INCOMING_TEST_SKIP && code != NMS_C_INCOMING_TEST_SKIP2)
    throw QrnError(formatString("[HOST <- QRN] invalid (%d) error", code));
  writeAppLog("[HOST <- QRN][NMS_C_INCOMING_TEST_SKIP] recv (%d) ok", code);
  m_lastCode = code;

  auto ready = buildListenReady();
  sendMessage(ready.data(), ready.size(), "[HOST -> QRN][NMS_C_LISTEN_READY] send (%d) ok",
              "[HOST -> QRN][NMS_C_LISTEN_READY] send (%d) error", NMS_C_LISTEN_READY);
  report(40);

  if (!receiveMessage(reply, kAddressLength))
    throw QrnError(formatString("[HOST <- QRN][NMS_C_N2N_SERVER] recv (%d) error", NMS_C_N2N_SERVER));
  AddressReply n2n = readAddressReply(reply);
  if (n2n.code != NMS_C_N2N_SERVER)
    throw QrnError(formatString("[HOST <- QRN][NMS_C_N2N_SERVER] invalid (%d) error", n2n.code));
  // Only logged: the relay address is the one of NMS_C_CSTONMS.
  writeAppLog("[HOST <- QRN][NMS_C_N2N_SERVER] recv (%d) ok [%s][%d]", n2n.code, n2n.address.c_str(), n2n.port);
  m_lastCode = n2n.code;
  report(60);
  writeAppLog("[HOST -> QRN] onProgressbarPosition1");

  if (!receiveMessage(reply, kAddressLength))
    throw QrnError(formatString("[HOST <- QRN][NMS_C_CSTONMS] recv (%d) error", NMS_C_CSTONMS));
  AddressReply relay = readAddressReply(reply);
  writeAppLog("[HOST <- QRN][NMS_C_CSTONMS] recv (%d) ok [%s][%d]", relay.code, relay.address.c_str(), relay.port);
  writeAppLog("[HOST <- QRN] onProgressbarPosition2");
  if (relay.code != NMS_C_CSTONMS) throw QrnError(formatString("[HOST <- QRN] invalid (%d) error", relay.code));
  // A relay the viewer cannot reach is a failed exchange, not a success.
  if (relay.address.empty() || relay.port == 0)
    throw QrnError(formatString("[HOST <- QRN][NMS_C_CSTONMS] invalid relay [%s][%d] error", relay.address.c_str(),
                                relay.port));

  writeAppLog("[HOST <- QRN] onProgressbarPosition3");
  report(80);
  m_lastCode = relay.code;
  writeAppLog("[HOST <- QRN] onProgressbarPosition4");
  // Address and port are two separate stores. Another thread can rely on them as a pair once 100
  // has been reported, not at 80.
  m_props.ap2pAddress = relay.address;
  writeAppLog("[HOST <- QRN] onProgressbarPosition5");
  m_props.ap2pPort = relay.port;
  writeAppLog("[HOST -> QRN] recv (%d) ok [AP2P IP : %s][AP2P PORT : %d]", relay.code, relay.address.c_str(),
              relay.port);
  report(100);
}

// ---------------------------------------------------------------------------
// CQRNConnection

CQRNConnection::CQRNConnection(CPlovernestProperties *props)
    : m_props(props ? props : CPlovernestProperties::getInstance()),
      m_proxyFactory(m_props->proxyConnectorFactory) {}

CQRNConnection::~CQRNConnection() {
  stop();
  {
    // Destroyed from its own result call: the thread ends by itself.
    std::lock_guard<std::mutex> w(m_workerLock);
    // wait() skips the join here because a thread cannot join itself, and destroying a std::thread
    // that is still joinable would terminate the program.
    if (m_worker.joinable() && m_worker.get_id() == std::this_thread::get_id()) m_worker.detach();
  }
  std::lock_guard<std::mutex> g(m_lock);
  wipe(m_ticket.data(), m_ticket.size());
}

// The pointer is neither locked nor atomic, so set it before the exchange starts. It is not owned
// and must stay valid until the result call.
void CQRNConnection::setListener(CQRNConnectionEventListener *listener) { m_listener = listener; }

void CQRNConnection::setTicket(const std::string &ticket) {
  std::lock_guard<std::mutex> g(m_lock);
  wipe(m_ticket.data(), m_ticket.size());
  // The field keeps a terminating zero; only the first 50 bytes are sent.
  size_t n = ticket.size() < m_ticket.size() - 1 ? ticket.size() : m_ticket.size() - 1;
  // The wipe has already zeroed the field, so no terminator is written. With the 52-byte field, a
  // 60-byte ticket is stored as 51 bytes, of which 50 are sent.
  std::memcpy(m_ticket.data(), ticket.data(), n);
  if (ticket.size() > qrn::kTicketSentBytes)
    writeAppLog("[QRNConnection] ticket of %zu bytes: only the first %zu are sent", ticket.size(),
                qrn::kTicketSentBytes);
}

std::string CQRNConnection::ticket() const {
  std::lock_guard<std::mutex> g(m_lock);
  size_t n = 0;
  while (n < m_ticket.size() && m_ticket[n] != 0) ++n;
  return std::string(reinterpret_cast<const char *>(m_ticket.data()), n);
}

void CQRNConnection::setProxyConnectorFactory(std::function<std::unique_ptr<ProxyConnector>()> factory) {
  // exchange() takes its own copy under this lock, so a change made after that point applies to
  // the next exchange.
  std::lock_guard<std::mutex> g(m_lock);
  m_proxyFactory = std::move(factory);
}

void CQRNConnection::setKeyPair(std::shared_ptr<const channelcrypto::RsaKeyPair> keyPair) {
  std::lock_guard<std::mutex> g(m_lock);
  m_keyPair = std::move(keyPair);
}

void CQRNConnection::setReceiveTimeout(int milliseconds) { m_receiveTimeoutMs = milliseconds; }

std::string CQRNConnection::lastError() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_lastError;
}

bool CQRNConnection::start() {
  std::lock_guard<std::mutex> w(m_workerLock);
  if (m_worker.joinable()) {
    if (m_worker.get_id() == std::this_thread::get_id()) {
      writeAppLog("[QRNConnection] start refused: called from the exchange's own thread");
      return false;
    }
    // A finished thread stays joinable until joined, and assigning a new thread over it would
    // terminate the program.
    m_worker.join();
  }
  // Cleared only after the join, so a previous exchange that was told to stop still sees the flag.
  m_stopping = false;
  // Set before the thread exists; set afterwards, it could overwrite the false written by a thread
  // that ends quickly.
  m_running = true;
  try {
    m_worker = std::thread(&CQRNConnection::threadBody, this);
  } catch (const std::exception &) {
    m_running = false;
    writeAppLog("[QRNConnection] the exchange thread could not start");
    return false;
  }
  return true;
}

void CQRNConnection::threadBody() {
  // Read once up front, so replacing the listener during the exchange does not redirect the
  // result, though progress calls read the member each time.
  CQRNConnectionEventListener *listener = m_listener;
  int result = exchange();
  // Cleared before the result call, so isRunning() is already false inside it; start() is still
  // refused there because the call is on the worker thread.
  m_running = false;
  // Nothing of this object is touched after the result call, so the
  // listener may even destroy the connection from it.
  if (listener) listener->onQrnConnectionResult(result);
}

// Leaves m_running alone and does not clear m_stopping; only start() does that.
int CQRNConnection::runExchange() {
  int result = exchange();
  if (m_listener) m_listener->onQrnConnectionResult(result);
  return result;
}

void CQRNConnection::stop() {
  // Set before taking the lock. Either the exchange has already published its socket and the abort
  // below reaches it, or it publishes later and finds this flag under the same lock.
  m_stopping = true;
  {
    std::lock_guard<std::mutex> g(m_lock);
    // Also ends a connect still in progress (a black-holed broker would
    // otherwise hold the caller, often the window, for the whole time-out).
    if (m_socket) m_socket->abort();
  }
  wait();
}

void CQRNConnection::wait() {
  std::lock_guard<std::mutex> w(m_workerLock);
  // The join happens with m_workerLock held, so a start() from another thread waits here too. On
  // the worker itself the call returns at once instead of deadlocking.
  if (m_worker.joinable() && m_worker.get_id() != std::this_thread::get_id()) m_worker.join();
}

void CQRNConnection::dropSocket() {
  std::unique_ptr<SocketIPv4> socket;
  {
    std::lock_guard<std::mutex> g(m_lock);
    // Once moved out under the lock, the socket can no longer be reached by stop(), so it is not
    // aborted while being destroyed, and the shutdown does not hold up other users of the lock.
    socket = std::move(m_socket);
    m_socketReady = false;
  }
  if (socket) socket->shutdownQuietly();
}

int CQRNConnection::exchange() {
  CPlovernestProperties &props = *m_props;
  const std::string host = props.relayServerAddress.get();
  const int port = props.relayServerPort.load();
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_lastError.clear();
  }
  m_lastCode = 0;
  std::array<uint8_t, qrn::kTicketFieldSize> ticket{};
  auto progress = [this](int percent) {
    if (m_listener) m_listener->onQrnConnectionProgress(percent);
  };
  std::string failure;
  try {
    writeAppLog("[QRNConnection] socket connection init (%s:%d)", host.c_str(), port);
    // Checked before the cast to uint16_t below, which would silently turn 65979 into 443.
    if (port <= 0 || port > 65535) throw QrnError(formatString("[QRNConnection] invalid broker port (%d)", port));

    auto owned = std::make_unique<SocketIPv4>();
    // Stays valid after the move into m_socket, because the object itself does not move and this
    // function drops it only at the end.
    SocketIPv4 *socket = owned.get();
    std::function<std::unique_ptr<ProxyConnector>()> factory;
    std::shared_ptr<const channelcrypto::RsaKeyPair> keyPair;
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_socket = std::move(owned);
      m_socketReady = false;
      factory = m_proxyFactory;
      keyPair = m_keyPair;
      if (m_stopping) m_socket->abort();
    }
    writeAppLog("[QRNConnection] socket connection start (%s:%d)", host.c_str(), port);
    // The factory runs outside the lock, so it may take its time or call the setters without
    // deadlocking.
    if (factory) socket->setProxyConnector(factory());
    socket->setLogWriter(props.logWriter.get());
    socket->ProxyInfoInit();
    if (!socket->connect(host, static_cast<uint16_t>(port)))
      throw QrnError(formatString("[QRNConnection] socket connection failed (%s:%d)", host.c_str(), port));
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_socketReady = true;
    }
    // Catches a stop that arrived while the connect was succeeding.
    if (m_stopping) throw QrnError("[QRNConnection] stopped");
    writeAppLog("[QRNConnection] socket connection success (%s:%d)", host.c_str(), port);
    // Needs the connected descriptor, so these limits do not cover the connect above.
    applyTimeouts(socket->handle(), m_receiveTimeoutMs);
    // The whole exchange, not only each receive, has this long: a broker
    // that trickles its replies a byte at a time fails the step it is in.
    if (m_receiveTimeoutMs > 0)
      socket->transport().setDeadline(std::chrono::steady_clock::now() +
                                      std::chrono::milliseconds(m_receiveTimeoutMs.load()));

    // The local shared_ptr keeps the pair alive even if setKeyPair() replaces it meanwhile; null
    // asks for a fresh pair.
    if (!socket->keyExchange(keyPair.get())) throw QrnError("[QRNConnection] Crypt Initialization failed");
    writeAppLog("[QRNConnection] Crypt Initialization success");

    {
      std::lock_guard<std::mutex> g(m_lock);
      // Copied only now, so a ticket set while connecting is still the one used.
      ticket = m_ticket;
    }
    SocketChannel channel(*socket);
    QrnExchange exchange(channel, props, progress);
    exchange.run(ticket.data());
    // Reached only when run() returns, so a failed exchange leaves the 0 set at the beginning.
    m_lastCode = exchange.lastCode();
  } catch (const QrnError &e) {
    // QrnError does not derive from std::exception, so it needs its own handler.
    failure = e.text();
  } catch (const std::exception &e) {
    failure = formatString("[QRNConnection] %s", e.what());
  }
  wipe(ticket.data(), ticket.size());
  // Success closes the broker socket as well; only the stored answer outlives the exchange.
  dropSocket();
  if (failure.empty()) return kResultSuccess;
  writeAppLog("%s", failure.c_str());
  std::lock_guard<std::mutex> g(m_lock);
  m_lastError = failure;
  return kResultFailure;
}

BrokerExchangeResult runBrokerExchange(CPlovernestProperties &props, int receiveTimeoutMs) {
  CQRNConnection connection(&props);
  connection.setTicket(props.ticket.get());
  connection.setReceiveTimeout(receiveTimeoutMs);
  BrokerExchangeResult r;
  r.result = connection.runExchange();
  r.error = connection.lastError();
  // After a failure the relay fields keep their empty defaults, so values left in the properties
  // by an earlier exchange are not passed off as this one's answer.
  if (r.result == CQRNConnection::kResultSuccess) {
    r.relayHost = props.ap2pAddress.get();
    r.relayPort = props.ap2pPort.load();
    r.serverNum = props.serverNum.load();
  }
  return r;
}
