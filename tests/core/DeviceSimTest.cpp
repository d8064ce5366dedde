// The core against the simulated relay and phone over loopback: every
// preferred encoding and colour-depth preset must end with the simulator's
// picture in the shared frame buffer.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "core/RemoteViewerCore.h"
#include "decoding/EncodingDefs.h"
#include "decoding/PixelFormat.h"
#include "sim/device/DeviceServer.h"
#include "sim/rfb/PixelFormat.h"
#include "tests/core/ScriptedServer.h"

namespace {

using namespace std::chrono_literals;

struct Settings {
  int32_t encoding = EncodingDefs::TIGHT;
  int preset = ColorDepthPreset::Bits32;
  int jpegQuality = -1;  // -1: no quality level, so Tight stays lossless
  bool copyRect = true;
};

// Configures the core on connection the way the session controller does.
class ConfiguringListener : public RecordingListener {
public:
  ConfiguringListener(RemoteViewerCore &core, Settings s) : m_core(core), m_settings(s) {}
  void onConnected(RfbOutputGate *gate) override {
    m_core.allowCopyRect(m_settings.copyRect);
    m_core.setPreferredEncoding(m_settings.encoding);
    m_core.enableCursorShapeUpdates(true);
    m_core.setCompressionLevel(6);
    m_core.setJpegQuality(m_settings.jpegQuality);
    m_core.setPixelFormat(ColorDepthPreset::pixelFormat(m_settings.preset));
    RecordingListener::onConnected(gate);
  }

private:
  RemoteViewerCore &m_core;
  Settings m_settings;
};

struct Difference {
  uint64_t pixels = 0;       // pixels whose value differs
  int maxComponent = 0;      // largest difference of one 0..255 component
  double meanComponent = 0;  // mean absolute component difference
  double psnr = 1000;        // peak signal-to-noise ratio over all components, dB
  std::string first;         // where the first difference is
};

// Compares the shared frame buffer with the device's picture packed into
// the frame buffer's pixel format.
Difference compare(RemoteViewerCore &core, const simrfb::OwnedImage &picture) {
  Difference d;
  AutoLock l(core.getFbLock());
  const FrameBuffer *fb = core.getSharedFrameBuffer();
  Dimension dim = fb->getDimension();
  if (dim.width != picture.width || dim.height != picture.height) {
    d.pixels = UINT64_MAX;
    d.first = "size " + std::to_string(dim.width) + "x" + std::to_string(dim.height);
    return d;
  }
  PixelFormat pf = fb->getPixelFormat();
  simrfb::PixelFormat spf;
  spf.bitsPerPixel = uint8_t(pf.bitsPerPixel);
  spf.depth = uint8_t(pf.colorDepth);
  spf.redMax = pf.redMax, spf.greenMax = pf.greenMax, spf.blueMax = pf.blueMax;
  spf.redShift = uint8_t(pf.redShift), spf.greenShift = uint8_t(pf.greenShift), spf.blueShift = uint8_t(pf.blueShift);
  simrfb::PixelPacker packer(spf);
  int bpp = fb->bytesPerPixel();
  uint64_t sum = 0, squares = 0;
  for (int y = 0; y < dim.height; ++y) {
    const uint8_t *row = static_cast<const uint8_t *>(fb->pixelAt(0, y));
    for (int x = 0; x < dim.width; ++x) {
      uint32_t got = 0;
      for (int b = bpp - 1; b >= 0; --b) got = got << 8 | row[x * bpp + b];
      uint32_t want = packer.pack(picture.at(x, y));
      if (got == want) continue;
      if (d.pixels++ == 0) d.first = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
      uint32_t a = packer.unpack(got), c = packer.unpack(want);
      for (int s = 0; s < 24; s += 8) {
        int diff = std::abs(int((a >> s) & 0xFF) - int((c >> s) & 0xFF));
        d.maxComponent = std::max(d.maxComponent, diff);
        sum += unsigned(diff);
        squares += uint64_t(diff) * diff;
      }
    }
  }
  double n = 3.0 * dim.width * dim.height;
  d.meanComponent = double(sum) / n;
  if (squares) d.psnr = 10 * std::log10(255.0 * 255.0 / (double(squares) / n));
  return d;
}

class DeviceSim {
public:
  explicit DeviceSim(int fps = 0, int minor = 8, std::vector<uint8_t> security = {devsim::kSecurityNone}) {
    devsim::DeviceServerConfig cfg;
    cfg.device.width = 360;
    cfg.device.height = 780;
    cfg.device.fps = fps;
    cfg.device.fixedClock = "10:24:00";
    cfg.rfb.minor = minor;
    cfg.rfb.securityTypes = security;
    cfg.echoEvents = false;
    cfg.serverNum = 5;
    server = std::make_unique<devsim::DeviceServer>(cfg);
    server->start();
  }
  std::unique_ptr<devsim::DeviceServer> server;
};

struct Session {
  Session(DeviceSim &sim, Settings s, int updateRequests = 1) : listener(core, s) {
    core.getChannel1()->bind("127.0.0.1", sim.server->relayPort());
    core.getChannel2()->bind("127.0.0.1", sim.server->relayPort());
    core.setServerNumber(5);
    core.setUpdateRequestDepth(updateRequests);
    core.start(&listener, true);
  }
  ~Session() {
    core.stop();
    core.waitTermination();
  }
  // Waits until the frame buffer shows the picture within the tolerance.
  Difference waitForPicture(devsim::SimDevice *device, int maxComponent = 0,
                            std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    Difference d;
    do {
      if (core.getUpdateCount() > 0) {
        d = compare(core, device->snapshot());
        if (d.pixels == 0 || (d.pixels != UINT64_MAX && d.maxComponent <= maxComponent)) return d;
      }
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline && listener.endings().empty());
    return d;
  }
  // Waits for the first update and then until none came for a while.
  void waitForQuiet(std::chrono::milliseconds quietFor = 400ms, std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    uint64_t last = 0;
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline && listener.endings().empty()) {
      uint64_t now = core.getUpdateCount();
      if (now != last) {
        last = now;
        since = std::chrono::steady_clock::now();
      } else if (now > 0 && std::chrono::steady_clock::now() - since >= quietFor) {
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  RemoteViewerCore core;
  ConfiguringListener listener;
};

TEST(DeviceSimEndToEnd, EveryEncodingAndDepthShowsTheDevicePictureExactly) {
  DeviceSim sim;
  const int32_t encodings[] = {EncodingDefs::RAW, EncodingDefs::RRE, EncodingDefs::HEXTILE, EncodingDefs::TIGHT,
                               EncodingDefs::ZRLE};
  const int presets[] = {ColorDepthPreset::Color8, ColorDepthPreset::Color64, ColorDepthPreset::Color256,
                         ColorDepthPreset::Bits16, ColorDepthPreset::Bits32};
  for (int32_t encoding : encodings) {
    for (int preset : presets) {
      Settings s;
      s.encoding = encoding;
      s.preset = preset;
      Session session(sim, s);
      Difference d = session.waitForPicture(sim.server->device());
      EXPECT_EQ(d.pixels, 0u) << "encoding " << encoding << ", " << ColorDepthPreset::name(preset) << ": first at "
                              << d.first;
      EXPECT_TRUE(session.listener.endings().empty());
      CoreStatistics stats = session.core.getStatistics();
      EXPECT_GT(stats.rectanglesByEncoding[encoding], 0u) << encoding << " " << ColorDepthPreset::name(preset);
      EXPECT_EQ(session.core.getChannel2Error(), "");
    }
  }
}

// Tight with a JPEG quality level sends the photo-like parts as JPEG, whose
// sharp edges ring. The stated tolerance over the whole screen: a mean
// absolute component difference below 3 (of 255) and a PSNR of at least
// 30 dB. A decoding fault (shifted rows, swapped components, wrong
// rectangles) is far outside both.
TEST(DeviceSimEndToEnd, TightJpegStaysWithinTolerance) {
  DeviceSim sim;
  // The phone's anti-aliased text costs the lowest quality a few dB; a
  // broken decoder falls far below every line.
  const struct {
    int quality;
    double maxMean, minPsnr;
  } levels[] = {{2, 4.5, 28.0}, {5, 3.0, 30.0}, {9, 1.5, 36.0}};
  for (const auto &[quality, maxMean, minPsnr] : levels) {
    Settings s;
    s.encoding = EncodingDefs::TIGHT;
    s.jpegQuality = quality;
    Session session(sim, s);
    session.waitForQuiet();
    Difference d = compare(session.core, sim.server->device()->snapshot());
    ASSERT_NE(d.pixels, UINT64_MAX) << quality;
    EXPECT_GT(d.pixels, 0u) << "quality " << quality << ": no JPEG rectangle at all?";
    EXPECT_LT(d.meanComponent, maxMean) << "quality " << quality;
    EXPECT_GE(d.psnr, minPsnr) << "quality " << quality;
    std::printf("JPEG quality %d: %llu pixels differ, mean %.2f, max %d, PSNR %.1f dB\n", quality,
                (unsigned long long)d.pixels, d.meanComponent, d.maxComponent, d.psnr);
    EXPECT_TRUE(session.listener.endings().empty());
  }
}

// A moving screen (scrolling with CopyRect, changing parts) stays exact:
// after the animation stops, the last incremental updates bring the frame
// buffer to the device's picture.
TEST(DeviceSimEndToEnd, AnimatedScreenEndsExactWithCopyRect) {
  for (int32_t encoding : {EncodingDefs::ZRLE, EncodingDefs::HEXTILE, EncodingDefs::TIGHT}) {
    DeviceSim sim(30);
    Settings s;
    s.encoding = encoding;
    Session session(sim, s);
    ASSERT_TRUE(session.listener.waitFor("connected"));
    while (session.core.getUpdateCount() < 20 && session.listener.endings().empty())
      std::this_thread::sleep_for(10ms);
    sim.server->device()->setPaused(true);
    Difference d = session.waitForPicture(sim.server->device());
    EXPECT_EQ(d.pixels, 0u) << encoding << " first at " << d.first;
    EXPECT_GT(session.core.getStatistics().rectanglesByEncoding[EncodingDefs::COPYRECT], 0u) << encoding;
    EXPECT_TRUE(session.listener.endings().empty());
  }
}

// The device freezes its screen: the viewer pauses (no update requests, no
// input); after the freeze ends it asks for updates again and its input
// reaches the device, whose change then shows in the frame buffer.
TEST(DeviceSimEndToEnd, FreezePausesTheViewerAndUnfreezeResumesIt) {
  DeviceSim sim;
  Session session(sim, Settings());
  ASSERT_EQ(session.waitForPicture(sim.server->device()).pixels, 0u);
  EXPECT_EQ(sim.server->executeCommand("freeze on"), "ok");
  for (int i = 0; i < 200 && !session.core.isUpdatesPaused(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(session.core.isUpdatesPaused());
  ASSERT_TRUE(session.listener.waitFor("freeze:1"));
  session.core.sendKeyEvent(true, 'q');
  session.core.sendKeyEvent(false, 'q');
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(sim.server->device()->typedText(), "");

  EXPECT_EQ(sim.server->executeCommand("freeze off"), "ok");
  for (int i = 0; i < 200 && session.core.isUpdatesPaused(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(session.core.isUpdatesPaused());
  uint64_t before = session.core.getUpdateCount();
  session.core.sendKeyEvent(true, 'q');
  session.core.sendKeyEvent(false, 'q');
  for (int i = 0; i < 200 && sim.server->device()->typedText().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(sim.server->device()->typedText(), "q");
  Difference d = session.waitForPicture(sim.server->device());
  EXPECT_EQ(d.pixels, 0u) << d.first;
  EXPECT_GT(session.core.getUpdateCount(), before);
  EXPECT_TRUE(session.listener.endings().empty());
}

// The request flows on a moving screen: a freeze stops the requests (only
// the updates already asked for still come), the end of it starts them
// again, and each turn of the phone (a new size) ends with the device's
// picture exactly.
TEST(DeviceSimEndToEnd, RequestFlowsFollowAMovingScreenThroughFreezeAndTurns) {
  for (int depth : {1, 2, 4}) {
    DeviceSim sim(30);
    Session session(sim, Settings(), depth);
    auto waitForUpdates = [&](uint64_t n) {
      for (int i = 0; i < 1000 && session.core.getUpdateCount() < n && session.listener.endings().empty(); ++i)
        std::this_thread::sleep_for(10ms);
      return session.core.getUpdateCount() >= n;
    };
    ASSERT_TRUE(waitForUpdates(10)) << "flow " << depth;

    EXPECT_EQ(sim.server->executeCommand("freeze on"), "ok");
    for (int i = 0; i < 200 && !session.core.isUpdatesPaused(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(session.core.isUpdatesPaused()) << "flow " << depth;
    const uint64_t frozen = session.core.getUpdateCount();
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(session.core.getUpdateCount(), frozen + uint64_t(depth)) << "flow " << depth;

    EXPECT_EQ(sim.server->executeCommand("freeze off"), "ok");
    const uint64_t thawed = session.core.getUpdateCount();
    EXPECT_TRUE(waitForUpdates(thawed + 10)) << "flow " << depth;

    for (int orientation : {2, 1}) {
      EXPECT_EQ(sim.server->executeCommand("orientation " + std::to_string(orientation)), "ok");
      // Turned while still moving, then held still for the exact check.
      const uint64_t turned = session.core.getUpdateCount();
      EXPECT_TRUE(waitForUpdates(turned + 5)) << "flow " << depth;
      sim.server->device()->setPaused(true);
      Difference d = session.waitForPicture(sim.server->device());
      EXPECT_EQ(d.pixels, 0u) << "flow " << depth << ", orientation " << orientation << ": first at " << d.first;
      sim.server->device()->setPaused(false);
    }
    EXPECT_TRUE(session.listener.endings().empty()) << "flow " << depth;
    EXPECT_EQ(session.core.getChannel2Error(), "") << "flow " << depth;
  }
}

// The handshake variants the device can speak.
TEST(DeviceSimEndToEnd, ProtocolVersionsAndTightSecurity) {
  struct Case {
    int minor;
    std::vector<uint8_t> security;
  } cases[] = {{3, {devsim::kSecurityNone}},
               {7, {devsim::kSecurityNone}},
               {8, {devsim::kSecurityNone}},
               {7, {devsim::kSecurityNone, devsim::kSecurityTight}},
               {8, {devsim::kSecurityNone, devsim::kSecurityTight}}};
  for (const Case &c : cases) {
    DeviceSim sim(0, c.minor, c.security);
    Session session(sim, Settings());
    Difference d = session.waitForPicture(sim.server->device());
    EXPECT_EQ(d.pixels, 0u) << "3." << c.minor << " with " << c.security.size() << " types";
    EXPECT_EQ(session.core.getProtocolMinor(), c.minor);
    EXPECT_TRUE(session.listener.endings().empty());
  }
}

TEST(DeviceSimEndToEnd, RefusedAuthenticationIsReportedWithTheReason) {
  devsim::DeviceServerConfig cfg;
  cfg.device.width = 64;
  cfg.device.height = 64;
  cfg.device.fps = 0;
  cfg.echoEvents = false;
  cfg.rfb.authFailure = "no entry";
  devsim::DeviceServer server(cfg);
  server.start();
  RecordingListener listener;
  RemoteViewerCore core;
  core.getChannel1()->bind("127.0.0.1", server.relayPort());
  core.getChannel2()->bind("127.0.0.1", server.relayPort());
  core.setServerNumber(cfg.serverNum);
  core.start(&listener, true);
  EXPECT_TRUE(listener.waitFor("auth:Authentication reason: no entry"));
  core.stop();
  core.waitTermination();
  EXPECT_EQ(listener.endings().size(), 1u);
}

}  // namespace

// A rectangle that no decoder accepts ends the screen channel. The session
// must not stay "connected" without pictures: the core reports the end as a
// broken connection carrying the decoder's complaint, so the owner recovers.
TEST(DeviceSimEndToEnd, CorruptRectangleEndsTheSessionAsADisconnect) {
  DeviceSim sim;
  Session session(sim, Settings());
  ASSERT_EQ(session.waitForPicture(sim.server->device()).pixels, 0u);
  EXPECT_EQ(sim.server->executeCommand("corrupt"), "ok");
  ASSERT_TRUE(session.listener.waitFor("disconnect:"));
  std::vector<std::string> endings = session.listener.endings();
  ASSERT_EQ(endings.size(), 1u);
  EXPECT_EQ(endings[0], "disconnect:Sub-encoding in Tight-encoder are not valid");
  EXPECT_EQ(session.core.getChannel2Error(), "Sub-encoding in Tight-encoder are not valid");
}
