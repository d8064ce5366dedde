// Texts from outside the program (the device, the customer, the supporter
// program, file names) are shown as written wherever the viewer shows them:
// every place is driven through its real entry point with texts that look
// like markup, and what the window then shows is read back.
#include <gtest/gtest.h>

#include "tests/controller/QtPump.h"
#include "tests/controller/ViewerTestHome.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFormat>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/viewer/CTirvalescopeDlg.h"
#include "filetransfer/FtParams.h"
#include "filetransfer/panel/CFileTransferDlg.h"
#include "filetransfer/panel/CnFTDFileExistDialog.h"
#include "platform/LocalChannel.h"
#include "resources/strings/StringTable.h"
#include "session/PlovernestProperties.h"
#include "session/supporter/SupporterProtocol.h"
#include "sim/broker/BrokerSim.h"
#include "sim/device/DeviceServer.h"
#include "sim/ft/FtServer.h"
#include "tools/chat/CChatView.h"
#include "tools/chat/CMainChatDlg.h"
#include "tools/invite/CInviteDlg.h"
#include "session/commands/MenuCommands.h"
#include "tools/tab/CMainTabDlg.h"
#include "ui/CNoticePopup.h"

namespace {

namespace fs = std::filesystem;

// Message boxes close themselves after this long; the watcher reads them meanwhile.
QApplication *app() { return viewertest::app("plain_text_test", 300); }

void pumpFor(int ms) { pumpUntil([] { return false; }, ms); }

// What each text would do if it were read as markup.
struct Payload {
  const char *what;
  std::string text;
};
const std::vector<Payload> &payloads() {
  static const std::vector<Payload> p{
      {"bold", "<b>x</b>"},
      {"large red font", "<font size=\"6\" color=\"red\">x</font>"},
      {"local image", "<img src=file:///etc/passwd>"},
      {"link", "<a href=\"http://evil\">x</a>"},
      {"character reference", "&lt;"},
      // a window title takes "[*]" as the place of its "modified" mark
      {"title placeholder", "[*] <b>x</b>"},
  };
  return p;
}

std::string jsonString(const std::string &s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

QString q(const std::string &s) { return QString::fromStdString(s); }

// A label shows text as written: plain format and exactly that text.
void expectLabelShows(const QLabel *label, const QString &text, const std::string &where) {
  ASSERT_NE(label, nullptr) << where;
  EXPECT_EQ(label->textFormat(), Qt::PlainText) << where;
  EXPECT_EQ(label->text(), text) << where;
}

// Every label below root whose text holds text must be a plain one; at
// least `atLeast` of them must exist.
void expectLabelsBelow(const QWidget *root, const QString &text, int atLeast, const std::string &where) {
  int found = 0;
  for (const QLabel *l : root->findChildren<QLabel *>()) {
    if (!l->text().contains(text)) continue;
    ++found;
    EXPECT_EQ(l->textFormat(), Qt::PlainText) << where << ": label \"" << l->text().toStdString() << "\"";
  }
  EXPECT_GE(found, atLeast) << where;
}

// The chat view shows the text literally and made no picture or link of it.
void expectChatShows(const CChatView *view, const QString &text, const std::string &where) {
  ASSERT_NE(view, nullptr) << where;
  EXPECT_TRUE(view->document()->toPlainText().contains(text)) << where << ": "
                                                               << view->document()->toPlainText().toStdString();
  for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextCharFormat f = it.fragment().charFormat();
      EXPECT_FALSE(f.isImageFormat()) << where << ": a picture in the conversation";
      EXPECT_FALSE(f.isAnchor()) << where << ": a link in the conversation";
    }
}

bool cellHolds(const QWidget *root, const QString &text) {
  for (const QAbstractItemView *view : root->findChildren<QAbstractItemView *>()) {
    const QAbstractItemModel *m = view->model();
    for (int r = 0; m && r < m->rowCount(); ++r)
      for (int c = 0; c < m->columnCount(); ++c)
        if (m->index(r, c).data(Qt::DisplayRole).toString().contains(text)) return true;
  }
  return false;
}

// A list cell shows the text as written: the cell holds it unchanged and no
// tooltip or status tip of the cell reads it as markup.
void expectCellShows(const QWidget *root, const QString &text, const std::string &where) {
  int found = 0;
  for (const QAbstractItemView *view : root->findChildren<QAbstractItemView *>()) {
    const QAbstractItemModel *m = view->model();
    if (m == nullptr) continue;
    for (int r = 0; r < m->rowCount(); ++r)
      for (int c = 0; c < m->columnCount(); ++c) {
        const QModelIndex i = m->index(r, c);
        const QString shown = i.data(Qt::DisplayRole).toString();
        if (!shown.contains(text)) continue;
        ++found;
        for (int role : {int(Qt::ToolTipRole), int(Qt::StatusTipRole), int(Qt::WhatsThisRole)}) {
          const QString tip = i.data(role).toString();
          EXPECT_FALSE(tip.contains(text) && Qt::mightBeRichText(tip)) << where << ": tip " << tip.toStdString();
        }
      }
  }
  EXPECT_GE(found, 1) << where << ": no cell shows \"" << text.toStdString() << "\"";
}

// Every tooltip below root that holds text is shown literally.
void expectToolTipsBelow(const QWidget *root, const QString &text, const std::string &where) {
  for (const QWidget *w : root->findChildren<QWidget *>()) {
    const QString tip = w->toolTip();
    if (!tip.contains(text)) continue;
    if (!Qt::mightBeRichText(tip)) continue;  // Qt shows it as it is
    QTextDocument d;
    d.setHtml(tip);
    EXPECT_EQ(d.toPlainText(), text) << where << ": tooltip " << tip.toStdString();
  }
}

// Reads every message box and clash question while it is open (their own
// event loop runs the watcher), and answers the clash question.
class DialogWatcher {
public:
  struct Seen {
    QString text;
    Qt::TextFormat format;
  };

  DialogWatcher() {
    m_timer.setInterval(5);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { scan(); });
    m_timer.start();
  }
  void clear() { m_seen.clear(); }
  // What was shown that holds text.
  std::vector<Seen> holding(const QString &text) const {
    std::vector<Seen> out;
    for (const Seen &s : m_seen)
      if (s.text.contains(text)) out.push_back(s);
    return out;
  }
  bool saw(const QString &text) const { return !holding(text).empty(); }

private:
  void scan() {
    for (QWidget *w : QApplication::topLevelWidgets()) {
      if (!w->isVisible()) continue;
      if (auto *box = qobject_cast<QMessageBox *>(w)) {
        // the label the box draws its text with
        if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label")))
          note(label->text(), label->textFormat());
      } else if (auto *clash = qobject_cast<CnFTDFileExistDialog *>(w)) {
        if (auto *label = clash->findChild<QLabel *>(QStringLiteral("fileName")))
          note(label->text(), label->textFormat());
        clash->setChoice(ClashChoice::Overwrite);
        clash->accept();
      }
    }
  }
  void note(const QString &text, Qt::TextFormat format) {
    for (const Seen &s : m_seen)
      if (s.text == text && s.format == format) return;
    m_seen.push_back({text, format});
  }

  QTimer m_timer;
  std::vector<Seen> m_seen;
};

void expectBoxShows(const DialogWatcher &watcher, const QString &text, const std::string &where) {
  const auto seen = watcher.holding(text);
  ASSERT_FALSE(seen.empty()) << where << ": no box showed \"" << text.toStdString() << "\"";
  for (const auto &s : seen) EXPECT_EQ(s.format, Qt::PlainText) << where << ": " << s.text.toStdString();
}

// The main window with a broker that never answers: the session's events are
// fed in the way the core and the supporter program deliver them.
struct MainWindow {
  std::unique_ptr<BrokerSim> broker;
  std::unique_ptr<CPlovernestProperties> props;
  std::unique_ptr<CTirvalescopeDlg> dlg;

  MainWindow() {
    app();
    broker = std::make_unique<BrokerSim>(BrokerSim::Relay());
    BrokerSim::Behaviour b;
    b.stallAt = BrokerSim::Step::StartOk;
    broker->setBehaviour(b);
    broker->start();
    props = std::make_unique<CPlovernestProperties>();
    dlg = std::make_unique<CTirvalescopeDlg>(
        std::vector<std::string>{"tirvalescope", "-T", "t1", "-serverIP", "127.0.0.1", "-serverPort",
                                 std::to_string(broker->port())},
        props.get());
    dlg->initialise();
    dlg->showNormal();
    dlg->resize(1024, 768);
    dlg->setChatShown(true);
    // the conversation takes texts once its page has loaded
    pumpUntil([this] { return chatView() && chatView()->isPageReady(); }, 2000);
  }
  ~MainWindow() {
    dlg.reset();
    broker->stop();
  }
  CChatView *chatView() const {
    auto *panel = qobject_cast<CMainChatDlg *>(dlg->panel(CTirvalescopeDlg::Panel::ChatPanel));
    return panel ? panel->view() : nullptr;
  }
  const CNoticePopup *popup() const { return dlg->findChild<CNoticePopup *>(); }
  QWidget *page(CMainTabDlg::Tab tab) const { return dlg->tabPanel() ? dlg->tabPanel()->page(tab) : nullptr; }
  // Runs f as the core thread does and keeps the window's thread turning until it returned.
  void fromCore(const std::function<void()> &f) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      f();
      done = true;
    });
    pumpUntil([&] { return done.load(); }, 5000);
    t.join();
    pumpFor(20);
  }
  // A copy-data record from the supporter program; waits for its answer.
  void fromSupporter(uint32_t code, const std::vector<uint8_t> &data) {
    const int64_t handle = dlg->channelHandle();
    fromCore([&] { localchannel::sendCopyData(handle, 0, code, data); });
  }
};

// One place that shows outside text: how its text is delivered and what
// must then be shown.
struct Place {
  const char *name;
  std::function<void(MainWindow &, DialogWatcher &, const std::string &)> check;
};

const std::vector<Place> &mainWindowPlaces() {
  static const std::vector<Place> places{
      {"device short message box",
       [](MainWindow &w, DialogWatcher &seen, const std::string &t) {
         w.fromCore([&] { w.dlg->session().onShortMessageReceived(t); });
         expectBoxShows(seen, q(t), "short message");
       }},
      {"customer chat line: pop-up and conversation",
       [](MainWindow &w, DialogWatcher &, const std::string &t) {
         w.fromCore([&] { w.dlg->session().onTextChatMessage(t); });
         expectLabelShows(w.popup(), q("[" + loadString(422) + "] " + t), "chat pop-up");
         expectChatShows(w.chatView(), q(t), "chat conversation");
       }},
      {"system notice: pop-up and conversation",
       [](MainWindow &w, DialogWatcher &, const std::string &t) {
         w.fromCore([&] { w.dlg->addSystemNotice(t); });
         pumpUntil([&] { return w.dlg->lastNotice() == t; }, 2000);
         expectLabelShows(w.popup(), q(t), "notice pop-up");
         expectChatShows(w.chatView(), q(t), "notice in the conversation");
       }},
      {"device system line in the conversation",
       [](MainWindow &w, DialogWatcher &, const std::string &t) {
         w.fromCore([&] { w.dlg->session().onTextChatMessageKind1(t); });
         expectChatShows(w.chatView(), q(t), "system line");
       }},
      {"device report naming a file, in the conversation",
       [](MainWindow &w, DialogWatcher &, const std::string &t) {
         w.fromCore([&] { w.dlg->session().onSystemMessageWithParam(7, "{\"filename\":" + jsonString(t) + "}"); });
         expectChatShows(w.chatView(), q(t), "system message with a file name");
       }},
      {"device name: caption and window title",
       [](MainWindow &w, DialogWatcher &, const std::string &t) {
         w.fromCore([&] { w.dlg->session().onMobileInit("{\"deviceName\":" + jsonString(t) + "}"); });
         pumpFor(50);
         expectLabelsBelow(w.dlg.get(), q(t), 1, "caption title");
         ASSERT_NE(w.dlg->windowHandle(), nullptr);
         EXPECT_EQ(w.dlg->windowHandle()->title(), q(t)) << "window title";
       }},
      {"invitation answer from the supporter program",
       [](MainWindow &w, DialogWatcher &seen, const std::string &t) {
         supporter::InviteAnswer a;
         a.result = 0;
         a.agentName = t;
         w.fromSupporter(supporter::InviteAgentAck, supporter::encodeInviteAnswer(a));
         expectBoxShows(seen, q(t), "invitation answer");
       }},
      {"agent list from the supporter program",
       [](MainWindow &w, DialogWatcher &, const std::string &t) {
         w.dlg->menuCommands().run(32774);  // "Invite"
         ASSERT_NE(w.dlg->inviteDialog(), nullptr);
         // the record's name field holds 29 bytes
         const std::string name = t.substr(0, supporter::kAgentNameField - 1);
         w.fromSupporter(supporter::AgentListAck, supporter::encodeAgentList({{"a1", name}}));
         pumpUntil([&] { return cellHolds(w.dlg->inviteDialog(), q(name)); }, 3000);
         expectCellShows(w.dlg->inviteDialog(), q(name), "agent list");
         w.dlg->inviteDialog()->close();
       }},
      {"system information page",
       [](MainWindow &w, DialogWatcher &, const std::string &t) {
         // a report holds every row or none
         const std::string report =
             "{\"PhoneNumber\":\"1\",\"NetworkOperator\":" + jsonString(t) + ",\"ModelNumber\":" + jsonString(t) +
             ",\"SerialNumber\":\"s\",\"NetworkType\":\"WIFI\",\"IP\":\"10.0.0.2\",\"Roaming\":\"false\","
             "\"AndVer\":\"13\",\"OsVer\":\"o\",\"Processor\":\"p\",\"MemUsage\":\"m\",\"InStorage\":\"i\","
             "\"ExStorage\":\"e\",\"Resolution\":\"r\",\"Lang\":\"ko_KR\",\"IMEI\":\"1\",\"BattLevel\":85}";
         w.fromCore([&] { w.dlg->toolReports().each([&](ToolReportSink &s) { s.onSystemInfoUpdate(report); }); });
         ASSERT_NE(w.page(CMainTabDlg::Tab::System), nullptr);
         expectCellShows(w.page(CMainTabDlg::Tab::System), q(t), "system information");
       }},
      {"process page",
       [](MainWindow &w, DialogWatcher &, const std::string &t) {
         w.fromCore([&] {
           const std::string report = "[{\"pid\":7,\"label\":" + jsonString(t) + ",\"name\":\"p\"}]";
           w.dlg->toolReports().each([&](ToolReportSink &s) { s.onProcessInfoUpdate(report, 1); });
         });
         ASSERT_NE(w.page(CMainTabDlg::Tab::Process), nullptr);
         expectCellShows(w.page(CMainTabDlg::Tab::Process), q(t), "process list");
       }},
      {"application page",
       [](MainWindow &w, DialogWatcher &, const std::string &t) {
         w.fromCore([&] {
           const std::string report =
               "[{\"ApplicationName\":" + jsonString(t) + ",\"Version\":" + jsonString(t) + ",\"PackageName\":\"a\"}]";
           w.dlg->toolReports().each([&](ToolReportSink &s) { s.onApplicationListReceived(report, true); });
         });
         ASSERT_NE(w.page(CMainTabDlg::Tab::App), nullptr);
         expectCellShows(w.page(CMainTabDlg::Tab::App), q(t), "application list");
       }},
      {"device log page",
       [](MainWindow &w, DialogWatcher &, const std::string &t) {
         w.fromCore([&] {
           const std::string report = "[{\"LogType\":8,\"Date\":\"d\",\"Time\":\"t\",\"Message\":" + jsonString(t) + "}]";
           w.dlg->toolReports().each([&](ToolReportSink &s) { s.onLogInfoReceived(report, true); });
         });
         ASSERT_NE(w.page(CMainTabDlg::Tab::Log), nullptr);
         // the page reads the report on its worker
         pumpUntil([&] { return cellHolds(w.page(CMainTabDlg::Tab::Log), q(t)); }, 3000);
         expectCellShows(w.page(CMainTabDlg::Tab::Log), q(t), "device log");
       }},
  };
  return places;
}

// The file page against the simulated phone's file-transfer server.
struct FilePage {
  std::string tmp, sandbox, local;
  std::unique_ptr<devsim::DeviceServer> server;
  std::unique_ptr<CFileTransferDlg> dlg;

  FilePage() {
    app();
    char tmpl[] = "/tmp/tirv-plain-XXXXXX";
    tmp = mkdtemp(tmpl);
    sandbox = tmp + "/phone";
    local = tmp + "/pc";
    fs::create_directories(sandbox);
    fs::create_directories(local);
    devsim::DeviceServerConfig cfg;
    cfg.echoEvents = false;
    cfg.device.fps = 0;
    server = std::make_unique<devsim::DeviceServer>(cfg);
    devsim::FtServerConfig ftc;
    ftc.root = sandbox;
    devsim::attachFtServer(*server, ftc);
    server->start();
  }
  ~FilePage() {
    dlg.reset();
    server->stop();
    std::error_code ec;
    fs::remove_all(tmp, ec);
  }
  bool ready() {
    return pumpUntil([this] { return dlg->state() == CFileTransferDlg::Ready; }, 20000);
  }
};

// A file name cannot hold '/': the same markup with a division slash in its place.
std::string asFileName(const std::string &text) {
  std::string out;
  for (char c : text) out += c == '/' ? std::string("\xE2\x88\x95") : std::string(1, c);
  return out;
}

QTreeWidgetItem *rowNamed(QTreeWidget *list, const QString &name) {
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->text(0) == name) return list->topLevelItem(i);
  return nullptr;
}

}  // namespace

TEST(PlainText, OutsideTextsAreShownAsWritten) {
  app();
  DialogWatcher seen;
  for (const Place &place : mainWindowPlaces()) {
    for (const Payload &p : payloads()) {
      SCOPED_TRACE(std::string(place.name) + " with " + p.what + ": " + p.text);
      MainWindow w;
      seen.clear();
      place.check(w, seen, p.text);
      expectLabelsBelow(w.dlg.get(), q(p.text), 0, place.name);
      expectToolTipsBelow(w.dlg.get(), q(p.text), place.name);
    }
  }

  // File names: the device's listing, the queue, the clash question and a failure.
  FilePage f;
  std::vector<std::string> names;
  for (const Payload &p : payloads()) {
    names.push_back(asFileName(p.text));
    std::ofstream(f.sandbox + "/" + names.back()) << "device copy";
    std::ofstream(f.local + "/" + names.back()) << "older local copy";
  }
  f.dlg = std::make_unique<CFileTransferDlg>();
  f.dlg->resize(420, 760);
  f.dlg->setDeviceFacts("/storage/emulated/0", false, true);
  f.dlg->show();
  f.dlg->startFileTransfer(makeRelayFtParams("127.0.0.1", f.server->relayPort(), f.server->serverNum()));
  ASSERT_TRUE(pumpUntil([&] { return f.dlg->started(); }, 20000));
  ASSERT_TRUE(f.ready());
  f.dlg->changeLocalFolder(f.local);
  ASSERT_TRUE(f.ready());
  for (const std::string &name : names) {
    SCOPED_TRACE("file name " + name);
    seen.clear();
    const QString shown = q(name);
    QTreeWidgetItem *row = rowNamed(f.dlg->deviceList(), shown);
    ASSERT_NE(row, nullptr);
    expectCellShows(f.dlg->deviceList(), shown, "device listing");
    expectCellShows(f.dlg->localList(), shown, "local listing");
    f.dlg->deviceList()->clearSelection();
    row->setSelected(true);
    f.dlg->download();  // the local copy is there: the clash question names the file
    ASSERT_TRUE(f.ready());
    expectBoxShows(seen, shown + "   ", "clash question");
    expectCellShows(f.dlg->queueList(), shown, "transfer queue");

    // the file goes from the phone behind the page's back: its delete fails
    // and the page's message box names it
    fs::remove(f.sandbox + "/" + name);
    row = rowNamed(f.dlg->deviceList(), shown);
    ASSERT_NE(row, nullptr);
    f.dlg->deviceList()->clearSelection();
    row->setSelected(true);
    f.dlg->deleteSelection(CFtListWidget::Device, true);
    ASSERT_TRUE(f.ready());
    pumpUntil([&] { return seen.saw(shown + " "); }, 3000);
    expectBoxShows(seen, shown + " ", "delete failure");
    expectLabelsBelow(f.dlg.get(), shown, 0, "file page");
    expectToolTipsBelow(f.dlg.get(), shown, "file page");
  }
}
