#include "tools/tab/ToolPageFactory.h"

#include "filetransfer/panel/CFileTransferDlg.h"
#include "session/PlovernestProperties.h"
#include "tools/ToolReports.h"
#include "tools/tab/CMainTabDlg.h"

void createToolPages(CMainTabDlg &tabs, ToolSessionLink &session, CPlovernestProperties &props) {
  auto *file = new CFileTransferDlg(&session, &props);
  tabs.installPage(CMainTabDlg::Tab::File, file, file);
}
