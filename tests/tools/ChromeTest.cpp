// The menu bar and the tab panel inside the real main window: menu commands
// reach their handlers, greyed items do nothing, the pointer moves between
// open menus, the display buttons follow the device, the tab strip of an
// invited session, and a page's first request goes to the simulated phone
// once.
#include <gtest/gtest.h>

#include "tests/controller/QtPump.h"
#include "tests/controller/ViewerTestHome.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QMenu>
#include <QPainter>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "session/PlovernestProperties.h"
#include "app/viewer/CTirvalescopeDlg.h"
#include "sim/broker/BrokerSim.h"
#include "sim/device/DeviceServer.h"
#include "sim/mobile/MobileAgentHandler.h"
#include "tools/menu/CMenuDlg.h"
#include "tools/tab/CMainTabDlg.h"
#include "ui/CImageButton.h"
#include "view/CMainViewDlg.h"
#include "view/CToolbarDlg.h"
#include "session/ViewerSessionOptions.h"
#include "session/commands/CommandIds.h"

namespace {

namespace fs = std::filesystem;
using namespace menubar;
using Tab = CMainTabDlg::Tab;

QApplication *app() { return viewertest::app("chrome_test"); }

void pumpFor(int ms) { pumpUntil([] { return false; }, ms); }

// The main window, with a session against the simulated phone or with a
// broker that never answers (no session).
struct Window {
  std::unique_ptr<devsim::DeviceServer> device;
  std::unique_ptr<BrokerSim> broker;
  std::unique_ptr<CPlovernestProperties> props;
  std::unique_ptr<CTirvalescopeDlg> dlg;

  explicit Window(bool withSession, std::vector<std::string> extraArgs = {}) {
    app();
    BrokerSim::Relay relay;
    if (withSession) {
      devsim::DeviceServerConfig cfg;
      cfg.device.fps = 0;
      cfg.echoEvents = false;
      device = std::make_unique<devsim::DeviceServer>(cfg);
      // the phone's support app answers the device commands
      device->setMobileHandlerFactory(mobileAgentFactory(&device->mobileCommands()));
      device->start();
      relay.port = device->relayPort();
    }
    broker = std::make_unique<BrokerSim>(relay);
    if (!withSession) {
      BrokerSim::Behaviour b;
      b.stallAt = BrokerSim::Step::StartOk;
      broker->setBehaviour(b);
    }
    broker->start();
    props = std::make_unique<CPlovernestProperties>();
    std::vector<std::string> args{"tirvalescope", "-T", "t1", "-serverIP", "127.0.0.1", "-serverPort",
                                  std::to_string(broker->port())};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    dlg = std::make_unique<CTirvalescopeDlg>(args, props.get());
    dlg->initialise();
    dlg->showNormal();
    dlg->resize(1024, 768);
    pumpFor(50);
  }
  ~Window() {
    dlg.reset();
    broker->stop();
  }
  CMenuDlg &bar() { return *dlg->menuBar(); }
  CMainTabDlg &tabs() { return *dlg->tabPanel(); }
  QAction *item(uint32_t command) {
    const std::vector<QAction *> a = bar().actions(command);
    return a.empty() ? nullptr : a.front();
  }
};

QPoint centreOf(QWidget *w) { return w->mapToGlobal(w->rect().center()); }

TEST(MenuBar, ItemsRunTheirCommandsAndMirrorTheRegistry) {
  Window w(false);
  ASSERT_NE(w.dlg->menuBar(), nullptr);
  EXPECT_EQ(w.dlg->panel(CTirvalescopeDlg::Panel::MenuBar), w.dlg->menuBar());
  EXPECT_EQ(w.bar().geometry(), QRect(5, 35, 1014, 37));

  // "Auto" reaches the zoom handler: the zoom leaves the automatic fit
  QAction *autoZoom = w.item(command::kAutoZoom);
  ASSERT_NE(autoZoom, nullptr);
  EXPECT_TRUE(autoZoom->isEnabled());
  EXPECT_TRUE(autoZoom->isChecked());
  EXPECT_FALSE(w.item(command::kEnlarge)->isEnabled());
  autoZoom->trigger();
  EXPECT_NE(w.props->zoomPercent.load(), 0);
  EXPECT_FALSE(autoZoom->isChecked());
  EXPECT_EQ(w.bar().selectedZoom(), w.props->zoomPercent.load());
  EXPECT_EQ(w.item(command::kEnlarge)->isEnabled(), w.props->zoomPercent.load() < 100);
  EXPECT_TRUE(w.item(command::kSqueeze)->isEnabled() || w.props->zoomPercent.load() == 20);

  // the zoom list posts its value to the main window
  auto *list = qobject_cast<QComboBox *>(w.bar().control(CMenuDlg::ZoomList));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->itemText(0), "Auto");
  const int index = list->findData(0);
  ASSERT_GE(index, 0);
  emit list->activated(index);
  ASSERT_TRUE(pumpUntil([&] { return w.props->zoomPercent.load() == 0; }, 2000));
  EXPECT_TRUE(autoZoom->isChecked());

  // "Stop Remote Support" flips the view-only option; its item follows
  QAction *remote = w.item(command::kRemoteControl);
  EXPECT_TRUE(remote->isChecked());
  remote->trigger();
  EXPECT_FALSE(remote->isChecked());
  EXPECT_TRUE(w.dlg->sessionOptions()->isViewOnly());
  remote->trigger();
  EXPECT_TRUE(remote->isChecked());
  EXPECT_FALSE(w.dlg->sessionOptions()->isViewOnly());

  // the "Chat" button acts as message 11029
  QWidget *chat = w.bar().control(CMenuDlg::Chat);
  ASSERT_TRUE(w.props->tabDetailShown.load());
  static_cast<QAbstractButton *>(chat)->click();
  EXPECT_FALSE(w.props->tabDetailShown.load());
  EXPECT_TRUE(w.props->tabsShown.load());
  w.dlg->setTabsShown(false);
  static_cast<QAbstractButton *>(chat)->click();
  EXPECT_TRUE(w.props->tabDetailShown.load());
  EXPECT_TRUE(w.props->tabsShown.load());
}

TEST(MenuBar, GreyedItemsDoNothingUntilAFeatureHandlesThem) {
  Window w(false);
  MenuCommands &commands = w.dlg->menuCommands();
  // Settings: present and enabled in the table. Its item runs a handler...
  QAction *settings = w.item(command::kSettings);
  ASSERT_NE(settings, nullptr);
  int runs = 0;
  commands.setHandler(command::kSettings, [&] { ++runs; });
  EXPECT_TRUE(settings->isEnabled());
  settings->trigger();
  EXPECT_EQ(runs, 1);

  // ...and with the handler taken away it is greyed and runs nothing, not
  // even when the item is made clickable behind the registry's back
  commands.setHandler(command::kSettings, nullptr);
  EXPECT_FALSE(settings->isEnabled());
  settings->trigger();
  settings->setEnabled(true);
  settings->trigger();
  EXPECT_EQ(runs, 1);

  commands.setHandler(command::kSettings, [&] { ++runs; });
  EXPECT_TRUE(settings->isEnabled());
  settings->trigger();
  EXPECT_EQ(runs, 2);

  // a disabled item stays greyed although handled; a change from another
  // thread reaches the item through the window's thread
  std::thread t([&] { commands.setEnabled(command::kSettings, false); });
  t.join();
  ASSERT_TRUE(pumpUntil([&] { return !settings->isEnabled(); }, 2000));
  settings->trigger();
  settings->setEnabled(true);
  settings->trigger();
  EXPECT_EQ(runs, 2);

  // a submenu opens once one of its items can be chosen
  QAction *thicker = w.item(command::kThicker);
  ASSERT_NE(thicker, nullptr);
  QAction *thickness = nullptr;
  for (QAction *a : w.bar().popup(MenuId::Draw)->actions())
    if (a->menu() && a->menu()->actions().contains(thicker)) thickness = a;
  ASSERT_NE(thickness, nullptr);
  EXPECT_FALSE(thickness->isEnabled());
  commands.setHandler(command::kThicker, [] {});
  commands.setEnabled(command::kThicker, true);
  EXPECT_TRUE(thickness->isEnabled());

  // the invite item exists outside an invited session
  EXPECT_NE(w.item(command::kInvite), nullptr);
}

TEST(MenuBar, PointerMovesBetweenOpenMenusWithoutAClick) {
  Window w(false);
  w.bar().openMenu(MenuId::Draw);
  ASSERT_TRUE(pumpUntil([&] { return w.bar().openPopup() == w.bar().popup(MenuId::Draw); }, 1000));
  EXPECT_TRUE(w.bar().popup(MenuId::Draw)->isVisible());
  QCursor::setPos(centreOf(w.bar().control(CMenuDlg::ToolsMenu)));
  ASSERT_TRUE(pumpUntil([&] { return w.bar().openPopup() == w.bar().popup(MenuId::Tools); }, 2000));
  EXPECT_FALSE(w.bar().popup(MenuId::Draw)->isVisible());
  EXPECT_TRUE(w.bar().popup(MenuId::Tools)->isVisible());
  // the pointer over the open menu's own button changes nothing
  QCursor::setPos(centreOf(w.bar().control(CMenuDlg::ToolsMenu)) + QPoint(1, 0));
  pumpFor(60);
  EXPECT_EQ(w.bar().openPopup(), w.bar().popup(MenuId::Tools));
  w.bar().popup(MenuId::Tools)->hide();
  EXPECT_EQ(w.bar().openPopup(), nullptr);
}

TEST(MenuBar, DisplayButtonsFollowTheDevice) {
  Window w(false);
  QWidget *m1 = w.bar().control(CMenuDlg::M1);
  QWidget *m2 = w.bar().control(CMenuDlg::M2);
  QWidget *label = w.bar().control(CMenuDlg::DisplayLabel);
  EXPECT_TRUE(m1->isHidden());
  EXPECT_TRUE(label->isHidden());

  w.dlg->session().onMobileInit(R"({"multipleDisplaySupported": true, "displayCount": 1, "curentDisplayId": 0})");
  pumpFor(50);
  EXPECT_TRUE(m1->isHidden());
  EXPECT_TRUE(m2->isHidden());

  w.dlg->session().onDisplayChanged(R"({"displayCount": 2, "curentDisplayId": 1})");
  ASSERT_TRUE(pumpUntil([&] { return !m2->isHidden(); }, 2000));
  EXPECT_FALSE(m1->isHidden());
  EXPECT_FALSE(label->isHidden());
  EXPECT_EQ(w.props->currentDisplayId.load(), 1);

  // M1 without a session: stored and shown, nothing sent
  static_cast<QAbstractButton *>(m1)->click();
  EXPECT_EQ(w.props->currentDisplayId.load(), 0);
  EXPECT_TRUE(label->isHidden());
  static_cast<QAbstractButton *>(m2)->click();
  EXPECT_EQ(w.props->currentDisplayId.load(), 1);
  EXPECT_FALSE(label->isHidden());

  // a display the device does not have falls back to the primary one
  w.dlg->session().onDisplayChanged(R"({"displayCount": 2, "curentDisplayId": 5})");
  ASSERT_TRUE(pumpUntil([&] { return label->isHidden(); }, 2000));
  EXPECT_EQ(w.props->currentDisplayId.load(), 0);
}

TEST(TabPanel, InvitedSessionStripAndMenus) {
  Window w(false, {"-transfer"});
  ASSERT_TRUE(w.props->invitedSession.load());
  CMainTabDlg &tabs = w.tabs();
  EXPECT_EQ(w.dlg->panel(CTirvalescopeDlg::Panel::TabPanel), &tabs);
  QStringList shown;
  for (Tab t : {Tab::System, Tab::Process, Tab::Favorite, Tab::File, Tab::App, Tab::Log})
    if (!tabs.tabButton(t)->isHidden()) shown << static_cast<QAbstractButton *>(tabs.tabButton(t))->text();
  EXPECT_EQ(shown.join(' '), "System Process App Log");
  EXPECT_TRUE(tabs.leftArrow()->isHidden());
  EXPECT_TRUE(tabs.rightArrow()->isHidden());
  EXPECT_EQ(w.item(command::kInvite), nullptr);

  // without a session a tab opens without asking anything
  tabs.openTab(Tab::App);
  EXPECT_EQ(tabs.currentTab(), Tab::App);
  EXPECT_TRUE(tabs.page(Tab::App)->isVisible());
  EXPECT_FALSE(tabs.page(Tab::System)->isVisible());
}

TEST(TabPanel, ArrowsScrollTheStrip) {
  Window w(false);
  CMainTabDlg &tabs = w.tabs();
  EXPECT_FALSE(tabs.leftArrow()->isEnabled());
  static_cast<QAbstractButton *>(tabs.rightArrow())->click();
  static_cast<QAbstractButton *>(tabs.rightArrow())->click();
  EXPECT_EQ(tabs.firstVisibleTab(), Tab::Favorite);
  EXPECT_FALSE(tabs.rightArrow()->isEnabled());
  EXPECT_TRUE(tabs.leftArrow()->isEnabled());
  EXPECT_TRUE(tabs.tabButton(Tab::System)->isHidden());
  EXPECT_TRUE(tabs.tabButton(Tab::Process)->isHidden());
  EXPECT_FALSE(tabs.tabButton(Tab::Favorite)->isHidden());
  EXPECT_EQ(tabs.tabButton(Tab::Favorite)->x(), 5);
}

TEST(TabPanel, ProcessPageAsksTheDeviceOnce) {
  Window w(true);
  ASSERT_TRUE(pumpUntil([&] { return w.props->connected.load(); }, 60000)) << "no session";
  devsim::EventLog &events = w.device->events();
  const std::string request = "mobile command subtype=8 ";
  ASSERT_EQ(events.count(request), 0u);

  w.tabs().openTab(Tab::Process);
  ASSERT_TRUE(events.waitFor(request, 10000));
  // the process report arrives and reaches the page
  ASSERT_TRUE(pumpUntil([&] { return w.tabs().pageLogic(Tab::Process)->hasData(); }, 10000));
  w.tabs().openTab(Tab::System);
  w.tabs().openTab(Tab::Process);
  pumpFor(300);
  EXPECT_EQ(events.count(request), 1u);

  if (const char *dir = getenv("TIRV_TEST_SHOTS")) {
    // the window with the Process page, then with the Draw menu open (the
    // popup is a window of its own: painted over the grab where it stands)
    pumpFor(800);
    w.dlg->grab().save(QString::fromUtf8(dir) + "/chrome_tabs.png");
    for (MenuId m : {MenuId::Control, MenuId::View, MenuId::Draw, MenuId::Tools}) {
      w.bar().openMenu(m);
      pumpFor(200);
      QMenu *popup = w.bar().popup(m);
      QImage shot = w.dlg->grab().toImage();
      QPainter p(&shot);
      p.drawPixmap(popup->mapToGlobal(QPoint(0, 0)) - w.dlg->mapToGlobal(QPoint(0, 0)), popup->grab());
      for (QAction *a : popup->actions())
        if (a->menu() && a->menu()->isVisible())
          p.drawPixmap(a->menu()->mapToGlobal(QPoint(0, 0)) - w.dlg->mapToGlobal(QPoint(0, 0)), a->menu()->grab());
      p.end();
      shot.save(QString::fromUtf8(dir) + QStringLiteral("/chrome_menu_%1.png").arg(static_cast<int>(m)));
      popup->hide();
    }
  }
}

TEST(Toolbar, DeviceButtonsFollowTheAccessState) {
  Window w(true);
  ASSERT_NE(w.dlg->toolbar(), nullptr);
  CToolbarDlg &bar = *w.dlg->toolbar();
  EXPECT_EQ(bar.geometry(), QRect(385, 72, 634, 36));
  ASSERT_TRUE(pumpUntil([&] { return w.dlg->mainView()->screenAccess() == ScreenAccess::Controllable; }, 60000));
  ASSERT_TRUE(pumpUntil([&] { return !bar.button(toolbar::Home)->isGreyed(); }, 2000));
  devsim::EventLog &events = w.device->events();

  bar.button(toolbar::Home)->click();
  EXPECT_TRUE(events.waitFor("device key 1 ", 5000));

  // remote control off: the keys grey and send nothing, the camera still goes
  w.item(command::kRemoteControl)->trigger();
  ASSERT_EQ(w.dlg->mainView()->screenAccess(), ScreenAccess::ViewOnly);
  EXPECT_TRUE(bar.button(toolbar::Home)->isGreyed());
  EXPECT_FALSE(bar.button(toolbar::Camera)->isGreyed());
  const size_t before = events.size();
  bar.button(toolbar::Home)->click();
  bar.button(toolbar::Camera)->click();
  ASSERT_TRUE(events.waitFor("mobile command subtype=15 ", 5000, before));
  EXPECT_EQ(events.count("mobile command subtype=0 ", before), 0u);

  // "Hide tabs" gives the screen the whole width; "Show tabs" brings them back
  QWidget *hide = bar.control(CToolbarDlg::HideTabs);
  QWidget *show = bar.control(CToolbarDlg::ShowTabs);
  EXPECT_FALSE(hide->isHidden());
  EXPECT_TRUE(show->isHidden());
  static_cast<QAbstractButton *>(hide)->click();
  EXPECT_FALSE(w.props->tabsShown.load());
  EXPECT_TRUE(hide->isHidden());
  EXPECT_EQ(bar.geometry(), QRect(5, 72, 1014, 36));
  EXPECT_FALSE(w.tabs().isVisible());
  static_cast<QAbstractButton *>(show)->click();
  EXPECT_TRUE(w.props->tabsShown.load());
  EXPECT_TRUE(w.tabs().isVisible());
}

}  // namespace
