// The controller's part in the chrome: it creates the menu bar, the tab
// panel and the toolbar, connects them to its own operations, and handles
// the menu commands that belong to the session itself.
#include "app/viewer/CTirvalescopeDlg.h"

#include "core/RemoteViewerCore.h"
#include "filetransfer/panel/CFileTransferDlg.h"
#include "session/commands/CommandIds.h"
#include "session/PlovernestProperties.h"
#include "session/controller/Permissions.h"
#include "tools/menu/CMenuDlg.h"
#include "tools/tab/CMainTabDlg.h"
#include "tools/tab/ToolPageFactory.h"
#include "view/CMainViewDlg.h"

using namespace menubar;

void CTirvalescopeDlg::createPanels() {
  auto *menuBar = new CMenuDlg(m_commands, *m_props, *this, this);
  m_menuDlg = menuBar;
  connect(this, &CTirvalescopeDlg::zoomStateChanged, menuBar, &CMenuDlg::onZoomStateChanged);
  connect(this, &CTirvalescopeDlg::menusNeedRefresh, menuBar, &CMenuDlg::refreshItems);
  connect(this, &CTirvalescopeDlg::remoteControlChanged, this,
          [this](bool on) { m_commands.setChecked(command::kRemoteControl, on); });
  // the zoom list posts message 11030, the chat button acts as 11029
  connect(menuBar, &CMenuDlg::zoomChosen, this,
          [this](int value) { post([this, value] { handleWindowMessage(MsgZoomChosen, value, 0); }); });
  connect(menuBar, &CMenuDlg::chatToggled, this, [this](bool shown) { handleWindowMessage(MsgShowChat, shown, 0); });
  connect(menuBar, &CMenuDlg::displayChosen, this, [this](int) { m_mainView->applyAccessState(); });
  installPanel(Panel::MenuBar, menuBar);

  auto *tabs = new CMainTabDlg(*m_props, *this, this);
  m_tabDlg = tabs;
  createToolPages(*tabs, *this, *m_props, [](ToolSessionLink &session, CPlovernestProperties &props) {
    auto *file = new CFileTransferDlg(&session, &props);
    return MadeToolPage{file, file};
  });
  tabs->reportTo(m_toolReports);
  installPanel(Panel::TabPanel, tabs);

  auto *toolbar = new CToolbarDlg(*m_mainView, *this, [this] { return connectedCore(); }, this);
  m_toolbarDlg = toolbar;
  toolbar->setTabsShown(m_props->tabsShown.load());
  connect(toolbar, &CToolbarDlg::tabsShownChanged, this, &CTirvalescopeDlg::setTabsShown);
  installPanel(Panel::Toolbar, toolbar);

  registerCommands();
}

void CTirvalescopeDlg::registerCommands() {
  m_commands.setHandler(command::kRemoteControl, [this] {
    // a view-only session cannot switch remote control on by the command's number
    if (!permissions::permits(permissions::Feature::RemoteControl, m_props->invitedSession.load(),
                              m_props->modeFlags.load()))
      return;
    if (m_session->options()) onToggleRemoteControl();
  });
  m_commands.setHandler(command::kCloseApplication, [this] { requestClose(); });
  m_commands.setHandler(command::kEnlarge, [this] { onEnlargeScreen(); });
  m_commands.setHandler(command::kSqueeze, [this] { onSqueezeScreen(); });
  m_commands.setHandler(command::kAutoZoom, [this] { onAutoZoom(); });
  m_commands.setHandler(command::kRefresh, [this] { m_session->refresh(); });
}
