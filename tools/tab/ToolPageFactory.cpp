#include "tools/tab/ToolPageFactory.h"

#include "session/PlovernestProperties.h"
#include "tools/ToolReports.h"
#include "tools/tab/CMainTabDlg.h"

void createToolPages(CMainTabDlg &tabs, ToolSessionLink &session, CPlovernestProperties &props) {
  (void)tabs;
  (void)session;
  (void)props;
}
