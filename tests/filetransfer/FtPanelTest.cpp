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
#include "tests/filetransfer/FtTestSupport.h"

using namespace fttest;

namespace {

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

class FtPanel : public FtRelayTest {
protected:
  void SetUp() override {
    app();
    FtRelayTest::SetUp();
    dlg = std::make_unique<CFileTransferDlg>();
    dlg->resize(420, 760);
    dlg->setMessageSink([this](const QString &t) { messages << t; });
    dlg->setDeviceFacts(kMount, false, true);
  }
  void TearDown() override {
    dlg.reset();
    FtRelayTest::TearDown();
  }
  bool waitReady(int ms = 20000) {
    return pumpUntil([this] { return dlg->state() == CFileTransferDlg::Ready; }, ms);
  }
  void start() {
    dlg->startFileTransfer(params);
    ASSERT_TRUE(pumpUntil([this] { return dlg->started() && dlg->state() == CFileTransferDlg::Ready; }, 20000));
    dlg->changeLocalFolder(local);
    ASSERT_TRUE(waitReady());
  }
  QTreeWidgetItem *row(QTreeWidget *list, const QString &name) {
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      if (list->topLevelItem(i)->text(0) == name) return list->topLevelItem(i);
    return nullptr;
  }
  void select(QTreeWidget *list, const QString &name) {
    list->clearSelection();
    QTreeWidgetItem *item = row(list, name);
    ASSERT_TRUE(item) << name.toStdString();
    item->setSelected(true);
  }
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
  EXPECT_EQ(statuses(), (std::vector<std::string>{"Completed", "Completed", "100%|", "100%|"}));
  EXPECT_TRUE(row(dlg->localList(), "DCIM"));

  // Back up under another name: rename locally first.
  dlg->renameEntry(CFtListWidget::Local, "DCIM", "사진 백업");
  ASSERT_TRUE(waitReady());
  ASSERT_TRUE(pumpUntil([&] { return row(dlg->localList(), "사진 백업") != nullptr; }, 5000));
  select(dlg->localList(), "사진 백업");
  dlg->upload();
  ASSERT_TRUE(waitReady());
  EXPECT_EQ(treeHashes(sandbox + "/사진 백업"), treeHashes(local + "/사진 백업"));
  EXPECT_TRUE(row(dlg->deviceList(), "사진 백업"));
  EXPECT_EQ(dlg->queueList()->topLevelItem(0)->data(CFileTransferDlg::QDirection, Qt::UserRole + 1).toInt(), 1);
  EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();

  // Into a folder and back up; "Download" with only ".." moves nothing.
  dlg->changeDeviceFolder(std::string(kMount) + "/DCIM");
  ASSERT_TRUE(waitReady());
  EXPECT_TRUE(row(dlg->deviceList(), "Camera"));
  select(dlg->deviceList(), "..");
  dlg->download();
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
  EXPECT_EQ(statuses(), (std::vector<std::string>{"100%|", "100%|"}));

  // Files and folders dropped from the file manager onto the "Customer" list.
  fs::create_directories(local + "/drop/sub");
  writeRandomFile(local + "/drop/sub/x.dat", 70000, 5);
  writeRandomFile(local + "/loose.txt", 3, 6);
  auto *mime = new QMimeData;
  mime->setUrls({QUrl::fromLocalFile(QString::fromStdString(local + "/drop")),
                 QUrl::fromLocalFile(QString::fromStdString(local + "/loose.txt"))});
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  dlg->show();
  dlg->deviceList()->dropEventForTest(&drop);
  ASSERT_TRUE(pumpUntil([&] { return dlg->state() == CFileTransferDlg::Transferring; }, 2000));
  ASSERT_TRUE(waitReady());
  EXPECT_EQ(treeHashes(sandbox + "/drop"), treeHashes(local + "/drop"));
  EXPECT_EQ(sha256(sandbox + "/loose.txt"), sha256(local + "/loose.txt"));
  delete mime;

  QImage shot = dlg->grab().toImage();
  EXPECT_FALSE(shot.isNull());
  if (const char *dir = getenv("TIRV_SCREENSHOT_DIR")) shot.save(QString(dir) + "/file-transfer-page.png");
}

TEST_F(FtPanel, RefusesToStartWithoutAPeer) {
  dlg->startFileTransfer("-x");
  EXPECT_EQ(messages, QStringList{"file transfer failed: code 1"});
  setenv("TIRVALESCOPE_FT_STALL_MS", "500", 1);
  CnFTDServerManager &m = dlg->manager();
  m.setConnectAttempts(2, 10);
  dlg->startFileTransfer("-p 127.0.0.1 1 1");
  ASSERT_TRUE(waitReady());
  EXPECT_EQ(messages.back(), "file transfer failed: code 2");
  EXPECT_FALSE(dlg->started());
}
