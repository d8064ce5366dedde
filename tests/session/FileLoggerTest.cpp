/*
 * Writes through LogWriter into a FileLogger, then reads the log file back from disk and takes its
 * lines apart. The reading helpers check the encoding mark, the line ends and the line form on the
 * way, so the tests can compare plain marks and messages. Where a logger sits in an inner block,
 * the block ends before the file is read, so that the logger is finished with it. Each test uses
 * folders of its own, because opening a logger rotates the files it finds.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <cstdio>
#include <map>
#include <thread>

#include "base/TextCodec.h"
#include "base/log/FileLogger.h"
#include "base/log/LogWriter.h"
#include "tests/session/SessionTestSupport.h"

namespace {

std::string folderFor(const char *name) { return SessionTestEnvironment::root() + "/" + name; }

// The log file as UTF-8 lines (mark checked and dropped, split at CR LF).
std::vector<std::string> readLog(const std::string &path) {
  // The two mark bytes are compared first and then skipped, so they do not show up as a character
  // of the first line.
  std::string raw = readWholeFile(path);
  EXPECT_GE(raw.size(), 2u);
  EXPECT_EQ(raw.substr(0, 2), "\xFF\xFE") << path;
  std::string text = textcodec::utf16leToUtf8(reinterpret_cast<const uint8_t *>(raw.data()) + 2, raw.size() - 2);
  std::vector<std::string> lines;
  size_t pos = 0, end;
  while ((end = text.find("\r\n", pos)) != std::string::npos) {
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  // The loop leaves pos behind the last CR LF, so an unterminated rest makes the two differ.
  EXPECT_EQ(pos, text.size()) << "every line ends in CR LF";
  return lines;
}

// A 9 in the form stands for any digit, and other characters must match exactly. The lengths are
// compared first, which keeps the index inside both strings.
bool matchesForm(const std::string &text, const std::string &form) {
  if (text.size() != form.size()) return false;
  for (size_t i = 0; i < form.size(); ++i)
    if (form[i] == '9' ? !isdigit(static_cast<unsigned char>(text[i])) : text[i] != form[i]) return false;
  return true;
}

// One line "[pid/tid] stamp mark message", taken apart.
struct Line {
  // Stays false on each early return of parseLine, where the other fields may be filled only in
  // part.
  bool ok = false;
  int pid = 0, tid = 0;
  char mark = 0;
  std::string message;
};

// Walks the line from left to right and gives up at the first part that does not fit. The flag
// millis selects the longer stamp with three more digits, so a line in the other form is refused.
Line parseLine(const std::string &line, bool millis) {
  Line l;
  size_t close = line.find("] ");
  if (line.empty() || line[0] != '[' || close == std::string::npos) return l;
  if (sscanf(line.substr(0, close + 1).c_str(), "[%d/%d]", &l.pid, &l.tid) != 2) return l;
  const std::string form = millis ? "9999-99-99 99:99:99:999" : "9999-99-99 99:99:99";
  size_t at = close + 2;
  // The 3 covers the blank, the mark and the blank behind the stamp, so the indexes below stay in
  // range. An empty message is still accepted.
  if (line.size() < at + form.size() + 3 || !matchesForm(line.substr(at, form.size()), form)) return l;
  at += form.size();
  if (line[at] != ' ' || line[at + 2] != ' ') return l;
  l.mark = line[at + 1];
  l.message = line.substr(at + 3);
  l.ok = true;
  return l;
}

}  // namespace

TEST(FileLogger, VerbosityZeroKeepsNoFile) {
  std::string folder = folderFor("v0");
  FileLogger logger(folder, 0, false);
  LogWriter log(&logger);
  log.interror("nothing %d", 1);
  EXPECT_FALSE(logger.acceptsLevel(0));
  EXPECT_FALSE(logger.isOpen());
  // The path is known even though nothing was created there.
  EXPECT_FALSE(std::filesystem::exists(logger.filePath()));
  // A writer without a logger has to accept calls and drop them.
  LogWriter none;
  none.error("no logger at all");
}

TEST(FileLogger, LinesCarryProcessThreadTimeAndLevelMark) {
  std::string folder = folderFor("lines");
  {
    FileLogger logger(folder, 3, false);
    LogWriter log(&logger);
    log.error("error %s", "one");
    log.message("message");
    log.info("not at verbosity 3");
    log.trace("nor this");
    EXPECT_EQ(logger.filePath(), folder + "/PlovernestLog.log");
  }
  auto lines = readLog(folder + "/PlovernestLog.log");
  ASSERT_EQ(lines.size(), 2u);
  Line first = parseLine(lines[0], false);
  ASSERT_TRUE(first.ok) << lines[0];
  EXPECT_EQ(first.pid, getpid());
  EXPECT_GT(first.tid, 0);
  EXPECT_EQ(first.mark, '!');
  EXPECT_EQ(first.message, "error one");
  Line second = parseLine(lines[1], false);
  ASSERT_TRUE(second.ok) << lines[1];
  EXPECT_EQ(second.mark, '+');
  EXPECT_EQ(second.message, "message");

  std::string marks;
  for (int l = 0; l <= 9; ++l) marks += FileLogger::levelMark(l);
  // Levels 0 to 5 have a mark each, and 6 to 9 share the blank.
  EXPECT_EQ(marks, "@!*+-:    ");

  // Verbosity 9 adds milliseconds to the stamp, while verbosity 3 above gives whole seconds.
  std::string fine = folderFor("fine");
  {
    FileLogger logger(fine, 9, false);
    LogWriter(&logger).trace("with millis");
  }
  auto f = readLog(fine + "/PlovernestLog.log");
  ASSERT_EQ(f.size(), 1u);
  Line fineLine = parseLine(f[0], true);
  EXPECT_TRUE(fineLine.ok) << f[0];
  EXPECT_EQ(fineLine.mark, ' ');
  EXPECT_EQ(fineLine.message, "with millis");
}

// Each construction moves the earlier files up by one number. After seven runs the current file
// holds run 7, number 1 holds run 6 and number 5 holds run 2; run 1 has dropped out.
TEST(FileLogger, OpeningRotatesAndKeepsFiveOldFiles) {
  std::string folder = folderFor("rotate");
  for (int run = 1; run <= 7; ++run) {
    FileLogger logger(folder, 2, false);
    LogWriter(&logger).warning("run %d", run);
  }
  // Takes the last five characters, which are exactly "run N" while N has one digit.
  auto runOf = [&](const std::string &path) {
    auto lines = readLog(path);
    return lines.empty() ? std::string() : lines.back().substr(lines.back().size() - 5);
  };
  EXPECT_EQ(runOf(folder + "/PlovernestLog.log"), "run 7");
  for (int n = 1; n <= 5; ++n)
    EXPECT_EQ(runOf(folder + "/PlovernestLog." + std::to_string(n) + ".log"), "run " + std::to_string(7 - n));
  EXPECT_FALSE(std::filesystem::exists(folder + "/PlovernestLog.6.log"));
}

TEST(FileLogger, LevelAndFolderChangesAreLogged) {
  std::string a = folderFor("change-a"), b = folderFor("change-b");
  FileLogger logger(a, 0, false);
  logger.changeLevel(4);
  EXPECT_TRUE(logger.acceptsLevel(4));
  EXPECT_FALSE(logger.acceptsLevel(5));
  logger.changeDirectory(b);
  // Switching to level 0 is still written to the second file before logging ends.
  logger.changeLevel(0);
  EXPECT_FALSE(logger.acceptsLevel(0));
  auto first = readLog(a + "/PlovernestLog.log");
  ASSERT_EQ(first.size(), 2u);
  EXPECT_NE(first[0].find("@ Log verbosity level has been changed from 0 to 4"), std::string::npos) << first[0];
  // The note about the move goes into the folder being left, so a reader of the old log knows
  // where it continues.
  EXPECT_NE(first[1].find("Log directory has been changed from \"" + a + "\" to \"" + b + "\""), std::string::npos);
  auto second = readLog(b + "/PlovernestLog.log");
  ASSERT_EQ(second.size(), 2u);
  EXPECT_NE(second[1].find("Log verbosity level has been changed from 4 to 0"), std::string::npos);
}

TEST(FileLogger, ConcurrentWritersNeverMixLines) {
  std::string folder = folderFor("threads");
  {
    FileLogger logger(folder, 6, false);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&logger, t] {
        LogWriter log(&logger);
        // The characters take two and three bytes in UTF-8, so a line cut or mixed during
        // conversion would not read back intact.
        for (int i = 0; i < 200; ++i) log.debug("thread %d line %d %s", t, i, "ŝ€漢");
      });
    // The threads use the logger by reference, so they have to end before the block destroys it.
    for (auto &th : threads) th.join();
  }
  auto lines = readLog(folder + "/PlovernestLog.log");
  ASSERT_EQ(lines.size(), 800u);
  std::map<int, int> perThread;
  for (const auto &l : lines) {
    Line parsed = parseLine(l, false);
    ASSERT_TRUE(parsed.ok) << l;
    int t = -1, i = -1;
    char tail[32] = {0};
    ASSERT_EQ(sscanf(parsed.message.c_str(), "thread %d line %d %31s", &t, &i, tail), 3) << l;
    EXPECT_STREQ(tail, "ŝ€漢");
    // The counter expects 0, 1, 2 and so on for each thread, so a lost, doubled or swapped line
    // fails here.
    EXPECT_EQ(i, perThread[t]++) << "each thread's lines in order";
  }
  EXPECT_EQ(perThread.size(), 4u);
}
