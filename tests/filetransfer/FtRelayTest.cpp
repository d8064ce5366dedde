// The viewer's file-transfer code against the simulated phone behind its
// relay: every request, byte-exact transfers, resume, clashes, cancels and
// hostile listings.
#include <atomic>
#include <functional>
#include <thread>

#include "tests/SmallDisk.h"
#include "tests/filetransfer/FtTestSupport.h"

using namespace fttest;

namespace {

// Waits (bounded) for something the device does after the viewer is done.
bool eventually(const std::function<bool()> &done, int ms = 20000) {
  for (int waited = 0; !done(); waited += 20) {
    if (waited >= ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string statusOf(const std::vector<QueueRow> &rows, const std::string &name) {
  for (auto &r : rows)
    if (r.name == name) return r.status;
  return "(no row)";
}

std::vector<std::string> names(const std::vector<ftwire::Entry> &entries) {
  std::vector<std::string> out;
  for (auto &e : entries) out.push_back(e.name);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST_F(FtRelayTest, BrowseOperationsRoundTrip) {
  fs::create_directories(sandbox + "/DCIM");
  writeRandomFile(sandbox + "/DCIM/a.jpg", 5000, 1);
  auto m = connect();
  CnFTDServerSocket &b = m->browse();

  std::vector<ftwire::Storage> storages;
  ASSERT_TRUE(b.listStorages(storages));
  ASSERT_EQ(storages.size(), 1u);
  EXPECT_EQ(storages[0].name, kMount);

  ASSERT_TRUE(b.changeFolder(dev()));
  std::string cur;
  ASSERT_TRUE(b.currentFolder(cur));
  EXPECT_EQ(cur, dev());
  uint64_t total = 0, free = 0;
  ASSERT_TRUE(b.totalSpace(total));
  ASSERT_TRUE(b.freeSpace(free));
  EXPECT_GT(total, 0u);
  EXPECT_LE(free, total);

  ASSERT_TRUE(b.createFolder(dev("새 폴더")));
  EXPECT_TRUE(fs::is_directory(sandbox + "/새 폴더"));
  ASSERT_TRUE(b.rename(dev("새 폴더"), dev("フォルダ")));
  EXPECT_TRUE(fs::is_directory(sandbox + "/フォルダ"));
  std::vector<ftwire::Entry> entries;
  ASSERT_TRUE(b.listFolder(entries));
  EXPECT_EQ(names(entries), (std::vector<std::string>{"DCIM", "フォルダ"}));

  ASSERT_TRUE(b.changeFolder("DCIM"));
  ASSERT_TRUE(b.listFolder(entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].size, 5000u);
  uint64_t size = 0;
  ASSERT_TRUE(b.fileSize(dev("DCIM/a.jpg"), size));
  EXPECT_EQ(size, 5000u);
  ASSERT_TRUE(b.changeFolder(".."));
  ASSERT_TRUE(b.currentFolder(cur));
  EXPECT_EQ(cur, dev());

  ASSERT_TRUE(b.deleteFile(dev("DCIM/a.jpg")));
  EXPECT_FALSE(fs::exists(sandbox + "/DCIM/a.jpg"));
  ASSERT_TRUE(b.deleteFolder(dev("DCIM")));
  EXPECT_FALSE(fs::exists(sandbox + "/DCIM"));

  // Failures come back as failures, and the connection goes on.
  EXPECT_FALSE(b.changeFolder(dev("missing")));
  EXPECT_FALSE(b.deleteFile(dev("missing")));
  EXPECT_FALSE(b.fileSize(dev("missing"), size));
  EXPECT_FALSE(b.changeFolder("/etc"));
  EXPECT_FALSE(b.changeFolder(dev("..")));
  ASSERT_TRUE(b.listFolder(entries));
  EXPECT_EQ(names(entries), (std::vector<std::string>{"フォルダ"}));
}

TEST_F(FtRelayTest, FilesMoveByteExactBothWays) {
  const size_t sizes[] = {0, 1, 4095, 4096, 8192, 10 * 1024 * 1024 + 1};
  auto m = connect();
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    std::string name = "f" + std::to_string(size) + ".bin";
    writeRandomFile(sandbox + "/" + name, size, uint32_t(size));
    auto down = m->copy(TransferDirection::Download, dev(name), local, ClashChoice::Overwrite);
    ASSERT_TRUE(down.ok) << down.error;
    EXPECT_EQ(sha256(local + "/" + name), sha256(sandbox + "/" + name));
    ASSERT_EQ(down.rows.size(), 1u);
    EXPECT_EQ(down.rows[0].status, "100%|");

    std::string back = "back" + std::to_string(size) + ".bin";
    auto up = m->copy(TransferDirection::Upload, local + "/" + name, dev(back), ClashChoice::Overwrite);
    ASSERT_TRUE(up.ok) << up.error;
    EXPECT_EQ(sha256(sandbox + "/" + back), sha256(local + "/" + name));
  }
}

TEST_F(FtRelayTest, FolderTreesWithKoreanAndJapaneseNames) {
  std::string tree = sandbox + "/사진";
  fs::create_directories(tree + "/休暇/空");
  fs::create_directories(tree + "/문서");
  writeRandomFile(tree + "/a.txt", 4096, 1);
  writeRandomFile(tree + "/休暇/写真 1.jpg", 70000, 2);
  writeRandomFile(tree + "/문서/보고서 & 메모.txt", 1, 3);
  writeRandomFile(tree + "/문서/empty", 0, 4);
  auto m = connect();
  auto down = m->copy(TransferDirection::Download, dev("사진"), local, ClashChoice::Overwrite);
  ASSERT_TRUE(down.ok) << down.error;
  EXPECT_EQ(treeHashes(local + "/사진"), treeHashes(tree));
  for (auto &r : down.rows) EXPECT_EQ(r.status, r.folder ? "Completed" : "100%|") << r.name;

  auto up = m->copy(TransferDirection::Upload, local + "/사진", dev("コピー"), ClashChoice::Overwrite);
  ASSERT_TRUE(up.ok) << up.error;
  EXPECT_EQ(treeHashes(sandbox + "/コピー"), treeHashes(tree));
}

TEST_F(FtRelayTest, ResumeAfterTheConnectionBreaksMidFile) {
  const size_t size = 3 * 1024 * 1024 + 17;
  writeRandomFile(sandbox + "/big.bin", size, 9);
  writeRandomFile(local + "/up.bin", size, 10);
  auto m = connect();
  struct Case {
    TransferDirection dir;
    std::string from, to, result, original;
  } cases[] = {
      {TransferDirection::Download, dev("big.bin"), local, local + "/big.bin", sandbox + "/big.bin"},
      {TransferDirection::Upload, local + "/up.bin", dev(), sandbox + "/up.bin", local + "/up.bin"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.result);
    EXPECT_EQ(server->executeCommand("ft killafter 1000000"), "ok");
    auto broken = m->copy(c.dir, c.from, c.to, ClashChoice::Resume);
    EXPECT_FALSE(broken.ok);
    uint64_t part = fs::file_size(c.result);
    EXPECT_GT(part, 0u);
    EXPECT_LT(part, size);
    auto resumed = m->copy(c.dir, c.from, c.to, ClashChoice::Resume);
    ASSERT_TRUE(resumed.ok) << resumed.error;
    EXPECT_EQ(sha256(c.result), sha256(c.original));
  }
}

// A download batch onto a disk that fills up, or that is read-only: the file
// it fails on says why in one log line and keeps what was written, the rest
// of the batch is not tried, and once the disk takes files again a resume
// finishes the batch byte-exact over the same session.
TEST_F(FtRelayTest, FullOrReadOnlyDiskEndsTheBatchWithOneLineAndAResumeFinishesIt) {
  SmallDisk disk(1024);
  TIRV_REQUIRE_SMALL_DISK(disk);
  fs::create_directories(sandbox + "/batch");
  const std::vector<std::string> names{"one.bin", "two.bin", "three.bin"};
  uint32_t seed = 20;
  for (const std::string &n : names) writeRandomFile(sandbox + "/batch/" + n, 600 * 1024, seed++);
  auto m = connect();
  auto linesWith = [&](const std::string &part) {
    size_t n = 0;
    for (const std::string &l : logLines()) n += l.find(part) != std::string::npos;
    return n;
  };
  struct Case {
    const char *name;
    std::function<bool()> spoil, mend;
    ClashChoice clash;
    int error;
    const char *line;
  } cases[] = {
      {"full", [&] { return true; }, [&] { return disk.resize(4096); }, ClashChoice::Resume, ENOSPC,
       "No space left on device"},
      {"read-only", [&] { return disk.readOnly(true); }, [&] { return disk.readOnly(false); },
       ClashChoice::Overwrite, EROFS, "Read-only file system"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.spoil());
    auto broken = m->copy(TransferDirection::Download, dev("batch"), disk.path(), c.clash);
    EXPECT_FALSE(broken.ok);
    EXPECT_EQ(broken.diskError, c.error);
    EXPECT_EQ(linesWith(c.line), 1u);
    size_t failed = 0;
    for (const QueueRow &row : broken.rows) failed += row.status == "Failure";
    EXPECT_GE(failed, 2u);  // the file it failed on and the one after it at least
    ASSERT_TRUE(c.mend());
    auto resumed = m->copy(TransferDirection::Download, dev("batch"), disk.path(), ClashChoice::Resume);
    ASSERT_TRUE(resumed.ok) << resumed.error;
    for (const std::string &n : names) EXPECT_EQ(sha256(disk.path() + "/batch/" + n), sha256(sandbox + "/batch/" + n)) << n;
  }
}

TEST_F(FtRelayTest, ClashChoices) {
  struct Case {
    ClashChoice choice;
    TransferDirection dir;
    const char *what;
  } cases[] = {
      {ClashChoice::Overwrite, TransferDirection::Download, "overwrite down"},
      {ClashChoice::Skip, TransferDirection::Download, "skip down"},
      {ClashChoice::Resume, TransferDirection::Download, "resume down"},
      {ClashChoice::Overwrite, TransferDirection::Upload, "overwrite up"},
      {ClashChoice::Skip, TransferDirection::Upload, "skip up"},
      {ClashChoice::Resume, TransferDirection::Upload, "resume up"},
  };
  auto m = connect();
  int n = 0;
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string name = "c" + std::to_string(n++) + ".bin";
    bool down = c.dir == TransferDirection::Download;
    std::string src = (down ? sandbox : local) + "/" + name, dst = (down ? local : sandbox) + "/" + name;
    writeRandomFile(src, 20000, 5);
    // The destination holds the first 5000 bytes (a broken earlier copy)
    // for resume, and other bytes of another size otherwise.
    if (c.choice == ClashChoice::Resume) {
      fs::copy_file(src, dst);
      fs::resize_file(dst, 5000);
    } else {
      writeRandomFile(dst, 7000, 6);
    }
    std::string before = sha256(dst);
    auto r = down ? m->copy(c.dir, dev(name), local, c.choice) : m->copy(c.dir, src, dev(), c.choice);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0].status, "100%|");
    if (c.choice == ClashChoice::Skip) EXPECT_EQ(sha256(dst), before);
    else EXPECT_EQ(sha256(dst), sha256(src));
  }
}

TEST_F(FtRelayTest, ResumeWhenTheExistingCopyIsLonger) {
  // A longer copy is not a prefix of the source: it is replaced whole.
  writeRandomFile(sandbox + "/short.bin", 3000, 1);
  writeRandomFile(local + "/short.bin", 9000, 2);
  writeRandomFile(local + "/up.bin", 3000, 3);
  writeRandomFile(sandbox + "/up.bin", 9000, 4);
  auto m = connect();
  auto down = m->copy(TransferDirection::Download, dev("short.bin"), local, ClashChoice::Resume);
  ASSERT_TRUE(down.ok) << down.error;
  EXPECT_EQ(sha256(local + "/short.bin"), sha256(sandbox + "/short.bin"));
  auto up = m->copy(TransferDirection::Upload, local + "/up.bin", dev(), ClashChoice::Resume);
  ASSERT_TRUE(up.ok) << up.error;
  EXPECT_EQ(sha256(sandbox + "/up.bin"), sha256(local + "/up.bin"));
  EXPECT_TRUE(logged("is longer than"));
}

TEST_F(FtRelayTest, DeviceCancelFailsTheRestOfTheBatch) {
  fs::create_directories(sandbox + "/batch");
  for (int i = 1; i <= 5; ++i) writeRandomFile(sandbox + "/batch/f" + std::to_string(i), 1000, uint32_t(i));
  auto m = connect();
  // The device answers 26 to the third file: rows four and five are not tried.
  EXPECT_EQ(server->executeCommand("ft cancel 3"), "ok");
  auto r = m->copy(TransferDirection::Download, dev("batch"), local, ClashChoice::Overwrite);
  EXPECT_FALSE(r.ok);
  ASSERT_EQ(r.rows.size(), 6u);
  EXPECT_EQ(r.rows[0].status, "Completed");
  EXPECT_EQ(r.rows[1].status, "100%|");
  EXPECT_EQ(r.rows[2].status, "100%|");
  for (size_t i = 3; i < 6; ++i) EXPECT_EQ(r.rows[i].status, "Failure") << i;
  EXPECT_FALSE(fs::exists(local + "/batch/f4"));
  EXPECT_TRUE(m->transferCancelled());
  // The next batch starts clean.
  auto again = m->copy(TransferDirection::Download, dev("batch"), local, ClashChoice::Overwrite);
  EXPECT_TRUE(again.ok) << again.error;
  EXPECT_FALSE(m->transferCancelled());
}

TEST_F(FtRelayTest, AgentCancelEndsTheRunningFile) {
  writeRandomFile(sandbox + "/one.bin", 8 * 1024 * 1024, 1);
  writeRandomFile(sandbox + "/two.bin", 1000, 2);
  auto m = connect();
  ASSERT_TRUE(m->openTransfer());
  TransferQueue::Hooks hooks;
  TransferQueue q(TransferDirection::Download, m->transfer(), &m->browse(), m->local(), hooks);
  ASSERT_TRUE(q.build(dev(), local, {{"one.bin", false, 8 * 1024 * 1024, "", "", ""}, {"two.bin", false, 1000, "", "", ""}}));
  // The device holds its replies, so the cancel lands while the first
  // file waits for its data.
  EXPECT_EQ(server->executeCommand("ft stall 2000"), "ok");
  std::thread worker([&] { q.run(m->transferCancelled()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  m->cancelTransfer();
  worker.join();
  EXPECT_EQ(server->executeCommand("ft stall 0"), "ok");
  EXPECT_EQ(q.rows()[0].status, "Failure");
  EXPECT_EQ(q.rows()[1].status, "Failure");
  // The browse connection is untouched.
  std::vector<ftwire::Entry> entries;
  EXPECT_TRUE(m->browse().listFolder(entries));
}

TEST_F(FtRelayTest, HostileListingsWriteNothingOutsideTheFolder) {
  fs::create_directories(sandbox + "/evil");
  writeRandomFile(sandbox + "/evil/fine.txt", 10, 1);
  fs::create_directories(local + "/dest");
  auto m = connect();
  EXPECT_EQ(server->executeCommand("ft hostile on"), "ok");
  std::vector<ftwire::Entry> entries;
  ASSERT_TRUE(m->browse().changeFolder(dev("evil")));
  ASSERT_TRUE(m->browse().listFolder(entries));
  size_t unsafe = 0;
  for (auto &e : entries) unsafe += !e.unsafe.empty();
  EXPECT_EQ(unsafe, entries.size() - 1);  // all but fine.txt
  auto before = treeHashes(fs::path(local).parent_path().string());

  auto r = m->copy(TransferDirection::Download, dev("evil"), local + "/dest", ClashChoice::Overwrite);
  EXPECT_FALSE(r.ok);
  size_t refused = 0;
  for (auto &row : r.rows) {
    if (row.name == "fine.txt") {
      EXPECT_EQ(row.status, "100%|");
    }
    if (row.refused) {
      ++refused;
      EXPECT_EQ(row.status, kStatusUnsafeName);
    }
  }
  EXPECT_EQ(refused, unsafe - 1);  // ".." is never queued at all
  EXPECT_TRUE(logged("refused the device name"));
  // Only dest/evil and dest/evil/fine.txt are new, and nothing changed elsewhere.
  auto after = treeHashes(fs::path(local).parent_path().string());
  std::vector<std::string> added;
  for (auto &[k, v] : after)
    if (!before.count(k) && k.rfind("home", 0) != 0) added.push_back(k);  // home/: the app log
  EXPECT_EQ(added, (std::vector<std::string>{"pc/dest/evil", "pc/dest/evil/fine.txt"}));
  EXPECT_FALSE(fs::exists("/etc/x.tirv"));
}

TEST_F(FtRelayTest, MisbehavingDeviceNeverHangsOrOverwrites) {
  writeRandomFile(sandbox + "/f.bin", 50000, 1);
  auto m = connect();
  // A listing cut short fails the request and the connection.
  EXPECT_EQ(server->executeCommand("ft short on"), "ok");
  std::vector<ftwire::Entry> entries;
  EXPECT_FALSE(m->browse().listFolder(entries));
  EXPECT_FALSE(m->browse().isOpen());

  // Sizes larger than the data: the transfer fails after the stall time;
  // nothing past the real bytes is written.
  m = connect();
  EXPECT_EQ(server->executeCommand("ft lie 1000"), "ok");
  auto r = m->copy(TransferDirection::Download, dev("f.bin"), local, ClashChoice::Overwrite);
  EXPECT_FALSE(r.ok);
  EXPECT_LE(fs::file_size(local + "/f.bin"), 50000u);

  // Sizes smaller than the data: exactly the announced bytes are written.
  m = connect();
  EXPECT_EQ(server->executeCommand("ft lie -1000"), "ok");
  r = m->copy(TransferDirection::Download, dev("f.bin"), local, ClashChoice::Overwrite);
  EXPECT_EQ(fs::file_size(local + "/f.bin"), 49000u);
  EXPECT_EQ(server->executeCommand("ft lie 0"), "ok");

  // A stalled reply fails after the stall time instead of waiting for ever.
  m = connect();
  EXPECT_EQ(server->executeCommand("ft stall 60000"), "ok");
  EXPECT_FALSE(m->browse().listFolder(entries));
  EXPECT_EQ(server->executeCommand("ft stall 0"), "ok");
}

TEST_F(FtRelayTest, UnconfirmedUploadCountsOnlyOnceTheDeviceTookEveryByte) {
  // A device that never confirms uploads and reads slowly: the transfer
  // connection is reset after the batch, so success may only be reported
  // once the last byte has been taken; then the file arrives whole.
  const size_t size = 3000007;
  writeRandomFile(local + "/slow.bin", size, 21);
  writeRandomFile(local + "/stuck.bin", size, 22);
  EXPECT_EQ(server->executeCommand("ft complete off"), "ok");
  EXPECT_EQ(server->executeCommand("ft slowread 4000000"), "ok");
  auto m = connect();
  m->setUseComplete(false);
  auto r = m->copy(TransferDirection::Upload, local + "/slow.bin", dev(), ClashChoice::Overwrite);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(statusOf(r.rows, "slow.bin"), "100%|");
  ASSERT_TRUE(eventually([&] {
    std::error_code ec;
    return fs::file_size(sandbox + "/slow.bin", ec) == size;
  })) << "the device kept " << fs::file_size(sandbox + "/slow.bin") << " of " << size << " bytes";
  EXPECT_EQ(sha256(sandbox + "/slow.bin"), sha256(local + "/slow.bin"));

  // A device that stops reading partway: the upload fails instead of
  // showing 100 %, and says so in the log.
  EXPECT_EQ(server->executeCommand("ft slowread 0"), "ok");
  EXPECT_EQ(server->executeCommand("ft stopread 200000"), "ok");
  r = m->copy(TransferDirection::Upload, local + "/stuck.bin", dev(), ClashChoice::Overwrite);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(statusOf(r.rows, "stuck.bin"), "Failure");
  EXPECT_TRUE(logged("stuck.bin failed"));
  EXPECT_EQ(server->executeCommand("ft stopread 0"), "ok");
}

TEST_F(FtRelayTest, FoldersThatCannotBeWalkedOrMadeFailWithTheirContents) {
  // The device refuses to enter (download) or create (upload) one folder:
  // that folder ends as "Failure", nothing below it moves, its neighbours do.
  for (const std::string &root : {sandbox, local}) {
    fs::create_directories(root + "/t/locked");
    fs::create_directories(root + "/t/open");
    writeRandomFile(root + "/t/locked/inside.bin", 5000, 1);
    writeRandomFile(root + "/t/open/a.bin", 6000, 2);
    writeRandomFile(root + "/t/c.bin", 7000, 3);
  }
  fs::create_directories(local + "/down");
  EXPECT_EQ(server->executeCommand("ft refuse locked"), "ok");
  auto m = connect();
  struct Case {
    TransferDirection dir;
    std::string from, to, result;
  } cases[] = {
      {TransferDirection::Download, dev("t"), local + "/down", local + "/down/t"},
      {TransferDirection::Upload, local + "/t", dev("up"), sandbox + "/up"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.result);
    auto r = m->copy(c.dir, c.from, c.to, ClashChoice::Overwrite);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(statusOf(r.rows, "locked"), "Failure");
    for (auto &row : r.rows) {
      bool below = row.dstFolder.find("/locked") != std::string::npos;
      if (below) {
        EXPECT_EQ(row.status, "Failure") << row.name;
      } else if (row.name != "locked") {
        EXPECT_EQ(row.status, row.folder ? "Completed" : "100%|") << row.name;
      }
    }
    EXPECT_FALSE(fs::exists(c.result + "/locked"));
    EXPECT_EQ(sha256(c.result + "/open/a.bin"), sha256(local + "/t/open/a.bin"));
    EXPECT_EQ(sha256(c.result + "/c.bin"), sha256(local + "/t/c.bin"));
  }
  EXPECT_TRUE(logged("cannot open the device folder"));
  EXPECT_EQ(server->executeCommand("ft refuse off"), "ok");
}

TEST_F(FtRelayTest, TreesDeeperThanTheBoundEndInAFailedFolder) {
  // 66 folders, one inside the other, with a file at the bottom. The walk
  // stops at the 65th: that folder is "Failure" and the rest is not queued.
  const int levels = 66;
  for (const std::string &root : {sandbox, local}) {
    std::string p = root + "/deep";
    for (int i = 1; i < levels; ++i) p += "/d";
    fs::create_directories(p);
    writeRandomFile(p + "/bottom.bin", 10, 1);
  }
  fs::create_directories(local + "/down");
  auto m = connect();
  struct Case {
    TransferDirection dir;
    std::string from, to;
    const char *logLine;
  } cases[] = {
      {TransferDirection::Download, dev("deep"), local + "/down", "device folder is nested too deep"},
      {TransferDirection::Upload, local + "/deep", dev("up"), "local folder is nested too deep"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.logLine);
    auto r = m->copy(c.dir, c.from, c.to, ClashChoice::Overwrite);
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.rows.size(), size_t(levels - 1));
    for (size_t i = 0; i + 1 < r.rows.size(); ++i) EXPECT_EQ(r.rows[i].status, "Completed") << i;
    EXPECT_TRUE(r.rows.back().folder);
    EXPECT_EQ(r.rows.back().status, "Failure");
    EXPECT_TRUE(logged(c.logLine));
  }
}

TEST_F(FtRelayTest, UnreachableRelayGivesUp) {
  CnFTDServerManager m;
  m.setConnectAttempts(3, 10);
  EXPECT_EQ(m.start("-p 127.0.0.1 1 1"), CnFTDServerManager::StartResult::ConnectFailed);
  EXPECT_EQ(m.start("-p"), CnFTDServerManager::StartResult::BadParams);
}
