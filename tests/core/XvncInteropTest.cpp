// Interoperability with a standard RFB server: Debian's Xvnc shows a known
// pattern, the simulated relay fronts it (--rfb-upstream), and the probe's
// snapshot must be that pattern pixel for pixel.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/probe/FrameBufferRgb.h"
#include "base/Exception.h"
#include "sim/net/PeerSocket.h"
#include "tests/PeerRequirement.h"
#include "tests/XvncSetup.h"

namespace {

using namespace std::chrono_literals;

bool executable(const std::string &path) { return access(path.c_str(), X_OK) == 0; }

// A child process with its standard output in a pipe; ended by its id.
class Child {
public:
  Child(const std::vector<std::string> &argv, const std::vector<std::string> &env = {}) {
    int out[2];
    if (pipe(out) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      dup2(out[1], 1);
      int devnull = open("/dev/null", O_WRONLY);
      if (devnull >= 0 && !getenv("TIRV_CHILD_STDERR")) dup2(devnull, 2);
      close(out[0]);
      close(out[1]);
      for (const std::string &e : env) putenv(const_cast<char *>(e.c_str()));
      std::vector<char *> args;
      for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(out[1]);
    m_out = out[0];
  }
  ~Child() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      int status;
      for (int i = 0; i < 50 && waitpid(m_pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(20ms);
      if (waitpid(m_pid, &status, WNOHANG) == 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
      }
    }
    if (m_out >= 0) close(m_out);
  }
  // Reads stdout until a line containing text arrives; returns that line.
  std::string waitForLine(const std::string &text, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    fcntl(m_out, F_SETFL, O_NONBLOCK);
    while (std::chrono::steady_clock::now() < deadline) {
      char buf[256];
      ssize_t n = read(m_out, buf, sizeof(buf));
      if (n > 0) m_buffer.append(buf, size_t(n));
      size_t at = m_buffer.find(text);
      if (at != std::string::npos) {
        size_t end = m_buffer.find('\n', at);
        if (end != std::string::npos) return m_buffer.substr(at, end - at);
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::string();
  }
  // Waits for the child to end; its exit status, or -1.
  int wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      pid_t r = waitpid(m_pid, &status, WNOHANG);
      if (r == m_pid) {
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
  bool started() const { return m_pid > 0; }

private:
  pid_t m_pid = -1;
  int m_out = -1;
  std::string m_buffer;
};

// 16 x 16 tile, least significant bit first (the X bitmap file layout).
const uint8_t kTile[32] = {0x01, 0x80, 0x03, 0xc0, 0x07, 0xe0, 0x0f, 0xf0, 0x1f, 0xf8, 0x3f, 0xfc, 0x7f,
                           0xfe, 0xff, 0xff, 0x00, 0x00, 0x55, 0x55, 0xaa, 0xaa, 0x0f, 0x0f, 0xf0, 0xf0,
                           0x33, 0x33, 0xcc, 0xcc, 0x81, 0x7e};
const uint8_t kForeground[3] = {0xff, 0x80, 0x00};
const uint8_t kBackground[3] = {0x00, 0x40, 0xc0};

bool tileBit(int x, int y) { return (kTile[(y % 16) * 2 + (x % 16) / 8] >> (x % 8)) & 1; }

std::string writeTileFile(const std::string &dir) {
  std::string path = dir + "/pattern.xbm";
  std::ofstream f(path);
  f << "#define pattern_width 16\n#define pattern_height 16\nstatic unsigned char pattern_bits[] = {\n";
  // The values start on the next line: the X bitmap reader takes the
  // declaration line as a whole.
  char hex[8];
  for (int i = 0; i < 32; ++i) {
    std::snprintf(hex, sizeof(hex), "0x%02x", kTile[i]);
    f << (i ? ", " : "   ") << hex;
  }
  f << "};\n";
  return path;
}

class XvncInterop : public ::testing::Test {
protected:
  void SetUp() override {
    TIRV_REQUIRE_PEER(executable("/usr/bin/Xvnc") && executable("/usr/bin/xsetroot"),
                      "Xvnc or xsetroot is not installed");
    char tmpl[] = "/tmp/tirv-xvnc-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_dir = tmpl;
    int display = xvnctest::freeDisplay();
    ASSERT_GE(display, 0);
    m_display = ":" + std::to_string(display);
    m_rfbPort = xvnctest::quietPort();
    ASSERT_NE(m_rfbPort, 0);
    m_xvnc = std::make_unique<Child>(std::vector<std::string>{
        "/usr/bin/Xvnc", m_display, "-SecurityTypes", "None", "-geometry", "320x240", "-depth", "24", "-rfbport",
        std::to_string(m_rfbPort), "-localhost", "-nolisten", "tcp"});
    ASSERT_TRUE(m_xvnc->started());
    ASSERT_TRUE(xvnctest::greetsAsRfbServer(m_rfbPort, 10s)) << "Xvnc did not come up on port " << m_rfbPort;
    // The pattern, once the display accepts clients.
    std::string tile = writeTileFile(m_dir);
    int rc = -1;
    for (int attempt = 0; attempt < 50 && rc != 0; ++attempt) {
      std::this_thread::sleep_for(100ms);
      Child xsetroot({"/usr/bin/xsetroot", "-bitmap", tile, "-fg", "#ff8000", "-bg", "#0040c0"},
                     {"DISPLAY=" + m_display});
      rc = xsetroot.wait(5s);
    }
    ASSERT_EQ(rc, 0) << "xsetroot could not reach " << m_display;

    m_devicesim = std::make_unique<Child>(std::vector<std::string>{
        TIRV_DEVICESIM_PATH, "--relay-port", "0", "--quiet", "--rfb-upstream", "127.0.0.1:" + std::to_string(m_rfbPort)});
    std::string line = m_devicesim->waitForLine("relay listening on 127.0.0.1:", 10s);
    ASSERT_FALSE(line.empty()) << "devicesim did not start";
    m_relayPort = line.substr(line.rfind(':') + 1);
  }

  void TearDown() override {
    m_devicesim.reset();
    m_xvnc.reset();
    if (!m_dir.empty()) {
      std::system(("rm -rf '" + m_dir + "'").c_str());
    }
  }

  // Runs the probe for one full frame; returns its exit status.
  int probe(const std::string &encoding, const std::string &depth, const std::string &snapshot) {
    Child p({TIRV_PROBE_PATH, "--relay", "127.0.0.1:" + m_relayPort, "--frames", "1", "--seconds", "20",
             "--encoding", encoding, "--depth", depth, "--snapshot", snapshot});
    return p.wait(30s);
  }

  std::string m_dir, m_display, m_relayPort;
  uint16_t m_rfbPort = 0;
  std::unique_ptr<Child> m_xvnc, m_devicesim;
};

TEST_F(XvncInterop, ProbeSnapshotIsTheServerScreen) {
  struct Case {
    const char *encoding;
    const char *depth;
    int bits;  // significant bits kept per component
  } cases[] = {{"raw", "32", 8},     {"rre", "32", 8},  {"hextile", "32", 8},
               {"tight", "32", 8},   {"zrle", "32", 8}, {"zrle", "16", 5}};
  for (const Case &c : cases) {
    std::string snapshot = m_dir + "/" + c.encoding + c.depth + ".png";
    ASSERT_EQ(probe(c.encoding, c.depth, snapshot), 0) << c.encoding;
    RgbImage image;
    std::string error;
    ASSERT_TRUE(readPng(snapshot, image, error)) << error;
    ASSERT_EQ(image.width, 320);
    ASSERT_EQ(image.height, 240);
    // At 16 bits a component keeps its top 5 or 6 bits; expanded back it is
    // within 255 / 31 of the original.
    int tolerance = c.bits == 8 ? 0 : 9;
    int wrong = 0;
    std::string first;
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) {
        const uint8_t *want = tileBit(x, y) ? kForeground : kBackground;
        const uint8_t *got = &image.rgb[(size_t(y) * 320 + x) * 3];
        for (int k = 0; k < 3; ++k)
          if (std::abs(int(got[k]) - int(want[k])) > tolerance) {
            if (wrong++ == 0) first = std::to_string(x) + "," + std::to_string(y);
            break;
          }
      }
    EXPECT_EQ(wrong, 0) << c.encoding << "/" << c.depth << " first at " << first;
  }
}

// Xvnc answers the requests it holds with one update. With more requests in
// flight the viewer must still never wait for an answer that does not come:
// a screen that keeps changing gives the frames asked for in every flow.
TEST_F(XvncInterop, EveryRequestFlowKeepsUpWithAChangingScreen) {
  Child painter({"/bin/sh", "-c", "while :; do xsetroot -solid '#ff0000'; xsetroot -solid '#0000ff'; done"},
                {"DISPLAY=" + m_display});
  ASSERT_TRUE(painter.started());
  for (const char *flow : {"1", "2", "4"}) {
    Child p({TIRV_PROBE_PATH, "--relay", "127.0.0.1:" + m_relayPort, "--frames", "40", "--seconds", "60",
             "--update-requests", flow});
    EXPECT_EQ(p.wait(90s), 0) << "flow " << flow;
  }
}

}  // namespace

namespace {

// The server's screen changes size during the session (RandR): in every
// request flow the viewer follows, and the picture painted after the change
// arrives in full at the new size.
TEST_F(XvncInterop, EveryRequestFlowFollowsANewScreenSize) {
  if (!executable("/usr/bin/xrandr")) GTEST_SKIP() << "xrandr is not installed";
  for (const char *flow : {"1", "2", "4"}) {
    const std::string snapshot = m_dir + "/resized" + flow + ".png";
    Child p({TIRV_PROBE_PATH, "--relay", "127.0.0.1:" + m_relayPort, "--seconds", "6", "--update-requests", flow,
             "--snapshot", snapshot});
    ASSERT_TRUE(p.started());
    // Changed while the session runs: the session is up well within the
    // first seconds; a change before it only makes the case easier.
    std::this_thread::sleep_for(2s);
    Child resize({"/usr/bin/xrandr", "--fb", "400x300"}, {"DISPLAY=" + m_display});
    ASSERT_EQ(resize.wait(10s), 0) << "flow " << flow;
    Child paint({"/usr/bin/xsetroot", "-solid", "#00ff00"}, {"DISPLAY=" + m_display});
    ASSERT_EQ(paint.wait(10s), 0) << "flow " << flow;
    ASSERT_EQ(p.wait(30s), 0) << "flow " << flow;
    RgbImage image;
    std::string error;
    ASSERT_TRUE(readPng(snapshot, image, error)) << error;
    ASSERT_EQ(image.width, 400) << "flow " << flow;
    ASSERT_EQ(image.height, 300) << "flow " << flow;
    int wrong = 0;
    for (size_t i = 0; i < image.rgb.size(); i += 3)
      if (image.rgb[i] != 0 || image.rgb[i + 1] != 0xff || image.rgb[i + 2] != 0) ++wrong;
    EXPECT_EQ(wrong, 0) << "flow " << flow;
    Child back({"/usr/bin/xrandr", "--fb", "320x240"}, {"DISPLAY=" + m_display});
    ASSERT_EQ(back.wait(10s), 0);
  }
}

}  // namespace
