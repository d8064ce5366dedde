// The session controller without a window: what it reports to its window
// when the session ends, breaks, times out or is restored, and how a core
// thread's wait for the window ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "session/controller/SessionController.h"
#include "session/controller/SessionWindow.h"
#include "session/controller/UiHandOver.h"
#include "base/Exception.h"
#include "core/RemoteViewerCore.h"
#include "session/PlovernestProperties.h"
#include "sim/broker/BrokerSim.h"
#include "sim/device/DeviceServer.h"
#include "tests/TempHome.h"

namespace {

// The recovery time-out the tests set (any value apart from the default).
constexpr int kTestRecoveryMs = 250;

// Settings and logs of this program in a temporary home.
const TempHome kHome("tirv-sessionctl");
const bool kRecoveryTimeout = [] {
  setenv("TIRVALESCOPE_RECOVERY_TIMEOUT_MS", std::to_string(kTestRecoveryMs).c_str(), 1);
  return true;
}();

// A window that writes down what it is told; posted work waits for pump().
class FakeWindow : public SessionWindow {
public:
  void post(std::function<void()> f) override {
    std::lock_guard<std::mutex> g(m_lock);
    m_queue.push_back(std::move(f));
  }
  bool isWindowThread() const override { return std::this_thread::get_id() == m_thread; }
  // Runs the posted work, and the work that work posts, on this thread.
  void pump() {
    for (;;) {
      std::vector<std::function<void()>> jobs;
      {
        std::lock_guard<std::mutex> g(m_lock);
        jobs.swap(m_queue);
      }
      if (jobs.empty()) return;
      for (auto &job : jobs) job();
    }
  }
  // What was told since the last call.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<std::string> out;
    out.swap(m_events);
    return out;
  }

  void endCapture() override { note("end capture"); }
  void stopUploads() override { note("stop uploads"); }
  void consentResult(uint32_t, uint32_t) override { note("consent"); }
  void toolFactsReceived() override { note("tool facts"); }
  void fileTransferAccepted() override { note("file transfer"); }
  void showMessageBox(int textNumber, const std::string &, int) override { note("box " + std::to_string(textNumber)); }
  void recoveryFailed() override { note("recovery failed"); }
  void startRecoveryTimer(int ms) override { note("recovery timer " + std::to_string(ms)); }
  void stopRecoveryTimer() override { note("recovery timer stop"); }
  void coreChanged(RemoteViewerCore *core, PictureSource *picture) override {
    note(core && picture ? "core" : core || picture ? "core without picture" : "no core");
  }
  void sessionConnected(bool recovered) override { note(recovered ? "recovered" : "connected"); }
  void sessionRecovering() override { note("recovering"); }
  void sessionRestarting() override { note("restarting"); }
  void deviceFactsReceived(const DeviceFacts &facts) override { note("facts " + facts.deviceName); }
  void displayChanged(int) override {}
  void screenFrozen(bool) override {}
  void orientationChanged(uint8_t) override {}
  void backlightOff(bool) override {}
  void speakerPhoneChanged(bool) override {}
  void screenCaptureConsent(bool) override {}
  void stillImage(std::shared_ptr<const std::vector<uint8_t>>) override {}
  void cutText(const std::string &) override {}
  void lollipopScreenCaptureResult(bool) override {}
  void chatMessage(const std::string &, const std::string &) override {}
  void chatSystemLine(const std::string &) override {}

private:
  void note(const std::string &event) {
    std::lock_guard<std::mutex> g(m_lock);
    m_events.push_back(event);
  }
  std::thread::id m_thread = std::this_thread::get_id();
  std::mutex m_lock;
  std::vector<std::function<void()>> m_queue;
  std::vector<std::string> m_events;
};

using Events = std::vector<std::string>;

struct Session {
  CPlovernestProperties props;
  FakeWindow window;
  std::unique_ptr<SessionController> session;
  Session() {
    // a broker exchange, if one starts, is refused at once
    props.relayServerAddress = std::string("127.0.0.1");
    props.relayServerPort = 1;
    session = std::make_unique<SessionController>(props, window, std::make_shared<ToolReportSinks>());
  }
};

}  // namespace

// Who ended the session decides between waiting for its recovery, telling
// the technician and saying nothing.
TEST(SessionController, DisconnectEndsOrWaitsForRecovery) {
  const std::string recoveryTimer = "recovery timer " + std::to_string(kTestRecoveryMs);
  struct Case {
    const char *name;
    bool invited, userEnded, customerEnded;
    Events expected;
    bool waitsForRecovery;
  };
  const Case cases[] = {
      {"network", false, false, false, {"stop uploads", "recovering", recoveryTimer}, true},
      {"invited session", true, false, false, {"stop uploads", "box 359"}, false},
      {"technician ended", false, true, false, {"stop uploads"}, false},
      {"customer ended", false, false, true, {"stop uploads", "box 359"}, false},
  };
  for (const Case &c : cases) {
    Session s;
    s.props.invitedSession = c.invited;
    s.props.connected = true;
    if (c.userEnded) s.session->endByUser();
    if (c.customerEnded) s.session->onMobileServerEnd();
    s.session->onDisconnect("gone");
    s.window.pump();
    EXPECT_EQ(s.window.take(), c.expected) << c.name;
    EXPECT_FALSE(s.props.connected.load()) << c.name;
    EXPECT_EQ(s.props.abnormallyDisconnected.load(), c.waitsForRecovery) << c.name;
  }
}

// A failure of the core thread: recovered like a disconnect when it may be,
// otherwise "terminated" for a connected session and "failed to connect"
// before it.
TEST(SessionController, CoreFailureIsRecoveredOrReported) {
  struct Case {
    const char *name;
    bool invited, connected;
    Events expected;
  };
  const Case cases[] = {
      {"recoverable", false, true, {"recovering", "recovery timer " + std::to_string(kTestRecoveryMs)}},
      {"connected, not recoverable", true, true, {"box 359"}},
      {"not yet connected", true, false, {"box 361"}},
  };
  for (const Case &c : cases) {
    Session s;
    s.props.invitedSession = c.invited;
    s.props.connected = c.connected;
    s.session->onError(Exception("decoder failure"));
    s.window.pump();
    EXPECT_EQ(s.window.take(), c.expected) << c.name;
    EXPECT_FALSE(s.props.connected.load()) << c.name;
  }
}

// The recovery time-out ends the recording and the program; a handshake in
// time stops the time-out and tells the window it was a recovery.
TEST(SessionRecovery, TimeOutEndsTheProgramAndAReconnectStopsIt) {
  Session s;
  s.session->recovery().timedOut();
  EXPECT_EQ(s.window.take(), (Events{"recovery timer stop", "end capture", "recovery failed"}));

  s.session->recovery().sessionBroke();
  EXPECT_TRUE(s.props.abnormallyDisconnected.load());
  s.window.take();
  s.session->onConnected(nullptr);
  s.window.pump();
  EXPECT_EQ(s.window.take(), (Events{"recovery timer stop", "recovered"}));
  EXPECT_FALSE(s.props.abnormallyDisconnected.load());
  EXPECT_TRUE(s.props.connected.load());
}

// The supporter program's restore: the same ticket changes nothing, a new
// one replaces the core (the window leaves the old one first) and keeps the
// ticket.
TEST(SessionRecovery, RestoreWithANewTicketReplacesTheCore) {
  Session s;
  s.session->createSessionObjects();
  s.session->setTicket("ticket-one");
  s.props.ticket = std::string("ticket-one");
  ASSERT_NE(s.session->core(), nullptr);

  s.session->recovery().restore("ticket-one");
  EXPECT_TRUE(s.window.take().empty());
  EXPECT_EQ(s.props.ticket.get(), "ticket-one");

  s.session->recovery().restore("ticket-two");
  EXPECT_EQ(s.window.take(), (Events{"restarting", "no core", "core"}));
  EXPECT_NE(s.session->core(), nullptr);
  EXPECT_NE(s.session->picture(), nullptr);
  EXPECT_EQ(s.props.ticket.get(), "ticket-two");
}

// The session opens while the window's thread is busy (building and
// painting the window): the broker's answer starts the core on the
// exchange's thread, the core connects and decodes the first picture
// without the window running any posted work, and the end of the session
// joins every thread without the window's help either.
TEST(SessionController, TheBrokersAnswerStartsTheCoreWhileTheWindowIsBusy) {
  devsim::DeviceServerConfig cfg;
  cfg.device.fps = 0;
  cfg.echoEvents = false;
  devsim::DeviceServer device(cfg);
  device.start();
  BrokerSim::Relay relay;
  relay.port = device.relayPort();
  BrokerSim broker(relay);
  broker.start();

  Session s;
  s.props.relayServerPort = broker.port();
  s.session->setTicket("ticket-busy");
  s.session->createSessionObjects();
  s.session->startLookup();
  RemoteViewerCore *core = s.session->core();
  ASSERT_NE(core, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((!s.props.connected.load() || core->getStatistics().updates == 0) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(s.props.connected.load()) << "the core did not connect while the window was busy";
  EXPECT_GT(core->getStatistics().updates, 0u) << "no picture decoded while the window was busy";
  // the window-thread operations all wait in the queue; only those meant
  // for any thread were called
  for (const std::string &e : s.window.take())
    EXPECT_TRUE(e == "tool facts" || e == "file transfer" || e == "consent" || e == "stop uploads") << e;

  s.session.reset();
  broker.stop();
  device.stop();
}

// A core thread waiting for the window is released by the window running
// the work, by its own stop, or by the program's end, whichever comes first.
TEST(UiHandOver, AWaitEndsByTheWorkTheStopOrTheShutDown) {
  FakeWindow window;
  {
    UiHandOver ui(window);
    std::atomic<bool> ran{false};
    std::thread caller([&] { ui.postAndWait([&] { ran = true; }); });
    while (!ran) {
      window.pump();
      std::this_thread::yield();
    }
    caller.join();
    EXPECT_TRUE(ran.load());
  }
  {
    UiHandOver ui(window);
    std::atomic<bool> stopped{false};
    std::thread caller([&] { ui.postAndWait([] {}, [&] { return stopped.load(); }); });
    stopped = true;
    ui.wake();
    caller.join();  // returns without the window ever running the work
    ui.shutDown();
  }
  {
    UiHandOver ui(window);
    std::thread caller([&] { ui.postAndWait([] {}); });
    ui.shutDown();
    caller.join();
    EXPECT_TRUE(ui.isShuttingDown());
  }
  // on the window's thread the work runs at once
  UiHandOver ui(window);
  bool ran = false;
  ui.postAndWait([&] { ran = true; });
  EXPECT_TRUE(ran);
}
