// The tool pages against the simulated phone through the viewer's core:
// what the technician changes on a page shows on the phone and comes back
// on the next refresh, and a faulty phone leaves the pages and the session
// usable.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QTableView>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "core/RemoteViewerCore.h"
#include "core/mobile/MobileCommandWriter.h"
#include "core/mobile/ToolReportSink.h"
#include "sim/device/DeviceServer.h"
#include "sim/mobile/MobileAgentHandler.h"
#include "sim/mobile/ToolConsole.h"
#include "tests/tools/ToolPageTestSupport.h"
#include "tools/apps/CApplicationInfoDlg.h"
#include "tools/common/CLoadingProgress.h"
#include "tools/devicelog/CLogInfoDlg.h"
#include "tools/favorite/CFavoriteDlg.h"
#include "tools/process/CProcessInfoDlg.h"
#include "tools/system/CSystemInfoDlg.h"

namespace {

// Hands the core's tool reports to the pages, as the tab panel does.
class PageRouter : public CoreEventsAdapter, public ToolReportSink {
public:
  // The order here is the order in which the pages get a report.
  std::vector<ToolPage *> pages;
  // The device's first message has come: the session is up (before it
  // the core may still be in its handshake).
  std::atomic<bool> started{false};
  // Atomic because the core's thread sets it while the test's thread polls it in connected() and
  // in the command source.
  void onMobileInit(const std::string &) override { started = true; }
  void onProcessInfoUpdate(const std::string &t, uint8_t f) override { each([&](ToolPage *p) { p->onProcessInfoUpdate(t, f); }); }
  void onMemoryInfo(const std::string &t) override { each([&](ToolPage *p) { p->onMemoryInfo(t); }); }
  void onSystemInfoUpdate(const std::string &t) override { each([&](ToolPage *p) { p->onSystemInfoUpdate(t); }); }
  void onProcessKillResult(bool s, const std::string &t) override { each([&](ToolPage *p) { p->onProcessKillResult(s, t); }); }
  void onApplicationListReceived(const std::string &t, bool f) override {
    each([&](ToolPage *p) { p->onApplicationListReceived(t, f); });
  }
  void onApplicationDeleted(const std::string &t) override { each([&](ToolPage *p) { p->onApplicationDeleted(t); }); }
  void onApplicationStopResult(const std::string &t, bool f) override {
    // A stop result without the flag set is dropped here, so the pages see only the one that
    // carries it.
    if (f) each([&](ToolPage *p) { p->onApplicationStopResult(t, f); });
  }
  void onLogInfoReceived(const std::string &t, bool f) override { each([&](ToolPage *p) { p->onLogInfoReceived(t, f); }); }
  void onQuickSettingReport(uint32_t type, bool end, const std::string &t) override {
    each([&](ToolPage *p) { p->onQuickSettingReport(type, end, t); });
  }
  void onQuickSettingAck(uint32_t type, uint8_t result) override {
    each([&](ToolPage *p) { p->onQuickSettingAck(type, result); });
  }

private:
  // There is no sorting by kind: a report goes to each page in the list, on the thread that
  // delivered it.
  void each(const std::function<void(ToolPage *)> &fn) {
    for (ToolPage *p : pages) fn(p);
  }
};

// One simulated phone and one viewer core joined over the local relay port. Members are destroyed
// from the last to the first, so the core goes before the report sinks and the router whose
// addresses it was given, and those before the server. Keep core declared after them.
struct PhoneSession {
  std::unique_ptr<devsim::DeviceServer> server;
  PageRouter router;
  ToolReportSinks reports{&router};
  RemoteViewerCore core;
  std::vector<std::string> questions;
  bool answer = true;

  PhoneSession() {
    toolTestApp();
    devsim::DeviceServerConfig cfg;
    cfg.device.width = 360;
    cfg.device.height = 780;
    cfg.device.fps = 0;
    cfg.echoEvents = false;
    cfg.serverNum = 3;
    server = std::make_unique<devsim::DeviceServer>(cfg);
    // The agent and the "tools" commands are installed before the server starts, so that the first
    // connection already finds them. The relay port is read after start(), and both channels use
    // the same one.
    server->setMobileHandlerFactory(mobileAgentFactory(&server->mobileCommands()));
    addToolConsoleCommands(*server);
    server->start();
    core.getChannel1()->bind("127.0.0.1", server->relayPort());
    core.getChannel2()->bind("127.0.0.1", server->relayPort());
    core.setServerNumber(3);
    // The sinks are set before core.start, so no report can arrive while there is nowhere to hand
    // it.
    core.setToolReports(&reports);
    core.start(&router, true);
  }
  ~PhoneSession() {
    // The core is stopped first, so that no report is under way when the phone's behaviour
    // changes. Fault and consent then go back to the values the tests count on at their start.
    core.stop();
    server->executeCommand("tools fault none");
    server->executeCommand("tools consent yes");
  }
  ToolPageContext context() {
    ToolPageContext c;
    // Until the phone's first message has come the pages are told that there is no session, even
    // if the core already has a command writer.
    c.commands = [this] { return router.started ? core.getMobileCommands() : nullptr; };
    c.useUSBfileTransfer = [] { return false; };
    // Takes the place of the question box: each question is kept, so a test can count them, and
    // answer is given back at once. It is true unless a test changes it.
    c.confirm = [this](const std::string &q) {
      questions.push_back(q);
      return answer;
    };
    return c;
  }
  // Keeps the window thread's events running while it waits. Both conditions are needed, the first
  // message and a command writer.
  bool connected() { return pumpUntil([this] { return router.started && core.getMobileCommands() != nullptr; }, 10000); }
  // Looks for text among the phone's events. No mark is passed, so tests use texts that name the
  // exact request; the fault test, which repeats its requests, passes a mark itself.
  bool logged(const std::string &text) { return server->events().waitFor(text, 5000); }
};

std::string cell(const QAbstractItemModel &m, int row, int column) {
  return m.index(row, column).data().toString().toStdString();
}

// Compares the whole cell text and gives -1 when no row has it, which the tests also use to show
// that a row is gone. Rows are looked up by text because removals shift their numbers.
int rowOf(const QAbstractItemModel &m, const std::string &text, int column = 0) {
  for (int r = 0; r < m.rowCount(); ++r)
    if (cell(m, r, column) == text) return r;
  return -1;
}

// With TIRV_TOOL_SCREENSHOTS set, each filled page is saved there as PNG.
void screenshot(QWidget &page, const char *name) {
  const char *dir = getenv("TIRV_TOOL_SCREENSHOTS");
  if (!dir) return;
  std::filesystem::create_directories(dir);
  page.grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}

}  // namespace

TEST(ToolPagesOnThePhone, WifiOffShowsOffAfterTheRefresh) {
  PhoneSession s;
  CFavoriteDlg page(s.context());
  s.router.pages = {&page};
  page.resize(360, 720);
  page.show();
  ASSERT_TRUE(s.connected());

  page.clickCategory(10);
  // greyed until the phone's report comes, then on
  ASSERT_TRUE(pumpUntil([&] { return page.rows().rowCount() == 3 && page.rows().index(0, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked; }, 5000));
  // Row 0 is the Wi-Fi switch; the click turns it from on to off once the recorded question is
  // answered with yes.
  page.clickRow(0, SettingRowDelegate::Control);
  ASSERT_EQ(s.questions.size(), 1u);  // Wi-Fi asks first
  // Code 101 with value 0 is the change itself. The request for the current state, sent when the
  // category is opened, has code 0.
  EXPECT_TRUE(s.logged("quick setting type=1 code=101 value=0"));

  // another category and back: the phone's report says off
  page.clickCategory(1);
  // Waiting for a row of the other category makes sure the Wi-Fi rows have been replaced, so the
  // state seen later is not left over from the click.
  ASSERT_TRUE(pumpUntil([&] { return rowOf(page.rows(), "Limit search enabled time") >= 0; }, 5000));
  screenshot(page, "favorite-bluetooth");
  page.clickCategory(10);
  EXPECT_TRUE(s.logged("quick setting type=1 code=0 value=0"));
  ASSERT_TRUE(pumpUntil([&] { return page.rows().rowCount() == 3 && page.rows().index(0, 0).data(Qt::CheckStateRole).toInt() == Qt::Unchecked; }, 5000));
  // A timeout of 0 does not wait; it only looks at what the phone has noted so far.
  EXPECT_FALSE(s.server->events().waitFor("error", 0));
  screenshot(page, "favorite-wifi");

  // a list option changes the phone's value too
  page.clickCategory(3);
  ASSERT_TRUE(pumpUntil([&] { return rowOf(page.rows(), "1 minute") >= 0; }, 5000));
  // The option is found by its text, but what goes to the phone is a number: "5 minutes" is sent
  // as value 4.
  page.clickRow(rowOf(page.rows(), "5 minutes"), SettingRowDelegate::Control);
  EXPECT_TRUE(s.logged("quick setting type=6 code=603 value=4"));
  // A double click asks the phone to open its own settings screen, under the same number as the
  // category.
  page.doubleClickCategory(13);
  EXPECT_TRUE(s.logged("open settings screen 13"));
}

TEST(ToolPagesOnThePhone, EndingAProcessRemovesIt) {
  PhoneSession s;
  CProcessInfoDlg page(s.context());
  s.router.pages = {&page};
  page.resize(360, 600);
  page.show();
  ASSERT_TRUE(s.connected());
  page.refresh();
  ASSERT_TRUE(pumpUntil([&] { return page.model().rowCount() == 12; }, 5000));
  EXPECT_EQ(cell(page.summary(), 0, 1), "23%");
  screenshot(page, "process");
  const int chrome = rowOf(page.model(), "Chrome");
  ASSERT_GE(chrome, 0);
  page.endProcess(chrome);
  // The page was given only a row number, so the pid in the phone's notice shows that it was taken
  // from that row's record.
  EXPECT_TRUE(s.logged("end process pid=3015"));
  // The row disappears because of the kill result alone; the list has not been requested again
  // yet.
  ASSERT_TRUE(pumpUntil([&] { return page.model().rowCount() == 11; }, 5000));
  EXPECT_EQ(rowOf(page.model(), "Chrome"), -1);
  page.refresh();
  // The count is 11 already before this refresh, so the count alone would be met by the old list.
  // That no request is pending any more shows that the new one has come.
  ASSERT_TRUE(pumpUntil([&] { return page.model().rowCount() == 11 && !page.requestPending(); }, 5000));
  EXPECT_EQ(rowOf(page.model(), "Chrome"), -1);
}

TEST(ToolPagesOnThePhone, DeletingAnAppNeedsTheCustomer) {
  PhoneSession s;
  CApplicationInfoDlg page(s.context());
  s.router.pages = {&page};
  page.resize(380, 640);
  page.show();
  ASSERT_TRUE(s.connected());
  page.refresh();
  ASSERT_TRUE(pumpUntil([&] { return page.model().rowCount() == 6; }, 5000));

  // the customer refuses: the app stays
  s.server->executeCommand("tools consent no");
  // The technician's question is answered with yes here; the refusal comes from the phone, where
  // the customer is asked separately.
  page.deleteApplication(rowOf(page.model(), "Weather"));
  ASSERT_EQ(s.questions.size(), 1u);
  EXPECT_TRUE(s.logged("delete application com.example.weather (customer asked: no)"));
  page.refresh();
  ASSERT_TRUE(pumpUntil([&] { return page.model().rowCount() == 6; }, 5000));

  s.server->executeCommand("tools consent yes");
  page.deleteApplication(rowOf(page.model(), "Weather"));
  EXPECT_TRUE(s.logged("delete application com.example.weather (customer asked: yes)"));
  // After consent the phone's report removes the row without another refresh.
  ASSERT_TRUE(pumpUntil([&] { return page.model().rowCount() == 5; }, 5000));
  EXPECT_EQ(rowOf(page.model(), "Weather"), -1);

  // stopping turns the row off, also after a refresh
  const int chrome = rowOf(page.model(), "Chrome");
  // The row number was taken after Weather had gone. One looked up before the removal could point
  // at another application.
  page.stopApplication(chrome);
  ASSERT_TRUE(pumpUntil([&] { return cell(page.model(), chrome, 2) == "OFF"; }, 5000));
  page.refresh();
  ASSERT_TRUE(pumpUntil([&] { return page.model().rowCount() == 5; }, 5000));
  // The row is looked up again because the refresh has filled the list anew. Column 2 is the
  // status.
  EXPECT_EQ(cell(page.model(), rowOf(page.model(), "Chrome"), 2), "OFF");
  page.selectRow(rowOf(page.model(), "Chrome"));
  screenshot(page, "apps");
}

TEST(ToolPagesOnThePhone, LogLevelsSelectTheirEntries) {
  PhoneSession s;
  CLogInfoDlg page(s.context().commands);
  s.router.pages = {&page};
  page.resize(360, 640);
  page.show();
  ASSERT_TRUE(s.connected());
  // warning and error only, the last 500 lines
  for (int i : {0, 1, 2, 5}) page.setLevelChecked(i, false);
  // Boxes 3 and 4 are the ones left checked, 8 + 16 = 24 in the request, and choice 1 stands for
  // 500 lines.
  page.setLineChoice(1);
  page.open();
  EXPECT_TRUE(s.logged("log requested levels=24 lines=500"));
  ASSERT_TRUE(pumpUntil([&] { return page.model().rowCount() > 0; }, 5000));
  // This 24 is the number of matching entries on the phone and has nothing to do with the mask of
  // the same value.
  EXPECT_EQ(page.model().rowCount(), 24);
  for (const auto &r : page.model().records()) EXPECT_TRUE(r.level == 8 || r.level == 16) << r.level;
  // everything, the last 200: the phone holds 120 entries
  for (int i = 0; i < 6; ++i) page.setLevelChecked(i, true);
  // Choice 0 asks for 200 lines, more than the phone has, so all 120 entries come.
  page.setLineChoice(0);
  page.open();
  ASSERT_TRUE(pumpUntil([&] { return page.model().rowCount() == 120; }, 5000));
  screenshot(page, "log");

  page.copyToClipboard();
  const std::string copied = QGuiApplication::clipboard()->text().toStdString();
  const auto &first = page.model().records()[0];
  // An entry is copied as two lines. The inner find gives the end of the date line, the outer one
  // the end of the message, and the last + 2 takes in its line break. This needs a first message
  // without a line break of its own.
  EXPECT_EQ(copied.substr(0, copied.find("\r\n", copied.find("\r\n") + 2) + 2),
            first.date + " " + first.time + "\r\n" + first.message + "\r\n");
}

TEST(ToolPagesOnThePhone, SystemFactsCopyAsLabelTabValue) {
  PhoneSession s;
  CSystemInfoDlg page(s.context().commands);
  s.router.pages = {&page};
  page.resize(360, 600);
  page.show();
  ASSERT_TRUE(s.connected());
  page.refresh();
  // The 17 required facts and the three optional ones.
  ASSERT_TRUE(pumpUntil([&] { return page.model().rowCount() == 20; }, 5000));
  screenshot(page, "system");
  page.copyToClipboard();
  const std::string copied = QGuiApplication::clipboard()->text().toStdString();
  std::string expected;
  // Built from the table itself, so the copy has to match what is shown, row by row and in the
  // same order.
  for (int r = 0; r < 20; ++r) expected += cell(page.model(), r, 0) + "\t" + cell(page.model(), r, 1) + "\r\n";
  EXPECT_EQ(copied, expected);
  // Literal values from the phone, because the comparison above would also hold if the table and
  // the copy were wrong in the same way.
  EXPECT_NE(copied.find("\r\nBattery\t85\r\nManufacturer\tVarel\r\n"), std::string::npos);
}

// Each fault of the phone's reports: the pages log and stay usable, and the
// session goes on (a clean report afterwards shows as usual).
TEST(ToolPagesOnThePhone, AFaultyPhoneLeavesThePagesSane) {
  PhoneSession s;
  CSystemInfoDlg system(s.context().commands);
  CProcessInfoDlg process(s.context());
  CApplicationInfoDlg apps(s.context());
  CLogInfoDlg log(s.context().commands);
  CFavoriteDlg favorite(s.context());
  // All five pages share one session, so a fault in one report also has to leave the others able
  // to finish.
  s.router.pages = {&system, &process, &apps, &log, &favorite};
  ASSERT_TRUE(s.connected());

  for (const char *fault : {"missing", "types", "huge", "utf16", "json"}) {
    SCOPED_TRACE(fault);
    // The reply has to begin with "tools: fault". Without this check a misspelt fault would leave
    // the phone healthy and the round would prove nothing.
    ASSERT_EQ(s.server->executeCommand(std::string("tools fault ") + fault).rfind("tools: fault", 0), 0u);
    // The same notices come in every round, so the wait below must count only events from here on.
    const size_t mark = s.server->events().size();
    system.refresh();
    process.refresh();
    apps.refresh();
    log.open();
    // Stays last of the five requests, since the wait below takes its notice as the sign that the
    // earlier ones have reached the phone too.
    favorite.clickCategory(2);
    // the last request's answer has arrived when its notice has
    EXPECT_TRUE(s.server->events().waitFor("quick setting type=4", 30000, mark));
    // The result is not checked here; the three expectations after it say which page is still
    // waiting.
    pumpUntil([&] { return !process.requestPending() && !log.loading()->isRunning(); }, 60000);
    EXPECT_FALSE(process.requestPending());
    EXPECT_FALSE(system.loading()->isRunning());
    EXPECT_FALSE(log.loading()->isRunning());
  }
  s.server->executeCommand("tools fault none");
  system.refresh();
  process.refresh();
  // The same counts as in the tests with a healthy phone, so nothing of the faulty reports is left
  // in the lists.
  ASSERT_TRUE(pumpUntil([&] { return system.model().rowCount() == 20 && process.model().rowCount() == 12; }, 10000));
  EXPECT_NE(s.core.getMobileCommands(), nullptr);
}
