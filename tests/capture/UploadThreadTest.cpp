/*
 * Runs the screenshot upload thread against a local web service and checks what arrives there,
 * when the rounds begin and how the thread ends. In each round the thread asks its listener for a
 * picture file; a returned path leads to a POST, an empty one to no request. The listener stands
 * between the two threads: it records rounds on the upload thread while the test reads them, hence
 * its atomics and lock. A thread is configured before it is started, and the listener has to
 * outlive it.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/ScreenShotUploadThread.h"
#include "sim/web/WebService.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Stands in for the main window: writes a picture file while "connected".
class PictureListener : public ScreenShotUploadThreadListener {
public:
  explicit PictureListener(fs::path file) : m_file(std::move(file)) {}
  std::atomic<bool> connected{true};
  std::atomic<int> calls{0};
  // 5004 bytes, the first four outside ASCII, so a body altered as text on its way would not
  // compare equal. The explicit length fixes how many bytes are taken.
  std::string content = std::string("\xff\xd8\xff\xe0", 4) + std::string(5000, 'j');
  std::string takeScreenShot() override {
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_rounds.push_back(Clock::now());
    }
    // Counted before the connection check, so calls is the number of rounds and not of pictures.
    ++calls;
    if (!connected) return {};
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before its path is returned. Truncating replaces the picture of an earlier round.
    std::ofstream(m_file, std::ios::binary | std::ios::trunc) << content;
    return m_file.string();
  }

  // When each round began.
  std::vector<Clock::time_point> rounds() {
    // Returns a copy, so the caller can go through it while the thread adds further rounds.
    std::lock_guard<std::mutex> g(m_lock);
    return m_rounds;
  }

private:
  fs::path m_file;
  std::mutex m_lock;
  std::vector<Clock::time_point> m_rounds;
};

struct TempDir {
  fs::path path;
  TempDir() {
    // An array and not a pointer to a literal, because mkdtemp writes the final name into it.
    char tmpl[] = "/tmp/tirv-upload-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

ScreenShotUploadThread::Settings settingsFor(const WebService &web) {
  ScreenShotUploadThread::Settings s;
  s.serverUrl = web.baseUrl() + "/upload/screen";
  // In seconds; the interval test expects its rounds at least this far apart.
  s.uploadInterval = 1;
  s.sptid = "SPT-7";
  s.reportnum = 12;
  s.accesscode = 345;
  s.starttime = "2026-12-13 23:00:00";
  return s;
}

// A stop that does nothing would wait out the interval or the request's
// time-out (30 s); stop() must return well inside either. Not a speed
// figure: it only separates "woken" from "waited it out".
constexpr auto kStopBound = std::chrono::seconds(5);

bool stopsWithinTheBound(ScreenShotUploadThread &thread) {
  // A separate thread makes the call so that the wait can give up after 5 s. If stop() is late the
  // result is already false, but the future's destructor still waits for the call to return, so
  // the upload thread is not destroyed in the middle of it.
  auto done = std::async(std::launch::async, [&] { thread.stop(); });
  return done.wait_for(kStopBound) == std::future_status::ready;
}

}  // namespace

// One multipart POST per interval with the four fields and the picture;
// the picture file is removed when the thread ends.
TEST(ScreenShotUploadThread, PostsThePictureAtTheInterval) {
  // Destruction runs in reverse: the thread goes first, then the listener it points to, then the
  // service and the directory.
  TempDir dir;
  WebService web;
  ASSERT_NE(web.start(), 0);
  PictureListener listener(dir.path / "3_forUpdate.jpg");
  ScreenShotUploadThread thread;
  thread.configure(&listener, settingsFor(web));
  ASSERT_TRUE(thread.start());
  EXPECT_TRUE(thread.isStarted());
  ASSERT_TRUE(web.waitForRequests(2, 10s));
  thread.stop();
  // The second round waited the interval after the first.
  const std::vector<Clock::time_point> rounds = listener.rounds();
  ASSERT_GE(rounds.size(), 2u);
  // Only a lower bound: the gap also holds the time of the first upload, and a busy machine may
  // stretch it.
  EXPECT_GE(rounds[1] - rounds[0], std::chrono::seconds(1)) << "the second round did not wait the 1 s interval";

  for (const WebService::Request &r : web.requests()) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/upload/screen");
    // A match at position 0 means "starts with"; the boundary parameter follows the type, so the
    // whole header can't be compared.
    EXPECT_EQ(r.header("Content-Type").rfind("multipart/form-data", 0), 0u);
    EXPECT_EQ(r.field("accesscode"), "345");
    EXPECT_EQ(r.field("reportnum"), "12");
    EXPECT_EQ(r.field("sptid"), "SPT-7");
    EXPECT_EQ(r.field("starttime"), "2026-12-13 23:00:00");
    const WebService::Part *file = r.part("file");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->fileName, "3_forUpdate.jpg");
    EXPECT_EQ(file->content, listener.content);
  }
  EXPECT_FALSE(fs::exists(dir.path / "3_forUpdate.jpg"));
}

// Settings that must not start the thread, and the one reportnum-less form
// that does.
TEST(ScreenShotUploadThread, StartsOnlyWithUsableSettings) {
  WebService web;
  ASSERT_NE(web.start(), 0);
  ScreenShotUploadThread::Settings base = settingsFor(web);
  struct Case {
    const char *name;
    std::function<void(ScreenShotUploadThread::Settings &)> change;
    bool starts;
  };
  // Each row changes a fresh copy of the complete settings. With reportnum 0, the sptid, the
  // starttime and a nonzero accesscode are needed together, so the last three rows each take one
  // away and expect a refusal.
  const Case cases[] = {
      {"complete", [](auto &) {}, true},
      {"no serverUrl", [](auto &s) { s.serverUrl.clear(); }, false},
      {"reportnum 0, rest given", [](auto &s) { s.reportnum = 0; }, true},
      {"reportnum 0, no sptid", [](auto &s) { s.reportnum = 0; s.sptid.clear(); }, false},
      {"reportnum 0, no starttime", [](auto &s) { s.reportnum = 0; s.starttime.clear(); }, false},
      {"reportnum 0, accesscode 0", [](auto &s) { s.reportnum = 0; s.accesscode = 0; }, false},
  };
  for (const Case &c : cases) {
    ScreenShotUploadThread::Settings s = base;
    c.change(s);
    EXPECT_EQ(ScreenShotUploadThread::settingsAllowStart(s), c.starts) << c.name;
  }
  TempDir dir;
  PictureListener listener(dir.path / "1_forUpdate.jpg");
  ScreenShotUploadThread thread;
  ScreenShotUploadThread::Settings none = base;
  none.serverUrl.clear();
  thread.configure(&listener, none);
  EXPECT_FALSE(thread.start());
  EXPECT_FALSE(thread.isStarted());
  ScreenShotUploadThread noListener;
  noListener.configure(nullptr, base);
  EXPECT_FALSE(noListener.start());
  // Time for a wrongly started thread to show itself: its first round would raise calls.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(listener.calls.load(), 0);
  EXPECT_EQ(web.requestCount(), 0u);
}

// Not connected: the rounds go on without requests. A stalled web service
// and a long interval do not hold up stop().
TEST(ScreenShotUploadThread, SkipsWhileNotConnectedAndStopsPromptly) {
  TempDir dir;
  WebService web;
  ASSERT_NE(web.start(), 0);
  {
    PictureListener listener(dir.path / "2_forUpdate.jpg");
    // Set before the start, so that even the first round finds no connection.
    listener.connected = false;
    ScreenShotUploadThread thread;
    ScreenShotUploadThread::Settings s = settingsFor(web);
    s.uploadInterval = 0;  // back to back
    thread.configure(&listener, s);
    ASSERT_TRUE(thread.start());
    while (listener.calls < 50) std::this_thread::sleep_for(1ms);
    thread.stop();
    EXPECT_EQ(web.requestCount(), 0u);
  }
  {
    PictureListener listener(dir.path / "2_forUpdate.jpg");
    ScreenShotUploadThread thread;
    ScreenShotUploadThread::Settings s = settingsFor(web);
    s.uploadInterval = 60;
    thread.configure(&listener, s);
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(web.waitForRequests(1, 10s));
    // The request has reached the service, but the thread may still be reading the answer. The
    // pause lets it get into its 60 s wait, which is what stop() has to interrupt here.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(stopsWithinTheBound(thread)) << "stop waited for the 60 s interval";
    // Being woken by stop() must not count as the interval running out, which would begin a second
    // round.
    EXPECT_EQ(listener.calls.load(), 1);
  }
  {
    // Set before the thread starts, so its first request is already held without an answer.
    web.setMode("*", WebService::Mode::Stall);
    PictureListener listener(dir.path / "2_forUpdate.jpg");
    ScreenShotUploadThread thread;
    thread.configure(&listener, settingsFor(web));
    ASSERT_TRUE(thread.start());
    while (web.stalledCount() == 0) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(stopsWithinTheBound(thread)) << "stop waited for the stalled request's time-out";
    // The picture is removed even though its upload never completed.
    EXPECT_FALSE(fs::exists(dir.path / "2_forUpdate.jpg"));
    web.setMode("*", WebService::Mode::Answer);
  }
}
