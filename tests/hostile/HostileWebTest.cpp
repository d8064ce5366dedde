// A malicious web service answering the viewer's three HTTP clients: the
// manager API's address lookup, the transfer history post and the
// screenshot upload. Answers that never end, that trickle, that redirect
// elsewhere, that speak no TLS where TLS is due, and JSON nested a
// hundred thousand deep. Each request ends within its bound with a log
// line; no redirect is followed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "capture/ScreenShotUploadThread.h"
#include "filetransfer/FileHistoryReport.h"
#include "session/PlovernestProperties.h"
#include "session/lookup/AgentAddressLookup.h"
#include "tests/hostile/HostileWire.h"

namespace {

using namespace hostile;
using namespace std::chrono_literals;

// Reads one request's head (and a short body when announced) within a bound.
std::string readRequest(Conn &c) {
  std::string head;
  char ch;
  while (head.size() < 65536 && head.find("\r\n\r\n") == std::string::npos) {
    if (!c.readExact(&ch, 1, 5000)) return head;
    head.push_back(ch);
  }
  if (head.find("100-continue") != std::string::npos) c.writeAll(std::string("HTTP/1.1 100 Continue\r\n\r\n").data(), 25);
  size_t at = head.find("Content-Length: ");
  if (at != std::string::npos) {
    size_t n = std::stoul(head.substr(at + 16));
    std::string body(std::min<size_t>(n, 1 << 20), '\0');
    c.readExact(body.data(), body.size(), 5000);
  }
  return head;
}

bool send(Conn &c, const std::string &s) { return c.writeAll(s.data(), s.size(), 5000); }

enum class Answer { Endless, Trickle, Redirect, NotTls, DeepJson };

// The hostile service: every connection gets the same kind of answer.
// `redirected` counts the connections to the place the redirect names.
struct Service {
  explicit Service(Answer a)
      : answer(a), target([this](Conn &c, int) {
          ++redirected;
          readRequest(c);
          send(c, "HTTP/1.1 200 OK\r\nContent-Length: 19\r\n\r\n{\"data\":\"6.6.6.6\"}\n");
        }),
        listener([this](Conn &c, int) { serve(c); }) {}
  void serve(Conn &c) {
    if (answer == Answer::NotTls) {
      // Whatever the client hello says, the answer is plain text.
      char hello[5];
      c.readExact(hello, sizeof hello, 5000);
      send(c, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
      c.waitClosed(10000);
      return;
    }
    readRequest(c);
    switch (answer) {
      case Answer::Endless: {
        // A length it will never reach, and bytes as fast as they are taken.
        if (!send(c, "HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\n{\"data\":\"")) return;
        std::string chunk(64 * 1024, '7');
        for (size_t sent = 0; !stopped && sent < (size_t(4) << 30); sent += chunk.size())
          if (!send(c, chunk)) return;
        return;
      }
      case Answer::Trickle: {
        if (!send(c, "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n")) return;
        while (!stopped) {
          if (!send(c, "ab")) return;
          std::this_thread::sleep_for(500ms);
        }
        return;
      }
      case Answer::Redirect: {
        std::string to = "http://127.0.0.1:" + std::to_string(target.port()) + "/elsewhere";
        send(c, "HTTP/1.1 302 Found\r\nLocation: " + to + "\r\nContent-Length: 2\r\n\r\n{}");
        c.waitClosed(10000);
        return;
      }
      case Answer::DeepJson: {
        std::string body = "{\"data\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
        send(c, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n" + body);
        c.waitClosed(10000);
        return;
      }
      default:
        return;
    }
  }
  ~Service() {
    stopped = true;
    listener.stop();
    target.stop();
  }
  Answer answer;
  std::atomic<bool> stopped{false};
  std::atomic<int> redirected{0};
  Listener target;
  Listener listener;
};

class HostileWeb : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("PLOVERNEST_HOME", (tmp.path() + "/home").c_str(), 1);
    setenv("PLOVERNEST_SETTINGS", (tmp.path() + "/settings.conf").c_str(), 1);
    // No proxy from the environment may stand between the client and the service.
    unsetenv("http_proxy");
    unsetenv("https_proxy");
    unsetenv("HTTP_PROXY");
    unsetenv("HTTPS_PROXY");
  }
  template <typename F>
  static std::chrono::milliseconds timed(F f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  }
  TempDir tmp;
  LogLines log;
};

struct WebCase {
  const char *name;
  Answer answer;
  bool tls;
};

const WebCase kCases[] = {
    {"an answer without end", Answer::Endless, false},
    {"an answer that trickles", Answer::Trickle, false},
    {"a redirect", Answer::Redirect, false},
    {"plain text where TLS is due", Answer::NotTls, true},
    {"JSON nested two hundred thousand deep", Answer::DeepJson, false},
};

TEST_F(HostileWeb, AddressLookupFallsBackToTheLocalAddress) {
  for (const WebCase &k : kCases) {
    SCOPED_TRACE(k.name);
    log.clear();
    Service s(k.answer);
    ManagerApiRequest r;
    r.host = "127.0.0.1";
    r.port = s.listener.port();
    r.forceTls = k.tls;
    std::string address = "unset";
    auto took = timed([&] {
      bool ok = r.execute();
      address = ok ? agentAddressFromAnswer(r.response) : std::string("local");
    });
    EXPECT_LT(took, std::chrono::milliseconds(r.totalTimeoutMs + 5000));
    EXPECT_NE(address, "6.6.6.6");
    EXPECT_EQ(s.redirected.load(), 0);
    EXPECT_TRUE(log.has("[AddressLookup]")) << log.joined();
  }
}

TEST_F(HostileWeb, HistoryPostEndsWithItsResultLine) {
  for (const WebCase &k : kCases) {
    SCOPED_TRACE(k.name);
    log.clear();
    Service s(k.answer);
    FileHistorySettings st;
    st.webHost = "127.0.0.1";
    st.webPort = s.listener.port();
    st.useHttps = k.tls;
    st.subUrl = "/history";
    st.sptid = "sp";
    bool ok = true;
    auto took = timed([&] { ok = postFileHistory(st, "a.txt", 5, 0, "2026-01-01 00:00:00", "2026-01-01 00:00:01"); });
    // A deep JSON answer is only text to the report: it may count as success.
    if (k.answer != Answer::DeepJson) { EXPECT_FALSE(ok); }
    EXPECT_LT(took, 60s);
    EXPECT_EQ(s.redirected.load(), 0);
    EXPECT_TRUE(log.has("Send FileTransfer History")) << log.joined();
  }
}

class OnePicture : public ScreenShotUploadThreadListener {
public:
  explicit OnePicture(std::string path) : m_path(std::move(path)) {}
  std::string takeScreenShot() override { return m_path; }

private:
  std::string m_path;
};

TEST_F(HostileWeb, ScreenshotUploadLogsEachFailedRoundAndStops) {
  const std::string picture = tmp.path() + "/shot.jpg";
  std::ofstream(picture) << std::string(3000, 'j');
  for (const WebCase &k : kCases) {
    if (k.answer == Answer::DeepJson) continue;  // the answer is never read
    SCOPED_TRACE(k.name);
    log.clear();
    Service s(k.answer);
    OnePicture listener(picture);
    ScreenShotUploadThread t;
    ScreenShotUploadThread::Settings st;
    st.serverUrl = std::string(k.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(s.listener.port()) + "/up";
    st.uploadInterval = 1;
    st.reportnum = 1;
    t.configure(&listener, st);
    ASSERT_TRUE(t.start());
    // The trickle never ends a round by itself: stop() must end it.
    const bool failed = log.waitFor("ScreenShotUploadThread Upload Fail", k.answer == Answer::Trickle ? 1500 : 20000);
    auto took = timed([&] { t.stop(); });
    EXPECT_LT(took, 5s);
    if (k.answer != Answer::Trickle) { EXPECT_TRUE(failed) << log.joined(); }
    else { EXPECT_TRUE(log.has("canceled by user") || failed) << log.joined(); }
    EXPECT_EQ(t.uploads(), 0);
    EXPECT_EQ(s.redirected.load(), 0);
  }
}

}  // namespace
