// The app log and the core log on a disk that is read-only or fills up:
// said once, no line cut without being ended, and back once it can write.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "base/TextCodec.h"
#include "base/log/AppLog.h"
#include "base/log/FileLogger.h"
#include "base/log/LogOutage.h"
#include "tests/SmallDisk.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string readAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> crlfLines(const std::string &text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

// The trouble reports of one log: errno per report (0: written again).
struct Trouble {
  std::mutex mutex;
  std::vector<int> reports;
  explicit Trouble(logtrouble::Log which) {
    logtrouble::setObserver([this, which](logtrouble::Log log, const std::string &, int error) {
      if (log != which) return;
      std::lock_guard<std::mutex> g(mutex);
      reports.push_back(error);
    });
  }
  ~Trouble() { logtrouble::setObserver({}); }
  std::vector<int> seen() {
    std::lock_guard<std::mutex> g(mutex);
    return reports;
  }
  // Writes lines with write(n) until the n-th report arrived; false when it
  // did not within a generous limit (the log tries again once a second).
  bool writeUntil(size_t n, const std::function<void(int)> &write) {
    for (int i = 0; i < 20000; ++i) {
      write(i);
      if (seen().size() >= n) return true;
      if (i % 20 == 19) std::this_thread::sleep_for(20ms);
    }
    return false;
  }
};

}  // namespace

// Read-only at the start, then full: each outage is reported once however
// many lines come, the session's lines go on without failing, and the first
// line after it says since when lines were lost and why.
TEST(LogDisk, TheAppLogSaysAnOutageOnceAndComesBack) {
  SmallDisk disk(256);
  TIRV_REQUIRE_SMALL_DISK(disk);
  setenv("PLOVERNEST_HOME", disk.path().c_str(), 1);
  Trouble trouble(logtrouble::Log::App);
  ASSERT_TRUE(disk.readOnly(true));
  for (int i = 0; i < 200; ++i) writeAppLog("[Test] while read-only %d", i);
  EXPECT_EQ(trouble.seen(), std::vector<int>{EROFS});
  const std::string path = appLogFilePath();
  EXPECT_EQ(path.rfind(disk.path(), 0), 0u);
  EXPECT_FALSE(fs::exists(path));

  ASSERT_TRUE(disk.readOnly(false));
  ASSERT_TRUE(trouble.writeUntil(2, [](int i) { writeAppLog("[Test] writable again %d", i); }));
  EXPECT_EQ(trouble.seen(), (std::vector<int>{EROFS, 0}));

  const std::string filler = disk.path() + "/filler";
  SmallDisk::fill(filler);
  ASSERT_TRUE(trouble.writeUntil(3, [](int i) { writeAppLog("[Test] filling %d %s", i, std::string(100, 'f').c_str()); }));
  for (int i = 0; i < 500; ++i) writeAppLog("[Test] while full %d", i);
  EXPECT_EQ(trouble.seen(), (std::vector<int>{EROFS, 0, ENOSPC}));
  fs::remove(filler);
  ASSERT_TRUE(trouble.writeUntil(4, [](int i) { writeAppLog("[Test] room again %d", i); }));
  writeAppLog("[Test] the last line");
  EXPECT_EQ(trouble.seen(), (std::vector<int>{EROFS, 0, ENOSPC, 0}));

  const std::vector<std::string> lines = crlfLines(readAll(path).substr(3));
  ASSERT_GE(lines.size(), 4u);
  size_t notes = 0, stamped = 0;
  for (const std::string &l : lines) {
    stamped += l.rfind("[", 0) == 0;
    notes += l.find("[AppLog] lines were not written from ") != std::string::npos;
  }
  // Every line begins with its stamp: a line the disk cut was ended before
  // the next one.
  EXPECT_EQ(stamped, lines.size());
  EXPECT_EQ(notes, 2u);
  EXPECT_NE(readAll(path).find("(Read-only file system)\r\n"), std::string::npos);
  EXPECT_NE(readAll(path).find("(No space left on device)\r\n"), std::string::npos);
  EXPECT_EQ(lines.back().substr(22), "[Test] the last line");
  EXPECT_EQ(readAll(path).find("while full"), std::string::npos);
}

// The core log the same way, in its UTF-16 file: the old file is rotated
// once (when the folder takes it), not on every new try, and a line the
// full disk cut leaves the file's units in step.
TEST(LogDisk, TheCoreLogSaysAnOutageOnceAndComesBack) {
  SmallDisk disk(256);
  TIRV_REQUIRE_SMALL_DISK(disk);
  const std::string folder = disk.path() + "/core";
  fs::create_directories(folder);
  std::ofstream(folder + "/PlovernestLog.log") << "old";
  Trouble trouble(logtrouble::Log::Core);
  ASSERT_TRUE(disk.readOnly(true));
  FileLogger log(folder, 5, false);
  EXPECT_TRUE(log.acceptsLevel(3));
  for (int i = 0; i < 200; ++i) log.print(3, "while read-only");
  EXPECT_EQ(trouble.seen(), std::vector<int>{EROFS});

  ASSERT_TRUE(disk.readOnly(false));
  ASSERT_TRUE(trouble.writeUntil(2, [&](int) { log.print(3, "writable again"); }));
  const std::string filler = disk.path() + "/filler";
  SmallDisk::fill(filler);
  ASSERT_TRUE(trouble.writeUntil(3, [&](int) { log.print(3, "filling " + std::string(101, 'f')); }));
  for (int i = 0; i < 500; ++i) log.print(3, "while full");
  fs::remove(filler);
  ASSERT_TRUE(trouble.writeUntil(4, [&](int) { log.print(3, "room again"); }));
  log.print(3, "the last line");
  EXPECT_EQ(trouble.seen(), (std::vector<int>{EROFS, 0, ENOSPC, 0}));

  EXPECT_EQ(readAll(folder + "/PlovernestLog.1.log"), "old");
  EXPECT_FALSE(fs::exists(folder + "/PlovernestLog.2.log"));
  const std::string bytes = readAll(folder + "/PlovernestLog.log");
  ASSERT_EQ(bytes.size() % 2, 0u);
  ASSERT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  const std::vector<std::string> lines =
      crlfLines(textcodec::utf16leToUtf8(reinterpret_cast<const uint8_t *>(bytes.data()) + 2, bytes.size() - 2));
  size_t stamped = 0, lost = 0;
  for (const std::string &l : lines) {
    stamped += l.rfind("[", 0) == 0;
    lost += l.find("Log lines were lost: ") != std::string::npos;
  }
  EXPECT_EQ(stamped, lines.size());  // a cut line was ended before the next
  EXPECT_EQ(lost, 2u);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find(" + the last line"), std::string::npos) << lines.back();
}
