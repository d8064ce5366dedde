/*
 * Accepts one viewer at a time on a background thread, takes it through the key exchange and a
 * fixed sequence of requests and replies, then closes it. The replies all pass through reply(),
 * which can misbehave at a chosen step. One mutex guards the settings shared by callers and the
 * serving thread. The relay and the tickets are copied when a connection begins, so changes apply
 * from the next one, while reply() reads its switches afresh each time. A broken exchange leaves
 * by an exception that the accept loop logs before it goes on.
 */
#include "sim/broker/BrokerSim.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "core/ChannelCrypto.h"
#include "base/Exception.h"
#include "session/QrnMessages.h"
#include "sim/net/PeerSocket.h"

namespace {

class BrokerError {
public:
  explicit BrokerError(std::string text) : text(std::move(text)) {}
  std::string text;
};

constexpr int kPeerTimeoutMs = 10000;

}  // namespace

BrokerSim::BrokerSim(const Relay &relay, uint16_t listenPort, const std::string &bindAddress)
    : m_listener(std::make_unique<PeerListener>(listenPort, bindAddress)), m_relay(relay) {}

BrokerSim::~BrokerSim() { stop(); }

uint16_t BrokerSim::port() const { return m_listener->port(); }

void BrokerSim::setRelay(const Relay &relay) {
  std::lock_guard<std::mutex> g(m_lock);
  m_relay = relay;
}

void BrokerSim::setBehaviour(const Behaviour &behaviour) {
  std::lock_guard<std::mutex> g(m_lock);
  m_behaviour = behaviour;
}

void BrokerSim::setExpectedTicket(const std::string &ticket) {
  std::lock_guard<std::mutex> g(m_lock);
  m_expectedTicket = ticket;
}

void BrokerSim::setLog(std::function<void(const std::string &)> log) {
  std::lock_guard<std::mutex> g(m_lock);
  m_log = std::move(log);
}

void BrokerSim::log(const std::string &line) {
  std::function<void(const std::string &)> out;
  {
    // The function is copied under the lock and called after its release, so a log function may
    // call back into the broker without a deadlock.
    std::lock_guard<std::mutex> g(m_lock);
    out = m_log;
  }
  if (out) out("[BrokerSim] " + line);
}

void BrokerSim::start() {
  if (m_thread.joinable()) return;
  m_stopping = false;
  m_thread = std::thread(&BrokerSim::acceptLoop, this);
}

void BrokerSim::stop() {
  // The flag is raised before the current peer is closed, so once the broken read or write ends
  // the exchange, the accept loop stops too. The listener is closed only after the join because
  // the thread still uses it until then.
  m_stopping = true;
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_current) m_current->close();
  }
  if (m_thread.joinable()) m_thread.join();
  m_listener->close();
}

std::string BrokerSim::issueTicket() {
  static std::atomic<unsigned> s_counter{0};
  std::random_device random;
  // The counter is shared by all brokers of the process and goes up with each call, so it alone
  // keeps tickets apart. The first one looks like "restore-1-" followed by eight hexadecimal
  // digits.
  std::string ticket = formatString("restore-%u-%08x", ++s_counter, random());
  std::lock_guard<std::mutex> g(m_lock);
  m_issued.insert(ticket);
  return ticket;
}

std::vector<std::string> BrokerSim::ticketsSeen() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_tickets;
}

bool BrokerSim::waitForExchanges(int n, int timeoutMs) {
  std::unique_lock<std::mutex> g(m_lock);
  // The count runs from construction and is not reset by waiting: after two exchanges, waiting for
  // a third needs n = 3.
  return m_changed.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return m_completed >= n; });
}

void BrokerSim::acceptLoop() {
  while (!m_stopping) {
    // The wait is bounded so that the loop comes back to check m_stopping even when nobody
    // connects.
    std::unique_ptr<PeerSocket> peer = m_listener->acceptFor(100);
    if (!peer) continue;
    ++m_accepted;
    struct timeval tv {};
    // 10000 ms gives 10 s, with the microseconds left at zero. As connections are served in turn,
    // a silent viewer would otherwise hold up the next one for good.
    tv.tv_sec = kPeerTimeoutMs / 1000;
    setsockopt(peer->fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(peer->fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_current = peer.get();
    }
    try {
      serve(*peer);
    } catch (const BrokerError &e) {
      log(e.text);
    } catch (const Exception &e) {
      log(std::string("connection ended: ") + e.getMessage());
    }
    {
      // Cleared under the lock before the peer is closed and destroyed, so stop() cannot reach it
      // through a stale pointer.
      std::lock_guard<std::mutex> g(m_lock);
      m_current = nullptr;
    }
    peer->close();
  }
}

// The buffer must hold n bytes. The length is fixed by the step, not by the message, so a wrong
// code is noticed only after n bytes have arrived; it then ends the connection through
// BrokerError.
void BrokerSim::readRequest(PeerSocket &peer, uint8_t *buffer, size_t n, int expectedCode, const char *name) {
  peer.readFully(buffer, n);
  int code = qrn::readCode(buffer);
  if (code != expectedCode) throw BrokerError(formatString("expected %s (%d), got code %d", name, expectedCode, code));
}

// Sends one reply as its own encrypted unit, or misbehaves as told. False
// ends the connection.
bool BrokerSim::reply(PeerSocket &peer, Step step, uint8_t *message, size_t n) {
  Behaviour b;
  {
    std::lock_guard<std::mutex> g(m_lock);
    b = m_behaviour;
  }
  if (b.closeAt == step) {
    log("closing without a reply");
    return false;
  }
  if (b.stallAt == step) {
    log("stalling");
    // Bytes that still arrive are discarded. The receive time-out set in acceptLoop() also makes
    // recv return -1, so ten silent seconds end the stall as well.
    while (!m_stopping) {
      uint8_t probe;
      // Wait for the viewer to give up (its close ends the read) or for stop().
      if (::recv(peer.fd(), &probe, 1, 0) <= 0) break;
    }
    return false;
  }
  // Only the code is overwritten, in the caller's buffer, and the reply then goes on below, so
  // this switch can be combined with a short or a trickled reply.
  if (b.wrongCodeAt == step) qrn::writeCode(message, b.wrongCode);
  if (b.shortReplyAt == step) {
    peer.writeFully(message, 1);
    log("sent a short reply");
    return false;
  }
  // The comparison relies on Step being declared in exchange order. With trickleAt at TestSkip,
  // the TestSkip, N2nServer and CsToNms replies trickle. None is the lowest value, so it needs its
  // own test or it would match each step.
  if (b.trickleAt != Step::None && step >= b.trickleAt) {
    // The reply's ciphertext, a byte at a time: every single receive of the
    // viewer gets something, the whole reply takes very long.
    std::vector<uint8_t> cipher(n);
    // CFB keeps the length, so n bytes of message give n bytes of ciphertext. They are encrypted
    // once as a whole and sent raw, since writeFully() would make each byte a unit of its own.
    channelcrypto::aesCfbEncrypt(*peer.transport().keyMaterial(), message, cipher.data(), n);
    for (size_t i = 0; i < n; ++i) {
      if (m_stopping || peer.transport().rawSendAll(&cipher[i], 1) <= 0) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(b.trickleMs));
    }
    return true;
  }
  peer.writeFully(message, n);
  return true;
}

void BrokerSim::serve(PeerSocket &peer) {
  using namespace qrn;
  Behaviour b;
  Relay relay;
  std::string expected;
  std::set<std::string> issued;
  {
    std::lock_guard<std::mutex> g(m_lock);
    b = m_behaviour;
    relay = m_relay;
    expected = m_expectedTicket;
    issued = m_issued;
  }
  if (b.closeAt == Step::KeyExchange) {
    log("closing before the key exchange");
    return;
  }
  if (!peer.answerKeyExchange()) throw BrokerError("key exchange failed");

  // One buffer takes each request in turn, so it has to be as long as the longest of them, and
  // what is needed from one must be copied out before the next is read.
  uint8_t request[kForceConnLength];
  readRequest(peer, request, kStartLength, NMS_C_START, "NMS_C_START");
  uint8_t startOk[kStartOkLength];
  writeCode(startOk, NMS_C_START_OK);
  if (!reply(peer, Step::StartOk, startOk, sizeof(startOk))) return;

  readRequest(peer, request, kAuthenticateLength, NMS_C_AUTHENTICATE, "NMS_C_AUTHENTICATE");
  std::string ticket = readTicket(request);
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_tickets.push_back(ticket);
  }
  // An empty expected ticket lets any ticket through. Otherwise it must match, or be among the
  // issued tickets as they stood when this connection began.
  bool accepted = expected.empty() || ticket == expected || issued.count(ticket) != 0;
  auto authOk = buildAuthenticateOk(relay.serverNum, accepted ? NMS_C_AUTHENTICATE_OK : 322);
  if (!reply(peer, Step::AuthenticateOk, authOk.data(), authOk.size())) return;
  // A refused viewer has already been sent its reply with code 322 at this point; the exception
  // only logs the refusal and ends the connection.
  if (!accepted) throw BrokerError("ticket refused");

  readRequest(peer, request, kForceConnLength, QRN_C_CLIENT_INFO_FORCE_CONN, "QRN_C_CLIENT_INFO_FORCE_CONN");
  uint8_t skip[kTestSkipLength];
  writeCode(skip, b.testSkipCode);
  if (!reply(peer, Step::TestSkip, skip, sizeof(skip))) return;

  readRequest(peer, request, kListenReadyLength, NMS_C_LISTEN_READY, "NMS_C_LISTEN_READY");
  // Host and port fall back together: without an n2nHost, a set n2nPort is ignored too.
  auto n2n = buildAddressReply(NMS_C_N2N_SERVER, relay.n2nHost.empty() ? relay.host : relay.n2nHost,
                               relay.n2nHost.empty() ? relay.port : relay.n2nPort);
  if (!reply(peer, Step::N2nServer, n2n.data(), n2n.size())) return;
  auto cs = buildAddressReply(NMS_C_CSTONMS, relay.host, relay.port);
  if (!reply(peer, Step::CsToNms, cs.data(), cs.size())) return;

  log(formatString("exchange done: relay %s:%d, server number %d", relay.host.c_str(), relay.port, relay.serverNum));
  {
    // Counted under the lock although it is atomic, so that waitForExchanges() cannot miss the
    // notification between testing the count and going to sleep.
    std::lock_guard<std::mutex> g(m_lock);
    ++m_completed;
  }
  m_changed.notify_all();
}
