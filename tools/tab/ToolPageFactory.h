#pragma once

class CMainTabDlg;
class CPlovernestProperties;
class ToolSessionLink;

// Creates the tool pages and installs each on its tab. Every page that
// exists is added here, one line each:
//   auto *page = new CSomePageDlg(session, props);
//   tabs.installPage(CMainTabDlg::Tab::Some, page, page);
// Tabs without a line keep their placeholder.
void createToolPages(CMainTabDlg &tabs, ToolSessionLink &session, CPlovernestProperties &props);
