// Transfer history posts against the recording web service: every field
// arrives whole (names with "&" and blanks, 64-bit sizes), failures give
// their log lines, TLS is verified, and nothing is posted without the
// supporter program's settings.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "filetransfer/FileHistoryReport.h"
#include "sim/web/WebService.h"
#include "tests/filetransfer/FtTestSupport.h"

using namespace fttest;

namespace {

// The post settings, the service's canned answers and the proxy's expected request line all use
// this one path, so a change here keeps them in step.
const char *kPath = "/filehistory/insert";

// Port and TLS flag are read from the service at the time of the call, so the tests call this
// after start(). The sptid holds "&", "=" and a blank on purpose: posted unescaped, it would split
// into further form fields.
FileHistorySettings settingsFor(const WebService &web) {
  FileHistorySettings s;
  s.webHost = "127.0.0.1";
  s.webPort = web.port();
  s.useHttps = web.tls();
  s.subUrl = kPath;
  s.sptid = "SPT&id=2 x";
  s.reportnum = 77;
  s.accesscode = 123456;
  s.starttime = "2026-12-13 10:00:00";
  return s;
}

// The temporary stream truncates the file and closes it at the end of the statement, so a post on
// the next line reads the new text whole. An empty text wipes the settings of the case before. The
// environment variable must be set, since a stream cannot be opened from a null name.
void writeSettings(const std::string &text) {
  std::ofstream(getenv("PLOVERNEST_SETTINGS")) << text;
}

// A proxy that answers every request itself with 200 "ok" and keeps the
// request lines it was asked.
class RecordingProxy {
public:
  // Port 0 in the address lets the kernel pick a free port, which getsockname then reads back. If
  // any of the three calls fails, m_port stays 0, and the test checks for that.
  RecordingProxy() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (::bind(m_fd, reinterpret_cast<sockaddr *>(&a), len) == 0 && ::listen(m_fd, 4) == 0 &&
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
      m_port = ntohs(a.sin_port);
    // Started last, in the constructor's body, so the listening socket, the mutex and the list all
    // exist before the thread touches them.
    m_thread = std::thread([this] {
      for (;;) {
        int c = ::accept(m_fd, nullptr, nullptr);
        // The way out of the endless loop: accept fails once the destructor has shut the listening
        // socket down.
        if (c < 0) return;
        std::string in;
        char buf[4096];
        // Reading stops at the blank line that ends the headers, or when the peer closes or recv
        // fails. The request line is all that is kept, so the form body is not waited for.
        ssize_t n;
        while (in.find("\r\n\r\n") == std::string::npos && (n = ::recv(c, buf, sizeof buf, 0)) > 0) in.append(buf, size_t(n));
        {
          // The line is stored before the answer goes out. A client that has its answer can
          // therefore count on finding its request in lines().
          std::lock_guard<std::mutex> g(m_mutex);
          m_lines.push_back(in.substr(0, in.find("\r\n")));
        }
        // Content-Length counts the two bytes of "ok"; the send below takes one byte off sizeof to
        // leave out the terminating zero.
        const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        [[maybe_unused]] ssize_t w = ::send(c, answer, sizeof answer - 1, MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  // The order matters: shutdown wakes the blocked accept, join waits for the thread to leave, and
  // only then is the descriptor closed, so its number cannot be reused while the thread still
  // holds it.
  ~RecordingProxy() {
    ::shutdown(m_fd, SHUT_RDWR);
    m_thread.join();
    ::close(m_fd);
  }
  int port() const { return m_port; }
  // Returns a copy made under the lock, because the thread may append while the caller reads.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_lines;
  }

private:
  int m_fd = -1;
  int m_port = 0;
  std::thread m_thread;
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

}  // namespace

using FileHistory = FtRelayTest;

TEST_F(FileHistory, PostCarriesEveryFieldWhole) {
  WebService web;
  ASSERT_NE(web.start(), 0);
  // The first Korean character takes three bytes in UTF-8, here bytes 8192 to 8194 of the trimmed
  // answer, so cutting the text at 8192 bytes would tear it.
  std::string answer = std::string(8191, 'x') + "완료";  // a character across the 8192-byte mark
  // The blanks and the line end around the answer must be gone from the log line checked at the
  // end.
  web.setAnswer(kPath, "  " + answer + "\r\n");
  FileHistorySettings s = settingsFor(web);
  // "+" and "%20" would both decode to a blank if they were sent as they stand, so the name
  // survives only if each is escaped.
  const std::string name = "보고서 & 메모 a=b+c%20.txt";
  // The size is above 4294967296; cut to 32 bits it would arrive as 705032704.
  ASSERT_TRUE(postFileHistory(s, name, 5000000000ull, 1, "2026-12-13 10:01:02", "2026-12-13 10:01:09"));
  ASSERT_EQ(web.requestCount(), 1u);
  WebService::Request r = web.requests()[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, kPath);
  EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
  std::vector<std::pair<std::string, std::string>> want{
      {"sptid", "SPT&id=2 x"},           {"reportnum", "77"},          {"accesscode", "123456"},
      {"rc_start_time", s.starttime},   {"fh_file_name", name},       {"fh_file_size", "5000000000"},
      {"action_type", "1"},              {"start_time", "2026-12-13 10:01:02"},
      {"end_time", "2026-12-13 10:01:09"},
  };
  // Compares whole lists, so the order of the fields counts too, and an extra or repeated field
  // fails the test.
  EXPECT_EQ(r.form, want);
  EXPECT_TRUE(logged("Send FileTransfer History  Success [result : " + answer + "]"));
}

TEST_F(FileHistory, NotFoundLogsTheFailLine) {
  WebService web;
  ASSERT_NE(web.start(), 0);
  web.setMode(kPath, WebService::Mode::NotFound);
  EXPECT_FALSE(postFileHistory(settingsFor(web), "a.txt", 1, 0, "s", "e"));
  EXPECT_TRUE(logged("Send FileTransfer History Fail [result : [CWinInetUtil::Excute] verify status code fail <input : "));
  EXPECT_TRUE(logged("<statusCode : 404>"));
  // Nobody listening: the connect line.
  FileHistorySettings s = settingsFor(web);
  // The settings were taken while the service ran, so they still name its port after it has
  // stopped.
  web.stop();
  EXPECT_FALSE(postFileHistory(s, "a.txt", 1, 0, "s", "e"));
  EXPECT_TRUE(logged("session connect fail"));
}

TEST_F(FileHistory, TlsIsVerified) {
  std::string cert, key;
  std::string dir = local + "/cert";
  fs::create_directories(dir);
  ASSERT_TRUE(makeTestCertificate(dir, &cert, &key));
  WebService web(cert, key);
  ASSERT_NE(web.start(), 0);
  FileHistorySettings s = settingsFor(web);
  // The certificate file doubles as the authority in the second case. The settings file is
  // rewritten before each post, so the choice has to be read anew for every one.
  struct Case {
    std::string settings;
    bool ok;
  } cases[] = {
      {"", false},                               // unknown authority
      {"TlsCaFile=" + cert + "\n", true},        // the extra CA
      {"AllowInsecureTls=1\n", true},            // leniency on request
  };
  for (auto &c : cases) {
    writeSettings(c.settings);
    EXPECT_EQ(postFileHistory(s, "a.txt", 1, 0, "s", "e"), c.ok) << c.settings;
  }
  // Three posts but two requests: the refused handshake of the first case ends before any form
  // data is sent.
  EXPECT_EQ(web.requestCount(), 2u);
}

TEST_F(FileHistory, TransfersAreReportedOnlyWithTheSettings) {
  WebService web;
  ASSERT_NE(web.start(), 0);
  writeRandomFile(sandbox + "/a b&c.bin", 3000, 1);
  writeRandomFile(local + "/up.bin", 5, 2);
  auto m = connect();
  ASSERT_TRUE(m->copy(TransferDirection::Download, dev("a b&c.bin"), local, ClashChoice::Overwrite).ok);
  EXPECT_EQ(web.requestCount(), 0u);

  m->setReportSettings(settingsFor(web));
  // The file is already there from the first copy and gets skipped, yet the transfer is still
  // reported, with its full size of 3000.
  ASSERT_TRUE(m->copy(TransferDirection::Download, dev("a b&c.bin"), local, ClashChoice::Skip).ok);
  ASSERT_TRUE(m->copy(TransferDirection::Upload, local + "/up.bin", dev(), ClashChoice::Overwrite).ok);
  // Checked without waiting, so copy() must have finished its posts by the time it returns.
  ASSERT_EQ(web.requestCount(), 2u);
  auto reqs = web.requests();
  EXPECT_EQ(reqs[0].field("fh_file_name"), "a b&c.bin");
  EXPECT_EQ(reqs[0].field("fh_file_size"), "3000");
  EXPECT_EQ(reqs[0].field("action_type"), "1");
  EXPECT_EQ(reqs[1].field("fh_file_name"), "up.bin");
  EXPECT_EQ(reqs[1].field("action_type"), "0");
  // 19 is the length of a time written as "2026-12-13 10:00:00".
  EXPECT_EQ(reqs[1].field("start_time").size(), 19u);
}

// The post takes the viewer's own proxy choice: the proxy settings, else
// the system's configuration (here the environment, read through libproxy).
TEST_F(FileHistory, PostGoesThroughTheViewersProxy) {
  WebService web;
  ASSERT_NE(web.start(), 0);
  RecordingProxy proxy;
  ASSERT_NE(proxy.port(), 0);
  const std::string viaProxy = "http://127.0.0.1:" + std::to_string(proxy.port());
  // Each case leaves one source of the proxy address: the settings file with the variable unset,
  // then the variable with an empty settings file.
  struct Case {
    std::string settings, env;
  } cases[] = {
      {"UseProxy=1\nProxyAuto=0\nProxyIP=127.0.0.1\nProxyPort=" + std::to_string(proxy.port()) + "\n", ""},
      {"", viaProxy},
  };
  for (const Case &c : cases) {
    writeSettings(c.settings);
    if (c.env.empty()) unsetenv("http_proxy");
    else setenv("http_proxy", c.env.c_str(), 1);
    size_t before = proxy.lines().size();
    EXPECT_TRUE(postFileHistory(settingsFor(web), "a.txt", 1, 0, "s", "e")) << c.settings << c.env;
    ASSERT_EQ(proxy.lines().size(), before + 1) << c.settings << c.env;
    // A client asks a proxy for the absolute address; a direct request would carry just the path.
    EXPECT_EQ(proxy.lines().back(),
              "POST http://127.0.0.1:" + std::to_string(web.port()) + std::string(kPath) + " HTTP/1.1");
  }
  // The proxy ends with this test, so the variable must not lead later posts in the same process
  // to its dead port.
  unsetenv("http_proxy");
  // The proxy answers by itself and forwards nothing, so any request counted here would have gone
  // around it.
  EXPECT_EQ(web.requestCount(), 0u);
}
