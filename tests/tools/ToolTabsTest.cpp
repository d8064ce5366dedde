// The tool pages in the real main window's tab panel against the simulated
// broker, relay and phone: what the technician does on a page reaches the
// phone, and the phone's state shows on the next refresh.
#include <gtest/gtest.h>

#include "tests/controller/QtPump.h"
#include "tests/controller/ViewerTestHome.h"

#include <QApplication>
#include <QClipboard>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "session/PlovernestProperties.h"
#include "app/viewer/CTirvalescopeDlg.h"
#include "sim/broker/BrokerSim.h"
#include "sim/device/DeviceServer.h"
#include "sim/mobile/MobileAgentHandler.h"
#include "sim/mobile/ToolReportFaults.h"
#include "tools/apps/CApplicationInfoDlg.h"
#include "tools/devicelog/CLogInfoDlg.h"
#include "tools/favorite/CFavoriteDlg.h"
#include "tools/process/CProcessInfoDlg.h"
#include "tools/system/CSystemInfoDlg.h"
#include "tools/tab/CMainTabDlg.h"

namespace {

namespace fs = std::filesystem;
using Tab = CMainTabDlg::Tab;

// every question is answered OK after a moment
QApplication *app() { return viewertest::app("tool_tabs_test", 150); }

// The order of the members matters: they are destroyed from the last to the first, and the window
// holds a plain pointer to props, so props must be declared before it and outlive it.
struct Window {
  std::unique_ptr<devsim::DeviceServer> device;
  std::unique_ptr<BrokerSim> broker;
  std::unique_ptr<CPlovernestProperties> props;
  std::unique_ptr<CTirvalescopeDlg> dlg;

  Window() {
    app();
    devsim::DeviceServerConfig cfg;
    cfg.device.fps = 0;
    cfg.echoEvents = false;
    device = std::make_unique<devsim::DeviceServer>(cfg);
    // The factory is set before the server starts, so the first connection already finds the
    // phone's handler.
    device->setMobileHandlerFactory(mobileAgentFactory(&device->mobileCommands()));
    device->start();
    BrokerSim::Relay relay;
    // Start order follows the ports: the device runs before its relay port is read, and the broker
    // runs before its own port goes into the window's arguments.
    relay.port = device->relayPort();
    broker = std::make_unique<BrokerSim>(relay);
    broker->start();
    props = std::make_unique<CPlovernestProperties>();
    dlg = std::make_unique<CTirvalescopeDlg>(
        std::vector<std::string>{"tirvalescope", "-T", "t1", "-serverIP", "127.0.0.1", "-serverPort",
                                 std::to_string(broker->port())},
        props.get());
    dlg->initialise();
    dlg->showNormal();
    dlg->resize(1280, 900);
  }
  ~Window() {
    // The window goes first, while the broker, the device and props still exist for its shutdown.
    // The consent is set back to yes so that a later test does not inherit a refusal.
    dlg.reset();
    broker->stop();
    setDeleteConsent(true);
  }
  // Waits up to 15 seconds while the event loop keeps running. A plain sleep would block the
  // thread the window needs in order to connect.
  bool connected() { return pumpUntil([this] { return props->connected.load(); }, 15000); }
  CMainTabDlg &tabs() { return *dlg->tabPanel(); }
  template <class Page> Page *page(Tab tab) {
    // Opening the tab comes first because some pages send their first request at that moment. If
    // the page is of another class, the cast gives null, which the callers assert against.
    tabs().openTab(tab);
    return dynamic_cast<Page *>(tabs().page(tab));
  }
  bool logged(const std::string &text) { return device->events().waitFor(text, 8000); }
  // With TIRV_TOOL_SCREENSHOTS set, the main window is saved there.
  void screenshot(const char *name) {
    const char *dir = getenv("TIRV_TOOL_SCREENSHOTS");
    if (!dir) return;
    fs::create_directories(dir);
    dlg->grab().save(QString::fromUtf8(dir) + "/window-" + name + ".png");
  }
};

std::string cell(const QAbstractItemModel &m, int row, int column) {
  return m.index(row, column).data().toString().toStdString();
}

// Compares the whole text of column 0 and returns the first match, or -1 if there is none. The
// tests use -1 to show that an entry is gone.
int rowOf(const QAbstractItemModel &m, const std::string &text) {
  for (int r = 0; r < m.rowCount(); ++r)
    if (cell(m, r, 0) == text) return r;
  return -1;
}

}  // namespace

TEST(ToolTabs, EveryPageWorksAgainstThePhone) {
  Window w;
  ASSERT_TRUE(w.connected());

  // System: the controller asked at connection; the copy has the label-tab-value form
  auto *system = w.page<CSystemInfoDlg>(Tab::System);
  ASSERT_NE(system, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return system->model().rowCount() == 20; }, 8000));
  system->copyToClipboard();
  const std::string copied = QGuiApplication::clipboard()->text().toStdString();
  // rfind with position 0 can match just at the start, so this tests the beginning of the text
  // without searching the rest.
  EXPECT_EQ(copied.rfind("Telephone\t+82 10-5555-0142\r\n", 0), 0u);
  EXPECT_NE(copied.find("\r\nBattery\t85\r\n"), std::string::npos);
  w.screenshot("system");

  // Favorite: Wi-Fi off (the question is answered OK), and off after the refresh
  auto *favorite = w.page<CFavoriteDlg>(Tab::Favorite);
  ASSERT_NE(favorite, nullptr);
  favorite->clickCategory(10);
  // The row shows a tick once the phone's report has arrived. Clicking earlier would switch from
  // an unknown state.
  ASSERT_TRUE(pumpUntil([&] { return favorite->rows().index(0, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked; }, 8000));
  favorite->clickRow(0, SettingRowDelegate::Control);
  EXPECT_TRUE(w.logged("quick setting type=1 code=101 value=0"));
  // Leaving the category and coming back makes the page ask the phone again.
  favorite->clickCategory(0);
  favorite->clickCategory(10);
  EXPECT_TRUE(w.logged("quick setting type=1 code=0 value=0"));
  // The condition is never true, so this just runs the event loop for half a second. There is no
  // change to wait for: the box was already unchecked by the click, and a late report could still
  // tick it again.
  pumpUntil([] { return false; }, 500);
  EXPECT_EQ(favorite->rows().index(0, 0).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
  w.screenshot("favorite");

  // Process: the tab asks on first opening; ending Chrome removes it
  auto *process = w.page<CProcessInfoDlg>(Tab::Process);
  ASSERT_NE(process, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return process->model().rowCount() == 12; }, 8000));
  w.screenshot("process");
  process->endProcess(rowOf(process->model(), "Chrome"));
  EXPECT_TRUE(w.logged("end process pid=3015"));
  // The row goes when the phone reports the process ended, not when the command is sent, so this
  // needs a wait and not a plain check.
  ASSERT_TRUE(pumpUntil([&] { return process->model().rowCount() == 11; }, 8000));
  EXPECT_EQ(rowOf(process->model(), "Chrome"), -1);

  // App: deleting asks the technician, then the customer; the app is gone
  auto *apps = w.page<CApplicationInfoDlg>(Tab::App);
  ASSERT_NE(apps, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return apps->model().rowCount() == 6; }, 8000));
  apps->deleteApplication(rowOf(apps->model(), "Weather"));
  EXPECT_TRUE(w.logged("delete application com.example.weather (customer asked: yes)"));
  ASSERT_TRUE(pumpUntil([&] { return apps->model().rowCount() == 5; }, 8000));
  EXPECT_EQ(rowOf(apps->model(), "Weather"), -1);
  apps->refresh();
  // The refresh empties the list first, so 5 rows can come just from the phone's new answer, not
  // from the old table.
  ASSERT_TRUE(pumpUntil([&] { return apps->model().rowCount() == 5; }, 8000));
  EXPECT_EQ(rowOf(apps->model(), "Weather"), -1);
  apps->selectRow(0);
  w.screenshot("apps");

  // Log: only warnings and errors
  auto *log = w.page<CLogInfoDlg>(Tab::Log);
  ASSERT_NE(log, nullptr);
  // Levels 3 and 4 stay checked: 8 + 16 = 24, the number in the phone's log line.
  for (int i : {0, 1, 2, 5}) log->setLevelChecked(i, false);
  log->setLineChoice(1);
  log->open();
  EXPECT_TRUE(w.logged("log requested levels=24 lines=500"));
  ASSERT_TRUE(pumpUntil([&] { return log->model().rowCount() == 24; }, 8000));
  // A record holds its level as the mask bit and not as the box number, hence 8 and 16. The row
  // count asserted before keeps this loop from passing on an empty list.
  for (const auto &r : log->model().records()) EXPECT_TRUE(r.level == 8 || r.level == 16);
  w.screenshot("log");
  // The connection has to survive the whole round, including the Wi-Fi switch near its start.
  EXPECT_TRUE(w.props->connected.load());
}
