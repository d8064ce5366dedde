// A malicious device: the relay and the RFB server of a session played over
// the real encrypted channels, one case per class of fault that remote-
// framebuffer clients have been known to mishandle. Whatever the peer sends,
// the session either goes on (the next message still arrives) or ends with
// exactly one report, within a time limit, and never reads or writes out of
// bounds or holds memory it was told to hold (the sanitizer build runs these).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/RemoteViewerCore.h"
#include "decoding/EncodingDefs.h"
#include "decoding/PixelFormat.h"
#include "tests/core/ScriptedServer.h"

namespace {

using namespace std::chrono_literals;
using Session = ScriptedServer::Session;

// How a case must end.
enum class Outcome {
  Continues,  // the bell sent after the hostile part still arrives; nothing ended
  Ends,       // the session ends, reported once
};

struct Case {
  const char *name;
  std::function<void(Session &)> script;
  Outcome outcome;
  // The report must start with this ("" when any report will do).
  std::string ending = "";
  ScriptedServer::Setup setup = ScriptedServer::Setup::Full;
  // Set on connection, as the controller does (the 32-bit format).
  bool ask32Bit = false;
  // Further checks on the core after the case.
  std::function<void(RemoteViewerCore &)> check = nullptr;
};

// The framebuffer-update header of one rectangle.
Bytes rect(uint16_t x, uint16_t y, uint16_t w, uint16_t h, int32_t encoding) {
  Bytes b;
  b.u8(0).u8(0).u16(1).u16(x).u16(y).u16(w).u16(h).u32(uint32_t(encoding));
  return b;
}

Bytes repeat(uint8_t v, size_t n) {
  Bytes b;
  for (size_t i = 0; i < n; ++i) b.u8(v);
  return b;
}

// The end of a case that goes on: a bell on channel 1, then silence.
void bellAndWait(Session &s) {
  s.send1(Bytes().u8(2));
  s.silent();
}

// The peer announces more than it sends and goes away.
void hangUp(Session &s) {
  s.server->closeChannels();
  s.silent();
}

// The RFB 3.8 opening up to (not including) the server initialisation.
void openingToInit(Session &s) {
  s.send1(Bytes().text("RFB 003.008\n"));
  char version[12];
  s.in1->readExact(version, 12);
  s.send1(Bytes().u8(1).u8(1));
  s.in1->readByte();
  s.send1(Bytes().u32(0));
  uint8_t init[4];
  s.in1->readExact(init, 4);
}

// A server initialisation with any pixel format.
Bytes serverInit(uint16_t w, uint16_t h, uint8_t bpp, uint8_t depth, uint16_t max, uint8_t rs, uint8_t gs, uint8_t bs,
                 const std::string &name = "device") {
  Bytes b;
  b.u16(w).u16(h).u8(bpp).u8(depth).u8(0).u8(1).u16(max).u16(max).u16(max).u8(rs).u8(gs).u8(bs).u8(0).u8(0).u8(0);
  return b.utf8(name);
}

// The usual opening (64x32, 32 bits) and the viewer's first request.
void ready(Session &s) {
  s.handshake();
  s.expect1(3);
}

// Raw bytes on the wire of an encrypted channel, below the framing.
void rawOn(PeerSocket *ch, const std::vector<uint8_t> &b) { ch->transport().rawSendAll(b.data(), b.size()); }

std::vector<uint8_t> le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

const std::vector<Case> &cases() {
  static const std::vector<Case> all = {
      // --- server initialisation
      {"ServerInitHugeScreen",
       [](Session &s) {
         openingToInit(s);
         s.send1(serverInit(65535, 65535, 32, 24, 255, 16, 8, 0));
         s.silent();
       },
       Outcome::Ends, "error:Frame buffer of 65535x65535 pixels is larger"},
      {"ServerInitEmptyScreenAndNoPixelSizeThenAResize",
       [](Session &s) {
         openingToInit(s);
         s.send1(serverInit(0, 0, 0, 0, 0, 0, 0, 0));
         s.expect1(0);  // the viewer's 32-bit format: it must apply it too
         s.expect1(3);
         s.send2(rect(0, 0, 8, 4, EncodingDefs::DESKTOP_SIZE));
         s.send2(rawUpdate(0, 0, 8, 4, 0x00112233));
         bellAndWait(s);
       },
       Outcome::Continues, "", ScriptedServer::Setup::Full, true,
       [](RemoteViewerCore &core) {
         AutoLock l(core.getFbLock());
         const FrameBuffer *fb = core.getSharedFrameBuffer();
         EXPECT_EQ(fb->bitsPerPixel(), 32);
         ASSERT_EQ(fb->getDimension().width, 8);
         EXPECT_EQ(*static_cast<const uint32_t *>(fb->pixelAt(7, 3)), 0x00112233u);
       }},
      {"ServerInitOddPixelSizes",
       [](Session &s) {
         openingToInit(s);
         s.send1(serverInit(16, 16, 7, 7, 1, 0, 1, 2));
         s.silent();
       },
       Outcome::Ends, "error:Failed to set property frame buffer"},
      {"ServerInitThreeBytePixelsWithEveryDecoder",
       [](Session &s) {
         openingToInit(s);
         s.send1(serverInit(16, 16, 24, 24, 255, 16, 8, 0));
         s.expect1(3);
         s.send2(rect(0, 0, 4, 4, EncodingDefs::RAW).raw(repeat(7, 48)));
         s.send2(rect(0, 0, 4, 4, EncodingDefs::RRE).u32(1).raw(repeat(1, 3)).raw(repeat(2, 3)).u16(0).u16(0).u16(2).u16(2));
         s.send2(rect(0, 0, 4, 4, EncodingDefs::HEXTILE).u8(2).raw(repeat(3, 3)));
         s.send2(rect(0, 0, 4, 4, EncodingDefs::TIGHT).u8(0x80).raw(repeat(4, 3)));
         bellAndWait(s);
       },
       Outcome::Ends},
      {"ServerInitShiftsBeyondThePixel",
       [](Session &s) {
         openingToInit(s);
         s.send1(serverInit(16, 16, 32, 32, 65535, 40, 48, 255));
         s.expect1(3);
         s.send2(rect(0, 0, 4, 4, EncodingDefs::TIGHT).u8(0x80).raw(repeat(0xFF, 4)));
         // Gradient over 1 x 2 pixels: 8 bytes, sent as they are.
         s.send2(rect(0, 0, 1, 2, EncodingDefs::TIGHT).u8(0x40).u8(2).raw(repeat(0x81, 8)));
         s.send2(rect(0, 0, 4, 4, EncodingDefs::TIGHT).u8(0x90).u8(4).raw(repeat(0xD8, 4)));
         s.send2(rect(0, 0, 4, 4, EncodingDefs::ZRLE).u32(0));
         s.send2(rect(0, 0, 4, 4, EncodingDefs::RRE).u32(1).u32(7).u32(9).u16(1).u16(1).u16(2).u16(2));
         bellAndWait(s);
       },
       Outcome::Continues},
      {"ServerNameTooLong",
       [](Session &s) {
         openingToInit(s);
         s.send1(Bytes().u16(8).u16(8).u8(32).u8(24).u8(0).u8(1).u16(255).u16(255).u16(255).u8(16).u8(8).u8(0)
                     .u8(0).u8(0).u8(0).u32(0xFFFFFFF0u));
         s.silent();
       },
       Outcome::Ends, "disconnect:String length"},
      // --- security: reasons and capability lists
      {"FailureReasonTooLong",
       [](Session &s) {
         s.send1(Bytes().text("RFB 003.008\n"));
         char version[12];
         s.in1->readExact(version, 12);
         s.send1(Bytes().u8(1).u8(1));
         s.in1->readByte();
         s.send1(Bytes().u32(1).u32(0xFFFFFFFFu));
         s.silent();
       },
       Outcome::Ends, "disconnect:String length"},
      {"SecurityListEmptyThenLongReason",
       [](Session &s) {
         s.send1(Bytes().text("RFB 003.008\n"));
         char version[12];
         s.in1->readExact(version, 12);
         s.send1(Bytes().u8(0).u32(0x7FFFFFFFu));
         hangUp(s);
       },
       Outcome::Ends},
      {"TightTunnelsAndAuthCapabilitiesInHugeNumbers",
       [](Session &s) {
         s.send1(Bytes().text("RFB 003.008\n"));
         char version[12];
         s.in1->readExact(version, 12);
         s.send1(Bytes().u8(1).u8(16));
         s.in1->readByte();
         s.send1(Bytes().u32(0).u32(0x7FFFFFFFu).cap(1, "STDV", "NOAUTH__"));
         hangUp(s);
       },
       Outcome::Ends},
      {"TightCapabilityListsAtTheirLongest",
       [](Session &s) {
         s.send1(Bytes().text("RFB 003.008\n"));
         char version[12];
         s.in1->readExact(version, 12);
         s.send1(Bytes().u8(1).u8(16));
         s.in1->readByte();
         s.send1(Bytes().u32(0).u32(0));
         s.send1(Bytes().u32(0));
         uint8_t init[4];
         s.in1->readExact(init, 4);
         Bytes caps = Bytes().serverInit(16, 16, "tight");
         caps.u16(65535).u16(65535).u16(65535).u16(0);
         for (int i = 0; i < 3 * 65535; ++i) caps.cap(uint32_t(i), "JUNK", "SIGNATUR");
         s.send1(caps);
         s.expect1(3);
         bellAndWait(s);
       },
       Outcome::Continues},
      // --- rectangles and their coordinates
      {"RectangleBeyondTheScreen",
       [](Session &s) {
         ready(s);
         s.send2(rect(60, 30, 8, 8, EncodingDefs::RAW).raw(repeat(1, 8 * 8 * 4)));
         s.silent();
       },
       Outcome::Ends, "disconnect:Error in protocol: incorrect size of rectangle"},
      {"RectangleCoordinatesOverflow",
       [](Session &s) {
         ready(s);
         s.send2(rect(65535, 65535, 65535, 65535, EncodingDefs::HEXTILE));
         s.silent();
       },
       Outcome::Ends, "disconnect:Error in protocol: incorrect size of rectangle"},
      {"CopyRectSourceOutsideTheScreen",
       [](Session &s) {
         ready(s);
         s.send2(rect(0, 0, 16, 16, EncodingDefs::COPYRECT).u16(65000).u16(65000));
         s.send2(rect(40, 10, 24, 22, EncodingDefs::COPYRECT).u16(50).u16(20));
         bellAndWait(s);
       },
       Outcome::Continues},
      {"UnknownEncodingAndPseudoEncoding",
       [](Session &s) {
         ready(s);
         s.send2(rect(0, 0, 4, 4, -32));  // a quality level the server must never send
         s.silent();
       },
       Outcome::Ends, "disconnect:Pseudo encoding -32 is not supported"},
      // --- RRE and Hextile
      {"RreSubrectanglesOutsideTheirRectangle",
       [](Session &s) {
         ready(s);
         Bytes b = rect(10, 10, 4, 4, EncodingDefs::RRE).u32(2).u32(0x00FF0000);
         b.u32(0x0000FF00).u16(65535).u16(65535).u16(65535).u16(65535);
         b.u32(0x000000FF).u16(2).u16(2).u16(100).u16(100);
         s.send2(b);
         bellAndWait(s);
       },
       Outcome::Continues, "", ScriptedServer::Setup::Full, false,
       [](RemoteViewerCore &core) {
         AutoLock l(core.getFbLock());
         // Nothing outside the rectangle changed.
         EXPECT_EQ(*static_cast<const uint32_t *>(core.getSharedFrameBuffer()->pixelAt(20, 20)), 0u);
       }},
      {"RreCountWithoutData",
       [](Session &s) {
         ready(s);
         s.send2(rect(0, 0, 4, 4, EncodingDefs::RRE).u32(0xFFFFFFFFu).u32(0));
         hangUp(s);
       },
       Outcome::Ends},
      {"HextileSubrectanglesBeyondTheTile",
       [](Session &s) {
         ready(s);
         // Background, foreground, one subrectangle at (15, 15) of 16 x 16.
         s.send2(rect(0, 0, 16, 16, EncodingDefs::HEXTILE).u8(2 | 4 | 8).u32(1).u32(2).u8(1).u8(0xFF).u8(0xFF));
         bellAndWait(s);
       },
       Outcome::Continues},
      {"HextileWithoutBackground",
       [](Session &s) {
         ready(s);
         s.send2(rect(0, 0, 16, 16, EncodingDefs::HEXTILE).u8(0));
         s.silent();
       },
       Outcome::Ends, "disconnect:Server error in HexTile encoding: background color not accepted"},
      // --- ZRLE
      {"ZrleGarbageStream",
       [](Session &s) {
         ready(s);
         s.send2(rect(0, 0, 16, 16, EncodingDefs::ZRLE).u32(32).raw(repeat(0xA5, 32)));
         s.silent();
       },
       Outcome::Ends},
      {"ZrleLengthBeyondTheData",
       [](Session &s) {
         ready(s);
         s.send2(rect(0, 0, 16, 16, EncodingDefs::ZRLE).u32(0xFFFFFFFFu).raw(repeat(0, 10)));
         hangUp(s);
       },
       Outcome::Ends},
      {"ZrleRunsAndPalettesOutOfRange",
       [](Session &s) {
         ready(s);
         // Deflated by zlib with no compression: a stored block holding one
         // plain-RLE tile whose run (1 + 255 + 255 + 10) passes a 4 x 4 tile.
         std::vector<uint8_t> tile = {128, 1, 2, 3, 255, 255, 10};
         Bytes z;
         z.u8(0x78).u8(0x01).u8(0x00).u8(uint8_t(tile.size())).u8(0).u8(uint8_t(~tile.size())).u8(0xFF).raw(tile);
         s.send2(rect(0, 0, 4, 4, EncodingDefs::ZRLE).u32(uint32_t(z.get().size())).raw(z));
         s.silent();
       },
       Outcome::Ends, "disconnect:Error in protocol: run beyond the tile"},
      // --- Tight
      {"TightBadControlByte",
       [](Session &s) {
         ready(s);
         s.send2(rect(0, 0, 4, 4, EncodingDefs::TIGHT).u8(0xA0));
         s.silent();
       },
       Outcome::Ends, "disconnect:Sub-encoding in Tight-encoder are not valid"},
      {"TightPaletteIndexesBeyondThePalette",
       [](Session &s) {
         ready(s);
         // Palette of 3 colours, 2 x 2 pixels of indexes 0, 1, 200, 255 (raw, under 12 bytes).
         s.send2(rect(0, 0, 2, 2, EncodingDefs::TIGHT).u8(0x40).u8(1).u8(2).raw(repeat(9, 9)).u8(0).u8(1).u8(200).u8(255));
         bellAndWait(s);
       },
       Outcome::Continues},
      {"TightUnknownFilter",
       [](Session &s) {
         ready(s);
         s.send2(rect(0, 0, 4, 4, EncodingDefs::TIGHT).u8(0x40).u8(7));
         bellAndWait(s);
       },
       Outcome::Continues},
      {"TightLongestCompactLengthOfGarbage",
       [](Session &s) {
         ready(s);
         // 0xFF 0xFF 0xFF: 4 MiB of "compressed" copy-filter data.
         s.send2(rect(0, 0, 64, 32, EncodingDefs::TIGHT).u8(0x00).u8(0xFF).u8(0xFF).u8(0xFF));
         std::vector<uint8_t> junk(64 * 1024, 0x5A);
         for (int i = 0; i < 64; ++i) s.send2(junk);
         s.silent();
       },
       Outcome::Ends},
      {"TightJpegOfGarbageAndOfTheWrongSize",
       [](Session &s) {
         ready(s);
         s.send2(rect(0, 0, 8, 8, EncodingDefs::TIGHT).u8(0x90).u8(20).raw(repeat(0xD8, 20)));
         // The start of a JPEG stream, cut short.
         s.send2(rect(0, 0, 8, 8, EncodingDefs::TIGHT).u8(0x90).u8(6).u8(0xFF).u8(0xD8).u8(0xFF).u8(0xC0).u8(0).u8(17));
         bellAndWait(s);
       },
       Outcome::Continues},
      {"TightJpegOfZeroLength",
       [](Session &s) {
         ready(s);
         s.send2(rect(0, 0, 8, 8, EncodingDefs::TIGHT).u8(0x90).u8(0));
         s.silent();
       },
       Outcome::Ends, "disconnect:Error in protocol: empty byffer of jpeg"},
      // --- cursor, colour map
      {"CursorOfHugeSizeWithoutData",
       [](Session &s) {
         ready(s);
         s.send2(rect(0, 0, 65535, 65535, EncodingDefs::RICH_CURSOR));
         hangUp(s);
       },
       Outcome::Ends},
      {"CursorHotSpotFarOutside",
       [](Session &s) {
         ready(s);
         s.send2(rect(65535, 65535, 4, 4, EncodingDefs::RICH_CURSOR).raw(repeat(0x7F, 64)).raw(repeat(0xF0, 4)));
         s.send2(rect(0, 0, 0, 0, EncodingDefs::POINTER_POS));
         s.send2(rect(65535, 1, 0, 0, EncodingDefs::POINTER_POS));
         bellAndWait(s);
       },
       Outcome::Continues},
      {"ColourMapAtItsLongest",
       [](Session &s) {
         ready(s);
         s.send1(Bytes().u8(1).u8(0).u16(65535).u16(65535).raw(repeat(1, size_t(65535) * 6)));
         bellAndWait(s);
       },
       Outcome::Continues},
      // --- texts
      {"CutTextLongerThanAnythingSent",
       [](Session &s) {
         ready(s);
         s.send1(Bytes().u8(3).u8(0).u8(0).u8(0).u32(0xFFFFFFFFu).raw(repeat(0x41, 100)));
         hangUp(s);
       },
       Outcome::Ends},
      {"CutTextAndChatOfOddAndNegativeLengths",
       [](Session &s) {
         ready(s);
         s.send1(Bytes().u8(3).u8(0).u8(0).u8(0).u32(3).u8('a').u8(0).u8('b'));
         s.send1(Bytes().u8(15).u8(0).u8(0).u8(0).u32(0x80000000u));
         s.send1(Bytes().u8(15).u8(1).u8(0).u8(0).u32(2).u8(0x00).u8(0xD8));  // a lone surrogate
         bellAndWait(s);
       },
       Outcome::Continues},
      {"ChatLongerThanAnythingSent",
       [](Session &s) {
         ready(s);
         s.send1(Bytes().u8(15).u8(0).u8(0).u8(0).u32(0x7FFFFFFFu).raw(repeat(0x41, 100)));
         hangUp(s);
       },
       Outcome::Ends},
      // --- mobile extension
      {"MobilePayloadLongerThanAnythingSent",
       [](Session &s) {
         ready(s);
         s.send1(Bytes().u8(200).u8(8).u16(0).u32(0xFFFFFFFFu).raw(repeat(0x41, 100)));
         hangUp(s);
       },
       Outcome::Ends},
      {"MobilePayloadsShortOddAndBroken",
       [](Session &s) {
         ready(s);
         s.send1(mobileMessage(18, {0, 0, 0, 0, 0}));         // single form without its fields
         s.send1(mobileMessage(25, {1}));                      // two u32 announced, one byte sent
         s.send1(mobileMessage(0, {'{', 0, '"', 0, 0x00}));   // broken JSON, odd length
         s.send1(mobileMessage(26, {0, 0, 0, 1, 0x00, 0xDC}));  // lone low surrogate
         s.send1(mobileMessage(99, repeat(0xEE, 1000)));
         bellAndWait(s);
       },
       Outcome::Continues},
      // --- the channels themselves
      {"FrameOfNegativeLength",
       [](Session &s) {
         ready(s);
         rawOn(s.ch2, le32(0x80000000u));
         s.silent();
       },
       Outcome::Ends},
      {"FrameLongerThanAnythingSent",
       [](Session &s) {
         ready(s);
         rawOn(s.ch1, le32(0x7FFFFFF0u));
         s.silent();
       },
       Outcome::Ends, "disconnect:Encrypted frame of"},
      {"GarbageInTheKeyExchange", [](Session &) {}, Outcome::Ends, "", ScriptedServer::Setup::GarbageAtFirstExchange},
      {"OneByteASecondDuringTheOpening",
       [](Session &s) {
         std::string version = "RFB 003.008\n";
         for (char c : version) {
           s.send1(Bytes().u8(uint8_t(c)));
           std::this_thread::sleep_for(1s);
         }
         s.silent();
       },
       Outcome::Ends, "disconnect:The peer did not answer in time"},
      {"OneByteAtATimeAfterTheOpening",
       [](Session &s) {
         ready(s);
         // A chat text in one-byte frames over more than the opening's time
         // limit: a slow session, not a stuck opening, so it goes on.
         std::vector<uint8_t> chat = Bytes().u8(15).u8(0).u8(0).u8(0).u32(2).u8('a').u8(0);
         for (uint8_t b : chat) {
           s.send1({b});
           std::this_thread::sleep_for(400ms);
         }
         bellAndWait(s);
       },
       Outcome::Continues, "", ScriptedServer::Setup::Full, false,
       [](RemoteViewerCore &) {}},
  };
  return all;
}

class HostileDevice : public ::testing::TestWithParam<size_t> {};

TEST_P(HostileDevice, EndsCleanlyOrContinues) {
  const Case &c = cases()[GetParam()];
  RemoteViewerCore core;
  RecordingListener listener;
  // Short enough for a test, long enough for a loaded machine and the
  // ThreadSanitizer tree (the longest capability lists take seconds to read
  // there): the opening cases that trickle or go silent end on it.
  core.setHandshakeTimeout(6000);
  if (c.ask32Bit)
    listener.connectedHook = [&] { core.setPixelFormat(ColorDepthPreset::pixelFormat(ColorDepthPreset::Bits32)); };
  ScriptedServer server(c.script, c.setup);
  core.getChannel1()->bind("127.0.0.1", server.port());
  core.getChannel2()->bind("127.0.0.1", server.port());
  core.start(&listener, true);

  auto deadline = std::chrono::steady_clock::now() + 30s;
  bool done = false;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    done = c.outcome == Outcome::Continues ? listener.has("bell") || !listener.endings().empty()
                                           : !listener.endings().empty();
    if (!done) std::this_thread::sleep_for(10ms);
  }
  // Let anything that would still happen after the decisive moment happen.
  std::this_thread::sleep_for(100ms);
  std::vector<std::string> endings = listener.endings();
  std::printf("%s: %s\n", c.name, endings.empty() ? "goes on" : endings[0].c_str());
  if (c.outcome == Outcome::Continues) {
    EXPECT_TRUE(listener.has("bell")) << c.name;
    EXPECT_TRUE(endings.empty()) << c.name << ": " << (endings.empty() ? "" : endings[0]);
  } else {
    ASSERT_EQ(endings.size(), 1u) << c.name;
    EXPECT_EQ(endings[0].rfind(c.ending, 0), 0u) << c.name << ": " << endings[0];
  }
  if (c.check) c.check(core);
  core.stop();
  core.waitTermination();
  server.closeChannels();
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileDevice, ::testing::Range(size_t(0), cases().size()),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                           return std::string(cases()[info.param].name);
                         });

}  // namespace
