// The main window's own behaviour with the core's events fed in directly: its
// layout, the end-of-session decisions, the device facts, zoom, cut text,
// system messages and the short-message box that holds the core thread.
#include <gtest/gtest.h>

#include "tests/controller/QtPump.h"
#include "tests/controller/ViewerTestHome.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMouseEvent>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "base/Exception.h"
#include "base/log/AppLog.h"
#include "session/PlovernestProperties.h"
#include "app/viewer/CTirvalescopeDlg.h"
#include "sim/broker/BrokerSim.h"
#include "tools/tab/CMainTabDlg.h"
#include "view/CMainViewDlg.h"

namespace {

namespace fs = std::filesystem;

QApplication *app() { return viewertest::app("main_window_test"); }


void pumpFor(int ms) { pumpUntil([] { return false; }, ms); }

// A window whose broker never answers, so no session starts by itself.
struct Window {
  std::unique_ptr<BrokerSim> broker;
  std::unique_ptr<CPlovernestProperties> props;
  std::unique_ptr<CTirvalescopeDlg> dlg;
  QStringList boxes;
  QStringList chat;

  explicit Window(std::vector<std::string> extraArgs = {}) {
    app();
    broker = std::make_unique<BrokerSim>(BrokerSim::Relay());
    BrokerSim::Behaviour b;
    b.stallAt = BrokerSim::Step::StartOk;
    broker->setBehaviour(b);
    broker->start();
    props = std::make_unique<CPlovernestProperties>();
    std::vector<std::string> args{"tirvalescope", "-T", "t1", "-serverIP", "127.0.0.1", "-serverPort",
                                  std::to_string(broker->port())};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    dlg = std::make_unique<CTirvalescopeDlg>(args, props.get());
    QObject::connect(dlg.get(), &CTirvalescopeDlg::messageBoxShown, [this](const QString &t) { boxes << t; });
    QObject::connect(dlg.get(), &CTirvalescopeDlg::chatLine, [this](const QString &t, bool) { chat << t; });
    dlg->initialise();
    dlg->showNormal();
    dlg->resize(1024, 768);
    pumpFor(50);
  }
  ~Window() {
    dlg.reset();
    broker->stop();
  }
};

TEST(MainWindow, LayoutFollowsTheColumns) {
  Window w;
  ASSERT_EQ(w.dlg->size(), QSize(1024, 768));
  EXPECT_EQ(w.dlg->mainView()->geometry(), QRect(385, 108, 634, 630));
  w.dlg->setTabsShown(false);
  EXPECT_EQ(w.dlg->mainView()->geometry(), QRect(5, 108, 1014, 630));
  EXPECT_EQ(w.dlg->minimumWidth(), 644);
  w.dlg->setChatShown(true);  // showing the chat brings the tabs back
  EXPECT_TRUE(w.props->tabsShown.load());
  EXPECT_EQ(w.dlg->mainView()->geometry().left(), 385);
  EXPECT_EQ(w.dlg->minimumWidth(), 1024);
  EXPECT_EQ(w.dlg->elapsedText(), "00:00:00");

  // a real panel takes the place of its placeholder
  auto *toolbar = new QLabel("toolbar");
  w.dlg->installPanel(CTirvalescopeDlg::Panel::Toolbar, toolbar);
  EXPECT_EQ(w.dlg->panel(CTirvalescopeDlg::Panel::Toolbar), toolbar);
  EXPECT_EQ(toolbar->parentWidget(), w.dlg.get());
  EXPECT_EQ(toolbar->geometry(), QRect(385, 72, 634, 36));
}

// In a wider window the tool column's edge can be dragged to the right; it
// never leaves the screen narrower than in the smallest window, follows the
// window back when it shrinks, and a double click puts it back.
TEST(MainWindow, ToolColumnWidensWithItsSplitter) {
  Window w;
  w.dlg->resize(1600, 900);
  pumpFor(50);
  QWidget *splitter = w.dlg->findChild<QWidget *>(QStringLiteral("columnSplitter"));
  ASSERT_NE(splitter, nullptr);
  ASSERT_TRUE(splitter->isVisible());
  QWidget *tabs = w.dlg->panel(CTirvalescopeDlg::Panel::TabPanel);
  const auto drag = [&](int toX) {
    const QPoint from = splitter->rect().center();
    const QPoint to = splitter->mapFromParent(QPoint(toX, splitter->geometry().center().y()));
    QMouseEvent press(QEvent::MouseButtonPress, from, splitter->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(splitter, &press);
    QMouseEvent move(QEvent::MouseMove, to, splitter->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(splitter, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, to, splitter->mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(splitter, &release);
    pumpFor(20);
  };
  drag(700);
  EXPECT_EQ(tabs->geometry().right() + 1, 700);
  EXPECT_EQ(w.dlg->mainView()->geometry().left(), 700);
  drag(1500);  // the screen keeps its smallest width
  EXPECT_EQ(w.dlg->mainView()->geometry(), QRect(961, 108, 634, 762));
  drag(100);  // never narrower than the default
  EXPECT_EQ(tabs->geometry().right() + 1, 385);
  drag(700);
  w.dlg->resize(1024, 768);
  pumpFor(50);
  EXPECT_EQ(w.dlg->mainView()->geometry(), QRect(385, 108, 634, 630));
  w.dlg->resize(1600, 900);
  pumpFor(50);
  EXPECT_EQ(w.dlg->mainView()->geometry().left(), 700);
  QMouseEvent twice(QEvent::MouseButtonDblClick, QPoint(2, 2), splitter->mapToGlobal(QPoint(2, 2)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(splitter, &twice);
  pumpFor(20);
  EXPECT_EQ(w.dlg->mainView()->geometry().left(), 385);
  w.dlg->setTabsShown(false);
  pumpFor(20);
  EXPECT_FALSE(splitter->isVisible());
}

TEST(MainWindow, EndOfSessionDecisions) {
  {
    // a handed-over session is never recovered
    Window w({"-transfer"});
    w.props->connected = true;
    w.dlg->session().onDisconnect("gone");
    ASSERT_TRUE(pumpUntil([&] { return !w.boxes.isEmpty(); }, 3000));
    EXPECT_EQ(w.boxes.front(), "Session terminated.");
    EXPECT_FALSE(w.props->abnormallyDisconnected.load());
    EXPECT_FALSE(w.dlg->isRecoveryTimerActive());
    EXPECT_TRUE(pumpUntil([&] { return !w.dlg->isVisible(); }, 2000));
  }
  {
    // the customer's device ended it: its own text, no recovery
    Window w;
    w.dlg->session().onMobileServerEnd();
    w.dlg->session().onDisconnect("gone");
    ASSERT_TRUE(pumpUntil([&] { return !w.boxes.isEmpty(); }, 3000));
    EXPECT_EQ(w.boxes.front(), "The customer terminated the session.");
    EXPECT_FALSE(w.dlg->isRecoveryTimerActive());
  }
  {
    // after the user chose to quit nothing is announced
    Window w;
    w.dlg->quitWithoutAsking();
    w.dlg->session().onDisconnect("gone");
    pumpFor(400);
    EXPECT_TRUE(w.boxes.isEmpty()) << w.boxes.join(";").toStdString();
    EXPECT_FALSE(w.props->abnormallyDisconnected.load());
  }
  {
    // an own session breaks: recovering, with the time-out running
    Window w;
    w.dlg->session().onDisconnect("gone");
    ASSERT_TRUE(pumpUntil([&] { return w.props->abnormallyDisconnected.load(); }, 3000));
    EXPECT_TRUE(w.dlg->isRecoveryTimerActive());
    EXPECT_EQ(w.dlg->mainView()->screenAccess(), ScreenAccess::Recovering);
    EXPECT_TRUE(w.boxes.isEmpty());
  }
  {
    // a core failure in an own session is recovered the same way
    Window w;
    w.props->connected = true;
    w.dlg->session().onError(Exception("decoder failure"));
    ASSERT_TRUE(pumpUntil([&] { return w.props->abnormallyDisconnected.load(); }, 3000));
    EXPECT_TRUE(w.dlg->isRecoveryTimerActive());
    EXPECT_FALSE(w.props->connected.load());
  }
  {
    Window w({"-transfer"});
    w.dlg->session().onError(Exception("refused"));
    ASSERT_TRUE(pumpUntil([&] { return !w.boxes.isEmpty(); }, 3000));
    EXPECT_EQ(w.boxes.front(), "Failed to connect.");  // it never connected
  }
}

TEST(MainWindow, DeviceFactsZoomAndStatusLine) {
  Window w;
  w.dlg->session().onMobileInit(R"({"deviceName": "Galaxy Test", "width": 1080, "height": 1920, "defaultOrientation": 1})");
  pumpFor(100);
  EXPECT_EQ(w.dlg->windowTitle(), "Galaxy Test");
  EXPECT_EQ(w.props->width.load(), 1080);
  EXPECT_TRUE(w.dlg->mainView()->isStarted());
  EXPECT_TRUE(w.dlg->zoomState().autoChecked);
  EXPECT_TRUE(w.dlg->statusText().endsWith("| 1080 X 1920 | 32bit | Auto")) << w.dlg->statusText().toStdString();

  const int fitted = w.dlg->mainView()->currentZoom();
  w.dlg->onAutoZoom();
  EXPECT_EQ(w.props->zoomPercent.load(), fitted);
  EXPECT_FALSE(w.dlg->zoomState().autoChecked);
  w.dlg->onEnlargeScreen();
  EXPECT_EQ(w.props->zoomPercent.load(), fitted + 10);
  EXPECT_TRUE(w.dlg->statusText().endsWith(QString("| %1%").arg(fitted + 10)));
  w.dlg->onZoomListChosen(100);
  w.dlg->onEnlargeScreen();
  EXPECT_EQ(w.props->zoomPercent.load(), 100);
  EXPECT_FALSE(w.dlg->zoomState().enlargeEnabled);
  EXPECT_EQ(w.dlg->mainView()->currentFrame().rects().screen.getWidth(), 1080);
  w.dlg->onAutoZoom();
  EXPECT_EQ(w.props->zoomPercent.load(), 0);

  // a message that does not parse keeps the facts already known and the
  // window goes on
  w.dlg->session().onMobileInit("{not json");
  pumpFor(50);
  EXPECT_EQ(w.props->width.load(), 1080);
  EXPECT_EQ(w.props->height.load(), 1920);
  EXPECT_EQ(w.dlg->windowTitle(), "Galaxy Test");
}

TEST(MainWindow, CutTextNeedsPermissionBits) {
  {
    Window w;  // default mode 6 has bits of 0xFFC set
    w.dlg->session().onCutText("secret");
    pumpFor(50);
    EXPECT_EQ(w.dlg->mainView()->lastCutText(), "");
  }
  {
    Window w({"-M", "1"});
    w.dlg->session().onCutText("from the phone");
    pumpFor(50);
    EXPECT_EQ(w.dlg->mainView()->lastCutText(), "from the phone");
  }
}

TEST(MainWindow, SystemMessagesGoToTheChat) {
  Window w;
  w.dlg->session().onSystemMessageWithParam(2, R"({"app_name": "Maps %s"})");
  w.dlg->session().onSystemMessageWithParam(14, R"({"renameOld": "a.txt", "renameNew": "b.txt"})");
  w.dlg->session().onSystemMessageWithParam(7, "not json");
  w.dlg->session().onSystemMessage(1);
  w.dlg->session().onSystemMessage(99);
  pumpFor(50);
  ASSERT_EQ(w.chat.size(), 4);
  EXPECT_TRUE(w.chat[0].contains("(Maps %s) application")) << w.chat[0].toStdString();
  EXPECT_TRUE(w.chat[1].contains("a.txt") && w.chat[1].contains("b.txt")) << w.chat[1].toStdString();
  EXPECT_EQ(w.chat[2], "The agent gathered system information.");
  EXPECT_EQ(w.chat[3], "");
}

TEST(MainWindow, NoticesReachTheChatAndThePopUp) {
  Window w;
  std::thread other([&] { w.dlg->addSystemNotice("The agent captured screen."); });
  other.join();
  ASSERT_TRUE(pumpUntil([&] { return !w.chat.isEmpty(); }, 2000));
  EXPECT_EQ(w.chat.front(), "The agent captured screen.");
  EXPECT_TRUE(pumpUntil([&] { return w.dlg->lastNotice() == "The agent captured screen."; }, 2000));
}

TEST(MainWindow, ShortMessageHoldsTheCoreThreadUntilTheBoxCloses) {
  Window w;
  std::atomic<bool> returned{false};
  std::thread core([&] {
    w.dlg->session().onShortMessageReceived("Please restart the phone");
    returned = true;
  });
  ASSERT_TRUE(pumpUntil([&] { return !w.boxes.isEmpty(); }, 3000));
  EXPECT_EQ(w.boxes.front(), "Please restart the phone");
  EXPECT_TRUE(pumpUntil([&] { return returned.load(); }, 3000));
  core.join();

  // device texts are shown as they are, never as a format
  w.dlg->postMessageBox(0, "100% %s %n");
  ASSERT_TRUE(pumpUntil([&] { return w.boxes.size() == 2; }, 3000));
  EXPECT_EQ(w.boxes[1], "100% %s %n");
  w.dlg->postMessageBox(395, std::string(), 3);
  ASSERT_TRUE(pumpUntil([&] { return w.boxes.size() == 3; }, 3000));
  EXPECT_TRUE(w.boxes[2].endsWith(" unable to move the screen")) << w.boxes[2].toStdString();
}

// The app log's lines as they are written, while the object lives.
class LogLines {
public:
  LogLines() {
    setAppLogObserver([this](const std::string &m) {
      std::lock_guard<std::mutex> g(m_lock);
      m_lines.push_back(m);
    });
  }
  ~LogLines() { setAppLogObserver({}); }
  size_t count(const std::string &line) const {
    std::lock_guard<std::mutex> g(m_lock);
    return static_cast<size_t>(std::count(m_lines.begin(), m_lines.end(), line));
  }
  size_t countContaining(const std::string &part) const {
    std::lock_guard<std::mutex> g(m_lock);
    return static_cast<size_t>(std::count_if(m_lines.begin(), m_lines.end(),
                                             [&](const std::string &l) { return l.find(part) != std::string::npos; }));
  }

private:
  mutable std::mutex m_lock;
  std::vector<std::string> m_lines;
};

// The tab panel writes its line for every tool report it routes, and a
// refused "stop application" reaches the technician as text 360.
TEST(MainWindow, ToolReportsAreLoggedAndARefusedStopIsShown) {
  Window w;
  LogLines log;
  // as the mobile reader delivers them: to every tool-report sink
  auto reports = [&](auto f) { w.dlg->toolReports().each(f); };
  reports([](ToolReportSink &s) { s.onSystemInfoUpdate(R"({"model":"x"})"); });
  reports([](ToolReportSink &s) { s.onProcessInfoUpdate("[]", 1); });
  reports([](ToolReportSink &s) { s.onMemoryInfo(R"({"CPUPercentage":3})"); });
  reports([](ToolReportSink &s) { s.onQuickSettingReport(4u, true, R"({"wifi_status":{"enable":1}})"); });
  reports([](ToolReportSink &s) { s.onQuickSettingReport(4u, false, std::string(5000, 'x')); });  // too long for the log
  reports([](ToolReportSink &s) { s.onQuickSettingAck(101u, 1); });
  reports([](ToolReportSink &s) { s.onQuickSettingAck(102u, 2); });
  for (const auto &[name, stopped] : {std::pair<std::string, bool>{"com.example.maps", true}, {"com.example.mail", false}}) {
    reports([&](ToolReportSink &s) { s.onApplicationStopResult(name, stopped); });
  }
  ASSERT_TRUE(pumpUntil([&] { return !w.boxes.isEmpty(); }, 3000));
  pumpFor(100);
  EXPECT_EQ(w.boxes, QStringList{"Failed to kill the process."});

  EXPECT_EQ(log.count("[RemoteConnection] onSystemInfoUpdate"), 1u);
  EXPECT_EQ(log.count("[RemoteConnection] onProcessInfoUpdate"), 1u);
  EXPECT_EQ(log.count(R"([RemoteConnection] memoryInfo : {"CPUPercentage":3})"), 1u);
  EXPECT_EQ(log.count(R"([RemoteConnection] onQuickSettingResult [settingType : 4][isEnd : 1][result : {"wifi_status":{"enable":1}}])"),
            1u);
  EXPECT_EQ(log.countContaining("[isEnd : 0]"), 0u);
  EXPECT_EQ(log.count("[RemoteConnection] onQuickSettingResult [settingType : 101][result : true]"), 1u);
  EXPECT_EQ(log.count("[RemoteConnection] onQuickSettingResult [settingType : 102][result : false]"), 1u);
  EXPECT_EQ(log.count("CTirvalescopeDlg::onApplicationStopResult com.example.maps 1"), 1u);
  EXPECT_EQ(log.count("CTirvalescopeDlg::onApplicationStopResult com.example.mail 0"), 1u);
}

// A file-transfer start notice in a session without the File tab: one log
// line, and the page stays as it was.
TEST(MainWindow, FileTransferStartWithoutTheFileTabIsIgnored) {
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"-M", "4"}, std::vector<std::string>{"-transfer"}}) {
    Window w(args);
    LogLines log;
    w.dlg->session().onFileTransferResultReceived(true);
    pumpFor(200);
    CMainTabDlg *tabs = w.dlg->tabPanel();
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->currentTab(), CMainTabDlg::Tab::System) << args[0];
    EXPECT_TRUE(tabs->page(CMainTabDlg::Tab::File)->isHidden()) << args[0];
    EXPECT_FALSE(tabs->page(CMainTabDlg::Tab::System)->isHidden()) << args[0];
    EXPECT_EQ(log.countContaining("onFiletransferStart"), 1u) << args[0];
    EXPECT_EQ(log.countContaining("onFiletransferStart ignored"), 1u) << args[0];
  }
  // with the tab the notice opens the File page as before
  Window w({"-M", "2"});
  w.dlg->session().onFileTransferResultReceived(true);
  ASSERT_TRUE(pumpUntil([&] { return w.dlg->tabPanel()->currentTab() == CMainTabDlg::Tab::File; }, 3000));
  EXPECT_FALSE(w.dlg->tabPanel()->page(CMainTabDlg::Tab::File)->isHidden());
}

TEST(MainWindow, CloseAsksFirst) {
  Window w;
  w.dlg->requestClose();  // the question is dismissed (Cancel): the window stays
  ASSERT_FALSE(w.boxes.isEmpty());
  EXPECT_EQ(w.boxes.front(), "Do you want to quit current remote support?");
  pumpFor(100);
  EXPECT_TRUE(w.dlg->isVisible());
}

}  // namespace
