#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/ChannelCrypto.h"
#include "session/QrnMessages.h"

class CPlovernestProperties;
class ProxyConnector;
class SocketIPv4;

// Receives the broker exchange's progress and result, on the exchange's
// worker thread.
class CQRNConnectionEventListener {
public:
  virtual ~CQRNConnectionEventListener() = default;
  // 0 success (serverNum, ap2pAddress and ap2pPort are stored), 1 failure.
  virtual void onQrnConnectionResult(int result) = 0;
  // 10, 20, 40, 60, 80 and 100 as the exchange advances.
  virtual void onQrnConnectionProgress(int percent) = 0;
};

// The byte pipe the exchange runs over: the encrypted broker socket in the
// program, a scripted peer in tests and fuzzing. Results are those of the
// socket: the byte count, 0 for a closed connection, -1 for a failure.
class QrnChannel {
public:
  virtual ~QrnChannel() = default;
  virtual long send(const void *data, size_t n) = 0;
  // Exactly n bytes or a result of 0 or less.
  virtual long receive(void *buffer, size_t n) = 0;
};

// The message exchange after the key exchange (NMS_C_START up to
// NMS_C_CSTONMS). Writes one app-log line per step; a failed step throws
// QrnError with the text of its line (not yet logged).
class QrnExchange {
public:
  using Progress = std::function<void(int percent)>;
  QrnExchange(QrnChannel &channel, CPlovernestProperties &props, Progress progress);
  // ticketField: the 52-byte ticket field.
  void run(const uint8_t *ticketField);
  int lastCode() const { return m_lastCode; }

private:
  void sendMessage(const uint8_t *data, size_t n, const char *okLine, const char *errorLine, int code);
  bool receiveMessage(uint8_t *buffer, size_t n);
  QrnChannel &m_channel;
  CPlovernestProperties &m_props;
  Progress m_progress;
  int m_lastCode = 0;
};

class QrnError {
public:
  explicit QrnError(std::string text) : m_text(std::move(text)) {}
  const std::string &text() const { return m_text; }

private:
  std::string m_text;
};

// Asks the QRN broker where the device's session is relayed. The exchange
// runs once per start() on its own worker thread: connect to
// relayServerAddress:relayServerPort of the properties (through the proxy
// when one is set and the direct connection fails), channel key exchange,
// authentication with the ticket, and the relay address, port and server
// number, stored into the properties. The listener gets the progress and
// then the result (0 success, 1 failure) on the worker thread.
class CQRNConnection {
public:
  static constexpr int kResultSuccess = 0;
  static constexpr int kResultFailure = 1;
  static constexpr int kDefaultReceiveTimeoutMs = 30000;

  // props: the properties to read the broker from and store the answer in;
  // none means the process-wide instance.
  explicit CQRNConnection(CPlovernestProperties *props = nullptr);
  // Stops a running exchange and waits for its thread.
  ~CQRNConnection();
  CQRNConnection(const CQRNConnection &) = delete;
  CQRNConnection &operator=(const CQRNConnection &) = delete;

  void setListener(CQRNConnectionEventListener *listener);
  // The session ticket in its byte form; at most 50 bytes are sent. The
  // previous ticket is wiped.
  void setTicket(const std::string &ticket);
  std::string ticket() const;
  // Makes the proxy fallback of each new socket (none: direct only). The
  // properties' factory until this is called.
  void setProxyConnectorFactory(std::function<std::unique_ptr<ProxyConnector>()> factory);
  // A broker that stays silent this long, or has not finished the whole
  // exchange after this long, fails the exchange (0: wait forever).
  void setReceiveTimeout(int milliseconds);
  // The RSA pair every later key exchange uses (a fixed pair makes the
  // exchange's bytes repeatable); none: a fresh pair for each exchange.
  void setKeyPair(std::shared_ptr<const channelcrypto::RsaKeyPair> keyPair);

  // Starts the exchange on a worker thread, after waiting for a previous
  // one. False when called from the worker itself or the thread cannot start.
  bool start();
  // Runs the exchange on the calling thread and returns its result; the
  // listener still gets progress and result.
  int runExchange();
  // Unblocks a running exchange (it fails) and waits for the thread.
  void stop();
  // Waits for the worker thread to end.
  void wait();
  bool isRunning() const { return m_running; }

  int lastCode() const { return m_lastCode; }
  // The text of the last failure; empty after a success.
  std::string lastError() const;

private:
  void threadBody();
  int exchange();
  void dropSocket();

  CPlovernestProperties *m_props;
  CQRNConnectionEventListener *m_listener = nullptr;
  mutable std::mutex m_lock;  // ticket, socket pointer, error text, factory, key pair
  std::array<uint8_t, qrn::kTicketFieldSize> m_ticket{};
  std::unique_ptr<SocketIPv4> m_socket;
  std::function<std::unique_ptr<ProxyConnector>()> m_proxyFactory;
  std::shared_ptr<const channelcrypto::RsaKeyPair> m_keyPair;
  std::string m_lastError;
  std::atomic<int> m_receiveTimeoutMs{kDefaultReceiveTimeoutMs};
  std::atomic<int> m_lastCode{0};
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_stopping{false};
  bool m_socketReady = false;  // connected: its descriptor no longer changes (under m_lock)
  std::thread m_worker;
  std::mutex m_workerLock;
};

// For the headless runner: one exchange on the calling thread with the
// broker, ticket and port of the properties (as the command line left
// them). On success the relay host, port and server number are also in the
// properties.
struct BrokerExchangeResult {
  int result = CQRNConnection::kResultFailure;
  std::string relayHost;
  int relayPort = 0;
  int serverNum = 0;
  std::string error;  // the failure's log line
};
BrokerExchangeResult runBrokerExchange(CPlovernestProperties &props,
                                       int receiveTimeoutMs = CQRNConnection::kDefaultReceiveTimeoutMs);
