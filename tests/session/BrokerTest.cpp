/*
 * Runs CQRNConnection against a simulated broker on the loopback address and checks the result,
 * the relay stored in the properties, the progress and the exact log lines. The fixture starts the
 * broker first, copies its port into the properties and then builds the connection, which reports
 * to a recording listener. A test usually sets the broker's behaviour, calls runOnce and compares
 * what came out. Later tests cover time-outs, stopping, the one-call helper, a proxy and
 * destruction from within a callback.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>

#include "session/PlovernestProperties.h"
#include "session/QRNConnection.h"
#include "sim/broker/BrokerSim.h"
#include "sim/net/PeerSocket.h"
#include "tests/ProxyTunnel.h"
#include "tests/session/SessionTestSupport.h"

// BrokerKnownAnswerTest.cpp depends on this registration, so it has to stay even if the tests here
// move.
static ::testing::Environment *const kSessionEnv = ::testing::AddGlobalTestEnvironment(new SessionTestEnvironment);

namespace {

using Step = BrokerSim::Step;

// Collects callbacks for the test to read. The mutex guards both vectors, as callbacks can arrive
// while the test thread is waiting or reading.
class RecordingListener : public CQRNConnectionEventListener {
public:
  void onQrnConnectionResult(int result) override {
    std::lock_guard<std::mutex> g(m_lock);
    m_results.push_back(result);
    m_done.notify_all();
  }
  void onQrnConnectionProgress(int percent) override {
    std::lock_guard<std::mutex> g(m_lock);
    m_progress.push_back(percent);
  }
  // The next result, or -1 after the time-out.
  int waitForResult(size_t count = 1, int timeoutMs = 20000) {
    // The count covers the listener's whole life, since results are never cleared: a second run
    // waits for 2 and gets m_results[1]. The predicate also catches a result that arrived before
    // the wait began, and ignores spurious wake-ups.
    std::unique_lock<std::mutex> g(m_lock);
    if (!m_done.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return m_results.size() >= count; }))
      return -1;
    return m_results[count - 1];
  }
  std::vector<int> progress() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_progress;
  }

private:
  std::mutex m_lock;
  std::condition_variable m_done;
  std::vector<int> m_results;
  std::vector<int> m_progress;
};

BrokerSim::Relay relayAt(int port, int serverNum) {
  BrokerSim::Relay r;
  r.host = "127.0.0.1";
  r.port = port;
  r.serverNum = serverNum;
  return r;
}

// Each test gets a fresh broker, connection, listener and log capture. The connection is given the
// addresses of props and listener, so it must go before them; TearDown resets it first, and the
// broker after it.
class BrokerExchange : public ::testing::Test {
protected:
  void SetUp() override {
    setSettingsText("");
    broker = std::make_unique<BrokerSim>(relayAt(40123, 77));
    broker->start();
    props.relayServerAddress = "127.0.0.1";
    // The port is read after start(), and the connection is built once props point at the broker.
    props.relayServerPort = broker->port();
    connection = std::make_unique<CQRNConnection>(&props);
    connection->setListener(&listener);
    connection->setTicket("TICKET-0123456789");
  }
  void TearDown() override {
    connection.reset();
    broker.reset();
  }
  int runOnce() {
    EXPECT_TRUE(connection->start());
    // Raising the count before waiting keeps an earlier run's result from being taken for this
    // one. A test that starts the connection itself must not mix that with runOnce, or the count
    // falls behind.
    int r = listener.waitForResult(++runs);
    // The result can be reported before the run has fully ended; waiting here lets the next
    // start() find the connection idle.
    connection->wait();
    return r;
  }
  size_t runs = 0;

  CPlovernestProperties props;
  RecordingListener listener;
  AppLogCapture log;
  std::unique_ptr<BrokerSim> broker;
  std::unique_ptr<CQRNConnection> connection;
};

}  // namespace

TEST_F(BrokerExchange, SuccessStoresTheRelayAndReportsEveryStep) {
  BrokerSim::Relay relay = relayAt(40123, 77);
  relay.n2nHost = "10.9.8.7";  // only logged
  relay.n2nPort = 5000;
  broker->setRelay(relay);
  ASSERT_EQ(runOnce(), CQRNConnection::kResultSuccess) << connection->lastError();

  EXPECT_EQ(props.ap2pAddress.get(), "127.0.0.1");
  EXPECT_EQ(props.ap2pPort, 40123);
  EXPECT_EQ(props.serverNum, 77);
  EXPECT_EQ(connection->lastCode(), 343);
  EXPECT_EQ(connection->lastError(), "");
  // Progress accumulates over runs like the results, so this exact comparison holds for a single
  // run only.
  EXPECT_EQ(listener.progress(), (std::vector<int>{10, 20, 40, 60, 80, 100}));
  EXPECT_EQ(broker->ticketsSeen(), std::vector<std::string>{"TICKET-0123456789"});

  std::string b = "127.0.0.1:" + std::to_string(broker->port());
  std::vector<std::string> expected = {
      "[QRNConnection] socket connection init (" + b + ")",
      "[QRNConnection] socket connection start (" + b + ")",
      "[QRNConnection] socket connection success (" + b + ")",
      "[QRNConnection] Crypt Initialization success",
      "[HOST -> QRN][NMS_C_START] send (300) ok",
      "[HOST <- QRN][NMS_C_START_OK] recv (301) ok",
      "[HOST -> QRN][NMS_C_AUTHENTICATE] send (321)[TICK****] ok",
      "[HOST <- QRN][NMS_C_AUTHENTICATE_OK] recv (323) ok [ServerNum : 77]",
      "[HOST -> QRN][QRN_C_CLIENT_INFO_FORCE_CONN] send (350) ok",
      "[HOST <- QRN][NMS_C_INCOMING_TEST_SKIP] recv (325) ok",
      "[HOST -> QRN][NMS_C_LISTEN_READY] send (327) ok",
      "[HOST <- QRN][NMS_C_N2N_SERVER] recv (330) ok [10.9.8.7][5000]",
      "[HOST -> QRN] onProgressbarPosition1",
      "[HOST <- QRN][NMS_C_CSTONMS] recv (343) ok [127.0.0.1][40123]",
      "[HOST <- QRN] onProgressbarPosition2",
      "[HOST <- QRN] onProgressbarPosition3",
      "[HOST <- QRN] onProgressbarPosition4",
      "[HOST <- QRN] onProgressbarPosition5",
      "[HOST -> QRN] recv (343) ok [AP2P IP : 127.0.0.1][AP2P PORT : 40123]",
  };
  // The whole list is compared, so an added, missing or reordered log line fails here, and
  // changing a log text means changing this list.
  EXPECT_EQ(log.lines(), expected);
  EXPECT_FALSE(log.anyContains("TICKET-0123456789")) << "the ticket never reaches the log in clear";
}

TEST_F(BrokerExchange, EitherSkipCodeIsAcceptedAndHighPortsStayPositive) {
  // This local counter hides the fixture's; the test starts the connection directly and never
  // calls runOnce.
  size_t runs = 0;
  for (int code : {325, 326}) {
    BrokerSim::Behaviour b;
    b.testSkipCode = code;
    broker->setBehaviour(b);
    // 50000 is above 32767 and would turn into -15536 if the port were read as a signed 16-bit
    // number. The server number, in contrast, is signed and must come back as -3.
    broker->setRelay(relayAt(50000, -3));
    // Cleared so that the second pass cannot succeed on the port left by the first.
    props.ap2pPort = 0;
    ASSERT_TRUE(connection->start());
    ASSERT_EQ(listener.waitForResult(++runs), CQRNConnection::kResultSuccess) << code;
    connection->wait();
    EXPECT_TRUE(log.contains("[HOST <- QRN][NMS_C_INCOMING_TEST_SKIP] recv (" + std::to_string(code) + ") ok"));
    EXPECT_EQ(props.ap2pPort, 50000);
    EXPECT_EQ(props.serverNum, -3);
  }
}

// Every misbehaviour ends the exchange with result 1, its own log line, and
// no relay address.
TEST_F(BrokerExchange, EachFailureEndsWithResultOneAndItsLine) {
  // The three helpers each set one fault at one step and leave the rest of the behaviour at its
  // defaults, so a case differs from a good exchange in a single point.
  auto wrong = [](Step s) {
    BrokerSim::Behaviour b;
    b.wrongCodeAt = s;
    return b;
  };
  auto shortAt = [](Step s) {
    BrokerSim::Behaviour b;
    b.shortReplyAt = s;
    return b;
  };
  auto closeAt = [](Step s) {
    BrokerSim::Behaviour b;
    b.closeAt = s;
    return b;
  };
  struct Case {
    BrokerSim::Behaviour behaviour;
    std::string line;
  } cases[] = {
      {wrong(Step::StartOk), "[HOST <- QRN][NMS_C_START_OK] invalid (999) error"},
      {wrong(Step::AuthenticateOk), "[HOST <- QRN][NMS_C_AUTHENTICATE_OK] invalid (999) error"},
      {wrong(Step::TestSkip), "[HOST <- QRN] invalid (999) error"},
      {wrong(Step::N2nServer), "[HOST <- QRN][NMS_C_N2N_SERVER] invalid (999) error"},
      {wrong(Step::CsToNms), "[HOST <- QRN] invalid (999) error"},
      {shortAt(Step::StartOk), "[HOST <- QRN][NMS_C_START_OK] recv (301) error"},
      {shortAt(Step::AuthenticateOk), "[HOST <- QRN][NMS_C_AUTHENTICATE_OK] recv (323) error"},
      {shortAt(Step::TestSkip), "[HOST <- QRN] recv (325 or 326) error"},
      {shortAt(Step::N2nServer), "[HOST <- QRN][NMS_C_N2N_SERVER] recv (330) error"},
      {shortAt(Step::CsToNms), "[HOST <- QRN][NMS_C_CSTONMS] recv (343) error"},
      {closeAt(Step::KeyExchange), "[QRNConnection] Crypt Initialization failed"},
      {closeAt(Step::StartOk), "[HOST <- QRN][NMS_C_START_OK] recv (301) error"},
      {closeAt(Step::AuthenticateOk), "[HOST <- QRN][NMS_C_AUTHENTICATE_OK] recv (323) error"},
      {closeAt(Step::TestSkip), "[HOST <- QRN] recv (325 or 326) error"},
      {closeAt(Step::N2nServer), "[HOST <- QRN][NMS_C_N2N_SERVER] recv (330) error"},
      {closeAt(Step::CsToNms), "[HOST <- QRN][NMS_C_CSTONMS] recv (343) error"},
  };
  // One connection serves all cases, which also shows that it can be started again after any of
  // these failures.
  for (const Case &c : cases) {
    broker->setBehaviour(c.behaviour);
    props.ap2pAddress = "";
    EXPECT_EQ(runOnce(), CQRNConnection::kResultFailure) << c.line;
    EXPECT_TRUE(log.contains(c.line)) << c.line;
    // The log keeps the lines of earlier cases, and a short reply and a closed connection share
    // the same line at most steps. lastError ties the line to the current run.
    EXPECT_EQ(connection->lastError(), c.line);
    EXPECT_TRUE(props.ap2pAddress.empty()) << c.line;
  }
  EXPECT_TRUE(log.contains("[HOST <- QRN][NMS_C_CSTONMS] recv (999) ok [127.0.0.1][40123]"))
      << "a wrong CSTONMS code is logged as received before it is refused";
}

TEST_F(BrokerExchange, RefusedTicketSilentBrokerAndNoBroker) {
  // With a different ticket expected, the broker answers 322 in place of 323, and the viewer
  // reports the code it got.
  broker->setExpectedTicket("OTHER");
  EXPECT_EQ(runOnce(), CQRNConnection::kResultFailure);
  EXPECT_TRUE(log.contains("[HOST <- QRN][NMS_C_AUTHENTICATE_OK] invalid (322) error"));

  broker->setExpectedTicket("");
  BrokerSim::Behaviour stall;
  stall.stallAt = Step::N2nServer;
  broker->setBehaviour(stall);
  // The short time-out stays set for the remaining runs of this test. Ten seconds is a generous
  // bound for a slow machine, yet below the 20 seconds waitForResult allows.
  connection->setReceiveTimeout(300);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(runOnce(), CQRNConnection::kResultFailure);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_TRUE(log.contains("[HOST <- QRN][NMS_C_N2N_SERVER] recv (330) error"));

  uint16_t closedPort;
  {
    // The listener obtains a port and gives it up at the end of the block, which leaves a number
    // where nobody answers.
    PeerListener gone;
    closedPort = gone.port();
  }
  props.relayServerPort = closedPort;
  EXPECT_EQ(runOnce(), CQRNConnection::kResultFailure);
  EXPECT_TRUE(log.contains("[QRNConnection] socket connection failed (127.0.0.1:" + std::to_string(closedPort) + ")"));

  props.relayServerPort = 0;
  EXPECT_EQ(runOnce(), CQRNConnection::kResultFailure);
  EXPECT_TRUE(log.contains("[QRNConnection] invalid broker port (0)"));
}

TEST_F(BrokerExchange, EmptyRelayAddressIsAFailure) {
  broker->setRelay(relayAt(0, 5));
  EXPECT_EQ(runOnce(), CQRNConnection::kResultFailure);
  EXPECT_TRUE(log.anyContains("[HOST <- QRN][NMS_C_CSTONMS] invalid relay"));
  EXPECT_EQ(props.ap2pPort, 0);
}

TEST_F(BrokerExchange, LongTicketsSendFiftyBytesAndRestoreUsesTheNewTicket) {
  std::string longTicket(60, 'k');
  // Cycling through the alphabet makes the cut visible: the 50 bytes sent end in 'x', while the 51
  // characters kept by the connection end in 'y'.
  for (size_t i = 0; i < longTicket.size(); ++i) longTicket[i] = static_cast<char>('a' + i % 26);
  connection->setTicket(longTicket);
  EXPECT_EQ(connection->ticket(), longTicket.substr(0, 51)) << "the field keeps its terminating zero";
  ASSERT_EQ(runOnce(), CQRNConnection::kResultSuccess);
  // The same connection runs again, and the broker must see the new ticket with no remains of the
  // longer one.
  connection->setTicket("NEWTICKET");
  ASSERT_EQ(runOnce(), CQRNConnection::kResultSuccess);
  EXPECT_EQ(broker->ticketsSeen(), (std::vector<std::string>{longTicket.substr(0, 50), "NEWTICKET"}));
}

TEST_F(BrokerExchange, StopUnblocksARunningExchange) {
  BrokerSim::Behaviour stall;
  stall.stallAt = Step::AuthenticateOk;
  broker->setBehaviour(stall);
  // The broker records the ticket before it stalls, so a non-empty ticketsSeen means the viewer is
  // waiting for the reply. The loop gives up after about 2 seconds.
  ASSERT_TRUE(connection->start());
  // Let it reach the stalled reply.
  for (int i = 0; i < 200 && broker->ticketsSeen().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto started = std::chrono::steady_clock::now();
  connection->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // A stopped exchange still reports to its listener, as a failure, so whoever waits for a result
  // is released.
  EXPECT_EQ(listener.waitForResult(1, 1000), CQRNConnection::kResultFailure);
  EXPECT_FALSE(connection->isRunning());
}

TEST_F(BrokerExchange, ProbeHelperReturnsTheRelay) {
  // The helper takes its ticket from the properties and returns the outcome in a struct, so
  // neither the fixture's connection nor its listener is involved.
  props.ticket = "PROBE";
  BrokerExchangeResult r = runBrokerExchange(props);
  EXPECT_EQ(r.result, 0) << r.error;
  EXPECT_EQ(r.relayHost, "127.0.0.1");
  EXPECT_EQ(r.relayPort, 40123);
  EXPECT_EQ(r.serverNum, 77);
  broker->setBehaviour([] {
    BrokerSim::Behaviour b;
    b.wrongCodeAt = Step::StartOk;
    b.wrongCode = 302;
    return b;
  }());
  r = runBrokerExchange(props);
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.error, "[HOST <- QRN][NMS_C_START_OK] invalid (302) error");
}

// The broker connection takes its proxy from the properties: with the
// broker's address refused, the exchange runs through the proxy, which is
// asked for the broker's address.
TEST_F(BrokerExchange, RunsThroughThePropertiesProxyWhenTheBrokerRefuses) {
  uint16_t closedPort;
  {
    PeerListener l;
    closedPort = l.port();
  }
  // The tunnel leads to the real broker's port, while the properties name the closed one. Success
  // therefore proves that the proxy was used, and asked() shows which address the viewer
  // requested.
  ProxyTunnel proxy(static_cast<uint16_t>(broker->port()));
  props.proxyConnectorFactory = proxy.factory();
  props.relayServerPort = closedPort;
  props.ticket = "PROXIED";
  BrokerExchangeResult r = runBrokerExchange(props);
  EXPECT_EQ(r.result, 0) << r.error;
  EXPECT_EQ(r.relayPort, 40123);
  EXPECT_EQ(proxy.asked(), std::vector<std::string>{"127.0.0.1:" + std::to_string(closedPort)});
}

TEST_F(BrokerExchange, TheListenerMayDestroyTheConnectionFromItsResult) {
  struct Deleter : CQRNConnectionEventListener {
    std::unique_ptr<CQRNConnection> owned;
    std::promise<int> result;
    void onQrnConnectionResult(int r) override {
      // The connection is destroyed inside its own callback, so it must not touch its members once
      // the callback returns. The promise is set last, because the test may then finish and
      // destroy this listener.
      owned.reset();
      result.set_value(r);
    }
    void onQrnConnectionProgress(int) override {}
  } deleter;
  deleter.owned = std::make_unique<CQRNConnection>(&props);
  deleter.owned->setListener(&deleter);
  deleter.owned->setTicket("T");
  // The future is taken before start(), so the test thread needs nothing from the connection while
  // the callback may be destroying it.
  auto done = deleter.result.get_future();
  ASSERT_TRUE(deleter.owned->start());
  ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(done.get(), CQRNConnection::kResultSuccess);
}

// A broker that trickles its replies a byte at a time never lets a single
// receive time out; the whole exchange still has one deadline, and the step
// it is in fails with that step's line.
TEST_F(BrokerExchange, TricklingBrokerFailsWithinTheDeadline) {
  BrokerSim::Behaviour trickle;
  trickle.trickleAt = Step::StartOk;
  // At 300 ms a byte, the 2-byte START_OK takes about 0.6 s and fits into the 1.5 s deadline. The
  // 52-byte AUTHENTICATE_OK would need about 15.6 s, so the exchange fails there, and the
  // 15-second bound below tells a deadline from waiting the reply out.
  trickle.trickleMs = 300;
  broker->setBehaviour(trickle);
  connection->setReceiveTimeout(1500);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(runOnce(), CQRNConnection::kResultFailure);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15)) << "not held for the whole trickle";
  EXPECT_TRUE(log.contains("[HOST <- QRN][NMS_C_AUTHENTICATE_OK] recv (323) error"));
}
