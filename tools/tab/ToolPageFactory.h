#pragma once

#include <functional>
#include <string>

class CMainTabDlg;
class CPlovernestProperties;
class QWidget;
class ToolPage;
class ToolSessionLink;

// A page made elsewhere: its widget and its report side (usually the same
// object).
struct MadeToolPage {
  QWidget *widget = nullptr;
  ToolPage *logic = nullptr;
};
// Makes the File page. The file-transfer panel lives beside the tools, so
// the program hands its maker in rather than the tools knowing the panel.
using FilePageMaker = std::function<MadeToolPage(ToolSessionLink &session, CPlovernestProperties &props)>;

// Creates the tool pages and installs each on its tab. Every page that
// exists is added here, one line each:
//   auto *page = new CSomePageDlg(session, props);
//   tabs.installPage(CMainTabDlg::Tab::Some, page, page);
// Tabs without a line keep their placeholder (also the File tab when no
// maker is given).
void createToolPages(CMainTabDlg &tabs, ToolSessionLink &session, CPlovernestProperties &props,
                     const FilePageMaker &makeFilePage);

// Demonstrations: opens the tab named name ("System", "Process",
// "Favorite", "App", "Log") and fills it the way a technician would
// (refresh, the Wi-Fi settings, the log). False for another name.
bool openToolTabForDemo(CMainTabDlg &tabs, const std::string &name);
