// The five tool pages, each fed with reports from another thread and with
// a recording command writer: rows shown, requests sent, clipboard texts,
// and the technician's clicks.
#include <gtest/gtest.h>

#include <filesystem>

#include <QClipboard>
#include <QGuiApplication>
#include <QListView>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <chrono>
#include <thread>

#include "session/report/SessionReport.h"
#include "session/report/SessionReportRenderer.h"
#include "tests/tools/ToolPageTestSupport.h"
#include "tools/apps/CApplicationInfoDlg.h"
#include "tools/common/CIconCellDelegate.h"
#include "tools/common/CLoadingProgress.h"
#include "tools/common/ToolPageFrame.h"
#include "tools/devicelog/CLogInfoDlg.h"
#include "tools/favorite/CFavoriteDlg.h"
#include "tools/process/CProcessInfoDlg.h"
#include "tools/system/CSystemInfoDlg.h"

namespace {

// The object is left open on purpose: the closing brace is missing, so a caller adds either "}" or
// a comma with further members and then the brace. The 17 values here give 17 table rows, with the
// battery last at row 16.
const char kSystemJson[] =
    R"({"PhoneNumber":"+82 10-5555-0142","NetworkOperator":"Varel Mobile","ModelNumber":"VP-2040",)"
    R"("SerialNumber":"R5CT","NetworkType":"WIFI","IP":"192.168.0.23","Roaming":"false","AndVer":"13",)"
    R"("OsVer":"TP1A","Processor":"Octa-core","MemUsage":"4.6 GB / 7.5 GB","InStorage":"48 GB","ExStorage":"12 GB",)"
    R"("Resolution":"1080 x 2340","Lang":"ko_KR","IMEI":"356789","BattLevel":85)";

// Reads the display text through the model's index, as a view would. An index that is not valid
// gives an empty string and no failure, so the tests assert the row count before they trust an
// empty cell.
std::string cell(const QAbstractItemModel &m, int row, int column) {
  return m.index(row, column).data().toString().toStdString();
}

std::string clipboardText() { return QGuiApplication::clipboard()->text().toStdString(); }

// Counts terminators, not text pieces: "a\r\nb" gives 1, because the last piece has no "\r\n".
// Stepping by 2 moves past the pair just found; without it the search would find the same pair
// forever.
int countLines(const std::string &text) {
  int n = 0;
  for (size_t i = text.find("\r\n"); i != std::string::npos; i = text.find("\r\n", i + 2)) ++n;
  return n;
}

// Clicks the picture a CIconCellDelegate draws in a cell.
void clickIcon(QTableView *view, int row, int column) {
  // The view is only made larger, never smaller: expandedTo takes the greater of each dimension,
  // so 360 x 200 becomes 400 x 300. This gives the cells room inside the viewport before their
  // rectangles are read.
  view->resize(view->size().expandedTo(QSize(400, 300)));
  const QModelIndex index = view->model()->index(row, column);
  // The click position comes from the delegate's own geometry, so a change of the picture's size
  // or place does not break the tests. visualRect is in viewport coordinates, which is why the
  // click goes to the viewport and not to the view.
  const QRect icon = CIconCellDelegate::iconRect(view->visualRect(index), index);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, icon.center());
}

}  // namespace

TEST(SystemPage, ReportsRefreshAndCopy) {
  toolTestApp();
  RecordingCommands device;
  CSystemInfoDlg page(device.source());
  page.resize(360, 600);

  fromCoreThread([&] {
    // Three optional members follow the 17 fixed ones, so 17 + 3 = 20 rows. They come after the
    // battery, which therefore stays at row 16 with or without them. The two nested hashes share
    // one cell, in row 19.
    page.onSystemInfoUpdate(std::string(kSystemJson) + R"(,"Manufacturer":"Varel","AppVersionInfo":"5.2.1",)" +
                            R"("AppSignatureInfo":{"osSha1Hash":"3A","addonSha1Hash":"C1"}})");
  });
  ASSERT_EQ(page.model().rowCount(), 20);
  EXPECT_EQ(cell(page.model(), 16, 0), "Battery");
  EXPECT_EQ(cell(page.model(), 16, 1), "85");
  EXPECT_EQ(cell(page.model(), 19, 1), "OS : 3A, Add-On : C1");

  // a report without the optional rows replaces the whole table
  fromCoreThread([&] { page.onSystemInfoUpdate(std::string(kSystemJson) + "}"); });
  ASSERT_EQ(page.model().rowCount(), 17);
  EXPECT_EQ(cell(page.model(), 16, 0), "Battery");

  page.copyToClipboard();
  const std::string copied = clipboardText();
  EXPECT_EQ(countLines(copied), 17);
  // The + 2 keeps the terminator in the compared piece, so this checks the label, the tab, the
  // value and the line end together.
  EXPECT_EQ(copied.substr(0, copied.find("\r\n") + 2), "Telephone\t+82 10-5555-0142\r\n");

  // refresh while disconnected does nothing
  device.connected = false;
  page.refresh();
  // take() hands over what was recorded and leaves the recorder empty, so each check sees just the
  // commands sent since the previous take().
  EXPECT_TRUE(device.take().empty());
  EXPECT_FALSE(page.loading()->isRunning());

  device.connected = true;
  page.refresh();
  auto sent = device.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].subtype, 10);
  EXPECT_TRUE(page.loading()->isRunning());
  EXPECT_EQ(page.model().rowCount(), 17);  // the table stays until the answer

  // an answer lacking IMEI empties the table and stops the indicator
  fromCoreThread([&] { page.onSystemInfoUpdate(R"({"PhoneNumber":"1"})"); });
  EXPECT_EQ(page.model().rowCount(), 0);
  EXPECT_FALSE(page.loading()->isRunning());
}

TEST(ProcessPage, PartsRefreshEndAndCopy) {
  toolTestApp();
  RecordingCommands device;
  CProcessInfoDlg page(device.context());
  page.resize(360, 600);
  page.show();
  EXPECT_TRUE(page.loading()->isRunning());  // turns until the first list
  EXPECT_FALSE(page.hasData());

  fromCoreThread([&] {
    // The last argument tells whether the list is complete: 0 means more parts follow, 1 closes
    // it. These two parts are held back, and the table gets its rows when the closing part
    // arrives.
    page.onProcessInfoUpdate(R"([{"pid":1342,"label":"System\nUI","mem":"184 MB","cpu":"3%","name":"com.android.systemui"}])", 0);
    page.onProcessInfoUpdate(R"([{"label":"No pid"}])", 0);
  });
  EXPECT_EQ(page.model().rowCount(), 0);  // not complete yet
  fromCoreThread([&] {
    page.onProcessInfoUpdate(R"([{"pid":3015,"label":"Chrome","mem":"233 MB","cpu":"4%","name":"com.android.chrome"}])", 1);
    // Carries the CPU value alone. The second summary row then reads 0% and not an empty text,
    // because an absent percentage counts as zero.
    page.onMemoryInfo(R"({"CPUPercentage":37})");
  });
  // Two entries from the parts with flag 0 and one from the closing part. They keep their order of
  // arrival, so Chrome is row 2 in the clicks below.
  ASSERT_EQ(page.model().rowCount(), 3);
  EXPECT_TRUE(page.hasData());
  EXPECT_FALSE(page.loading()->isRunning());
  // The line break inside the label is shown as a space, so the name stays on one line in the
  // table.
  EXPECT_EQ(cell(page.model(), 0, 0), "System UI");
  // An entry without a pid is still listed, and its missing values become empty cells.
  EXPECT_EQ(cell(page.model(), 1, 0), "No pid");
  EXPECT_EQ(cell(page.summary(), 0, 1), "37%");
  EXPECT_EQ(cell(page.summary(), 1, 1), "0%");
  EXPECT_EQ(cell(page.summary(), 2, 0), "Storage");

  // a click on the "Process" cell does nothing; the end-process picture sends the pid
  QTest::mouseClick(page.table()->viewport(), Qt::LeftButton, Qt::NoModifier,
                    page.table()->visualRect(page.model().index(2, 0)).center());
  EXPECT_TRUE(device.take().empty());
  clickIcon(page.table(), 2, ProcessTableModel::Finish);
  auto sent = device.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].subtype, 9);
  // The payload begins with the pid as a 32-bit number, taken from the clicked row and not from
  // the row's position.
  EXPECT_EQ(sent[0].u32(0), 3015u);
  EXPECT_EQ(page.model().rowCount(), 3);  // the row stays until the result

  // a success for the name in other letters removes just that row
  fromCoreThread([&] { page.onProcessKillResult(true, "COM.ANDROID.CHROME"); });
  ASSERT_EQ(page.model().rowCount(), 2);
  fromCoreThread([&] { page.onProcessKillResult(false, "com.android.systemui"); });
  // A failed result leaves the row in place even though its name matches, so a process that could
  // not be ended stays visible.
  EXPECT_EQ(page.model().rowCount(), 2);

  page.copyToClipboard();
  // Columns are separated by tabs and missing values keep theirs: "No pid" is followed by two tabs
  // and nothing between them, so a pasted table stays aligned.
  EXPECT_EQ(clipboardText(), "System UI\t3%\t184 MB\r\nNo pid\t\t\r\n");

  // refresh empties the table and asks; a second refresh while it is pending asks nothing
  page.refresh();
  EXPECT_EQ(page.model().rowCount(), 0);
  // Taking the command here also clears the recorder; otherwise the check after the second refresh
  // would still find this first request.
  ASSERT_EQ(device.take().size(), 1u);
  page.refresh();
  EXPECT_TRUE(device.take().empty());
  EXPECT_TRUE(page.requestPending());
  // a following part with flag 0 starts a new list; the answer completes it
  fromCoreThread([&] { page.onProcessInfoUpdate(R"([{"pid":5}])", 1); });
  // One closing part is a whole list by itself. The count of 1 also shows that nothing from the
  // list before the refresh was kept.
  EXPECT_EQ(page.model().rowCount(), 1);
  EXPECT_FALSE(page.requestPending());
}

TEST(ProcessPage, EndingAsksWhenTheDeviceWantsIt) {
  toolTestApp();
  // The recorder, the page and the counter are built anew for both answers, so neither pass can
  // see the other's question or command.
  for (bool answer : {false, true}) {
    RecordingCommands device;
    int asked = 0;
    // The trailing true makes ending a process ask first. PartsRefreshEndAndCopy builds its
    // context without it, and there the command goes out at once.
    CProcessInfoDlg page(device.context([&](const std::string &q) {
      ++asked;
      EXPECT_EQ(q, "Do you want to quit the application?");
      return answer;
    }, true));
    fromCoreThread([&] { page.onProcessInfoUpdate(R"([{"pid":7,"name":"x"}])", 1); });
    page.endProcess(0);
    EXPECT_EQ(asked, 1);
    // The question is put once in both passes, and the answer alone decides whether a command
    // follows: one for yes, none for no.
    EXPECT_EQ(device.take().size(), answer ? 1u : 0u);
  }
}

// A refresh takes the new list into the shown table in place: only the rows
// that changed are redrawn, a longer or shorter list inserts or removes rows
// at the end, and the table is never reset (the selection stays).
TEST(ProcessPage, RefreshUpdatesChangedRowsInPlace) {
  toolTestApp();
  auto row = [](int pid, const std::string &cpu) {
    return "{\"pid\":" + std::to_string(pid) + ",\"label\":\"P" + std::to_string(pid) + "\",\"mem\":\"1 MB\",\"cpu\":\"" +
           cpu + "\",\"name\":\"p" + std::to_string(pid) + "\"}";
  };
  auto list = [&](std::vector<std::pair<int, std::string>> rows) {
    std::string s = "[";
    for (size_t i = 0; i < rows.size(); ++i) s += (i ? "," : "") + row(rows[i].first, rows[i].second);
    return s + "]";
  };
  const std::string base = list({{1, "1%"}, {2, "2%"}, {3, "3%"}, {4, "4%"}, {5, "5%"}});
  struct Span {
    int first, last;
    bool operator==(const Span &o) const { return first == o.first && last == o.last; }
  };
  struct Case {
    const char *name;
    std::string next;
    std::vector<Span> changed, inserted, removed;
    std::vector<std::string> cpu;  // column "CPU" afterwards
  };
  const std::vector<Case> cases = {
      {"same list", base, {}, {}, {}, {"1%", "2%", "3%", "4%", "5%"}},
      {"one figure", list({{1, "1%"}, {2, "2%"}, {3, "9%"}, {4, "4%"}, {5, "5%"}}), {{2, 2}}, {}, {}, {"1%", "2%", "9%", "4%", "5%"}},
      {"two runs", list({{1, "8%"}, {2, "2%"}, {3, "3%"}, {4, "9%"}, {5, "9%"}}), {{0, 0}, {3, 4}}, {}, {},
       {"8%", "2%", "3%", "9%", "9%"}},
      {"one more", list({{1, "1%"}, {2, "2%"}, {3, "3%"}, {4, "4%"}, {5, "5%"}, {6, "6%"}}), {}, {{5, 5}}, {},
       {"1%", "2%", "3%", "4%", "5%", "6%"}},
      {"one ended in the middle", list({{1, "1%"}, {2, "2%"}, {4, "4%"}, {5, "5%"}}), {{2, 3}}, {}, {{4, 4}},
       {"1%", "2%", "4%", "5%"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RecordingCommands device;
    CProcessInfoDlg page(device.context());
    page.resize(360, 600);
    fromCoreThread([&] { page.onProcessInfoUpdate(base, 1); });
    ASSERT_EQ(page.model().rowCount(), 5);
    page.table()->selectRow(1);
    const QAbstractItemModel *m = &page.model();
    QSignalSpy changed(m, &QAbstractItemModel::dataChanged), inserted(m, &QAbstractItemModel::rowsInserted),
        removed(m, &QAbstractItemModel::rowsRemoved), reset(m, &QAbstractItemModel::modelReset);
    fromCoreThread([&] { page.onProcessInfoUpdate(c.next, 1); });
    auto spans = [](const QSignalSpy &spy, bool indexes) {
      std::vector<Span> out;
      for (const auto &args : spy) {
        if (indexes) out.push_back({args[0].toModelIndex().row(), args[1].toModelIndex().row()});
        else out.push_back({args[1].toInt(), args[2].toInt()});
      }
      return out;
    };
    EXPECT_TRUE(spans(changed, true) == c.changed);
    EXPECT_TRUE(spans(inserted, false) == c.inserted);
    EXPECT_TRUE(spans(removed, false) == c.removed);
    EXPECT_EQ(reset.count(), 0);
    std::vector<std::string> cpu;
    for (int r = 0; r < page.model().rowCount(); ++r) cpu.push_back(cell(page.model(), r, ProcessTableModel::Cpu));
    EXPECT_EQ(cpu, c.cpu);
    EXPECT_TRUE(page.table()->selectionModel()->isRowSelected(1, QModelIndex()));
  }
}

TEST(ApplicationPage, ListDetailsStopAndDelete) {
  toolTestApp();
  RecordingCommands device;
  // Both variables are captured by reference, so the test can change the answer halfway while the
  // same page stays in use, and the questions pile up over the whole test.
  std::vector<std::string> questions;
  bool answer = false;
  CApplicationInfoDlg page(device.context([&](const std::string &q) {
    questions.push_back(q);
    return answer;
  }));
  page.resize(380, 640);
  page.show();

  fromCoreThread([&] {
    // False means that more parts follow. This entry has just a name, a package and an icon, so it
    // shows what the table makes of the missing values.
    page.onApplicationListReceived(R"([{"ApplicationName":"Only\nName","PackageName":"com.only","Icon":"bm90IGEgcGljdHVyZQ=="}])", false);
    page.onApplicationListReceived(
        R"([{"ApplicationName":"Chrome","Version":"119","Status":1,"IsRemoveOk":true,"PackageName":"com.android.chrome",)"
        R"("ClassName":"c.Main","DataDir":"/data/c","SourceDir":"/s","SDKVersion":33,"UID":10112,)"
        R"("Icon":"iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=="}])",
        true);
  });
  ASSERT_EQ(page.model().rowCount(), 2);
  EXPECT_TRUE(page.hasData());
  EXPECT_EQ(cell(page.model(), 0, 0), "Only Name");
  EXPECT_EQ(cell(page.model(), 0, 1), "");
  // An entry without a status reads OFF, and one without a version has an empty cell. Chrome, sent
  // with status 1, reads ON.
  EXPECT_EQ(cell(page.model(), 0, 2), "OFF");
  EXPECT_EQ(cell(page.model(), 1, 2), "ON");
  // a picture that decodes shows; one that does not gives none
  EXPECT_TRUE(page.model().index(0, 0).data(Qt::DecorationRole).isNull());
  EXPECT_FALSE(page.model().index(1, 0).data(Qt::DecorationRole).isNull());

  page.selectRow(0);
  // Selecting a row fills the details from that row's record. The UID is the last of the 7 rows,
  // at index 6, and is listed although this entry was sent without one.
  ASSERT_EQ(page.details().rowCount(), 7);
  // The table turned the line break in this name into a space for display, while the record behind
  // it keeps the original text. Code that needs the name as sent must not read it back from the
  // table cell.
  EXPECT_EQ(cell(page.details(), 2, 1), "Only\nName");  // the name as sent
  EXPECT_EQ(cell(page.details(), 6, 0), "UID");
  EXPECT_TRUE(page.detailList()->isVisible());

  // delete: Cancel sends nothing; OK sends the package name
  clickIcon(page.table(), 1, ApplicationTableModel::Delete);
  // The answer is still false here, so the click on the picture gets as far as the question and
  // stops there.
  EXPECT_TRUE(device.take().empty());
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0],
            "Do you want to delete the application? \r\n(It needs the customer\xE2\x80\x99s approval at the customer side) ");
  answer = true;
  // The direct call takes the same path as the click, question included. With the answer now true,
  // the package name is sent.
  page.deleteApplication(1);
  auto sent = device.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].subtype, 18);
  EXPECT_EQ(sent[0].text(), "com.android.chrome");

  // stop: no question without the device's capability
  clickIcon(page.table(), 1, ApplicationTableModel::Status);
  sent = device.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].subtype, 19);
  // The two questions are those of the cancelled and the confirmed deletion; stopping the
  // application added none.
  EXPECT_EQ(questions.size(), 2u);
  // The result is matched to the row without regard to upper and lower case, and a success turns
  // the status from ON to OFF. The row itself stays.
  fromCoreThread([&] { page.onApplicationStopResult("COM.ANDROID.CHROME", true); });
  EXPECT_EQ(cell(page.model(), 1, 2), "OFF");

  // the deletion report removes the row and hides the details
  fromCoreThread([&] { page.onApplicationDeleted("com.only"); });
  // The removed application was the selected one at row 0. Chrome moves up into that row, so the
  // selection has to go to -1; if it stayed at 0, the details would belong to another application.
  ASSERT_EQ(page.model().rowCount(), 1);
  EXPECT_EQ(page.selectedRow(), -1);
  EXPECT_FALSE(page.detailList()->isVisible());

  page.copyToClipboard();
  // The line ends with a tab because the last column has no text of its own but still counts as a
  // column.
  EXPECT_EQ(clipboardText(), "Chrome\t119\tOFF\t\r\n");

  // system applications while disconnected: the title changes, nothing is sent, the list stays
  device.connected = false;
  // The chosen mode is kept although nothing can be sent. The refresh after reconnecting carries
  // it as the value 2.
  page.chooseMode(2);
  EXPECT_EQ(page.title(), "  Application Info (System)");
  EXPECT_TRUE(device.take().empty());
  EXPECT_EQ(page.model().rowCount(), 1);
  device.connected = true;
  page.refresh();
  sent = device.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].subtype, 17);
  EXPECT_EQ(sent[0].u32(0), 2u);
  // Unlike the system page, which keeps its table until the answer comes, this page empties the
  // list as soon as the request is sent.
  EXPECT_EQ(page.model().rowCount(), 0);
  EXPECT_TRUE(page.loading()->isRunning());
}

TEST(LogPage, RequestPartsIconsAndCopy) {
  toolTestApp();
  RecordingCommands device;
  CLogInfoDlg page(device.source());
  page.resize(360, 600);

  struct Case {
    std::vector<int> unchecked;
    int choice;
    uint32_t mask, lines;
  };
  // A checked level i adds 1 << i to the mask. With 0, 1, 2 and 5 unchecked, levels 3 and 4
  // remain: 8 + 16 = 24. No level gives 0 and all six give 63. Line choice 0 asks for 200 lines
  // and choice 1 for 500.
  const Case cases[] = {{{0, 1, 2, 5}, 1, 24, 500}, {{0, 1, 2, 3, 4, 5}, 0, 0, 200}, {{}, 0, 63, 200}};
  for (const auto &c : cases) {
    // The page is shared by all cases and remembers its boxes, so they are all checked again
    // before this case's levels are taken out.
    for (int i = 0; i < 6; ++i) page.setLevelChecked(i, true);
    for (int i : c.unchecked) page.setLevelChecked(i, false);
    page.setLineChoice(c.choice);
    page.open();
    auto sent = device.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].subtype, 20);
    // The request holds three 32-bit numbers: the mask at byte 0, a zero at byte 4 and the line
    // count at byte 8.
    EXPECT_EQ(sent[0].u32(0), c.mask);
    EXPECT_EQ(sent[0].u32(4), 0u);
    EXPECT_EQ(sent[0].u32(8), c.lines);
  }
  EXPECT_TRUE(page.loading()->isRunning());
  device.connected = false;
  page.open();
  EXPECT_TRUE(device.take().empty());

  fromCoreThread([&] {
    page.onLogInfoReceived(R"([{"LogType":8,"Date":"2026-12-13","Time":"09:00:01","Message":"low"}])", false);
    // Waits until the page has worked through the part. Without it the row count below could be
    // read too early, and the check for 0 rows would prove nothing.
    page.waitForReports();
  });
  // As on the other list pages, a part that is not the last one stays out of the table; both
  // entries appear together after the closing part.
  EXPECT_EQ(page.model().rowCount(), 0);
  fromCoreThread([&] {
    page.onLogInfoReceived(R"([{"LogType":64,"Date":"d","Time":"t","Message":"odd"}])", true);
    page.waitForReports();
  });
  ASSERT_EQ(page.model().rowCount(), 2);
  EXPECT_FALSE(page.loading()->isRunning());
  // Each entry is one row of two or more lines: date and time with a space between them, then the
  // message on the next line.
  EXPECT_EQ(cell(page.model(), 0, 0), "2026-12-13 09:00:01\nlow");
  EXPECT_FALSE(page.model().index(0, 0).data(Qt::DecorationRole).isNull());
  EXPECT_TRUE(page.model().index(1, 0).data(Qt::DecorationRole).isNull());  // 64: no icon

  page.copyToClipboard();
  // In the copy the break between the time and the message becomes "\r\n" too, so each of these
  // entries takes two lines.
  EXPECT_EQ(clipboardText(), "2026-12-13 09:00:01\r\nlow\r\nd t\r\nodd\r\n");
}

// A row is as high as its text: every line of a message and a long line
// wrapped at the list's width show whole; a narrower list makes the wrapped
// row higher, and the next log is measured anew.
TEST(LogPage, RowsGrowToTheirText) {
  toolTestApp();
  RecordingCommands device;
  CLogInfoDlg page(device.source());
  page.resize(360, 600);
  page.show();
  // Has no spaces, so it can be broken just between letters. The sentence below covers the other
  // kind of wrapping, at word boundaries.
  const std::string longLine(400, 'x');
  const std::string words = "the quick brown fox jumps over the lazy dog and keeps running past the fence "
                            "until it reaches the river bank where it stops";
  fromCoreThread([&] {
    // The doubled backslash leaves an escaped line break in the JSON text, which the parser turns
    // into a real one. A raw line break inside a JSON string would not be valid.
    page.onLogInfoReceived("[{\"LogType\":4,\"Date\":\"d\",\"Time\":\"t\",\"Message\":\"one line\"},"
                           "{\"LogType\":4,\"Date\":\"d\",\"Time\":\"t\",\"Message\":\"first\\nsecond\\nthird\"},"
                           "{\"LogType\":4,\"Date\":\"d\",\"Time\":\"t\",\"Message\":\"" + longLine + "\"},"
                           "{\"LogType\":4,\"Date\":\"d\",\"Time\":\"t\",\"Message\":\"" + words + "\"}]",
                           true);
    page.waitForReports();
  });
  ASSERT_EQ(page.model().rowCount(), 4);
  QListView *grid = page.grid();
  // Item views put off their layout after a change of model or size. Forcing it here makes sure
  // the rectangle belongs to the present rows and width.
  auto height = [&](int row) {
    grid->doItemsLayout();
    return grid->visualRect(page.model().index(row, 0)).height();
  };
  const QFontMetrics fm(grid->font());
  // what the text needs at the row's width (beside the icon)
  auto needed = [&](int row) {
    // Measures the text independently of the delegate: the row's width less 30 for the icon, and a
    // height of 1 << 20 so that the height sets no limit on the wrapped text.
    const QRect cell = grid->visualRect(page.model().index(row, 0));
    const QString text = page.model().index(row, 0).data().toString();
    return fm.boundingRect(QRect(0, 0, cell.width() - 30, 1 << 20), Qt::TextWordWrap | Qt::TextWrapAnywhere, text).height();
  };
  struct Case {
    int row;
    int lines;  // at least
  };
  // The least line counts include the line with date and time: 1 + 1 for the first row, 1 + 3 for
  // the message with two breaks, and 1 + 2 for the two long texts, which must wrap at least once.
  for (const Case &c : {Case{0, 2}, Case{1, 4}, Case{2, 3}, Case{3, 3}}) {
    SCOPED_TRACE(c.row);
    EXPECT_GE(height(c.row), c.lines * fm.lineSpacing());
    EXPECT_GE(height(c.row), needed(c.row));
  }
  EXPECT_GT(height(1), height(0));
  const int wide = height(3);
  page.resize(220, 600);
  // Lets the resize reach the list inside the page before its rows are measured again.
  QCoreApplication::processEvents();
  EXPECT_GT(height(3), wide);
  EXPECT_GE(height(3), needed(3));

  const std::string shortRow = R"({"LogType":4,"Date":"d","Time":"t","Message":"short"})";
  fromCoreThread([&] {
    page.onLogInfoReceived("[" + shortRow + "," + shortRow + "," + shortRow + "]", true);
    page.waitForReports();
  });
  ASSERT_EQ(page.model().rowCount(), 3);
  // Row 2 held the 400 letters in the previous log. Equal heights for equal texts show that no
  // height is remembered by row number across logs.
  EXPECT_EQ(height(2), height(0));  // not the height the old third row had
  EXPECT_LT(height(2), wide);
}

// A long log shows while it is still being read: the rows that have arrived
// are always the log's first rows in order, and a log that follows while
// one is still being read replaces it without the two mixing.
TEST(LogPage, RowsArriveInOrderAndLogsNeverMix) {
  toolTestApp();
  RecordingCommands device;
  CLogInfoDlg page(device.source());
  page.resize(360, 600);
  page.show();
  auto log = [](const std::string &tag, int from, int to) {
    std::string s = "[";
    for (int i = from; i < to; ++i)
      s += std::string(i > from ? "," : "") + R"({"LogType":4,"Date":"d","Time":"t","Message":")" + tag + std::to_string(i) + "\"}";
    return s + "]";
  };
  auto isPrefixOf = [&](const std::string &tag) {
    const auto &records = page.model().records();
    for (size_t i = 0; i < records.size(); ++i)
      if (records[i].message != tag + std::to_string(i)) return false;
    return true;
  };
  const int kFirst = 20000, kNext = 300;
  std::thread core([&] {
    page.onLogInfoReceived(log("a", 0, kFirst), true);
    page.onLogInfoReceived(log("b", 0, 100), false);
    page.onLogInfoReceived(log("b", 100, kNext), true);
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(page.model().rowCount() == kNext && !page.loading()->isRunning()) && std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (page.model().rowCount() == 0) continue;
    const bool first = page.model().records()[0].message == "a0";
    if (!isPrefixOf(first ? "a" : "b")) {
      ADD_FAILURE() << "mixed rows at " << page.model().rowCount() << " rows";
      break;
    }
  }
  core.join();
  page.waitForReports();
  QCoreApplication::processEvents();
  ASSERT_EQ(page.model().rowCount(), kNext);
  EXPECT_TRUE(isPrefixOf("b"));
  EXPECT_FALSE(page.loading()->isRunning());
}

TEST(FavoritePage, CategoriesSwitchesAndScreens) {
  toolTestApp();
  RecordingCommands device;
  std::vector<std::string> questions;
  bool answer = false;
  CFavoriteDlg page(device.context([&](const std::string &q) {
    questions.push_back(q);
    return answer;
  }));
  page.resize(360, 700);
  page.show();
  EXPECT_EQ(page.detailTitle(), "  Setting");
  ASSERT_EQ(page.rows().rowCount(), 1);
  EXPECT_EQ(cell(page.rows(), 0, 0), "Move to Settings screen");

  // disconnected: the category does not change
  device.connected = false;
  // The connection is checked before the category changes, so a refused click leaves both the
  // selection and the rows as they were.
  page.clickCategory(4);
  EXPECT_EQ(page.currentCategory(), 0);
  device.connected = true;

  page.clickCategory(4);
  EXPECT_EQ(cell(page.rows(), 0, 0), "Move to battery configuration screen");
  EXPECT_TRUE(device.take().empty());  // a link category asks nothing
  page.doubleClickCategory(4);
  auto sent = device.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].subtype, 11);
  EXPECT_EQ(sent[0].u16(0), 4);
  // A click on the row's text sends the same request as the double click on the category, with the
  // category number as a 16-bit value.
  page.clickRow(0, SettingRowDelegate::Text);
  sent = device.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].u16(0), 4);

  // Wi-Fi: the query, the report, a cancelled and a confirmed switch
  page.clickCategory(10);
  sent = device.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].subtype, 22);
  // The three numbers are the setting's type, a code and a value. Code 0 with value 0 asks for the
  // present state; a switch sends a code of its own, such as 101 below.
  EXPECT_EQ(sent[0].u32(0), 1u);
  EXPECT_EQ(sent[0].u32(4), 0u);
  EXPECT_EQ(sent[0].u32(8), 0u);
  fromCoreThread([&] {
    page.onQuickSettingReport(1, true, R"({"wifi_status":{"enable":1,"value":true},"network_noti":{"enable":2}})");
  });
  // The report holds two settings, but the Wi-Fi category shows one row, for wifi_status.
  ASSERT_EQ(page.rows().rowCount(), 1);
  EXPECT_EQ(page.rows().index(0, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);

  // the check box itself, clicked in the list
  page.detailList()->resize(340, 200);
  // The box's rectangle is computed by the delegate from the row's rectangle, so the click tests
  // the real hit area and not just clickRow().
  const QRect box = SettingRowDelegate::controlRect(page.detailList()->visualRect(page.rows().index(0, 0)));
  QTest::mouseClick(page.detailList()->viewport(), Qt::LeftButton, Qt::NoModifier, box.center());
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0],
            "\"The connection might be closed when you change WIFI option.\r\nDo you want to proceed? \"");
  EXPECT_TRUE(device.take().empty());
  // The tick must not move before the question is answered, or a cancelled switch would show a
  // state the phone does not have.
  EXPECT_EQ(page.rows().index(0, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
  answer = true;
  page.clickRow(0, SettingRowDelegate::Control);
  sent = device.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].u32(0), 1u);
  EXPECT_EQ(sent[0].u32(4), 101u);
  EXPECT_EQ(sent[0].u32(8), 0u);
  // After a yes the box changes at once, without waiting for a report. The value sent is the new
  // state, so switching off sends 0.
  EXPECT_EQ(page.rows().index(0, 0).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);

  // a report of another category only updates the held values
  fromCoreThread([&] { page.onQuickSettingReport(3, true, R"({"mobile_data":{"enable":0,"value":true}})"); });
  EXPECT_EQ(page.rows().rowCount(), 1);
  page.clickCategory(11);
  // Drops what choosing the category sent, so that the last check sees commands from the click on
  // the greyed row alone.
  device.take();
  ASSERT_EQ(page.rows().rowCount(), 1);
  // The report for this setting came while Wi-Fi was shown, and its values were held until now.
  // With enable 0 the row is grey and a click sends nothing, although its value is true.
  EXPECT_EQ(page.rows().index(0, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(0x96, 0x96, 0x96));
  page.clickRow(0, SettingRowDelegate::Control);  // greyed: nothing
  EXPECT_TRUE(device.take().empty());
}

// The device's answer to a change names its type only; the report gets the
// setting of the last change sent with that type, and what the device said.
TEST(FavoritePage, ChangeResultsReachTheReportUnderTheirSetting) {
  toolTestApp();
  char pattern[] = "/tmp/tirv-favorite-report-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  RecordingCommands device;
  CFavoriteDlg page(device.context([](const std::string &) { return true; }));
  std::string recordPath;
  {
    sessionreport::SessionReport report(root + "/Reports/");
    recordPath = report.recordPath();
    page.clickCategory(10);
    fromCoreThread([&] {
      page.onQuickSettingReport(1, true, R"({"wifi_status":{"enable":1,"value":true},"network_noti":{"enable":1,"value":false}})");
    });
    page.clickRow(0, SettingRowDelegate::Control);  // Wi-Fi off
    fromCoreThread([&] { page.onQuickSettingAck(1, 1); });
    QCoreApplication::processEvents();
    page.clickRow(2, SettingRowDelegate::Control);  // the data usage alert on
    fromCoreThread([&] { page.onQuickSettingAck(1, 0); });
    QCoreApplication::processEvents();
    fromCoreThread([&] { page.onQuickSettingAck(9, 1); });  // a type no change went with
    QCoreApplication::processEvents();
  }
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto &e : SessionReportRenderer::readRecord(recordPath))
    if (e["event"] == "quick_setting") got.emplace_back(e["name"], e["result"]);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"wifi_status", "done"}, {"network_noti", "refused"}, {"type 9", "done"}};
  EXPECT_EQ(got, want);
  std::filesystem::remove_all(root);
}

// A question a page asks itself (stop, end, a Wi-Fi change) is one of the
// message boxes the technician saw: the report keeps it too.
TEST(ToolPages, TheirOwnQuestionsReachTheReport) {
  toolTestApp();
  char pattern[] = "/tmp/tirv-page-question-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  setenv("TIRVALESCOPE_MESSAGEBOX_TIMEOUT_MS", "50", 1);
  std::string recordPath;
  {
    sessionreport::SessionReport report(root + "/Reports/");
    recordPath = report.recordPath();
    EXPECT_TRUE(toolframe::askOkCancel(nullptr, QStringLiteral("Do you want to stop <b>Camera</b>?")));
  }
  unsetenv("TIRVALESCOPE_MESSAGEBOX_TIMEOUT_MS");
  std::vector<std::string> boxes;
  for (const auto &e : SessionReportRenderer::readRecord(recordPath))
    if (e["event"] == "message_box") boxes.push_back(e["text"]);
  EXPECT_EQ(boxes, std::vector<std::string>{"Do you want to stop <b>Camera</b>?"});
  std::filesystem::remove_all(root);
}

// What the device may send wrong: every page stays usable, logs a line,
// and keeps what it showed.
TEST(ToolPages, MalformedReportsLeaveThePagesSane) {
  toolTestApp();
  RecordingCommands device;
  CSystemInfoDlg system(device.source());
  CProcessInfoDlg process(device.context());
  CApplicationInfoDlg apps(device.context());
  CLogInfoDlg log(device.source());
  CFavoriteDlg favorite(device.context());
  // Each of these four pages first gets a good report. Without rows to lose, the later check that
  // the system table stays would have nothing to compare with.
  fromCoreThread([&] {
    system.onSystemInfoUpdate(std::string(kSystemJson) + "}");
    process.onProcessInfoUpdate(R"([{"pid":1,"name":"a"}])", 1);
    apps.onApplicationListReceived(R"([{"ApplicationName":"A","PackageName":"a"}])", true);
    log.onLogInfoReceived(R"([{"LogType":4,"Message":"m"}])", true);
    log.waitForReports();
  });

  std::string huge = "[";
  for (int i = 0; i < 30000; ++i) huge += std::string(i ? "," : "") + R"({"pid":)" + std::to_string(i) + "}";
  huge += "]";
  struct Case {
    const char *name;
    std::string text;
    bool logged;  // the whole report is refused with a log line
  };
  // The two texts that cannot be parsed must stay first. The later ones parse but bring no IMEI,
  // and such an answer empties the system table, so the check for 17 rows would fail if one of
  // them ran earlier.
  const std::vector<Case> cases = {
      {"not json", "{\"IMEI\": ", true},
      {"deep nesting", std::string(50000, '[') + std::string(50000, ']'), true},
      {"wrong types", R"({"pid":{"a":1},"label":[1,2],"ApplicationName":{},"LogType":"x","enable":[],"value":{}})", false},
      {"replacement characters", "[{\"label\":\"\xEF\xBF\xBD\xEF\xBF\xBD\",\"Message\":\"\xEF\xBF\xBD\"}]", false},
      {"huge array", huge, false},
  };
  for (const auto &c : cases) {
    // Made anew in each pass, so a line logged for an earlier case cannot satisfy the checks of
    // this one.
    LogLines lines;
    fromCoreThread([&] {
      system.onSystemInfoUpdate(c.text);
      process.onProcessInfoUpdate(c.text, 1);
      process.onMemoryInfo(c.text);
      apps.onApplicationListReceived(c.text, true);
      log.onLogInfoReceived(c.text, true);
      log.waitForReports();
      // Sends the same text as every report type from 1 to 12, so the parsing of each kind of
      // setting meets it. The log check below looks at type 1.
      for (uint32_t type = 1; type <= 12; ++type) favorite.onQuickSettingReport(type, true, c.text);
    });
    QCoreApplication::processEvents();
    if (c.logged) {
      EXPECT_TRUE(lines.contains("[SystemInfo] report dropped")) << c.name;
      EXPECT_TRUE(lines.contains("[ProcessInfo] report part dropped")) << c.name;
      EXPECT_TRUE(lines.contains("[ApplicationInfo] report part dropped")) << c.name;
      EXPECT_TRUE(lines.contains("[DeviceLog] report part dropped")) << c.name;
      EXPECT_TRUE(lines.contains("[QuickSetting] report of type 1 dropped")) << c.name;
      EXPECT_EQ(system.model().rowCount(), 17) << c.name;  // unparsable: the table stays
    }
    EXPECT_FALSE(system.loading()->isRunning()) << c.name;
    EXPECT_FALSE(process.requestPending()) << c.name;
    // still answering: a good report shows as usual
    fromCoreThread([&] { process.onProcessInfoUpdate(R"([{"pid":9,"name":"ok"}])", 1); });
    // Exactly one row shows that nothing from the bad report was carried over; leftovers of the
    // huge array would raise the count.
    EXPECT_EQ(process.model().rowCount(), 1) << c.name;
  }
  EXPECT_EQ(favorite.rows().rowCount(), 1);
}
