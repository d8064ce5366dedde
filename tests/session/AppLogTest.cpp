/*
 * Checks the application log by writing through writeAppLog and reading the day's file back from
 * disk, with an observer capture as a second view. Small helpers split the text into lines and
 * peel off the time stamp, so that tests compare bare messages. Tests share one log file per day,
 * hence they look at its last lines, counted from the end, or search for text. The last test
 * starts this same program again to append to that file from a second process.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>

#include "base/Exception.h"
#include "base/log/AppLog.h"
#include "base/log/LogFolders.h"
#include "tests/session/SessionTestSupport.h"

extern char **environ;

// The static initializer registers the environment before the tests run; GoogleTest takes
// ownership and deletes it.
static ::testing::Environment *const kSessionEnv = ::testing::AddGlobalTestEnvironment(new SessionTestEnvironment);

namespace {

std::string today() {
  time_t now = time(nullptr);
  struct tm t {};
  localtime_r(&now, &t);
  return formatString("%.4d%.2d%.2d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

// The lines of the app log, without the byte-order mark, split at CR LF.
std::vector<std::string> logLines(const std::string &text) {
  std::vector<std::string> lines;
  // rfind with position 0 is a prefix test: a leading three-byte mark is skipped, and text without
  // one is read from its first byte.
  size_t pos = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      // Text after the last CR LF still counts as a line, while a text ending in CR LF yields no
      // empty extra one.
      lines.push_back(text.substr(pos));
      break;
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

// "[YYYY/MM/DD hh:mm:ss] " where 9 stands for any digit.
bool hasStamp(const std::string &line) {
  // The form is 22 characters long, the same 22 that messageOf cuts off; change both together.
  const std::string form = "[9999/99/99 99:99:99] ";
  if (line.size() < form.size()) return false;
  for (size_t i = 0; i < form.size(); ++i)
    if (form[i] == '9' ? !isdigit(static_cast<unsigned char>(line[i])) : line[i] != form[i]) return false;
  return true;
}

// A missing stamp fails the test but does not stop it, so the length check keeps substr from
// throwing on a short line.
std::string messageOf(const std::string &line) {
  EXPECT_TRUE(hasStamp(line)) << line;
  return line.size() >= 22 ? line.substr(22) : std::string();
}

}  // namespace

TEST(AppLog, DailyFileWithMarkTimeStampAndCrLf) {
  writeAppLog("[QRNConnection] socket connection init (%s:%d)", "broker", 443);
  std::string path = appLogFilePath();
  EXPECT_EQ(path, plovernest::appLogFolder() + "[" + today() + "]Tirvalescope.log");
  std::string text = readWholeFile(path);
  ASSERT_EQ(text.rfind("\xEF\xBB\xBF", 0), 0u) << "a new file starts with the UTF-8 mark";
  EXPECT_EQ(text.find("\xEF\xBB\xBF", 3), std::string::npos) << "only once";
  auto lines = logLines(text);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(messageOf(lines.front()), "[QRNConnection] socket connection init (broker:443)");
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  EXPECT_EQ(text.find("\n", 0), text.find("\r\n", 0) + 1) << "no bare line feeds";

  // Only its user may read the log, and only its user may list its folder.
  struct stat file {}, folder {};
  ASSERT_EQ(stat(path.c_str(), &file), 0);
  ASSERT_EQ(stat(plovernest::appLogFolder().c_str(), &folder), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

TEST(AppLog, MessagesAreWrittenLiterallyAndWhole) {
  std::string url = "http://example.invalid/a%20b%s%d";
  writeAppLog("%s", url.c_str());
  writeAppLog("100%% done");
  std::string longText(5000, 'x');
  // Digits at the very end make a cut-off tail visible.
  longText.replace(4990, 10, "0123456789");
  writeAppLog("long:%s", longText.c_str());
  writeAppLog("two\nlines");
  writeAppLog("%s", "");
  auto lines = logLines(readWholeFile(appLogFilePath()));
  // Five calls give six lines, because "two\nlines" is split; its second half carries no stamp.
  ASSERT_GE(lines.size(), 6u);
  size_t n = lines.size();
  EXPECT_EQ(messageOf(lines[n - 6]), url);
  EXPECT_EQ(messageOf(lines[n - 5]), "100% done");
  EXPECT_EQ(messageOf(lines[n - 4]), "long:" + longText);
  EXPECT_EQ(messageOf(lines[n - 3]), "two");
  EXPECT_EQ(lines[n - 2], "lines") << "an inner line feed also becomes CR LF";
  EXPECT_EQ(messageOf(lines[n - 1]), "");
}

TEST(AppLog, ObserverAndSwitch) {
  AppLogCapture capture;
  writeAppLog("seen %d", 1);
  setAppLogEnabled(false);
  writeAppLog("dropped");
  // Switched on again before the checks, so a failed check cannot leave later tests without a log.
  setAppLogEnabled(true);
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"seen 1"});
  EXPECT_EQ(readWholeFile(appLogFilePath()).find("dropped"), std::string::npos);
  EXPECT_EQ(maskedSecret("ABCDEFGH"), "ABCD****");
  EXPECT_EQ(maskedSecret("AB"), "AB****");
  // Four characters are kept, which here are 12 bytes of UTF-8.
  EXPECT_EQ(maskedSecret("한국어티켓"), "한국어티****") << "cut on characters, not bytes";
}

// Run by the next test in a second process: appends to the same file.
TEST(AppLog, SecondProcessHelper) {
  if (getenv("TIRV_TEST_SHARED_HOME") == nullptr) GTEST_SKIP() << "helper of TwoProcessesAppendToOneFile";
  writeAppLog("from the second process");
}

TEST(AppLog, TwoProcessesAppendToOneFile) {
  writeAppLog("first process, before");
  std::string exe = "/proc/self/exe";
  std::vector<std::string> envStrings;
  for (char **e = environ; *e; ++e) envStrings.push_back(*e);
  envStrings.push_back("TIRV_TEST_SHARED_HOME=1");
  std::vector<char *> envp;
  // Pointers are taken only once envStrings is complete, since a later push_back could move the
  // strings and leave them dangling.
  for (auto &s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=AppLog.SecondProcessHelper";
  char *argv[] = {exe.data(), filter.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A skipped helper also exits with 0, so only the line check below proves that it wrote.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  writeAppLog("first process, after");

  std::string text = readWholeFile(appLogFilePath());
  EXPECT_EQ(text.find("\xEF\xBB\xBF", 3), std::string::npos) << "the second process adds no mark";
  auto lines = logLines(text);
  ASSERT_GE(lines.size(), 3u);
  size_t n = lines.size();
  EXPECT_EQ(messageOf(lines[n - 3]), "first process, before");
  EXPECT_EQ(messageOf(lines[n - 2]), "from the second process");
  EXPECT_EQ(messageOf(lines[n - 1]), "first process, after");
}
