// The whole road of a file transfer in the real main window: the viewer
// connects to the simulated phone (the devicesim program with a sandbox
// storage, its broker and relay), the File tab is opened from the tab
// strip, the page lists the phone's storage, then one file goes down to a
// local folder and one goes up, each byte-exact.
#include <gtest/gtest.h>

#include "tests/controller/QtPump.h"
#include "tests/controller/ViewerTestHome.h"

#include <QAbstractButton>
#include <QPixmap>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "filetransfer/panel/CFileTransferDlg.h"
#include "session/PlovernestProperties.h"
#include "app/viewer/CTirvalescopeDlg.h"

namespace {

namespace fs = std::filesystem;

std::string randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto &c : s) c = char(rng());
  return s;
}

void writeFile(const fs::path &p, const std::string &bytes) { std::ofstream(p, std::ios::binary) << bytes; }

std::string readFile(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

QTreeWidgetItem *row(QTreeWidget *list, const QString &name) {
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->text(CFileTransferDlg::ColName) == name) return list->topLevelItem(i);
  return nullptr;
}

void selectOnly(QTreeWidget *list, const QString &name) {
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    list->topLevelItem(i)->setSelected(list->topLevelItem(i)->text(CFileTransferDlg::ColName) == name);
}

QPushButton *button(QWidget *page, const QString &text) {
  for (QPushButton *b : page->findChildren<QPushButton *>())
    if (b->text() == text) return b;
  return nullptr;
}

// The simulated phone as its own program, with the broker that sends the
// viewer to its relay.
struct Phone {
  QProcess process;
  int brokerPort = 0;
  bool start(const fs::path &storage) {
    process.setProgram(TIRV_DEVICESIM);
    process.setArguments({"--ft-root", QString::fromStdString(storage.string()), "--quiet", "--fps", "0",
                          "--broker-port", "0"});
    process.start();
    if (!process.waitForStarted(5000)) return false;
    QRegularExpression broker("broker listening on 127\\.0\\.0\\.1:(\\d+)");
    QString out;
    pumpUntil([&] {
      out += QString::fromUtf8(process.readAllStandardOutput());
      QRegularExpressionMatch m = broker.match(out);
      if (m.hasMatch()) brokerPort = m.captured(1).toInt();
      return brokerPort != 0 || process.state() == QProcess::NotRunning;
    }, 10000);
    return brokerPort != 0;
  }
  ~Phone() {
    process.terminate();
    if (!process.waitForFinished(5000)) process.kill();
  }
};

TEST(FtSession, FileTabListsThePhoneThenMovesAFileEachWay) {
  viewertest::app("ft_session_test");
  const fs::path dir = viewertest::home("ft_session_test") / "ft";
  const fs::path storage = dir / "phone", local = dir / "pc";
  fs::create_directories(storage / "DCIM");
  fs::create_directories(local);
  const std::string photo = randomBytes(300 * 1024 + 17, 1), notes = randomBytes(70000, 2);
  writeFile(storage / "photo.jpg", photo);
  writeFile(local / "notes.bin", notes);

  Phone phone;
  ASSERT_TRUE(phone.start(storage));
  CPlovernestProperties props;
  // -M 2: the supporter program allows file transfer in this session.
  auto dlg = std::make_unique<CTirvalescopeDlg>(
      std::vector<std::string>{"tirvalescope", "-T", "t1", "-serverIP", "127.0.0.1", "-serverPort",
                               std::to_string(phone.brokerPort), "-M", "2"},
      &props);
  dlg->initialise();
  dlg->show();
  ASSERT_TRUE(pumpUntil([&] { return props.connected.load(); }, 20000));

  CMainTabDlg &tabs = *dlg->tabPanel();
  auto *fileTab = static_cast<QAbstractButton *>(tabs.tabButton(CMainTabDlg::Tab::File));
  ASSERT_TRUE(fileTab && !fileTab->isHidden());
  fileTab->click();
  EXPECT_EQ(tabs.currentTab(), CMainTabDlg::Tab::File);
  auto *page = qobject_cast<CFileTransferDlg *>(tabs.page(CMainTabDlg::Tab::File));
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->isVisible());

  // The page starts by itself and lists the phone's storage.
  ASSERT_TRUE(pumpUntil([&] {
    return page->started() && page->state() == CFileTransferDlg::Ready && row(page->deviceList(), "photo.jpg");
  }, 20000));
  EXPECT_EQ(page->deviceFolder(), "/storage/emulated/0");
  EXPECT_NE(row(page->deviceList(), "DCIM"), nullptr);
  EXPECT_FALSE(page->deviceStatus()->text().isEmpty());  // the free and total space line

  page->changeLocalFolder(local.string());
  ASSERT_TRUE(pumpUntil([&] {
    return page->state() == CFileTransferDlg::Ready && page->localFolder() == QString::fromStdString(local.string());
  }, 10000));

  // Down: the phone's photo into the local folder.
  selectOnly(page->deviceList(), "photo.jpg");
  button(page, "Download")->click();
  ASSERT_TRUE(pumpUntil([&] { return page->state() == CFileTransferDlg::Ready; }, 30000));
  EXPECT_EQ(readFile(local / "photo.jpg"), photo);
  ASSERT_EQ(page->queueList()->topLevelItemCount(), 1);
  EXPECT_EQ(page->queueList()->topLevelItem(0)->text(CFileTransferDlg::QStatus), "100%|");
  EXPECT_NE(row(page->localList(), "photo.jpg"), nullptr);

  // Up: the local notes onto the phone.
  selectOnly(page->localList(), "notes.bin");
  button(page, "Upload")->click();
  ASSERT_TRUE(pumpUntil([&] { return page->state() == CFileTransferDlg::Ready; }, 30000));
  EXPECT_EQ(readFile(storage / "notes.bin"), notes);
  ASSERT_EQ(page->queueList()->topLevelItemCount(), 1);
  EXPECT_EQ(page->queueList()->topLevelItem(0)->text(CFileTransferDlg::QStatus), "100%|");
  EXPECT_NE(row(page->deviceList(), "notes.bin"), nullptr);
  if (const char *shot = getenv("TIRV_TEST_SHOTS")) dlg->grab().save(QString(shot) + "/ft_session.png");

  dlg.reset();
}

}  // namespace
