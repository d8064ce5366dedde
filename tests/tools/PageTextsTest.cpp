// Every page of the main window in each of the three languages: whatever a
// technician reads on the tool pages, the chat panel, the menu bar, the file
// page and the settings dialog is a text of the string table in the
// session's language. The lists' headers and the cells the program fills
// (labels, states, setting names) are judged; the device's data is not.
//
// With TIRV_PAGE_SHOTS set to a folder, every page is saved there as
// <language>-<page>.png for a person to look at.
#include <gtest/gtest.h>

#include "tests/controller/QtPump.h"
#include "tests/controller/ViewerTestHome.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <QTextDocumentFragment>
#include <QTreeView>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/viewer/CTirvalescopeDlg.h"
#include "filetransfer/panel/CFileTransferDlg.h"
#include "resources/strings/StringTable.h"
#include "session/PlovernestProperties.h"
#include "session/Startup.h"
#include "sim/broker/BrokerSim.h"
#include "sim/device/DeviceServer.h"
#include "sim/ft/FtServer.h"
#include "sim/mobile/MobileAgentHandler.h"
#include "tools/apps/CApplicationInfoDlg.h"
#include "tools/chat/CMainChatDlg.h"
#include "tools/devicelog/CLogInfoDlg.h"
#include "tools/favorite/CFavoriteDlg.h"
#include "tools/menu/CMenuDlg.h"
#include "tools/process/CProcessInfoDlg.h"
#include "tools/settings/CSettingDlg.h"
#include "tools/system/CSystemInfoDlg.h"
#include "tools/tab/CMainTabDlg.h"
#include "ui/SkinArt.h"

namespace {

namespace fs = std::filesystem;
using Tab = CMainTabDlg::Tab;

QApplication *app() { return viewertest::app("page_texts_test", 150); }

void pumpFor(int ms) { pumpUntil([] { return false; }, ms); }

QString plain(const QString &text) {
  return (Qt::mightBeRichText(text) ? QTextDocumentFragment::fromHtml(text).toPlainText() : text).trimmed();
}

// A button's caption without its mnemonic marks ("&&" stands for "&").
QString caption(QString text) {
  text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
  text.remove(QLatin1Char('&'));
  return text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
}

// What the widgets under a root show, judged against the table of one language.
class TextAudit {
public:
  explicit TextAudit(UiLanguage language) {
    for (int id : stringTableIds()) {
      const QString own = QString::fromStdString(loadString(id, language)).trimmed();
      if (own.isEmpty()) continue;
      m_exact.insert(own);
      m_pieces.push_back(own);
    }
    std::sort(m_pieces.begin(), m_pieces.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
  }

  // A text of the program: the whole of it, or table texts joined with
  // numbers, units and punctuation (a status line, a percentage).
  void fixed(const std::string &where, const QString &shown) {
    const QString t = plain(shown);
    if (t.isEmpty() || m_exact.count(t)) return;
    QString rest = t;
    for (const QString &piece : m_pieces) rest.remove(piece);
    rest.remove(QStringLiteral("GB")).remove(QStringLiteral("KB"));
    if (std::any_of(rest.begin(), rest.end(), [](QChar c) { return c.isLetter(); }))
      m_problems.push_back(where + ": \"" + t.toStdString() + "\"");
  }

  // Every cell of a list the program fills.
  void cells(const std::string &where, const QAbstractItemModel &model) {
    for (int r = 0; r < model.rowCount(); ++r)
      for (int c = 0; c < model.columnCount(); ++c) fixed(where, model.index(r, c).data().toString());
  }

  void widgets(QWidget *root, const std::string &page) {
    std::vector<QWidget *> all = {root};
    for (QWidget *w : root->findChildren<QWidget *>()) all.push_back(w);
    for (QWidget *w : all) {
      if (!w->isVisible()) continue;
      const std::string where = page + "/" + w->metaObject()->className();
      if (w->isWindow()) fixed(where + " title", w->windowTitle());
      if (auto *label = qobject_cast<QLabel *>(w)) {
        // a file name in the file-exists question is the device's
        if (label->objectName() != QLatin1String("fileName")) fixed(where, label->text());
      } else if (auto *button = qobject_cast<QAbstractButton *>(w)) {
        fixed(where, caption(button->text()));
        fixed(where + " tooltip", button->toolTip());
      } else if (auto *combo = qobject_cast<QComboBox *>(w)) {
        for (int i = 0; i < combo->count(); ++i) {
          // the file page's storages and drives are folders
          if (!combo->itemText(i).startsWith(QLatin1Char('/'))) fixed(where + " item", combo->itemText(i));
        }
      } else if (auto *view = qobject_cast<QAbstractItemView *>(w); view && !qobject_cast<QHeaderView *>(w)) {
        headers(view, where);
      }
    }
  }

  const std::vector<std::string> &problems() const { return m_problems; }

private:
  void headers(QAbstractItemView *view, const std::string &where) {
    QAbstractItemModel *model = view->model();
    if (!model) return;
    QHeaderView *header = nullptr;
    if (auto *table = qobject_cast<QTableView *>(view)) header = table->horizontalHeader();
    if (auto *tree = qobject_cast<QTreeView *>(view)) header = tree->header();
    for (int c = 0; c < model->columnCount(); ++c) {
      if (header && header->isVisible() && !header->isSectionHidden(c))
        fixed(where + " header", model->headerData(c, Qt::Horizontal).toString());
    }
  }

  std::set<QString> m_exact;
  std::vector<QString> m_pieces;
  std::vector<std::string> m_problems;
};

struct Window {
  std::unique_ptr<devsim::DeviceServer> device;
  std::unique_ptr<BrokerSim> broker;
  std::unique_ptr<CPlovernestProperties> props;
  std::unique_ptr<CTirvalescopeDlg> dlg;
  std::string phoneFolder;

  Window() {
    app();
    phoneFolder = (viewertest::home("page_texts_test") / "phone").string();
    fs::create_directories(phoneFolder);
    devsim::DeviceServerConfig cfg;
    cfg.device.fps = 0;
    cfg.echoEvents = false;
    device = std::make_unique<devsim::DeviceServer>(cfg);
    device->setMobileHandlerFactory(mobileAgentFactory(&device->mobileCommands()));
    devsim::FtServerConfig ftc;
    ftc.root = phoneFolder;
    devsim::attachFtServer(*device, ftc);
    device->start();
    BrokerSim::Relay relay;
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
  }
  ~Window() {
    dlg.reset();
    broker->stop();
  }
  template <class Page> Page *page(Tab tab) {
    dlg->tabPanel()->openTab(tab);
    return dynamic_cast<Page *>(dlg->tabPanel()->page(tab));
  }
};

struct LanguageCase {
  UiLanguage language;
  const char *name;
};

class PageTexts : public ::testing::TestWithParam<LanguageCase> {
protected:
  // The language and the theme's text size, as the program's start sets them.
  void SetUp() override {
    app();
    setUiLanguage(GetParam().language);
    skin::applyThemeTextSize(startup::loadSkinThemeSetup().textSize);
  }
  void TearDown() override {
    setUiLanguage(UiLanguage::English);
    skin::applyThemeTextSize(startup::loadSkinThemeSetup().textSize);
  }

  // Audits a page and, when asked for, saves what it looks like.
  void look(Window &w, QWidget *root, const std::string &page, QWidget *shot = nullptr) {
    pumpFor(100);
    audit->widgets(root, page);
    for (QWidget *top : QApplication::topLevelWidgets())  // message boxes, questions
      if (top->isVisible() && top != w.dlg.get() && top != root) audit->widgets(top, page + "/window");
    if (const char *dir = std::getenv("TIRV_PAGE_SHOTS")) {
      fs::create_directories(dir);
      (shot ? shot : w.dlg.get())->grab().save(QString::fromUtf8(dir) + "/" + GetParam().name + "-" +
                                               QString::fromStdString(page) + ".png");
    }
  }

  std::unique_ptr<TextAudit> audit;
};

TEST_P(PageTexts, EveryPageShowsOnlyTableTexts) {
  audit = std::make_unique<TextAudit>(GetParam().language);
  Window w;
  ASSERT_TRUE(pumpUntil([&] { return w.props->connected.load(); }, 15000));
  CMainTabDlg *tabs = w.dlg->tabPanel();
  ASSERT_NE(tabs, nullptr);
  // The phone accepts file transfer at the start, which shows the file page:
  // the other pages are looked at after that.
  auto *file = dynamic_cast<CFileTransferDlg *>(tabs->page(Tab::File));
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return file->started() && file->state() == CFileTransferDlg::Ready; }, 20000));

  auto *system = w.page<CSystemInfoDlg>(Tab::System);
  ASSERT_NE(system, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return system->model().rowCount() == 20; }, 8000));
  look(w, tabs, "system");
  // the labels column is the program's: each one a table text
  for (int r = 0; r < system->model().rowCount(); ++r)
    audit->fixed("system/label", system->model().index(r, 0).data().toString());

  auto *process = w.page<CProcessInfoDlg>(Tab::Process);
  ASSERT_NE(process, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return process->model().rowCount() > 0; }, 8000));
  look(w, tabs, "process");
  audit->cells("process/summary", process->summary());

  auto *favorite = w.page<CFavoriteDlg>(Tab::Favorite);
  ASSERT_NE(favorite, nullptr);
  for (QTableView *view : favorite->findChildren<QTableView *>())  // the category grid
    if (view->model() != &favorite->rows()) audit->cells("favorite/grid", *view->model());
  for (int category = 0; category < 19; ++category) {
    favorite->clickCategory(category);
    pumpFor(150);
    // the setting rows are the program's, a list's options the device's
    for (const quicksettings::Row &row : favorite->rows().rows())
      if (row.kind != quicksettings::RowKind::Option) audit->fixed("favorite/row", QString::fromStdString(row.text));
    if (category == 0 || category == 10 || category == 18) look(w, tabs, "favorite-" + std::to_string(category));
    else audit->widgets(tabs, "favorite-" + std::to_string(category));
  }

  auto *apps = w.page<CApplicationInfoDlg>(Tab::App);
  ASSERT_NE(apps, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return apps->model().rowCount() > 0; }, 8000));
  apps->selectRow(0);
  look(w, tabs, "app");
  for (int r = 0; r < apps->details().rowCount(); ++r)
    audit->fixed("app/detail label", apps->details().index(r, 0).data().toString());
  for (int r = 0; r < apps->model().rowCount(); ++r)
    audit->fixed("app/status", apps->model().index(r, ApplicationTableModel::Status).data().toString());
  apps->chooseMode(2);
  ASSERT_TRUE(pumpUntil([&] { return apps->model().rowCount() > 0; }, 8000));
  look(w, tabs, "app-system");

  auto *log = w.page<CLogInfoDlg>(Tab::Log);
  ASSERT_NE(log, nullptr);
  log->open();
  ASSERT_TRUE(pumpUntil([&] { return log->model().rowCount() > 0; }, 8000));
  look(w, tabs, "log");

  tabs->openTab(Tab::File);
  look(w, tabs, "file");

  auto *chat = w.dlg->findChild<CMainChatDlg *>();
  ASSERT_NE(chat, nullptr);
  for (int mode = 0; mode < 3; ++mode) {
    if (mode > 0) chat->onRight();
    look(w, chat, "chat-" + std::to_string(mode));
  }

  ASSERT_NE(w.dlg->menuBar(), nullptr);
  look(w, w.dlg->menuBar(), "menubar");

  ASSERT_TRUE(w.dlg->menuCommands().run(32821));
  CSettingDlg *settings = w.dlg->settingsDialog();
  ASSERT_NE(settings, nullptr);
  look(w, settings, "settings", settings);
  settings->close();

  std::string all;
  for (const std::string &p : audit->problems()) all += "\n  " + p;
  EXPECT_TRUE(audit->problems().empty()) << "texts outside the " << GetParam().name << " table:" << all;
}

INSTANTIATE_TEST_SUITE_P(Languages, PageTexts,
                         ::testing::Values(LanguageCase{UiLanguage::English, "en"},
                                           LanguageCase{UiLanguage::Japanese, "ja"},
                                           LanguageCase{UiLanguage::Korean, "ko"}),
                         [](const ::testing::TestParamInfo<LanguageCase> &info) { return std::string(info.param.name); });

}  // namespace
