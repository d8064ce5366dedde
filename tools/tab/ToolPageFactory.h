#pragma once

#include <string>

class CMainTabDlg;
class CPlovernestProperties;
class ToolSessionLink;

// Creates the tool pages and installs each on its tab. Every page that
// exists is added here, one line each:
//   auto *page = new CSomePageDlg(session, props);
//   tabs.installPage(CMainTabDlg::Tab::Some, page, page);
// Tabs without a line keep their placeholder.
void createToolPages(CMainTabDlg &tabs, ToolSessionLink &session, CPlovernestProperties &props);

// Demonstrations: opens the tab named name ("System", "Process",
// "Favorite", "App", "Log") and fills it the way a technician would
// (refresh, the Wi-Fi settings, the log). False for another name.
bool openToolTabForDemo(CMainTabDlg &tabs, const std::string &name);
