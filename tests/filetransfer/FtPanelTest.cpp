// The file-transfer page against the simulated phone: it starts and lists
// both sides, moves folders both ways with a row per entry, answers clashes,
// takes drops from the desktop, and draws its queue.
#include <QApplication>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QUrl>

#include "filetransfer/panel/CFileTransferDlg.h"
#include "filetransfer/panel/FtPanelText.h"
#include "tests/controller/QtPump.h"
#include "tests/SmallDisk.h"
#include "tests/filetransfer/FtTestSupport.h"

using namespace fttest;

namespace {

// Qt allows one application object per process, so the first call makes it and later calls share
// it. It keeps references to argc and argv, which is why they are static. The platform has to be
// set before the constructor, which loads the platform plugin; "offscreen" needs no display.
QApplication *app() {
  static int argc = 1;
  static char name[] = "ft_panel_test";
  static char *argv[] = {name, nullptr};
  static QApplication *a = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return new QApplication(argc, argv);
  }();
  return a;
}

// Puts a real page on top of the relay fixture. Tests act through the page's own methods, wait
// with waitReady(), then compare the lists, the queue and the files on both sides. Messages to the
// user are collected in a list through the sink.
class FtPanel : public FtRelayTest {
protected:
  void SetUp() override {
    // The application must exist before the first widget is built.
    app();
    FtRelayTest::SetUp();
    dlg = std::make_unique<CFileTransferDlg>();
    dlg->resize(420, 760);
    dlg->setMessageSink([this](const QString &t) { messages << t; });
    dlg->setDeviceFacts(kMount, false, true);
  }
  void TearDown() override {
    // The page goes first, while the relay fixture it talks to and the message list its sink
    // writes to are still there.
    dlg.reset();
    FtRelayTest::TearDown();
  }
  // Ready means idle, not successful: failed work ends there too, so tests check the outcome
  // separately. It also holds before any work begins, so an action must have left Ready before
  // this is called, or the wait ends at once.
  bool waitReady(int ms = 20000) {
    return pumpUntil([this] { return dlg->state() == CFileTransferDlg::Ready; }, ms);
  }
  void start() {
    dlg->startFileTransfer(params);
    // started() is asked for as well, because Ready alone does not show that a session was opened;
    // the test without a peer ends Ready but not started.
    ASSERT_TRUE(pumpUntil([this] { return dlg->started() && dlg->state() == CFileTransferDlg::Ready; }, 20000));
    dlg->changeLocalFolder(local);
    ASSERT_TRUE(waitReady());
  }
  // Matches the whole text of the first column, top level only, and gives null when there is no
  // such row. Used as a bare condition it tests for presence; callers that read the row directly
  // rely on it being there.
  QTreeWidgetItem *row(QTreeWidget *list, const QString &name) {
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      if (list->topLevelItem(i)->text(0) == name) return list->topLevelItem(i);
    return nullptr;
  }
  // Clears the old selection first, so the next transfer takes this one entry. The assertion
  // leaves just this helper, not the test that called it.
  void select(QTreeWidget *list, const QString &name) {
    list->clearSelection();
    QTreeWidgetItem *item = row(list, name);
    ASSERT_TRUE(item) << name.toStdString();
    item->setSelected(true);
  }
  // One text per queue row, top to bottom, so comparisons with a list also check the order and
  // number of rows.
  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    for (int i = 0; i < dlg->queueList()->topLevelItemCount(); ++i)
      out.push_back(dlg->queueList()->topLevelItem(i)->text(CFileTransferDlg::QStatus).toStdString());
    return out;
  }

  std::unique_ptr<CFileTransferDlg> dlg;
  QStringList messages;
};

}  // namespace

// Kilobytes round up: 1234567 / 1024 is 1205.6 and shows as 1,206KB, and a single byte as 1KB.
// Gigabytes are cut after one decimal: one byte short of 1 GB shows 0.9, not 1.0. The "%|" ending
// tells progress texts from words such as "Completed".
TEST(FtPanelText, Texts) {
  EXPECT_EQ(ftpanel::sizeText(0), "0KB");
  EXPECT_EQ(ftpanel::sizeText(1), "1KB");
  EXPECT_EQ(ftpanel::sizeText(1234567), "1,206KB");
  EXPECT_EQ(ftpanel::sizeText(1024ull * 1024 * 1024 * 5), "5,242,880KB");
  EXPECT_EQ(ftpanel::gigabytesText(uint64_t(1) << 29), "0.5");
  EXPECT_EQ(ftpanel::gigabytesText(uint64_t(123) << 30), "123.0");
  EXPECT_EQ(ftpanel::gigabytesText((uint64_t(1) << 30) - 1), "0.9");
  EXPECT_EQ(ftpanel::progressPercent("37%|"), 37);
  EXPECT_TRUE(ftpanel::isProgressText("0%|"));
  EXPECT_FALSE(ftpanel::isProgressText("Completed"));
}

TEST_F(FtPanel, BrowsesAndMovesFoldersBothWays) {
  fs::create_directories(sandbox + "/DCIM/Camera");
  writeRandomFile(sandbox + "/DCIM/Camera/IMG_0001.jpg", 300000, 1);
  writeRandomFile(sandbox + "/DCIM/메모.txt", 10, 2);
  writeRandomFile(sandbox + "/readme.txt", 2048, 3);
  start();
  EXPECT_EQ(dlg->deviceFolder().toStdString(), kMount);
  EXPECT_TRUE(row(dlg->deviceList(), "DCIM"));
  EXPECT_EQ(row(dlg->deviceList(), "readme.txt")->text(CFileTransferDlg::ColSize), "2KB");
  EXPECT_TRUE(dlg->deviceStatus()->text().startsWith("Available Disk Space : "));

  select(dlg->deviceList(), "DCIM");
  dlg->download();
  ASSERT_TRUE(waitReady());
  EXPECT_EQ(treeHashes(local + "/DCIM"), treeHashes(sandbox + "/DCIM"));
  // Four rows for two folders and two files. The folders, DCIM and Camera, come first and end as
  // "Completed", while files keep their last progress text.
  EXPECT_EQ(statuses(), (std::vector<std::string>{"Completed", "Completed", "100%|", "100%|"}));
  // No refresh is asked for here: the page has to list the receiving side again by itself after a
  // batch.
  EXPECT_TRUE(row(dlg->localList(), "DCIM"));

  // Back up under another name: rename locally first.
  dlg->renameEntry(CFtListWidget::Local, "DCIM", "사진 백업");
  ASSERT_TRUE(waitReady());
  // Waits for the renamed row itself, since the selection below needs it and Ready alone is not
  // taken as proof that the list was refilled.
  ASSERT_TRUE(pumpUntil([&] { return row(dlg->localList(), "사진 백업") != nullptr; }, 5000));
  select(dlg->localList(), "사진 백업");
  dlg->upload();
  ASSERT_TRUE(waitReady());
  EXPECT_EQ(treeHashes(sandbox + "/사진 백업"), treeHashes(local + "/사진 백업"));
  EXPECT_TRUE(row(dlg->deviceList(), "사진 백업"));
  // An upload is stored as 1 here, the reverse of the history post, where action_type is "0" for
  // an upload.
  EXPECT_EQ(dlg->queueList()->topLevelItem(0)->data(CFileTransferDlg::QDirection, Qt::UserRole + 1).toInt(), 1);
  EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();

  // Into a folder and back up; "Download" with only ".." moves nothing.
  dlg->changeDeviceFolder(std::string(kMount) + "/DCIM");
  ASSERT_TRUE(waitReady());
  EXPECT_TRUE(row(dlg->deviceList(), "Camera"));
  select(dlg->deviceList(), "..");
  dlg->download();
  // The rows of the upload before are gone: a new batch empties the queue even when it has nothing
  // to move. No wait is needed, as the page does not leave Ready.
  EXPECT_EQ(dlg->queueList()->topLevelItemCount(), 0);
  EXPECT_EQ(dlg->state(), CFileTransferDlg::Ready);
}

TEST_F(FtPanel, ClashAnswersAndDesktopDrops) {
  writeRandomFile(sandbox + "/a.bin", 5000, 1);
  writeRandomFile(sandbox + "/b.bin", 5000, 2);
  writeRandomFile(local + "/a.bin", 10, 3);
  writeRandomFile(local + "/b.bin", 10, 4);
  start();
  int asked = 0;
  // Stands in for the question to the user. The size passed is that of the copy already in place,
  // 10 bytes, not the 5000 of the file coming in. Setting all makes the answer hold for the rest
  // of the batch, so b.bin is not asked about.
  dlg->setClashAsker([&](const QString &, uint64_t size, bool &all) {
    ++asked;
    EXPECT_EQ(size, 10u);
    all = true;
    return ClashChoice::Skip;
  });
  dlg->deviceList()->selectAll();
  dlg->download();
  ASSERT_TRUE(waitReady());
  EXPECT_EQ(asked, 1);  // "Apply to all files"
  EXPECT_EQ(fs::file_size(local + "/a.bin"), 10u);
  // Skipped files also end at "100%|", so the row does not show whether anything was moved; the
  // sizes above do.
  EXPECT_EQ(statuses(), (std::vector<std::string>{"100%|", "100%|"}));

  // Files and folders dropped from the file manager onto the "Customer"
  // list, from two parent folders: each item keeps its own.
  fs::create_directories(local + "/drop/sub");
  writeRandomFile(local + "/drop/sub/x.dat", 70000, 5);
  writeRandomFile(local + "/loose.txt", 3, 6);
  // A folder "far" and a file "far.txt" side by side in a second parent. Both must land directly
  // in the device folder under their own names, without "elsewhere" in the path.
  fs::create_directories(local + "/elsewhere/far/deeper");
  writeRandomFile(local + "/elsewhere/far/deeper/y.dat", 9000, 7);
  writeRandomFile(local + "/elsewhere/far.txt", 11, 8);
  // The drop event does not take ownership of the data, so it is deleted by hand once the
  // transfers are over.
  auto *mime = new QMimeData;
  mime->setUrls({QUrl::fromLocalFile(QString::fromStdString(local + "/drop")),
                 QUrl::fromLocalFile(QString::fromStdString(local + "/loose.txt")),
                 QUrl::fromLocalFile(QString::fromStdString(local + "/elsewhere/far")),
                 QUrl::fromLocalFile(QString::fromStdString(local + "/elsewhere/far.txt"))});
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  dlg->show();
  dlg->deviceList()->dropEventForTest(&drop);
  // The page is still Ready right after the drop, so waiting for Ready at once could pass before
  // the transfer has begun.
  ASSERT_TRUE(pumpUntil([&] { return dlg->state() == CFileTransferDlg::Transferring; }, 2000));
  ASSERT_TRUE(waitReady());
  EXPECT_EQ(treeHashes(sandbox + "/drop"), treeHashes(local + "/drop"));
  EXPECT_EQ(sha256(sandbox + "/loose.txt"), sha256(local + "/loose.txt"));
  ASSERT_TRUE(fs::exists(sandbox + "/far"));
  EXPECT_EQ(treeHashes(sandbox + "/far"), treeHashes(local + "/elsewhere/far"));
  ASSERT_TRUE(fs::exists(sandbox + "/far.txt"));
  EXPECT_EQ(sha256(sandbox + "/far.txt"), sha256(local + "/elsewhere/far.txt"));
  for (const std::string &st : statuses()) EXPECT_TRUE(st == "100%|" || st == "Completed") << st;
  delete mime;

  QImage shot = dlg->grab().toImage();
  EXPECT_FALSE(shot.isNull());
  // Saves a picture of the page only when the variable names a folder; otherwise the test just
  // checks that the page can be drawn.
  if (const char *dir = getenv("TIRV_SCREENSHOT_DIR")) shot.save(QString(dir) + "/file-transfer-page.png");
}

// A local folder that has become read-only: the batch says so once, no
// file of it is claimed as moved, and the same batch goes through once the
// folder takes files again.
TEST_F(FtPanel, AReadOnlyLocalFolderEndsTheBatchWithOneMessage) {
  SmallDisk disk(4096);
  TIRV_REQUIRE_SMALL_DISK(disk);
  for (int i = 0; i < 3; ++i) writeRandomFile(sandbox + "/f" + std::to_string(i) + ".bin", 20000, 30 + i);
  start();
  dlg->changeLocalFolder(disk.path());
  ASSERT_TRUE(waitReady());
  ASSERT_TRUE(disk.readOnly(true));
  auto selectAll = [&] {
    dlg->deviceList()->clearSelection();
    for (int i = 0; i < 3; ++i) row(dlg->deviceList(), QString("f%1.bin").arg(i))->setSelected(true);
  };
  selectAll();
  dlg->download();
  ASSERT_TRUE(waitReady());
  EXPECT_EQ(messages, QStringList{"The folder is read-only"});
  EXPECT_EQ(statuses(), std::vector<std::string>(3, "Failure"));

  ASSERT_TRUE(disk.readOnly(false));
  messages.clear();
  selectAll();
  dlg->download();
  ASSERT_TRUE(waitReady());
  EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
  for (int i = 0; i < 3; ++i) {
    const std::string n = "/f" + std::to_string(i) + ".bin";
    EXPECT_EQ(sha256(disk.path() + n), sha256(sandbox + n)) << n;
  }
}

TEST_F(FtPanel, AFullDeviceTakesNothingFromTheFirstListingOn) {
  // The device reports 0 bytes free from the start: the first listing
  // already tells, and 0 is a full storage, not an unknown one.
  EXPECT_EQ(server->executeCommand("ft free 0"), "ok");
  writeRandomFile(local + "/photo.jpg", 5000, 1);
  start();
  select(dlg->localList(), "photo.jpg");
  dlg->upload();
  ASSERT_TRUE(waitReady());
  EXPECT_EQ(messages, QStringList{"No space on storage"});
  // The upload is turned down without leaving even an empty file on the device.
  EXPECT_FALSE(fs::exists(sandbox + "/photo.jpg"));
  EXPECT_EQ(statuses(), std::vector<std::string>{"Failure"});

  // Space reported by the next listing lets the same upload through.
  EXPECT_EQ(server->executeCommand("ft free off"), "ok");
  messages.clear();
  // Upload relies on the free space of the last listing, so the page must list again to learn that
  // there is room.
  dlg->refreshDevice();
  ASSERT_TRUE(waitReady());
  select(dlg->localList(), "photo.jpg");
  dlg->upload();
  ASSERT_TRUE(waitReady());
  EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
  EXPECT_EQ(sha256(sandbox + "/photo.jpg"), sha256(local + "/photo.jpg"));
}

TEST_F(FtPanel, RefreshOpensTheConnectionAgainAfterAStall) {
  fs::create_directories(sandbox + "/DCIM");
  writeRandomFile(sandbox + "/DCIM/a.jpg", 100, 1);
  start();
  dlg->changeDeviceFolder(std::string(kMount) + "/DCIM");
  ASSERT_TRUE(waitReady());
  // The device stops answering: the refresh gives up after the stall time
  // and the connection is closed.
  EXPECT_EQ(server->executeCommand("ft stall 60000"), "ok");
  dlg->refreshDevice();
  ASSERT_TRUE(waitReady());
  // The refresh ends in Ready although it failed; the status text and the closed browse connection
  // are what show it.
  EXPECT_EQ(dlg->deviceStatus()->text(), "The connection to the device is closed.");
  EXPECT_FALSE(dlg->manager().browse().isOpen());
  // It answers again: the next Refresh reconnects and lists the same folder.
  EXPECT_EQ(server->executeCommand("ft stall 0"), "ok");
  // Written while the connection is down, so its row proves a fresh listing and not leftovers of
  // the old one.
  writeRandomFile(sandbox + "/DCIM/b.jpg", 100, 2);
  dlg->refreshDevice();
  ASSERT_TRUE(waitReady());
  EXPECT_TRUE(dlg->manager().browse().isOpen());
  // The page remembers its folder across the reconnect and does not fall back to the top of the
  // storage.
  EXPECT_EQ(dlg->deviceFolder().toStdString(), std::string(kMount) + "/DCIM");
  EXPECT_TRUE(row(dlg->deviceList(), "b.jpg"));
  EXPECT_TRUE(dlg->deviceStatus()->text().startsWith("Available Disk Space : "));
  // A folder change after a broken reply works the same way.
  EXPECT_EQ(server->executeCommand("ft short on"), "ok");
  dlg->refreshDevice();
  ASSERT_TRUE(waitReady());
  EXPECT_FALSE(dlg->manager().browse().isOpen());
  // ".." is resolved from the remembered DCIM folder on a newly opened connection, which leads to
  // the top of the storage.
  dlg->changeDeviceFolder("..");
  ASSERT_TRUE(waitReady());
  EXPECT_EQ(dlg->deviceFolder().toStdString(), kMount);
  EXPECT_TRUE(row(dlg->deviceList(), "DCIM"));
}

// The device stops reading an upload, then stops answering altogether, and
// leaves its connections open: the cancel button and a broken session each
// end the batch before they return (every row "Failure", the page Ready),
// asking the silent device nothing more, and the next transfer runs at once
// rather than after the connections' time-out.
TEST_F(FtPanel, StoppingARunningUploadEndsItsBatchBeforeReturning) {
  const struct {
    const char *way;
    void (*stop)(CFileTransferDlg &);
  } ways[] = {
      {"cancel", [](CFileTransferDlg &d) { d.cancelTransfer(); }},
      {"session interrupted", [](CFileTransferDlg &d) { d.onSessionInterrupted(); }},
  };
  // More than the loopback's buffers take, so the upload waits on the device.
  writeRandomFile(local + "/big.bin", 32u << 20, 7);
  writeRandomFile(local + "/small.txt", 100, 8);
  writeRandomFile(sandbox + "/back.bin", 200000, 9);
  start();
  // Far past the test's own waits: only the stop can end the upload.
  dlg->manager().transfer().setStallTimeoutMs(600000);
  for (const auto &w : ways) {
    SCOPED_TRACE(w.way);
    fs::remove(sandbox + "/big.bin");
    fs::remove(local + "/back.bin");
    EXPECT_EQ(server->executeCommand("ft stopread 500000"), "ok");
    dlg->localList()->clearSelection();
    for (const char *name : {"big.bin", "small.txt"}) row(dlg->localList(), name)->setSelected(true);
    dlg->upload();
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(sandbox + "/big.bin") && fs::file_size(sandbox + "/big.bin") > 100000; }, 20000));
    ASSERT_EQ(dlg->state(), CFileTransferDlg::Transferring);
    // The device answers nothing more at all, on either connection.
    dlg->manager().browse().setStallTimeoutMs(600000);
    EXPECT_EQ(server->executeCommand("ft stall 600000"), "ok");
    w.stop(*dlg);
    EXPECT_EQ(dlg->state(), CFileTransferDlg::Ready);
    EXPECT_EQ(statuses(), (std::vector<std::string>{"Failure", "Failure"}));
    if (const char *dir = getenv("TIRV_SCREENSHOT_DIR"))
      dlg->grab().toImage().save(QString(dir) + "/file-page-stopped-" + QString(w.way).replace(' ', '-') + ".png");
    EXPECT_EQ(server->executeCommand("ft stall 0"), "ok");
    EXPECT_EQ(server->executeCommand("ft stopread 0"), "ok");

    select(dlg->deviceList(), "back.bin");
    dlg->download();
    ASSERT_TRUE(waitReady());
    EXPECT_EQ(statuses(), std::vector<std::string>{"100%|"});
    EXPECT_EQ(sha256(local + "/back.bin"), sha256(sandbox + "/back.bin"));
  }
  // Nothing runs: both ways return at once and change nothing.
  for (const auto &w : ways) w.stop(*dlg);
  EXPECT_EQ(dlg->state(), CFileTransferDlg::Ready);
}

TEST_F(FtPanel, RefusesToStartWithoutAPeer) {
  // Parameters that cannot be used are refused within the call, so the message is checked without
  // waiting. A failed connection is reported later, as code 2.
  dlg->startFileTransfer("-x");
  EXPECT_EQ(messages, QStringList{"file transfer failed: code 1"});
  setenv("TIRVALESCOPE_FT_STALL_MS", "500", 1);
  CnFTDServerManager &m = dlg->manager();
  // Two attempts with a short pause keep the failing start brief; this has to be set before
  // startFileTransfer().
  m.setConnectAttempts(2, 10);
  dlg->startFileTransfer("-p 127.0.0.1 1 1");
  ASSERT_TRUE(waitReady());
  // Looks at the last message, because the one from the first start is still in the list.
  EXPECT_EQ(messages.back(), "file transfer failed: code 2");
  EXPECT_FALSE(dlg->started());
}
