/*
 * Runs a real RemoteViewerCore against a scripted server in the same process and checks the bytes
 * on both channels, the listener's reports and the way a session ends. The handshake, update
 * requests, texts and server messages go over channel 1; screen updates normally come on channel
 * 2, which also carries key and pointer events. A script plays the server's side and ends in
 * silent(), and the test calls waitUntilSilent() before it reads the plain variables the script
 * filled. Where the two sides must take turns earlier, they use an atomic step counter or the
 * listener's recorded lines. Sessions are closed with stop() and then waitTermination().
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <poll.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/RemoteViewerCore.h"
#include "decoding/PixelFormat.h"
#include "tests/core/ScriptedServer.h"

namespace {

using namespace std::chrono_literals;

// True when nothing arrives on the channel within the time.
bool quiet(PeerSocket *ch, int ms = 300) {
  // Bytes the transport has already taken off the socket are invisible to poll, so they are
  // checked first. Otherwise a message waiting in the read-ahead would count as silence.
  if (ch->transport().queuedBytes() != 0 || ch->transport().readAheadBytes() != 0) return false;
  pollfd p{ch->fd(), POLLIN, 0};
  // Zero means that the whole time passed. A closed peer also makes the socket readable, so it
  // does not count as quiet.
  return ::poll(&p, 1, ms) == 0;
}

// Reads one pixel under the frame buffer lock, as the core may be drawing at the same time. At 16
// bits per pixel just two bytes are copied and the rest of the value stays zero.
uint32_t pixelAt(RemoteViewerCore &core, int x, int y) {
  AutoLock l(core.getFbLock());
  const FrameBuffer *fb = core.getSharedFrameBuffer();
  // a pixel of 16 bits may sit at any even address, and be the buffer's last
  uint32_t value = 0;
  std::memcpy(&value, fb->pixelAt(x, y), static_cast<size_t>(std::min(fb->bytesPerPixel(), 4)));
  return value;
}

// Binds both channels to the scripted server's port. Tests declare it after the server and the
// listener, so that the core is destroyed first and cannot report to a listener that is gone.
struct CoreRun {
  explicit CoreRun(ScriptedServer &server, int32_t serverNumber = 77) {
    core.getChannel1()->bind("127.0.0.1", server.port());
    core.getChannel2()->bind("127.0.0.1", server.port());
    core.setServerNumber(serverNumber);
    core.setOptionFlags(0x00012345);
  }
  RemoteViewerCore core;
};

TEST(CoreSession, OpensBothChannelsConfiguresAndDrawsUpdates) {
  std::atomic<bool> updateSent{false};
  std::vector<uint8_t> clientInit, header1, header2, encodings, firstRequest, secondRequest, key, pointer;
  ScriptedServer server([&](ScriptedServer::Session &s) {
    header1 = s.header1;
    header2 = s.header2;
    clientInit = s.handshake(64, 32);
    encodings = s.expect1(2).body;
    firstRequest = s.expect1(3).body;
    // Answers the first request with a 4 x 5 rectangle at (2, 3). Pixel (3, 4) lies inside it and
    // (1, 1) outside, which is what the two pixel checks below rely on. The answer also makes the
    // core send its second request.
    s.send2(rawUpdate(2, 3, 4, 5, 0x00FF8040));
    updateSent = true;
    secondRequest = s.expect1(3).body;
    key = s.expect2(4).body;
    pointer = s.expect2(5).body;
    s.silent();
  });
  RecordingListener listener;
  CoreRun run(server);
  RemoteViewerCore &core = run.core;
  listener.connectedHook = [&] {
    // What the controller does on connection: all of it must be in the
    // first SetEncodings, none sent separately.
    core.allowCopyRect(true);
    core.setPreferredEncoding(7);
    core.enableCursorShapeUpdates(true);
    core.setCompressionLevel(9);
    core.setJpegQuality(5);
  };
  core.start(&listener, true);
  ASSERT_TRUE(listener.waitFor("connected"));
  ASSERT_TRUE(listener.waitFor("rect:2,3,4,5"));
  EXPECT_EQ(pixelAt(core, 3, 4), 0x00FF8040u);
  EXPECT_EQ(pixelAt(core, 1, 1), 0u);  // black elsewhere
  core.sendKeyEvent(true, 0xFF0D);
  core.sendPointerMessage(0x01, Point(10, 20));
  ASSERT_TRUE(server.waitUntilSilent());

  // Each channel opens with a 52-byte header. The two differ in their first byte; byte 2 holds the
  // server number 77 from CoreRun, and the rest is zero.
  std::vector<uint8_t> h1(52, 0), h2(52, 0);
  h1[0] = 0x6C, h1[1] = 0x02, h1[2] = 77;
  h2[0] = 0x6D, h2[1] = 0x02, h2[2] = 77;
  EXPECT_EQ(header1, h1);
  EXPECT_EQ(header2, h2);
  // The first byte is the shared flag given to start(). The last two are the low 16 bits of the
  // option flags: 0x00012345 gives 0x23, 0x45.
  EXPECT_EQ(clientInit, (std::vector<uint8_t>{1, 0, 0x23, 0x45}));
  Bytes expectedEncodings;
  expectedEncodings.u8(0).u16(12);
  // The preferred encoding 7 leads the list. Two entries are computed from levels: JPEG quality 5
  // is -32 + 5 = -27, and compression 9 is -256 + 9 = -247.
  for (int32_t e : {7, 1, 16, 5, 2, 0, -27, -223, -224, -232, -239, -247}) expectedEncodings.u32(uint32_t(e));
  EXPECT_EQ(encodings, expectedEncodings.get());
  // The body is the incremental flag, then x, y, width and height as 16-bit big-endian numbers.
  // The first request is full (0); the one after the update is incremental (1).
  EXPECT_EQ(firstRequest, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 64, 0, 32}));
  EXPECT_EQ(secondRequest, (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 64, 0, 32}));
  // Down flag, two padding bytes, then the key code as 32 bits.
  EXPECT_EQ(key, (std::vector<uint8_t>{1, 0, 0, 0, 0, 0xFF, 0x0D}));
  EXPECT_EQ(pointer, (std::vector<uint8_t>{1, 0, 10, 0, 20}));
  EXPECT_EQ(core.getRemoteName(), "device");
  EXPECT_EQ(core.getProtocolMinor(), 8);
  EXPECT_GT(core.getBytesReceived(), 64u);
  CoreStatistics stats = core.getStatistics();
  EXPECT_EQ(stats.updates, 1u);
  EXPECT_EQ(stats.rectangles, 1u);
  EXPECT_EQ(stats.rectanglesByEncoding, (std::map<int32_t, uint64_t>{{0, 1}}));
  EXPECT_GE(stats.firstUpdateSeconds, 0);

  core.stop();
  core.waitTermination();
  EXPECT_TRUE(listener.endings().empty());
  EXPECT_EQ(server.join(), "");
}

TEST(CoreSession, ServerMessagesReachTheListenerAndUnknownTypesAreSkipped) {
  ScriptedServer server([&](ScriptedServer::Session &s) {
    s.handshake();
    s.expect1(3);
    Bytes b;
    b.u8(2);                                                   // bell
    b.u8(0xFC).u8(0).u8(0).u8(2);                              // 0xFC000002: no handler
    // Two colours of three 16-bit parts each. Neither this nor the rotation reaches the listener,
    // but their bodies must still be read in full, or the following bytes would be taken for
    // message types.
    b.u8(1).u8(0).u16(0).u16(2).u16(1).u16(2).u16(3).u16(4).u16(5).u16(6);  // colour map
    b.u8(5).u8(1);                                             // rotation
    b.u8(3).u8(0).u8(0).u8(0).u32(4).raw(utf16("hi"));         // cut text
    b.u8(15).u8(0).u8(0).u8(0).u32(6).raw(utf16("abc"));       // chat kind 0
    b.u8(15).u8(1).u8(0).u8(0).u32(2).raw(utf16("x"));         // chat kind 1
    // The two bytes of text must be consumed although the message is dropped.
    b.u8(15).u8(7).u8(0).u8(0).u32(2).raw(utf16("z"));         // other kind: dropped
    b.u8(15).u8(0).u8(0).u8(0).u32(0xFFFFFFFF);                // negative length: nothing more
    b.u8(99);                                                  // no handler
    b.raw(mobileMessage(0, utf16("{\"w\":1}")));
    b.u8(201);
    // This second bell shows that the stream is still in step after all the skipped messages.
    b.u8(2);
    s.send1(b);
    s.silent();
  });
  RecordingListener listener;
  CoreRun run(server);
  run.core.start(&listener, true);
  ASSERT_TRUE(server.waitUntilSilent());
  ASSERT_TRUE(listener.waitFor("serverEnd"));
  // "serverEnd" comes before the last bell, so waiting for it is not enough; this allows up to a
  // second more.
  for (int i = 0; i < 100 && listener.count("bell") < 2; ++i) std::this_thread::sleep_for(10ms);
  std::vector<std::string> wanted = {"bell", "cut:hi", "chat0:abc", "chat1:x", "mobileInit:{\"w\":1}", "serverEnd",
                                     "bell"};
  std::vector<std::string> got;
  // Lines about connecting and drawing belong to the session's start and are left out. The others
  // must match in order as well as in content.
  for (const std::string &l : listener.lines())
    if (l.rfind("rect", 0) != 0 && l != "resized" && l != "connected") got.push_back(l);
  EXPECT_EQ(got, wanted);
  run.core.stop();
  run.core.waitTermination();
}

TEST(CoreSession, PauseHoldsRequestsAndInputAndResumeSendsOneRequest) {
  std::atomic<int> phase{0};
  std::vector<uint8_t> resumed;
  bool quietWhilePaused = false, quietAfterResume = false, ch2Quiet = false;
  RecordingListener listener;
  ScriptedServer server([&](ScriptedServer::Session &s) {
    s.handshake();
    s.expect1(3);
    s.send1(mobileMessage(1, {1}));  // device freezes the screen
    while (!listener.has("freeze:1")) std::this_thread::sleep_for(5ms);
    // This answers the request made before the freeze. It is still drawn, but no new request may
    // follow it.
    s.send2(rawUpdate(0, 0, 2, 2, 0x123456));
    while (!listener.has("rect:0,0,2,2")) std::this_thread::sleep_for(5ms);
    quietWhilePaused = quiet(s.ch1);
    phase = 1;  // the test sends a key and a pointer event now
    while (phase != 2) std::this_thread::sleep_for(5ms);
    // Phase 2 is set after both send calls have returned, so silence here means that the input was
    // held back and not merely late.
    ch2Quiet = quiet(s.ch2);
    s.send1(mobileMessage(1, {0}));  // unfreeze
    resumed = s.expect1(3).body;
    quietAfterResume = quiet(s.ch1);
    s.silent();
  });
  CoreRun run(server);
  run.core.start(&listener, true);
  while (phase != 1) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(run.core.isUpdatesPaused());
  run.core.sendKeyEvent(true, 'a');
  run.core.sendPointerMessage(0, Point(1, 1));
  phase = 2;
  ASSERT_TRUE(server.waitUntilSilent());
  EXPECT_TRUE(quietWhilePaused);
  EXPECT_TRUE(ch2Quiet);
  EXPECT_EQ(resumed, (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 64, 0, 32}));
  EXPECT_TRUE(quietAfterResume);
  EXPECT_FALSE(run.core.isUpdatesPaused());
  run.core.stop();
  run.core.waitTermination();
}

TEST(CoreSession, OneRequestPerUpdateAndPixelFormatChanges) {
  std::atomic<int> step{0};
  std::vector<ClientMessage> afterSame, afterNew;
  bool quietAfterDoubleRequest = false;
  RecordingListener listener;
  // The script needs the core, which is created after the server. The pointer is set before
  // start(), and the script cannot get past its handshake until the core has connected.
  RemoteViewerCore *corePtr = nullptr;
  ScriptedServer server([&](ScriptedServer::Session &s) {
    s.handshake();
    s.expect1(3);
    step = 1;  // test asks for two more requests: none may go out
    while (step != 2) std::this_thread::sleep_for(5ms);
    quietAfterDoubleRequest = quiet(s.ch1);
    // Same pixel format pending: no SetPixelFormat, incremental request.
    corePtr->setPixelFormat(ColorDepthPreset::pixelFormat(ColorDepthPreset::Bits32));
    // A format set while a request is outstanding is looked at when the next request is due, so
    // this update still arrives in the old format and triggers the comparison.
    s.send2(rawUpdate(0, 0, 1, 1, 1));
    afterSame.push_back(s.expect1(3));
    // Another format: SetPixelFormat then a full request.
    corePtr->setPixelFormat(ColorDepthPreset::pixelFormat(ColorDepthPreset::Bits16));
    s.send2(rawUpdate(0, 0, 1, 1, 2));
    afterNew.push_back(readClientMessage(*s.in1));
    afterNew.push_back(readClientMessage(*s.in1));
    // 24 bits per pixel fails on the thread that sends the next request.
    PixelFormat bad = ColorDepthPreset::pixelFormat(ColorDepthPreset::Bits32);
    bad.bitsPerPixel = 24;
    corePtr->setPixelFormat(bad);
    // The pixel takes two bytes because the 16-bit format is in force by now. Once it is decoded
    // the core tries to send the next request, and there the 24-bit format fails.
    s.send2(Bytes().u8(0).u8(0).u16(1).u16(0).u16(0).u16(1).u16(1).u32(0).u16(0xFFFF));  // 1 px at 16 bpp
    s.silent();
  });
  CoreRun run(server);
  corePtr = &run.core;
  run.core.start(&listener, true);
  while (step != 1) std::this_thread::sleep_for(5ms);
  // One request is already outstanding, so neither an incremental nor a full one may be added to
  // it.
  run.core.sendFbUpdateRequest(true);
  run.core.sendFbUpdateRequest(false);
  step = 2;
  ASSERT_TRUE(server.waitUntilSilent());
  EXPECT_TRUE(quietAfterDoubleRequest);
  ASSERT_EQ(afterSame.size(), 1u);
  EXPECT_EQ(afterSame[0].body[0], 1);  // incremental
  ASSERT_EQ(afterNew.size(), 2u);
  EXPECT_EQ(afterNew[0].type, 0);
  // Three padding bytes, 16 bits per pixel, depth 16, little-endian, true colour, then the maxima
  // 31, 63, 31 and the shifts 11, 5, 0 for red, green and blue, and three more padding bytes.
  EXPECT_EQ(afterNew[0].body, (std::vector<uint8_t>{0, 0, 0, 16, 16, 0, 1, 0, 31, 0, 63, 0, 31, 11, 5, 0, 0, 0, 0}));
  EXPECT_EQ(afterNew[1].type, 3);
  EXPECT_EQ(afterNew[1].body[0], 0);  // full
  for (int i = 0; i < 500 && run.core.getChannel2Error().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(run.core.getChannel2Error(), "Only 8, 16 or 32 bits per pixel supported!");
  // A session whose screen channel died is over: one report, as a broken
  // connection, so that its owner recovers it.
  ASSERT_TRUE(listener.waitFor("disconnect:"));
  EXPECT_EQ(listener.endings(), (std::vector<std::string>{"disconnect:Only 8, 16 or 32 bits per pixel supported!"}));
  {
    AutoLock l(run.core.getFbLock());
    // The refused format has not touched the frame buffer, which keeps the last valid one.
    EXPECT_EQ(run.core.getSharedFrameBuffer()->getPixelFormat().bitsPerPixel, 16);
  }
  run.core.stop();
  run.core.waitTermination();
}

TEST(CoreSession, CutTextUpTo65000BytesIsSentAndLongerIsNot) {
  std::vector<ClientMessage> cuts;
  ScriptedServer server([&](ScriptedServer::Session &s) {
    s.handshake();
    // The first update request may come before or after the texts:
    // expect1 passes over whatever else arrives.
    cuts.push_back(s.expect1(6));
    cuts.push_back(s.expect1(15));
    s.silent();
  });
  RecordingListener listener;
  CoreRun run(server);
  run.core.start(&listener, true);
  ASSERT_TRUE(listener.waitFor("connected"));
  while (!run.core.isConnected()) std::this_thread::sleep_for(5ms);
  // The size counts UTF-16 bytes with the terminator: 32500 * 2 + 2 = 65002, while 32499 * 2 + 2 =
  // 65000 just fits. The long text goes first on purpose: if it were sent, the script would pick
  // it up as its first cut text and the length check would fail.
  run.core.sendCutText(std::string(32500, 'b'));  // 65002 bytes: dropped
  run.core.sendCutText(std::string(32499, 'a'));  // 65000 bytes
  run.core.sendTextChat("ok");
  ASSERT_TRUE(server.waitUntilSilent());
  ASSERT_EQ(cuts.size(), 2u);
  EXPECT_EQ(cuts[0].u32(3), 65000u);
  EXPECT_EQ(cuts[0].body[7], 'a');
  // Chat kind 0, two padding bytes, a 32-bit length of 6, then "ok" in UTF-16 little-endian with
  // its terminator.
  EXPECT_EQ(cuts[1].body, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 6, 'o', 0, 'k', 0, 0, 0}));
  run.core.stop();
  run.core.waitTermination();
}

TEST(CoreEnd, EachWayASessionEndsIsReportedOnce) {
  struct Case {
    const char *name;
    std::function<void(ScriptedServer::Session &)> script;
    // Compared as a prefix, so that the system's own wording after "disconnect:" does not matter.
    std::string ending;
  };
  std::vector<Case> cases = {
      {"refused with a reason",
       [](ScriptedServer::Session &s) {
         s.send1(Bytes().text("RFB 003.008\n"));
         char v[12];
         s.in1->readExact(v, 12);
         // One security type is offered, number 1 (none). The core's choice is read, and then a
         // non-zero result with a reason refuses it.
         s.send1(Bytes().u8(1).u8(1));
         s.in1->readByte();
         s.send1(Bytes().u32(1).utf8("bad"));
         s.silent();
       },
       "auth:Authentication reason: bad"},
      {"unsupported version",
       [](ScriptedServer::Session &s) {
         s.send1(Bytes().text("RFB 004.000\n"));
         s.silent();
       },
       "error:Unsupported protocol: RFB 004.000\n"},
      {"device goes away in the working phase",
       [](ScriptedServer::Session &s) {
         s.handshake();
         s.expect1(3);
         // Both channels break at once, yet the listener must get a single report.
         s.ch1->close();
         s.ch2->close();
       },
       "disconnect:"},
      {"broken rectangle on channel 1 ends the session",
       [](ScriptedServer::Session &s) {
         s.handshake(8, 8);
         s.expect1(3);
         // The rectangle starts at (4, 4) and is 8 x 8, so it reaches 12 on a screen of 8 x 8. On
         // this channel the failure is reported as an error, whereas a failure of the screen
         // channel is reported as a disconnect.
         s.send1(Bytes().u8(0).u8(0).u16(1).u16(4).u16(4).u16(8).u16(8).u32(0));
         s.silent();
       },
       "error:Error in protocol: incorrect size of rectangle"},
  };
  for (const Case &c : cases) {
    ScriptedServer server(c.script);
    RecordingListener listener;
    {
      CoreRun run(server);
      run.core.start(&listener, true);
      for (int i = 0; i < 1000 && listener.endings().empty(); ++i) std::this_thread::sleep_for(10ms);
      server.release();
      run.core.stop();
      run.core.waitTermination();
    }
    // Read after the core has terminated and been destroyed, so a second report made during
    // shutdown would be counted too.
    std::vector<std::string> endings = listener.endings();
    ASSERT_EQ(endings.size(), 1u) << c.name;
    EXPECT_EQ(endings[0].substr(0, c.ending.size()), c.ending) << c.name;
  }
}

TEST(CoreEnd, NoDeviceAtTheAddressIsADisconnect) {
  uint16_t port;
  {
    // Borrows a free port and gives it back at the end of the block, leaving an address where
    // nothing listens.
    PeerListener probe;
    port = probe.port();
  }
  RecordingListener listener;
  RemoteViewerCore core;
  core.getChannel1()->bind("127.0.0.1", port);
  core.getChannel2()->bind("127.0.0.1", port);
  core.start(&listener, true);
  ASSERT_TRUE(listener.waitFor("disconnect:"));
  core.stop();
  core.waitTermination();
  EXPECT_EQ(listener.endings().size(), 1u);
}

TEST(CoreEnd, StartTwiceThrows) {
  // The script says nothing at all, so the core is still waiting for the server's version when
  // start() is called again.
  ScriptedServer server([](ScriptedServer::Session &s) { s.silent(); });
  RecordingListener listener;
  CoreRun run(server);
  run.core.start(&listener, true);
  try {
    run.core.start(&listener, true);
    FAIL();
  } catch (const Exception &e) {
    EXPECT_STREQ(e.getMessage(), "Remote viewer core is already started");
  }
  run.core.stop();
  run.core.waitTermination();
}

// stop() at every stage: the core ends without onDisconnect or onError.
TEST(CoreStop, AtEveryStageEndsQuietly) {
  struct Case {
    const char *name;
    // The two key exchange cases stop before a script could run, so they pick the silent point
    // through the setup and have no script.
    ScriptedServer::Setup setup;
    std::function<void(ScriptedServer::Session &)> script;
    bool stopInOnConnected = false;
  };
  auto version = [](ScriptedServer::Session &s) {
    s.send1(Bytes().text("RFB 003.008\n"));
    char v[12];
    s.in1->readExact(v, 12);
  };
  std::vector<Case> cases = {
      {"first key exchange", ScriptedServer::Setup::SilentAtFirstExchange, nullptr},
      {"second key exchange", ScriptedServer::Setup::SilentAtSecondExchange, nullptr},
      {"version", ScriptedServer::Setup::Full, [](ScriptedServer::Session &s) { s.silent(); }},
      {"security", ScriptedServer::Setup::Full,
       [&](ScriptedServer::Session &s) {
         version(s);
         s.silent();
       }},
      {"server initialisation", ScriptedServer::Setup::Full,
       [&](ScriptedServer::Session &s) {
         version(s);
         s.send1(Bytes().u8(1).u8(1));
         s.in1->readByte();
         s.send1(Bytes().u32(0));
         uint8_t init[4];
         // The client's initialisation has been read and no answer follows, which leaves the core
         // waiting for the screen size.
         s.in1->readExact(init, 4);
         s.silent();
       }},
      {"inside onConnected", ScriptedServer::Setup::Full,
       [](ScriptedServer::Session &s) {
         s.handshake();
         s.silent();
       },
       true},
      {"working phase", ScriptedServer::Setup::Full,
       [](ScriptedServer::Session &s) {
         s.handshake();
         s.expect1(3);
         s.silent();
       }},
  };
  for (const Case &c : cases) {
    ScriptedServer server(c.script ? c.script : [](ScriptedServer::Session &) {}, c.setup);
    RecordingListener listener;
    CoreRun run(server);
    // Here stop() is called from inside the core's own callback, so it may request the end but not
    // wait for it; waiting is left to waitTermination() on the test's thread.
    if (c.stopInOnConnected) listener.connectedHook = [&] { run.core.stop(); };
    run.core.start(&listener, true);
    if (!c.stopInOnConnected) {
      ASSERT_TRUE(server.waitUntilSilent()) << c.name;
      std::this_thread::sleep_for(50ms);  // let the core block on its read
      run.core.stop();
    } else {
      ASSERT_TRUE(listener.waitFor("connected")) << c.name;
    }
    run.core.waitTermination();
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(listener.endings().empty()) << c.name << ": " << listener.endings().front();
    EXPECT_FALSE(run.core.isActive()) << c.name;
  }
}

// A core that was bound but never started costs no thread and never
// connects: not when stopped, not when destroyed (with or without a stop
// first), and its destruction returns.
TEST(CoreStop, CoreNeverStartedIsDestroyedCleanly) {
  PeerListener relay;
  for (bool stopFirst : {true, false}) {
    SCOPED_TRACE(stopFirst ? "stopped, then destroyed" : "destroyed");
    {
      RemoteViewerCore core;
      core.getChannel1()->bind("127.0.0.1", relay.port());
      core.getChannel2()->bind("127.0.0.1", relay.port());
      if (stopFirst) core.stop();
      // A default thread id means that no thread has been started.
      EXPECT_EQ(core.threadId(), std::thread::id()) << "the core thread was started";
      EXPECT_EQ(core.getUpdateNotifier()->threadId(), std::thread::id()) << "the notifier thread was started";
      EXPECT_FALSE(core.isConnected());
    }
    // Asked after the core is destroyed, so a connection made during stop() or destruction would
    // be found as well.
    EXPECT_EQ(relay.acceptFor(300), nullptr) << "a core never started connected to its relay";
  }
}

}  // namespace

namespace {

// Update requests read from channel 1 until it stays quiet; other messages
// are kept in `others`.
std::vector<ClientMessage> requestsUntilQuiet(ScriptedServer::Session &s, std::vector<ClientMessage> *others = nullptr) {
  std::vector<ClientMessage> got;
  // Each call ends with a full 300 ms of silence, so requests sent in a burst are collected
  // together as one step.
  while (!quiet(s.ch1)) {
    ClientMessage m = readClientMessage(*s.in1);
    if (m.type == 3) got.push_back(m);
    else if (others) others->push_back(m);
  }
  return got;
}

// Reduces requests to their first body byte: 0 for a full request, 1 for an incremental one.
std::vector<int> incrementalFlags(const std::vector<ClientMessage> &requests) {
  std::vector<int> v;
  for (const ClientMessage &m : requests) v.push_back(m.body[0]);
  return v;
}

}  // namespace

TEST(CoreSession, SecondRequestInFlightThroughPauseResizeAndFormatChange) {
  std::atomic<int> phase{0};
  std::vector<std::vector<int>> flags;  // incremental flag of each request, per step
  std::vector<ClientMessage> resized, formatOthers;
  RecordingListener listener;
  RemoteViewerCore *corePtr = nullptr;
  ScriptedServer server([&](ScriptedServer::Session &s) {
    s.handshake(64, 32);
    flags.push_back(incrementalFlags(requestsUntilQuiet(s)));  // the full request
    s.send2(rawUpdate(0, 0, 1, 1, 1));
    flags.push_back(incrementalFlags(requestsUntilQuiet(s)));  // two in flight
    s.send2(rawUpdate(0, 0, 1, 1, 2));
    flags.push_back(incrementalFlags(requestsUntilQuiet(s)));  // one to refill
    // Frozen: the updates already asked for come, no request goes.
    s.send1(mobileMessage(1, {1}));
    while (!listener.has("freeze:1")) std::this_thread::sleep_for(5ms);
    s.send2(rawUpdate(0, 0, 1, 1, 3));
    s.send2(rawUpdate(0, 0, 1, 1, 4));
    while (pixelAt(*corePtr, 0, 0) != 4) std::this_thread::sleep_for(5ms);
    flags.push_back(incrementalFlags(requestsUntilQuiet(s)));  // none while frozen
    s.send1(mobileMessage(1, {0}));
    flags.push_back(incrementalFlags(requestsUntilQuiet(s)));  // both again
    // A new size: the next request is a full one of the new size.
    s.send2(Bytes().u8(0).u8(0).u16(1).u16(0).u16(0).u16(80).u16(40).u32(uint32_t(-223)));
    resized = requestsUntilQuiet(s);
    // A new pixel format waits until the updates in flight (old format) came.
    corePtr->setPixelFormat(ColorDepthPreset::pixelFormat(ColorDepthPreset::Bits16));
    s.send2(rawUpdate(1, 1, 1, 1, 0x00112233));
    flags.push_back(incrementalFlags(requestsUntilQuiet(s, &formatOthers)));  // held
    s.send2(rawUpdate(2, 2, 1, 1, 0x00445566));
    flags.push_back(incrementalFlags(requestsUntilQuiet(s, &formatOthers)));  // full, then one more
    // 1 px at 16 bpp: the stream is still in step.
    s.send2(Bytes().u8(0).u8(0).u16(1).u16(3).u16(3).u16(1).u16(1).u32(0).u16(0xFFFF));
    while ((pixelAt(*corePtr, 3, 3) & 0xFFFF) != 0xFFFF) std::this_thread::sleep_for(5ms);
    phase = 1;
    s.silent();
  });
  CoreRun run(server);
  corePtr = &run.core;
  // Allows two requests in flight. The first full request still goes alone, and the second place
  // is used after the first update.
  run.core.setUpdateRequestDepth(2);
  run.core.start(&listener, true);
  // The script calls requestsUntilQuiet eight times, which alone takes at least 2.4 seconds.
  ASSERT_TRUE(server.waitUntilSilent(std::chrono::seconds(30)));
  ASSERT_EQ(phase.load(), 1);
  // In flight after each step: 1, then 0 + 2, then 1 + 1. The freeze drains both to 0 and the thaw
  // sends two. The resize uses one and sends a full one, so 2 remain. The first old-format update
  // leaves 1 and nothing goes out; the second leaves 0, which allows the new format, a full
  // request and an incremental one.
  EXPECT_EQ(flags, (std::vector<std::vector<int>>{{0}, {1, 1}, {1}, {}, {1, 1}, {}, {0, 1}}));
  ASSERT_EQ(resized.size(), 1u);
  EXPECT_EQ(resized[0].body, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 80, 0, 40}));
  ASSERT_EQ(formatOthers.size(), 1u);
  EXPECT_EQ(formatOthers[0].type, 0);  // SetPixelFormat, after both old-format updates
  EXPECT_TRUE(listener.endings().empty());
  EXPECT_TRUE(run.core.getChannel2Error().empty());
  run.core.stop();
  run.core.waitTermination();
}
