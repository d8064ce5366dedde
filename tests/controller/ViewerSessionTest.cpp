// The viewer's main window against the simulated broker, relay and phone, all
// in this process: the picture arrives, an abnormal disconnect is recovered
// with a new ticket through the local channel, and a session that nobody
// restores ends with "Failed to recover the session.".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/controller/QtPump.h"
#include "tests/controller/ViewerTestHome.h"

#include <QApplication>
#include <QElapsedTimer>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log/AppLog.h"
#include "core/RemoteViewerCore.h"
#include "core/SocketIPv4.h"
#include "base/TextCodec.h"
#include "decoding/FrameBuffer.h"
#include "platform/LocalChannel.h"
#include "session/PlovernestProperties.h"
#include "app/viewer/CTirvalescopeDlg.h"
#include "sim/broker/BrokerSim.h"
#include "sim/device/DeviceServer.h"
#include "sim/device/SimDevice.h"
#include "view/CMainViewDlg.h"
#include "view/DesktopWindow.h"
#include "session/ViewerSessionOptions.h"

namespace {

namespace fs = std::filesystem;

// Everything the viewer writes goes below one temporary folder.
QApplication *app() { return viewertest::app("viewer_session_test"); }


std::unique_ptr<devsim::DeviceServer> startDevice() {
  devsim::DeviceServerConfig cfg;
  cfg.relayPort = 0;
  cfg.serverNum = 1;
  cfg.device.fps = 0;  // a still screen, so the picture can be compared
  cfg.device.fixedClock = "10:20:30";
  cfg.echoEvents = false;
  auto server = std::make_unique<devsim::DeviceServer>(cfg);
  server->start();
  return server;
}

// The view's frame-buffer copy shows exactly the phone's picture.
bool viewShowsDevice(CTirvalescopeDlg &dlg, devsim::DeviceServer &server) {
  const simrfb::OwnedImage frame = server.device()->snapshot();
  bool same = false;
  dlg.mainView()->desktopWindow()->withFrameBuffer([&](const FrameBuffer *fb) {
    if (fb == nullptr || fb->bitsPerPixel() != 32) return;
    const Dimension d = fb->getDimension();
    if (d.width < frame.width || d.height < frame.height) return;
    for (int y = 0; y < frame.height; ++y)
      for (int x = 0; x < frame.width; ++x)
        if ((*static_cast<const uint32_t *>(fb->pixelAt(x, y)) & 0xFFFFFF) != (frame.at(x, y) & 0xFFFFFF)) {
          if (getenv("TIRV_DEBUG_COMPARE"))
            fprintf(stderr, "mismatch at %d,%d: view %06x device %06x\n", x, y,
                    *static_cast<const uint32_t *>(fb->pixelAt(x, y)) & 0xFFFFFF, frame.at(x, y) & 0xFFFFFF);
          return;
        }
    same = true;
  });
  return same;
}

struct Session {
  std::unique_ptr<devsim::DeviceServer> device;
  std::unique_ptr<BrokerSim> broker;
  std::unique_ptr<CPlovernestProperties> props;
  std::unique_ptr<CTirvalescopeDlg> dlg;
  QStringList messageBoxes;

  void start(const char *ticket) {
    app();
    device = startDevice();
    BrokerSim::Relay relay;
    relay.port = device->relayPort();
    broker = std::make_unique<BrokerSim>(relay);
    broker->start();
    props = std::make_unique<CPlovernestProperties>();
    dlg = std::make_unique<CTirvalescopeDlg>(
        std::vector<std::string>{"tirvalescope", "-T", ticket, "-serverIP", "127.0.0.1", "-serverPort",
                                 std::to_string(broker->port())},
        props.get());
    QObject::connect(dlg.get(), &CTirvalescopeDlg::messageBoxShown, [this](const QString &t) { messageBoxes << t; });
    // the comparison wants the picture without the remote cursor in it, and
    // lossless encodings (no JPEG quality level asked for)
    dlg->initialise([](ViewerSessionOptions &o) {
      o.setIgnoreShapeUpdates(true);
      o.setJpegQualityLevel(-1);
    });
    dlg->show();
  }

  bool connectedAndShowing(int timeoutMs) {
    return pumpUntil([this] { return props->connected.load() && viewShowsDevice(*dlg, *device); }, timeoutMs);
  }

  // The relay goes away under the session: the viewer sees a broken
  // connection, not an orderly end.
  void breakRelay() {
    device->stop();
    device.reset();
  }

  ~Session() {
    dlg.reset();
    if (broker) broker->stop();
  }
};

TEST(ViewerSession, ShowsTheDeviceScreen) {
  Session s;
  s.start("ticket-1");
  ASSERT_TRUE(s.connectedAndShowing(60000)) << "no picture";
  if (const char *shot = getenv("TIRV_TEST_SHOTS")) {
    pumpUntil([] { return false; }, 500);
    s.dlg->grab().save(QString::fromUtf8(shot) + "/viewer_connected.png");
  }
  EXPECT_EQ(s.dlg->mainView()->desktopWindow()->frameBufferSize(), Dimension(1080, 2340));
  EXPECT_EQ(s.props->width.load(), 1080);
  EXPECT_EQ(s.props->height.load(), 2340);

  EXPECT_TRUE(s.dlg->mainView()->desktopWindow()->isVisible());
  EXPECT_EQ(s.dlg->mainView()->screenAccess(), ScreenAccess::Controllable);
  ASSERT_TRUE(pumpUntil([&] { return s.dlg->statusText().contains("1080 X 2340"); }, 3000));
  EXPECT_TRUE(s.dlg->statusText().contains(" | Via Gateway | 1080 X 2340 | 32bit | Auto"))
      << s.dlg->statusText().toStdString();
  EXPECT_TRUE(s.messageBoxes.isEmpty()) << s.messageBoxes.join("; ").toStdString();
}

TEST(ViewerSession, AbnormalDisconnectThenRestoreTicketReconnects) {
  Session s;
  s.start("ticket-1");
  ASSERT_TRUE(s.connectedAndShowing(60000));
  RemoteViewerCore *firstCore = s.dlg->core();

  s.breakRelay();
  ASSERT_TRUE(pumpUntil([&] { return s.props->abnormallyDisconnected.load(); }, 30000));
  EXPECT_FALSE(s.props->connected.load());
  EXPECT_TRUE(s.dlg->isRecoveryTimerActive());
  EXPECT_EQ(s.dlg->mainView()->screenAccess(), ScreenAccess::Recovering);
  if (const char *shot = getenv("TIRV_TEST_SHOTS")) {
    pumpUntil([] { return false; }, 500);
    s.dlg->grab().save(QString::fromUtf8(shot) + "/viewer_recovering.png");
  }

  // the supporter program hands over a new ticket; the relay is back elsewhere
  s.device = startDevice();
  BrokerSim::Relay relay;
  relay.port = s.device->relayPort();
  s.broker->setRelay(relay);

  // the same ticket again changes nothing
  const int64_t handle = s.dlg->channelHandle();
  ASSERT_GT(handle, 0);
  std::atomic<int64_t> sameResult{-1};
  std::thread same([&] {
    sameResult = localchannel::sendCopyData(handle, 0, 32769, textcodec::utf8ToUtf16le("ticket-1", true));
  });
  ASSERT_TRUE(pumpUntil([&] { return sameResult.load() != -1; }, 5000));
  same.join();
  EXPECT_EQ(s.dlg->core(), firstCore);
  pumpUntil([] { return false; }, 300);
  EXPECT_EQ(s.broker->ticketsSeen().size(), 1u);

  std::atomic<int64_t> result{-1};
  std::thread restore([&] {
    result = localchannel::sendCopyData(handle, 0, 32769, textcodec::utf8ToUtf16le("ticket-2", true));
  });
  ASSERT_TRUE(pumpUntil([&] { return result.load() != -1; }, 5000));
  restore.join();
  EXPECT_EQ(result.load(), 1);

  ASSERT_TRUE(s.connectedAndShowing(60000)) << "no picture after the restore";
  EXPECT_FALSE(s.props->abnormallyDisconnected.load());
  EXPECT_FALSE(s.dlg->isRecoveryTimerActive());
  const std::vector<std::string> tickets = s.broker->ticketsSeen();
  ASSERT_EQ(tickets.size(), 2u);
  EXPECT_EQ(tickets[1], "ticket-2");
  EXPECT_TRUE(s.dlg->mainView()->desktopWindow()->isVisible());
  EXPECT_TRUE(s.messageBoxes.isEmpty()) << s.messageBoxes.join("; ").toStdString();
}

// The broker is down when the supporter program hands over the new ticket:
// the exchange fails with "Failed to connect.", the window stays in its
// recovering state with the recovery time-out still running, and the next
// ticket, once the broker is back at its address, restores the session.
TEST(ViewerSession, BrokerDownAtRestoreThenBackRestoresWithTheNextTicket) {
  Session s;
  s.start("ticket-1");
  ASSERT_TRUE(s.connectedAndShowing(60000));
  const uint16_t brokerPort = s.broker->port();
  s.breakRelay();
  ASSERT_TRUE(pumpUntil([&] { return s.props->abnormallyDisconnected.load(); }, 30000));
  s.device = startDevice();
  s.broker->stop();
  s.broker.reset();

  const int64_t handle = s.dlg->channelHandle();
  auto restore = [&](const char *ticket) {
    std::atomic<int64_t> result{-1};
    std::thread t([&] { result = localchannel::sendCopyData(handle, 0, 32769, textcodec::utf8ToUtf16le(ticket, true)); });
    const bool answered = pumpUntil([&] { return result.load() != -1; }, 5000);
    t.join();
    return answered ? result.load() : -1;
  };
  EXPECT_EQ(restore("ticket-2"), 1);
  ASSERT_TRUE(pumpUntil([&] { return !s.messageBoxes.isEmpty(); }, 30000));
  EXPECT_EQ(s.messageBoxes, QStringList{"Failed to connect."});
  pumpUntil([] { return false; }, 300);
  EXPECT_TRUE(s.dlg->isVisible());
  EXPECT_FALSE(s.props->connected.load());
  EXPECT_TRUE(s.props->abnormallyDisconnected.load());
  EXPECT_TRUE(s.dlg->isRecoveryTimerActive());
  EXPECT_EQ(s.dlg->mainView()->screenAccess(), ScreenAccess::Recovering);

  BrokerSim::Relay relay;
  relay.port = s.device->relayPort();
  s.broker = std::make_unique<BrokerSim>(relay, brokerPort);
  s.broker->start();
  ASSERT_EQ(s.broker->port(), brokerPort);
  EXPECT_EQ(restore("ticket-3"), 1);
  ASSERT_TRUE(s.connectedAndShowing(60000)) << "no picture after the broker came back";
  EXPECT_FALSE(s.props->abnormallyDisconnected.load());
  EXPECT_FALSE(s.dlg->isRecoveryTimerActive());
  EXPECT_EQ(s.broker->ticketsSeen(), std::vector<std::string>{"ticket-3"});
  EXPECT_EQ(s.messageBoxes, QStringList{"Failed to connect."});
}

// The device sends a rectangle no decoder takes: the screen channel is dead,
// so the window must not go on as "connected" with a still picture; it
// treats it as a broken session and waits for a new ticket.
TEST(ViewerSession, CorruptRectangleSendsTheWindowIntoRecovery) {
  Session s;
  s.start("ticket-1");
  ASSERT_TRUE(s.connectedAndShowing(60000));
  EXPECT_EQ(s.device->executeCommand("corrupt"), "ok");
  ASSERT_TRUE(pumpUntil([&] { return s.props->abnormallyDisconnected.load(); }, 30000));
  EXPECT_FALSE(s.props->connected.load());
  EXPECT_TRUE(s.dlg->isRecoveryTimerActive());
  EXPECT_EQ(s.dlg->mainView()->screenAccess(), ScreenAccess::Recovering);
  EXPECT_FALSE(s.dlg->mainView()->desktopWindow()->isConnected());
  if (const char *shot = getenv("TIRV_TEST_SHOTS")) {
    pumpUntil([] { return false; }, 500);
    s.dlg->grab().save(QString::fromUtf8(shot) + "/viewer_corrupt_recovering.png");
  }
  EXPECT_TRUE(s.messageBoxes.isEmpty()) << s.messageBoxes.join("; ").toStdString();
}

TEST(ViewerSession, NoRestoreWithinTheTimeoutEndsTheProgram) {
  setenv("TIRVALESCOPE_RECOVERY_TIMEOUT_MS", "1500", 1);
  Session s;
  s.start("ticket-1");
  unsetenv("TIRVALESCOPE_RECOVERY_TIMEOUT_MS");
  ASSERT_TRUE(s.connectedAndShowing(60000));
  s.breakRelay();
  ASSERT_TRUE(pumpUntil([&] { return s.props->abnormallyDisconnected.load(); }, 30000));
  ASSERT_TRUE(pumpUntil([&] { return !s.messageBoxes.isEmpty(); }, 10000));
  EXPECT_EQ(s.messageBoxes.front(), "Failed to recover the session.");
  EXPECT_TRUE(pumpUntil([&] { return !s.dlg->isVisible(); }, 3000));
}

TEST(ViewerSession, BrokerFailureShowsFailedToConnectAndStays) {
  app();
  BrokerSim::Relay relay;
  BrokerSim broker(relay);
  BrokerSim::Behaviour b;
  b.wrongCodeAt = BrokerSim::Step::StartOk;
  broker.setBehaviour(b);
  broker.start();
  CPlovernestProperties props;
  CTirvalescopeDlg dlg({"tirvalescope", "-T", "x", "-serverIP", "127.0.0.1", "-serverPort",
                        std::to_string(broker.port())},
                       &props);
  QStringList boxes;
  QObject::connect(&dlg, &CTirvalescopeDlg::messageBoxShown, [&](const QString &t) { boxes << t; });
  dlg.initialise();
  dlg.show();
  ASSERT_TRUE(pumpUntil([&] { return !boxes.isEmpty(); }, 10000));
  EXPECT_EQ(boxes.front(), "Failed to connect.");
  pumpUntil([] { return false; }, 300);
  EXPECT_TRUE(dlg.isVisible());
  broker.stop();
}

// Closing the window while the broker connection is still being made (its
// address swallows the connection requests) does not hold the window: the
// pending connect ends when the exchange is stopped.
TEST(ViewerSession, CloseDuringABlackHoledBrokerConnectReturns) {
  app();
  // A full accept queue drops further connection requests unanswered.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&sin), sizeof(sin)), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t len = sizeof(sin);
  getsockname(listener, reinterpret_cast<sockaddr *>(&sin), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 2; ++i) {
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ::connect(c, reinterpret_cast<sockaddr *>(&sin), sizeof(sin));
    fillers.push_back(c);
  }
  CPlovernestProperties props;
  auto dlg = std::make_unique<CTirvalescopeDlg>(
      std::vector<std::string>{"tirvalescope", "-T", "x", "-serverIP", "127.0.0.1", "-serverPort",
                               std::to_string(ntohs(sin.sin_port))},
      &props);
  // The app log's lines, taken until the end of the test.
  struct Lines {
    std::mutex lock;
    std::vector<std::string> lines;
    Lines() {
      setAppLogObserver([this](const std::string &line) {
        std::lock_guard<std::mutex> g(lock);
        lines.push_back(line);
      });
    }
    ~Lines() { setAppLogObserver({}); }
    bool contain(const std::string &part) {
      std::lock_guard<std::mutex> g(lock);
      for (const std::string &l : lines)
        if (l.find(part) != std::string::npos) return true;
      return false;
    }
  } log;
  dlg->initialise();
  dlg->show();
  // The broker connect is under way and has not ended yet.
  ASSERT_TRUE(pumpUntil([&] { return log.contain("[QRNConnection] socket connection start"); }, 5000));
  pumpUntil([] { return false; }, 300);
  ASSERT_FALSE(log.contain("[QRNConnection] socket connection failed")) << "the connect was not black-holed";
  QElapsedTimer timer;
  timer.start();
  dlg.reset();
  const qint64 closeMs = timer.elapsed();
  // Left to itself the connect would hold the window for the connect
  // time-out; closing must not wait for it. (A bound well inside the
  // time-out, not a speed figure.)
  EXPECT_LT(closeMs, SocketIPv4::kDefaultConnectTimeoutMs / 3)
      << "closing the window waited for the broker's connect time-out";
  for (int c : fillers) ::close(c);
  ::close(listener);
}

}  // namespace
