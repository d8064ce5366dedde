/*
 * Builds the real tool pages and puts them on the panel's tabs. Each page made here is passed
 * twice, as the widget to show and as the logic that receives reports, so both live equally long.
 * The File page comes from the caller's maker instead. openToolTabForDemo later finds the pages
 * again through the panel and works them by their own methods.
 */
#include "tools/tab/ToolPageFactory.h"

#include "session/PlovernestProperties.h"
#include "session/ToolReports.h"
#include "tools/apps/CApplicationInfoDlg.h"
#include "tools/common/ToolCommands.h"
#include "tools/devicelog/CLogInfoDlg.h"
#include "tools/favorite/CFavoriteDlg.h"
#include "tools/process/CProcessInfoDlg.h"
#include "tools/system/CSystemInfoDlg.h"
#include "tools/tab/CMainTabDlg.h"

void createToolPages(CMainTabDlg &tabs, ToolSessionLink &session, CPlovernestProperties &props,
                     const FilePageMaker &makeFilePage) {
  // Created without a parent, because installPage makes the panel its owner.
  auto *system = new CSystemInfoDlg(commandSourceOf(session));
  tabs.installPage(CMainTabDlg::Tab::System, system, system);
  auto *process = new CProcessInfoDlg(toolPageContext(session, props));
  tabs.installPage(CMainTabDlg::Tab::Process, process, process);
  auto *favorite = new CFavoriteDlg(toolPageContext(session, props));
  tabs.installPage(CMainTabDlg::Tab::Favorite, favorite, favorite);
  auto *apps = new CApplicationInfoDlg(toolPageContext(session, props));
  tabs.installPage(CMainTabDlg::Tab::App, apps, apps);
  auto *log = new CLogInfoDlg(commandSourceOf(session));
  tabs.installPage(CMainTabDlg::Tab::Log, log, log);
  // An empty std::function throws when called, so it is tested first.
  if (makeFilePage) {
    const MadeToolPage file = makeFilePage(session, props);
    tabs.installPage(CMainTabDlg::Tab::File, file.widget, file.logic);
  }
}

// The match is exact and case-sensitive, and "File" gives false like an unknown name.
bool openToolTabForDemo(CMainTabDlg &tabs, const std::string &name) {
  using Tab = CMainTabDlg::Tab;
  if (name == "System") {
    tabs.openTab(Tab::System);
    // The cast gives null while the tab holds another kind of page; the tab is then opened but not
    // filled.
    if (auto *p = dynamic_cast<CSystemInfoDlg *>(tabs.page(Tab::System))) p->refresh();
  } else if (name == "Process") {
    tabs.openTab(Tab::Process);
  } else if (name == "Favorite") {
    tabs.openTab(Tab::Favorite);
    if (auto *p = dynamic_cast<CFavoriteDlg *>(tabs.page(Tab::Favorite))) p->clickCategory(10);
  } else if (name == "App") {
    tabs.openTab(Tab::App);
  } else if (name == "Log") {
    tabs.openTab(Tab::Log);
    if (auto *p = dynamic_cast<CLogInfoDlg *>(tabs.page(Tab::Log))) p->open();
  } else {
    return false;
  }
  return true;
}
