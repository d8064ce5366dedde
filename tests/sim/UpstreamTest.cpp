#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>
#include <thread>

#include "base/Exception.h"
#include "sim/device/DeviceServer.h"
#include "sim/rfb/Encodings.h"
#include "tests/PeerRequirement.h"
#include "tests/XvncSetup.h"
#include "tests/sim/RefDecoder.h"
#include "tests/sim/ScriptedViewer.h"

extern char **environ;

using namespace simrfb;

namespace {

// Debian's Xvnc as a standard RFB server on a private display.
class XvncPeer {
public:
  static bool installed() { return access("/usr/bin/Xvnc", X_OK) == 0 && access("/usr/bin/xsetroot", X_OK) == 0; }
  bool start(uint16_t port) {
    const int display = xvnctest::freeDisplay();
    if (display < 0 || port == 0) return false;
    m_display = ":" + std::to_string(display);
    std::string rfbport = std::to_string(port);
    const char *argv[] = {"/usr/bin/Xvnc", m_display.c_str(), "-geometry", "320x240", "-depth", "24",
                          "-rfbport", rfbport.c_str(), "-SecurityTypes", "None", "-localhost", "-nolisten", "tcp",
                          "-AlwaysShared", nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawn(&m_pid, argv[0], &fa, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    return xvnctest::greetsAsRfbServer(port, std::chrono::seconds(10));
  }
  // A patterned root window and, when xmessage is there, a small window
  // with text, so the updates carry more than one colour. Returns whether
  // the root pattern was set (the display may take a moment to accept
  // clients after its port opened).
  bool decorate() {
    bool patterned = false;
    for (int attempt = 0; attempt < 50 && !patterned; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      pid_t p = run({"/usr/bin/xsetroot", "-display", m_display.c_str(), "-mod", "7", "5", "-fg", "#ff8000", "-bg",
                     "#0040a0"});
      int status = 0;
      if (p > 0 && waitpid(p, &status, 0) == p && WIFEXITED(status) && WEXITSTATUS(status) == 0) patterned = true;
    }
    if (access("/usr/bin/xmessage", X_OK) == 0)
      m_message = run({"/usr/bin/xmessage", "-display", m_display.c_str(), "-geometry", "+20+30", "Hello from X"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return patterned;
  }
  ~XvncPeer() {
    if (m_message > 0) {
      kill(m_message, SIGTERM);
      waitpid(m_message, nullptr, 0);
    }
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
  }

private:
  pid_t run(std::vector<const char *> argv) {
    argv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid, argv[0], &fa, nullptr, const_cast<char **>(argv.data()), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
  }
  std::string m_display;
  pid_t m_pid = -1;
  pid_t m_message = -1;
};

}  // namespace

// Fronting a real server: the handshake is the device's, the updates are
// the server's own bytes in every encoding the viewer may choose, and the
// vendor messages never reach the server (it would drop the connection).
TEST(SimUpstream, FrontsXvnc) {
  XvncPeer xvnc;
  const uint16_t port = xvnctest::quietPort();
  TIRV_REQUIRE_PEER(XvncPeer::installed(), "Xvnc or xsetroot is not installed");
  ASSERT_TRUE(xvnc.start(port)) << "Xvnc did not start";
  // Without the pattern the picture checks below would look at a root
  // window nobody set.
  ASSERT_TRUE(xvnc.decorate()) << "xsetroot could not set the root pattern";
  devsim::DeviceServerConfig cfg;
  cfg.echoEvents = false;
  cfg.upstream = "127.0.0.1:" + std::to_string(port);
  devsim::DeviceServer server(cfg);
  server.start();
  EXPECT_EQ(server.device(), nullptr);

  ScriptedViewer v;
  v.connect(server.relayPort(), server.serverNum());
  ServerInitInfo info = v.handshake();
  EXPECT_EQ(info.width, 320);
  EXPECT_EQ(info.height, 240);
  MobileMessage facts = v.readMobile();
  EXPECT_EQ(facts.subtype, 0);
  EXPECT_NE(facts.text().find("\"width\":320"), std::string::npos);

  refdec::Decoder dec(320, 240, PixelFormat::preset(4));
  for (int preset : {4, 3, 2}) {
    const PixelFormat pf = PixelFormat::preset(preset);
    v.setPixelFormat(pf);
    dec.setPixelFormat(pf);
    for (int32_t enc : {kEncTight, kEncZrle, kEncHextile, kEncRre, kEncRaw}) {
      v.setEncodings({enc, kEncCopyRect, kEncRichCursor, kEncPointerPos, kEncDesktopSize, kEncLastRect,
                      kEncCompressLevel0 + 9, -999});
      v.requestUpdate(false, 0, 0, 320, 240);
      Bytes u = v.readUpdate(pf);
      refdec::Reader r(u);
      ASSERT_NO_THROW(dec.update(r)) << "encoding " << enc << " preset " << preset;
      EXPECT_EQ(r.left(), 0u);
      if (preset == 4) {
        // The root pattern's colours fill most of the screen.
        size_t orange = std::count_if(dec.fb.pixels.begin(), dec.fb.pixels.end(),
                                      [](uint32_t p) { return (p & 0xF0F0F0) == 0xF08000u; });
        EXPECT_GT(orange, dec.fb.pixels.size() / 10) << "encoding " << enc << ", top-left pixel " << std::hex
                                                     << dec.fb.at(0, 0);
      }
    }
  }
  // Vendor messages stay with the device; input goes through.
  v.mobileCommand(10, {});
  v.send1(Bytes{8, 50, 0, 0});
  v.key(true, 'a');
  v.key(false, 'a');
  v.pointer(1, 10, 10);
  v.pointer(0, 10, 10);
  v.requestUpdate(false, 0, 0, 320, 240);
  EXPECT_NO_THROW(v.readUpdate(PixelFormat::preset(2)));
  EXPECT_TRUE(server.events().waitFor("mobile command subtype=10", 2000));
  EXPECT_TRUE(server.events().waitFor("set scale 50", 2000));
  EXPECT_TRUE(server.events().waitFor("pointer x=10 y=10 buttons=0x00", 2000));  // channel 2's last
  EXPECT_EQ(server.events().count("key down keysym=0x0061"), 1u);
  EXPECT_EQ(server.establishedSessionCount(), 1u);
}
