#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>

#include <thread>

#include "base/Exception.h"
#include "sim/device/DeviceServer.h"
#include "sim/device/PhoneScreen.h"
#include "sim/device/SimDevice.h"
#include "sim/rfb/Encodings.h"
#include "tests/sim/RefDecoder.h"
#include "tests/sim/ScriptedViewer.h"

using namespace simrfb;
using devsim::DeviceServer;
using devsim::DeviceServerConfig;

namespace {

// A small still phone: no animation thread, a fixed clock, steps by hand.
DeviceServerConfig smallConfig() {
  DeviceServerConfig cfg;
  cfg.device.width = 216;
  cfg.device.height = 468;
  cfg.device.fps = 0;
  cfg.device.fixedClock = "10:20:30";
  cfg.echoEvents = false;
  cfg.serverNum = 77;
  return cfg;
}

OwnedImage inClientFormat(const OwnedImage &src, const PixelFormat &pf) {
  PixelPacker p(pf);
  OwnedImage out = src;
  for (auto &v : out.pixels) v = p.unpack(p.pack(v));
  return out;
}

long differingPixels(const OwnedImage &a, const OwnedImage &b) {
  if (a.width != b.width || a.height != b.height) return -1;
  long n = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) n += a.pixels[i] != b.pixels[i];
  return n;
}

// Connects, shakes hands and reads the device facts.
ServerInitInfo open(ScriptedViewer &v, DeviceServer &server, std::string *facts = nullptr) {
  v.connect(server.relayPort(), server.serverNum());
  ServerInitInfo info = v.handshake();
  MobileMessage m = v.readMobile();
  EXPECT_EQ(m.type, 200);
  EXPECT_EQ(m.subtype, 0);
  if (facts) *facts = m.text();
  return info;
}

}  // namespace

// Every protocol version and security choice ends in the same server
// initialisation and the device facts as the first mobile message.
TEST(SimDeviceServer, HandshakeVariants) {
  struct Case {
    int minor;
    std::vector<uint8_t> security;
    int expectedType;
  } cases[] = {
      {8, {1}, 1}, {8, {1, 16}, 16}, {7, {1}, 1}, {7, {16}, 16}, {3, {1}, 1}, {3, {16}, 16},
  };
  for (const Case &c : cases) {
    DeviceServerConfig cfg = smallConfig();
    cfg.rfb.minor = c.minor;
    cfg.rfb.securityTypes = c.security;
    cfg.device.deviceName = "Sim Phone";
    cfg.rfb.desktopName = "Sim Phone";
    DeviceServer server(cfg);
    server.start();
    ScriptedViewer v;
    std::string facts;
    ServerInitInfo info = open(v, server, &facts);
    EXPECT_EQ(info.minor, c.minor);
    EXPECT_EQ(info.securityType, c.expectedType);
    EXPECT_EQ(info.width, 216);
    EXPECT_EQ(info.height, 468);
    EXPECT_EQ(info.name, "Sim Phone");
    EXPECT_EQ(info.pf, PixelFormat::rgb888());
    EXPECT_NE(facts.find("\"width\":216"), std::string::npos) << facts;
    EXPECT_NE(facts.find("\"deviceName\":\"Sim Phone\""), std::string::npos) << facts;
    EXPECT_TRUE(server.waitForEstablished(1, 5000));
    EXPECT_TRUE(server.events().waitFor("client init shared=1 flags=0x0006", 2000));
  }
}

TEST(SimDeviceServer, AuthenticationRefusalCarriesTheReason) {
  for (int minor : {8, 7, 3}) {
    DeviceServerConfig cfg = smallConfig();
    cfg.rfb.minor = minor;
    cfg.rfb.authFailure = "bad";
    DeviceServer server(cfg);
    server.start();
    ScriptedViewer v;
    v.connect(server.relayPort(), server.serverNum());
    try {
      v.handshake();
      FAIL() << "handshake passed for " << minor;
    } catch (const AuthException &e) {
      EXPECT_NE(std::string(e.getMessage()).find("bad"), std::string::npos) << minor;
    }
  }
}

TEST(SimDeviceServer, RelayRefusesAnotherServerNumber) {
  DeviceServer server(smallConfig());
  server.start();
  ScriptedViewer v;
  // The relay closes both channels after their headers: the second key
  // exchange or the first read fails.
  EXPECT_ANY_THROW({
    v.connect(server.relayPort(), 78);
    uint8_t b;
    v.ch1->readFully(&b, 1);
  });
  EXPECT_TRUE(server.events().waitFor("names server number 78, not 77", 2000));
  EXPECT_EQ(server.sessionCount(), 0u);
}

// A full update in every encoding and pixel format decodes to exactly the
// device's picture.
TEST(SimDeviceServer, FullUpdateIsPixelExact) {
  DeviceServer server(smallConfig());
  server.start();
  const OwnedImage screen = server.device()->snapshot();
  struct Case {
    int32_t encoding;
    int preset;
  } cases[] = {{kEncTight, 4}, {kEncTight, 3}, {kEncTight, 1}, {kEncZrle, 4}, {kEncZrle, 2},
               {kEncHextile, 3}, {kEncRre, 4}, {kEncRaw, 0}};
  for (const Case &c : cases) {
    ScriptedViewer v;
    open(v, server);
    const PixelFormat pf = PixelFormat::preset(c.preset);
    v.setPixelFormat(pf);
    v.setEncodings({c.encoding, kEncCopyRect, kEncDesktopSize, kEncCompressLevel0 + 9});
    v.requestUpdate(false, 0, 0, 216, 468);
    refdec::Decoder dec(216, 468, pf);
    Bytes update = v.readUpdate(pf);
    refdec::Reader r(update);
    ASSERT_NO_THROW(dec.update(r)) << c.encoding;
    EXPECT_EQ(differingPixels(dec.fb, inClientFormat(screen, pf)), 0) << "encoding " << c.encoding << " preset "
                                                                      << c.preset;
  }
}

// Incremental updates carry only what changed, use CopyRect for the list's
// scroll, and keep the viewer's copy identical to the device's screen.
// With a JPEG quality the photo travels as JPEG: close, not exact.
TEST(SimDeviceServer, TightJpegForThePhoto) {
  DeviceServer server(smallConfig());
  server.start();
  const OwnedImage screen = server.device()->snapshot();
  ScriptedViewer v;
  open(v, server);
  const PixelFormat pf = PixelFormat::preset(4);
  v.setPixelFormat(pf);
  v.setEncodings({kEncTight, kEncJpegQuality0 + 8, kEncCompressLevel0 + 9});
  v.requestUpdate(false, 0, 0, 216, 468);
  refdec::Decoder dec(216, 468, pf);
  Bytes update = v.readUpdate(pf);
  refdec::Reader r(update);
  ASSERT_NO_THROW(dec.update(r));
  double err = 0;
  for (size_t i = 0; i < screen.pixels.size(); ++i)
    for (int s : {0, 8, 16}) err += std::abs(int((screen.pixels[i] >> s) & 255) - int((dec.fb.pixels[i] >> s) & 255));
  EXPECT_LT(err / (screen.pixels.size() * 3.0), 4.0);
  EXPECT_GT(differingPixels(dec.fb, screen), 0);  // the photo was lossy
}

// Mean difference per colour channel between two pictures of one size.
double meanError(const OwnedImage &a, const OwnedImage &b) {
  double err = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i)
    for (int s : {0, 8, 16}) err += std::abs(int((a.pixels[i] >> s) & 255) - int((b.pixels[i] >> s) & 255));
  return err / (a.pixels.size() * 3.0);
}

// The video scene changes the whole screen at every step and plays a loop
// of pictures that the device sends from stored JPEG data once it has
// encoded them: through two loops, a touch mark, a new JPEG quality and a
// new pixel format, every update still shows the screen as it is.
TEST(SimDeviceServer, VideoLoopUpdatesShowTheCurrentPicture) {
  DeviceServerConfig cfg = smallConfig();
  cfg.device.scene = "video";
  DeviceServer server(cfg);
  server.start();
  devsim::SimDevice &dev = *server.device();
  ScriptedViewer v;
  open(v, server);
  PixelFormat pf = PixelFormat::preset(4);
  v.setPixelFormat(pf);
  v.setEncodings({kEncTight, kEncJpegQuality0 + 5});
  v.requestUpdate(false, 0, 0, 216, 468);
  refdec::Decoder dec32(216, 468, pf);
  refdec::Decoder *dec = &dec32;
  // The grain makes JPEG differ by about 6 a channel; a picture one step
  // old differs by twice that.
  OwnedImage before = dev.snapshot();
  auto next = [&](const char *what, int step, bool moved = true) {
    Bytes u = v.readUpdate(pf);
    refdec::Reader r(u);
    EXPECT_NO_THROW(dec->update(r)) << what << " " << step;
    const OwnedImage now = dev.snapshot();
    const double err = meanError(dec->fb, inClientFormat(now, pf));
    EXPECT_LT(err, 8.0) << what << " " << step;
    if (moved) {
      EXPECT_LT(err, meanError(dec->fb, inClientFormat(before, pf)) - 2.0) << what << " " << step;
    }
    before = now;
    return u;
  };
  next("first", 0, false);
  const int period = 2 * (devsim::PhoneScreen::kVideoLoopFrames - 1);
  std::map<int, Bytes> firstLoop;
  Bytes previous;
  for (int i = 0; i < 2 * period + 3; ++i) {
    dev.step(16);
    v.requestUpdate(true, 0, 0, 216, 468);
    Bytes u = next("loop", i);
    EXPECT_NE(u, previous) << "step " << i;  // the picture moves every step
    const int frame = devsim::PhoneScreen::videoLoopFrame(uint64_t(i));
    if (!firstLoop.count(frame)) firstLoop[frame] = u;
    else EXPECT_EQ(u, firstLoop[frame]) << "step " << i;
    previous = u;
    if (i == period + 5) {
      dev.pointerEvent(100, 200, 1);  // a mark over the loop picture
      dev.pointerEvent(100, 200, 0);
      v.requestUpdate(true, 0, 0, 216, 468);
      next("touch", i, false);
    }
  }
  v.setEncodings({kEncTight, kEncJpegQuality0 + 9});
  dev.step(16);
  v.requestUpdate(true, 0, 0, 216, 468);
  const int frame = devsim::PhoneScreen::videoLoopFrame(uint64_t(2 * period + 3));
  EXPECT_NE(next("new quality", 0).size(), firstLoop[frame].size());
  pf = PixelFormat::preset(3);
  v.setPixelFormat(pf);
  refdec::Decoder dec16(216, 468, pf);
  dec = &dec16;
  dev.step(16);
  v.requestUpdate(false, 0, 0, 216, 468);
  next("new format", 0);
}

TEST(SimDeviceServer, IncrementalUpdatesFollowTheScreen) {
  DeviceServer server(smallConfig());
  server.start();
  devsim::SimDevice &dev = *server.device();
  ScriptedViewer v;
  open(v, server);
  const PixelFormat pf = PixelFormat::preset(4);
  v.setPixelFormat(pf);
  v.setEncodings({kEncZrle, kEncCopyRect, kEncRichCursor, kEncPointerPos, kEncDesktopSize});
  v.requestUpdate(false, 0, 0, 216, 468);
  refdec::Decoder dec(216, 468, pf);
  {
    Bytes u = v.readUpdate(pf);
    refdec::Reader r(u);
    dec.update(r);
  }
  bool sawCopy = false;
  // Through a scroll burst (the first 1.5 s of each 7 s) and past it.
  for (int i = 0; i < 24; ++i) {
    dev.step(90);
    v.requestUpdate(true, 0, 0, 216, 468);
    Bytes u = v.readUpdate(pf);
    refdec::Reader r(u);
    ASSERT_NO_THROW(dec.update(r));
    for (int32_t e : dec.encodings) sawCopy |= e == kEncCopyRect;
    // Besides a scroll, a step changes little: the ball and the clock.
    if (i >= 18) {
      EXPECT_LT(dec.coveredPixels, 216L * 468 / 8) << "step " << i;
    }
    EXPECT_EQ(differingPixels(dec.fb, dev.snapshot()), 0) << "step " << i;
  }
  EXPECT_TRUE(sawCopy);
}

TEST(SimDeviceServer, KeysTouchesAndDeviceKeysReachTheDevice) {
  DeviceServer server(smallConfig());
  server.start();
  ScriptedViewer v;
  open(v, server);
  v.setEncodings({kEncRaw});
  v.key(true, 'h');
  v.key(false, 'h');
  v.key(true, 'i');
  v.pointer(1, 40, 300);
  v.pointer(1, 42, 302);
  v.pointer(0, 42, 302);
  devsim::EventLog &log = server.events();
  // Keys travel on channel 2, device keys on channel 1: wait for the keys.
  ASSERT_TRUE(log.waitFor("key down keysym=0x0069", 3000));
  v.mobileCommand(0, Bytes{0, 1});
  EXPECT_TRUE(log.waitFor("device key 1 (HOME)", 3000));
  EXPECT_TRUE(log.waitFor("touch up x=42 y=302", 3000));
  EXPECT_EQ(log.count("key down keysym=0x0068 channel=2"), 1u);
  EXPECT_EQ(log.count("key up keysym=0x0068"), 1u);
  EXPECT_EQ(log.count("touch down x=40 y=300"), 1u);
  EXPECT_EQ(log.count("touch move x=42 y=302"), 1u);
  EXPECT_EQ(server.device()->typedText(), "hi<HOME>");
  // The touch left a mark on the screen.
  OwnedImage shot = server.device()->snapshot();
  EXPECT_NE(shot.at(40 + 8, 300), inClientFormat(shot, PixelFormat::rgb888()).at(0, 300));
}

TEST(SimDeviceServer, DeviceEventsReachTheViewer) {
  DeviceServer server(smallConfig());
  server.start();
  ScriptedViewer v;
  open(v, server);
  const PixelFormat pf = PixelFormat::preset(4);
  v.setEncodings({kEncRaw, kEncDesktopSize});
  v.requestUpdate(false, 0, 0, 216, 468);
  v.readUpdate(pf);
  ASSERT_TRUE(server.waitForEstablished(1, 3000));

  struct Case {
    const char *command;
    uint8_t subtype;
    std::string payload;  // bytes, or the text for JSON payloads
    bool text;
  } cases[] = {
      {"freeze on", 1, std::string("\x01", 1), false},
      {"freeze off", 1, std::string("\x00", 1), false},
      {"backlight off", 9, std::string("\x01", 1), false},
      {"backlight on", 9, std::string("\x00", 1), false},
      {"display 2 1", 31, "{\"displayCount\":2,\"curentDisplayId\":1}", true},
      {"storage 3", 32, "{\"storageCount\":3}", true},
      {"message Hello", 4, "Hello", true},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(server.executeCommand(c.command), "ok");
    MobileMessage m = v.readMobile();
    EXPECT_EQ(m.type, 200) << c.command;
    EXPECT_EQ(m.subtype, c.subtype) << c.command;
    if (c.text) {
      EXPECT_EQ(m.text(), c.payload) << c.command;
    } else {
      EXPECT_EQ(std::string(m.payload.begin(), m.payload.end()), c.payload) << c.command;
    }
  }
  // Landscape: message 5, then an update that announces the new size.
  EXPECT_EQ(server.executeCommand("orientation 2"), "ok");
  MobileMessage m = v.readMobile();
  EXPECT_EQ(m.subtype, 5);
  ASSERT_EQ(m.payload.size(), 1u);
  EXPECT_EQ(m.payload[0], 2);
  v.requestUpdate(true, 0, 0, 216, 468);
  refdec::Decoder dec(216, 468, pf);
  Bytes u = v.readUpdate(pf);
  refdec::Reader r(u);
  ASSERT_NO_THROW(dec.update(r));
  EXPECT_EQ(dec.fb.width, 468);
  EXPECT_EQ(dec.fb.height, 216);
  EXPECT_EQ(differingPixels(dec.fb, server.device()->snapshot()), 0);
  EXPECT_EQ(server.executeCommand("chat hi there"), "ok");
  m = v.readMobile();
  EXPECT_EQ(m.type, 15);
  EXPECT_EQ(m.text(), "hi there");
  EXPECT_EQ(server.executeCommand("end"), "ok");
  EXPECT_EQ(v.readMobile().type, 201);
  EXPECT_NE(server.executeCommand("orientation 9").find("error"), std::string::npos);
}

TEST(SimDeviceServer, MobileHandlerFactoryReplacesTheBasicHandler) {
  struct Recorder : devsim::MobileCommandHandler {
    devsim::MobileSessionContext &ctx;
    std::vector<int> *seen;
    Recorder(devsim::MobileSessionContext &c, std::vector<int> *s) : ctx(c), seen(s) {}
    void onSessionStarted() override { ctx.sendToViewer(devsim::BasicMobileHandler::eventMessage({})); }
    bool handleClientMessage(uint8_t type, DataInputStream &in) override {
      devsim::MobileCommand c = devsim::readMobileCommand(type, in);
      seen->push_back(c.subtype);
      ctx.events().write("recorder saw a command");
      return true;
    }
    void onDeviceEvent(const devsim::DeviceEvent &) override {}
  };
  std::vector<int> seen;
  DeviceServer server(smallConfig());
  server.setMobileHandlerFactory([&](devsim::MobileSessionContext &ctx) {
    return std::make_unique<Recorder>(ctx, &seen);
  });
  server.start();
  ScriptedViewer v;
  v.connect(server.relayPort(), server.serverNum());
  v.handshake();
  MobileMessage first = v.readMobile();
  EXPECT_EQ(first.subtype, 1);  // the recorder's own first message
  v.mobileCommand(10, {});
  EXPECT_TRUE(server.events().waitFor("recorder saw a command", 3000));
  EXPECT_EQ(seen, std::vector<int>{10});
}

TEST(SimDeviceServer, RegisteredSubtypeFunctionRuns) {
  DeviceServer server(smallConfig());
  server.mobileCommands().add(8, [](devsim::MobileSessionContext &ctx, const devsim::MobileCommand &c) {
    ctx.events().writef("process list asked, %zu bytes", c.payload.size());
  });
  server.start();
  ScriptedViewer v;
  open(v, server);
  v.mobileCommand(8, {});
  EXPECT_TRUE(server.events().waitFor("process list asked, 0 bytes", 3000));
}

// Malformed input ends only that session, with a line saying why.
TEST(SimDeviceServer, BadClientInputEndsTheSessionCleanly) {
  struct Case {
    Bytes bytes;
    const char *why;
  } cases[] = {
      {Bytes{99}, "unknown client message type 99"},
      {Bytes{200, 1, 1, 0, 0x7F, 0xFF, 0xFF, 0xFF}, "announces"},
      {Bytes{6, 0, 0, 0, 0x10, 0, 0, 0}, "text bytes"},
      {Bytes{0, 0, 0, 0, 24, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0}, "unusable pixel format"},
  };
  DeviceServer server(smallConfig());
  server.start();
  for (const Case &c : cases) {
    size_t mark = server.events().size();
    ScriptedViewer v;
    open(v, server);
    v.send1(c.bytes);
    EXPECT_TRUE(server.events().waitFor(c.why, 3000, mark)) << c.why;
    uint8_t b;
    EXPECT_THROW(
        {
          for (;;) v.ch1->readFully(&b, 1);
        },
        IOException);
  }
  EXPECT_EQ(server.executeCommand("sessions").find("error"), std::string::npos);
}

// The supporter program hears of a session that broke under the viewer
// (the relay dropped it, or the viewer's channels went without a word), and
// not of one the viewer or the device ended on purpose.
TEST(SimDeviceServer, OnlySessionsLostUnderTheViewerAreReportedBroken) {
  struct Case {
    const char *ending;
    std::function<void(ScriptedViewer &, DeviceServer &)> end;
    bool broke;
  } cases[] = {
      {"the viewer says goodbye (202)", [](ScriptedViewer &v, DeviceServer &) { v.send1(Bytes{202}); }, false},
      {"the device ends the session", [](ScriptedViewer &v, DeviceServer &s) {
         EXPECT_EQ(s.executeCommand("end"), "ok");
         EXPECT_EQ(v.readMobile().type, 201);
       }, false},
      {"the relay drops the session", [](ScriptedViewer &, DeviceServer &s) { EXPECT_EQ(s.executeCommand("cut"), "ok"); },
       true},
      {"the viewer's channels go silently", [](ScriptedViewer &, DeviceServer &) {}, true},
  };
  std::mutex lock;
  std::vector<int> broken;
  DeviceServer server(smallConfig());
  server.setSessionBrokenListener([&](int id) {
    std::lock_guard<std::mutex> g(lock);
    broken.push_back(id);
  });
  server.start();
  std::vector<int> expected;
  int id = 0;
  for (const Case &c : cases) {
    ++id;
    {
      ScriptedViewer v;
      open(v, server);
      ASSERT_TRUE(server.waitForEstablished(1, 5000)) << c.ending;
      c.end(v, server);
    }
    // one session at a time: each is gone before the next starts
    for (int i = 0; i < 250 && server.sessionCount() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(server.sessionCount(), 0u) << c.ending;
    if (c.broke) expected.push_back(id);
  }
  // Sessions are reaped in order on one thread: once the last one is
  // reported, every earlier one has been decided.
  for (int i = 0; i < 250; ++i) {
    {
      std::lock_guard<std::mutex> g(lock);
      if (!broken.empty() && broken.back() == id) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::lock_guard<std::mutex> g(lock);
  EXPECT_EQ(broken, expected);
}

TEST(SimDeviceServer, ScheduleRunsCommandsInOrder) {
  DeviceServer server(smallConfig());
  EXPECT_THROW(server.setSchedule("abc"), Exception);
  server.setSchedule("60:backlight off; 10:pause");
  server.start();
  EXPECT_TRUE(server.events().waitFor("command: backlight off -> ok", 3000));
  std::vector<std::string> lines = server.events().lines();
  auto pos = [&](const std::string &s) {
    return std::find_if(lines.begin(), lines.end(), [&](const std::string &l) { return l.find(s) != l.npos; });
  };
  EXPECT_LT(pos("command: pause"), pos("command: backlight off"));
  EXPECT_TRUE(server.device()->backlightOff());
}

// The scene: only a small part changes from step to step, the list scrolls
// by moving pixels, and marks go away again.
// Chat and message texts show on the phone as the technician wrote them:
// any script, either case; bytes that are no UTF-8 and line breaks do not
// reach the one-line field, and a long text keeps its end on a whole
// character.
TEST(SimDeviceServer, ShownTextsKeepTheirCharacters) {
  devsim::EventLog events;
  devsim::DeviceConfig config;
  config.width = 360;
  config.height = 780;
  config.fps = 0;
  config.fixedClock = "12:00:00";
  devsim::SimDevice device(config, events);
  const std::string hangul = "\xea\xb0\x80";  // three bytes
  struct Case {
    const char *who;
    std::string text, shown;
  } cases[] = {
      {"AGENT", "Hello, Grace", "AGENT: Hello, Grace"},
      {"MSG", "Bitte neu starten \xc3\xa4 \xe6\x97\xa5\xe6\x9c\xac", "MSG: Bitte neu starten \xc3\xa4 \xe6\x97\xa5\xe6\x9c\xac"},
      {"ME", "two\nlines\tand a tab", "ME: two lines and a tab"},
      {"INPUT", "bad \xff\xfe end", "INPUT: bad \xef\xbf\xbd\xef\xbf\xbd end"},
  };
  for (const Case &c : cases) {
    device.showText(c.who, c.text);
    EXPECT_EQ(device.typedText(), c.shown) << c.who;
  }
  std::string longText;
  for (int i = 0; i < 100; i++) longText += hangul;
  device.showText("AGENT", longText);
  const std::string shown = device.typedText();
  EXPECT_LE(shown.size(), 200u);
  EXPECT_GE(shown.size(), 198u);
  EXPECT_EQ(shown.size() % 3, 0u);  // starts on a whole character
  EXPECT_EQ(shown.substr(0, 3), hangul);
}

TEST(SimPhoneScreen, ChangesArePartial) {
  devsim::PhoneScreen screen(1080, 2340);
  const long full = 1080L * 2340;
  // Scroll bursts are the first 1.5 s of every 7 s.
  devsim::ScreenChange c = screen.advanceTo(3000, "12:00:00");
  c = screen.advanceTo(3066, "12:00:01");
  EXPECT_FALSE(c.hasCopy);
  EXPECT_GT(c.dirty.area(), 0);
  EXPECT_LT(c.dirty.area(), full / 50);  // the ball and the clock
  c = screen.advanceTo(14000, "12:00:01");
  c = screen.advanceTo(14100, "12:00:01");  // inside a burst
  EXPECT_TRUE(c.hasCopy);
  EXPECT_LT(c.dirty.area(), full / 10);
  EXPECT_EQ(c.copyDest.x, 0);
  EXPECT_GT(c.copySrcY, c.copyDest.y);
  c = screen.touch(500, 1000, 14100);
  EXPECT_LT(c.dirty.area(), 100L * 100);
  c = screen.advanceTo(14100 + devsim::PhoneScreen::kMarkLifetimeMs + 1, "12:00:01");
  EXPECT_TRUE(c.dirty.contains(500, 1000));
  // A repaint from scratch gives the same picture as the steps did.
  OwnedImage stepped = screen.frame();
  screen.repaintAll();
  EXPECT_EQ(differingPixels(stepped, screen.frame()), 0);
}

// The field shows every character a key stands for, not only ASCII:
// Latin-1 keysyms, the X11 legacy ones and Unicode keysyms; Backspace
// takes a whole character; keys that are no character add nothing.
TEST(SimPhoneScreen, TypedKeysShowTheirCharacters) {
  devsim::PhoneScreen screen(1080, 2340);
  screen.advanceTo(100, "12:00:00");
  const struct {
    uint32_t keysym;
    const char *field;
  } steps[] = {
      {'a', "a"},
      {0xE9, "a\u00E9"},                      // eacute
      {0xDF, "a\u00E9\u00DF"},                // ssharp
      {0x100AC00, "a\u00E9\u00DF\uAC00"},    // a Unicode keysym (Hangul GA)
      {0x6C1, "a\u00E9\u00DF\uAC00\u0430"},  // Cyrillic_a, a legacy keysym
      {0xFF1B, "a\u00E9\u00DF\uAC00\u0430"}, // Escape
      {0xFE52, "a\u00E9\u00DF\uAC00\u0430"}, // dead_circumflex waits for the next key
      {0x100007F, "a\u00E9\u00DF\uAC00\u0430"},  // a control character as a Unicode keysym
      {0xFF08, "a\u00E9\u00DF\uAC00"},
      {0xFF08, "a\u00E9\u00DF"},
      {0xFF08, "a\u00E9"},
      {0xFF08, "a"},
  };
  for (const auto &s : steps) {
    screen.typeKey(s.keysym);
    EXPECT_EQ(screen.typedText(), s.field) << std::hex << s.keysym;
    const OwnedImage stepped = screen.frame();
    screen.repaintAll();
    EXPECT_EQ(differingPixels(stepped, screen.frame()), 0) << std::hex << s.keysym;
  }
}

// Typing brings the keyboard up over the lower part of the screen and
// Return or a device button puts it away; every step still leaves the
// picture a repaint from scratch gives, whatever text the field shows.
TEST(SimPhoneScreen, KeyboardComesWithTyping) {
  devsim::PhoneScreen screen(1080, 2340);
  screen.advanceTo(100, "12:00:00");
  const devsim::PhoneScreen::Layout before = screen.layout();
  EXPECT_FALSE(screen.keyboardShown());
  const OwnedImage plain = screen.frame();

  devsim::ScreenChange c = screen.typeKey('h');
  EXPECT_TRUE(screen.keyboardShown());
  EXPECT_LT(screen.layout().field.y, before.field.y);
  EXPECT_TRUE(c.dirty.contains(540, screen.layout().keyboard.y + 10));
  screen.typeKey('i');
  screen.advanceTo(7100, "12:00:07");  // the shorter list scrolls under it
  struct Step {
    const char *what;
    std::function<void()> act;
    bool keyboard;
  } steps[] = {
      {"typing", [&] { screen.typeKey('!'); }, true},
      {"backspace", [&] { screen.typeKey(0xFF08); }, true},
      {"a line with broken and CJK text", [&] { screen.showLine("MSG: \xff\xfe \xea\xb0\x80 \xe6\x97\xa5"); }, false},
      {"typing again", [&] { screen.typeKey('x'); }, true},
      {"a device button", [&] { screen.showLabel("HOME"); }, false},
      {"typing again", [&] { screen.typeKey('y'); }, true},
      {"return", [&] { screen.typeKey(0xFF0D); }, false},
  };
  for (const Step &s : steps) {
    s.act();
    EXPECT_EQ(screen.keyboardShown(), s.keyboard) << s.what;
    const OwnedImage stepped = screen.frame();
    screen.repaintAll();
    EXPECT_EQ(differingPixels(stepped, screen.frame()), 0) << s.what;
  }
  EXPECT_EQ(screen.layout().field, before.field);
  EXPECT_EQ(screen.typedText(), "");
  EXPECT_GT(differingPixels(plain, screen.frame()), 0);  // the list scrolled meanwhile
}
