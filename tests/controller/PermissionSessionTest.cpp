// The session's permissions on the wire: the main window against the
// simulated broker, relay and phone (whose support app logs every device
// command it receives). A session without the file-transfer permission never
// asks the phone to open its storage and never shows the File page, not even
// when the phone announces a file-transfer start on its own.
#include <gtest/gtest.h>

#include "tests/controller/QtPump.h"
#include "tests/controller/ViewerTestHome.h"

#include <QApplication>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/viewer/CTirvalescopeDlg.h"
#include "base/log/AppLog.h"
#include "session/PlovernestProperties.h"
#include "sim/broker/BrokerSim.h"
#include "sim/device/DeviceServer.h"
#include "sim/device/ServerMessages.h"
#include "sim/mobile/MobileAgentHandler.h"
#include "tools/tab/CMainTabDlg.h"

namespace {

using Tab = CMainTabDlg::Tab;

QApplication *app() { return viewertest::app("permission_session_test"); }

void pumpFor(int ms) { pumpUntil([] { return false; }, ms); }

// How the phone's support app logs a received mobile command 1.
constexpr const char *kCommand1 = "mobile command subtype=1 length=";
constexpr const char *kCommand10 = "mobile command subtype=10 length=";

struct Session {
  std::unique_ptr<devsim::DeviceServer> device;
  std::unique_ptr<BrokerSim> broker;
  std::unique_ptr<CPlovernestProperties> props;
  std::unique_ptr<CTirvalescopeDlg> dlg;

  explicit Session(const std::vector<std::string> &extraArgs) {
    app();
    devsim::DeviceServerConfig cfg;
    cfg.device.fps = 0;
    cfg.echoEvents = false;
    device = std::make_unique<devsim::DeviceServer>(cfg);
    // the support app accepts a file-transfer request at once
    device->setMobileHandlerFactory(mobileAgentFactory(&device->mobileCommands()));
    device->start();
    BrokerSim::Relay relay;
    relay.port = device->relayPort();
    broker = std::make_unique<BrokerSim>(relay);
    broker->start();
    props = std::make_unique<CPlovernestProperties>();
    std::vector<std::string> args{"tirvalescope", "-T", "t1", "-serverIP", "127.0.0.1", "-serverPort",
                                  std::to_string(broker->port())};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    dlg = std::make_unique<CTirvalescopeDlg>(args, props.get());
    dlg->initialise();
    dlg->showNormal();
    dlg->resize(1024, 768);
  }
  ~Session() {
    dlg.reset();
    broker->stop();
  }

  // Connected, and the commands the controller sends at connect are in:
  // command 10 goes out just before command 1 on the same channel.
  bool connectedAndAsked() {
    return pumpUntil([this] { return props->connected.load() && device->events().count(kCommand10) > 0; }, 60000);
  }
  size_t command1Count() const { return device->events().count(kCommand1); }
  CMainTabDlg &tabs() { return *dlg->tabPanel(); }
  bool filePageShown() { return tabs().currentTab() == Tab::File || !tabs().page(Tab::File)->isHidden(); }
};

TEST(PermissionSession, WithoutTheFileTabNoCommand1GoesOutAndTheFilePageStaysHidden) {
  struct Case {
    const char *name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"mode 4", {"-M", "4"}},
      {"-transfer (invited, default mode 6)", {"-transfer"}},
      {"mode 2 with -transfer", {"-M", "2", "-transfer"}},
  };
  for (const Case &c : cases) {
    Session s(c.args);
    ASSERT_TRUE(s.connectedAndAsked()) << c.name;
    pumpFor(500);
    EXPECT_EQ(s.command1Count(), 0u) << c.name << ": command 1 at connect";

    // the File tab is not there to be opened; asking for it anyway sends nothing
    EXPECT_TRUE(s.tabs().tabButton(Tab::File)->isHidden()) << c.name;
    s.tabs().openTab(Tab::File);
    pumpFor(300);
    EXPECT_EQ(s.command1Count(), 0u) << c.name << ": command 1 from the tab";
    EXPECT_FALSE(s.filePageShown()) << c.name;

    // the phone announces a file-transfer start nobody asked for; the
    // viewer hears it (its one log line) and opens nothing
    std::atomic<int> ignored{0};
    setAppLogObserver([&ignored](const std::string &line) {
      if (line.find("onFiletransferStart ignored") != std::string::npos) ++ignored;
    });
    const size_t mark = s.device->events().size();
    s.device->broadcast(devsim::servermsg::mobile(3, {1}));
    EXPECT_TRUE(pumpUntil([&] { return ignored.load() > 0; }, 5000)) << c.name << ": the notice never arrived";
    pumpFor(300);
    setAppLogObserver({});
    EXPECT_EQ(ignored.load(), 1) << c.name;
    EXPECT_FALSE(s.filePageShown()) << c.name << ": the start notice opened the File page";
    EXPECT_EQ(s.tabs().currentTab(), Tab::System) << c.name;
    EXPECT_FALSE(s.tabs().page(Tab::System)->isHidden()) << c.name;
    EXPECT_EQ(s.device->events().count(kCommand1, mark), 0u) << c.name;
    EXPECT_TRUE(s.props->connected.load()) << c.name;
  }
}

TEST(PermissionSession, WithTheFileTabCommand1GoesOutAtConnectAndTheFilePageOpens) {
  Session s({"-M", "2"});
  ASSERT_TRUE(s.connectedAndAsked());
  ASSERT_TRUE(pumpUntil([&] { return s.command1Count() == 1; }, 5000));
  // the phone accepts, and the File page comes up with the manager started
  ASSERT_TRUE(pumpUntil([&] { return s.tabs().currentTab() == Tab::File; }, 10000));
  EXPECT_FALSE(s.tabs().page(Tab::File)->isHidden());
  EXPECT_TRUE(s.tabs().page(Tab::System)->isHidden());
  EXPECT_EQ(s.command1Count(), 1u);
}

}  // namespace
