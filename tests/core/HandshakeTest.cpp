/*
 * Checks the client side of the RFB handshake byte for byte against server input held in memory. A
 * Script feeds prepared bytes to the handshake and captures what it writes, so a test can compare
 * the answer, the exception and the amount of unread input. The steps run in protocol order:
 * version, security, authentication, then initialization; the agreed minor version and the choice
 * of Tight decide which fields are read later. Capabilities must be registered before the step
 * that reads the server's offer. The last two tests exercise the session header layout and the
 * capability container on their own.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/CapabilitiesManager.h"
#include "base/Exception.h"
#include "core/RfbHandshake.h"
#include "base/Streams.h"
#include "base/log/LogWriter.h"
#include "tests/core/MemoryStreams.h"

namespace {

// Copies the characters without a terminating zero, so the scripted input ends exactly where the
// text does.
std::vector<uint8_t> bytesOf(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// One handshake against scripted server bytes.
struct Script {
  explicit Script(std::vector<uint8_t> server)
      : input(std::move(server)), in(&input), out(&output), handshake(&in, &out, &caps, &log) {}

  // Declaration order matters: the gates are built with pointers to the streams, and the handshake
  // with pointers to the gates, caps and log. Each must exist before its user and be destroyed
  // after it.
  ScriptInput input;
  CaptureOutput output;
  RfbInputGate in;
  RfbOutputGate out;
  CapabilitiesManager caps;
  LogWriter log;
  RfbHandshake handshake;

  // Hands the negotiated type straight to authentication. Exceptions from any of the three steps
  // pass through to the test.
  void versionAndSecurity() {
    handshake.exchangeVersion();
    handshake.authenticate(handshake.negotiateSecurity());
  }
  // Client bytes after the 12-byte version answer.
  std::vector<uint8_t> afterVersion() const {
    // Needs an accepted version: a refused one leaves the output empty, and begin() + 12 would
    // then point past its end.
    return std::vector<uint8_t>(output.bytes.begin() + 12, output.bytes.end());
  }
};

TEST(HandshakeVersion, AgreesOnTheHighestCommonVersion) {
  // An unlisted minor falls back to the nearest lower supported one: 5 is answered with 3, and 889
  // with 8.
  struct Case {
    const char *server;
    const char *answer;
    int minor;
  } cases[] = {
      {"RFB 003.003\n", "RFB 003.003\n", 3}, {"RFB 003.005\n", "RFB 003.003\n", 3},
      {"RFB 003.007\n", "RFB 003.007\n", 7}, {"RFB 003.008\n", "RFB 003.008\n", 8},
      {"RFB 003.889\n", "RFB 003.008\n", 8},
  };
  for (const Case &c : cases) {
    Script r(bytesOf(c.server));
    r.handshake.exchangeVersion();
    EXPECT_EQ(std::string(r.output.bytes.begin(), r.output.bytes.end()), c.answer) << c.server;
    EXPECT_EQ(r.handshake.major(), 3);
    EXPECT_EQ(r.handshake.minor(), c.minor) << c.server;
  }
}

TEST(HandshakeVersion, RefusesOtherVersionsAndMalformedText) {
  // Each text is exactly 12 bytes long, so the refusal comes from the content and not from a short
  // read.
  const char *cases[] = {"RFB 004.000\n", "RFB 003.002\n", "RFB 03.0008\n", "RFB 003.008 ", "XYZ 003.008\n"};
  for (const char *c : cases) {
    Script r(bytesOf(c));
    // Handlers are tried in order, so AuthException comes first to tell an authentication failure
    // from a protocol error.
    try {
      r.handshake.exchangeVersion();
      ADD_FAILURE() << "accepted " << c;
    } catch (const AuthException &) {
      ADD_FAILURE() << "wrong exception for " << c;
    } catch (const Exception &e) {
      // The refused text is quoted whole. Its final newline stays as it is, unlike the control
      // characters in the next test.
      EXPECT_EQ(std::string(e.getMessage()), std::string("Unsupported protocol: ") + c);
    }
    // A refused version must get no answer at all.
    EXPECT_TRUE(r.output.bytes.empty()) << c;
  }
}

TEST(HandshakeVersion, ControlCharactersInARefusedVersionAreEscaped) {
  // 5 + 2 + 4 + 1 bytes again make the full 12 of a version text.
  Script r(Bytes().text("RFB 0").u8(0).u8(1).text(".008").u8(0x7F));
  try {
    r.handshake.exchangeVersion();
    FAIL();
  } catch (const Exception &e) {
    // A raw zero byte would end the C string after "RFB 0", so this comparison also proves that
    // the zero was escaped.
    EXPECT_STREQ(e.getMessage(), "Unsupported protocol: RFB 0\\x00\\x01.008\\x7F");
  }
}

// Compared character by character, so it must change together with the message the handshake
// throws.
constexpr const char *kNoTypes =
    "No security types supported. Server sent security types, but we do not support any of their.";

// Auth stands for an AuthException, Error for any other Exception.
enum class Outcome { Ok, Error, Auth };

struct SecurityCase {
  const char *name;
  std::vector<uint8_t> server;  // after the version text
  const char *version;
  std::vector<uint8_t> client;  // expected after the version answer
  Outcome outcome;
  // For Outcome::Error an empty message means that the text is not checked.
  std::string message;
  // Expected even when the handshake fails after Tight was picked.
  bool tight = false;
};

TEST(HandshakeSecurity, SelectsTypeAndReadsTheResultAsTheVersionSays) {
  const uint8_t sentinel = 0xEE;  // must stay unread
  // In the first row the list holds two types, 2 and 1; no handler is registered for 2, so 1 is
  // picked and the 32-bit zero is read as the result. Version 3.7 skips that result for None,
  // hence the missing zero in the second row. The Tight rows carry a tunnel count, an auth type
  // count and, for 3.8, the result.
  std::vector<SecurityCase> cases = {
      {"3.8 [2,1] picks None and reads the result", Bytes().u8(2).u8(2).u8(1).u32(0).u8(sentinel), "RFB 003.008\n",
       {1}, Outcome::Ok, ""},
      {"3.7 [2,1] picks None without a result", Bytes().u8(2).u8(2).u8(1).u8(sentinel), "RFB 003.007\n", {1},
       Outcome::Ok, ""},
      {"3.3 server chooses None, nothing written", Bytes().u32(1).u8(sentinel), "RFB 003.003\n", {}, Outcome::Ok,
       ""},
      {"[2] alone", Bytes().u8(1).u8(2), "RFB 003.008\n", {}, Outcome::Error, kNoTypes},
      {"3.3 server chooses VNC", Bytes().u32(2), "RFB 003.003\n", {}, Outcome::Error, kNoTypes},
      {"[1,16] picks Tight; no tunnels, no auth types", Bytes().u8(2).u8(1).u8(16).u32(0).u32(0).u32(0).u8(sentinel),
       "RFB 003.008\n", {16}, Outcome::Ok, "", true},
      {"Tight 3.7 with no auth types reads no result", Bytes().u8(1).u8(16).u32(0).u32(0).u8(sentinel),
       "RFB 003.007\n", {16}, Outcome::Ok, "", true},
      {"Tight with an auth type offered", Bytes().u8(1).u8(16).u32(0).u32(1).cap(2, "STDV", "VNCAUTH_"),
       "RFB 003.008\n", {16}, Outcome::Error, kNoTypes, true},
      {"Tight with tunnelling", Bytes().u8(1).u8(16).u32(1), "RFB 003.008\n", {16}, Outcome::Error,
       "Viewer not support tunneling in tight-authentication", true},
      {"3.8 refused with a reason", Bytes().u8(1).u8(1).u32(1).utf8("bad"), "RFB 003.008\n", {1}, Outcome::Auth,
       "Authentication reason: bad"},
      {"3.8 empty list reads the reason", Bytes().u8(0).utf8("go away"), "RFB 003.008\n", {}, Outcome::Auth,
       "Authentication reason: go away"},
      {"3.7 empty list", Bytes().u8(0), "RFB 003.007\n", {}, Outcome::Auth, "Authentication failure"},
      {"3.3 type 0", Bytes().u32(0), "RFB 003.003\n", {}, Outcome::Auth, "Authentication failure"},
      {"3.8 bad UTF-8 in the reason", Bytes().u8(1).u8(1).u32(1).u32(2).u8(0xC3).u8(0x28), "RFB 003.008\n", {1},
       Outcome::Error, "Cannot convert a string from the UTF8 format"},
      {"3.8 reason longer than the limit", Bytes().u8(1).u8(1).u32(1).u32(0x7FFFFFFF), "RFB 003.008\n", {1},
       Outcome::Error, ""},
      {"connection closes in the list", Bytes().u8(3).u8(1), "RFB 003.008\n", {}, Outcome::Error, ""},
  };
  for (const SecurityCase &c : cases) {
    Script r(Bytes().text(c.version).raw(c.server));
    try {
      r.versionAndSecurity();
      EXPECT_EQ(c.outcome, Outcome::Ok) << c.name;
      // Successful rows end with one sentinel byte: 0 left means a read too many, more than 1 a
      // field skipped.
      EXPECT_EQ(r.input.remaining(), 1u) << c.name;
    } catch (const AuthException &e) {
      EXPECT_EQ(c.outcome, Outcome::Auth) << c.name;
      // The reason is 1 even for an empty type list, where the server sends no result code.
      EXPECT_EQ(e.reason(), 1) << c.name;
      EXPECT_EQ(std::string(e.getMessage()), c.message) << c.name;
    } catch (const Exception &e) {
      EXPECT_EQ(c.outcome, Outcome::Error) << c.name << ": " << e.getMessage();
      if (!c.message.empty()) {
        EXPECT_EQ(std::string(e.getMessage()), c.message) << c.name;
      }
    }
    // Checked after failures too: a type already chosen has been sent before the refusal arrives.
    EXPECT_EQ(r.afterVersion(), c.client) << c.name;
    EXPECT_EQ(r.handshake.isTight(), c.tight) << c.name;
  }
}

TEST(HandshakeSecurity, RegisteredAuthHandlerIsChosenAndRun) {
  struct Handler : AuthHandler {
    int runs = 0;
    void authenticate(RfbInputGate *in, RfbOutputGate *out) override {
      ++runs;
      uint8_t challenge = in->readByte();
      // The output gate stays locked over both the write and the flush.
      AutoLock l(out);
      out->writeByte(uint8_t(challenge + 1));
      out->flush();
    }
  } handler;
  // The list offers 5 and 2, and only 2 has a handler. The handler reads 41 and answers 42; the
  // closing 32-bit zero is the result, which is read here even in 3.7 because the type is not
  // None.
  Script r(Bytes().text("RFB 003.007\n").u8(2).u8(5).u8(2).u8(41).u32(0));
  r.caps.addAuthCapability(&handler, 2, "STDV", "VNCAUTH_");
  r.versionAndSecurity();
  EXPECT_EQ(handler.runs, 1);
  EXPECT_EQ(r.afterVersion(), (std::vector<uint8_t>{2, 42}));
  EXPECT_EQ(r.input.remaining(), 0u);
}

TEST(HandshakeSecurity, TightAuthCapabilityMustMatchVendorAndSignature) {
  struct Handler : AuthHandler {
    void authenticate(RfbInputGate *, RfbOutputGate *) override {}
  } handler;
  // The first record has the right code but another vendor; the second matches.
  Script r(Bytes()
            .text("RFB 003.008\n")
            .u8(1)
            .u8(16)
            .u32(0)
            .u32(2)
            .cap(77, "XXXX", "SIGNATUR")
            .cap(77, "ABCD", "SIGNATUR")
            .u32(0));
  r.caps.addAuthCapability(&handler, 77, "ABCD", "SIGNATUR");
  r.versionAndSecurity();
  // The security type goes out as one byte, the chosen auth code as four bytes with the highest
  // first.
  EXPECT_EQ(r.afterVersion(), (std::vector<uint8_t>{16, 0, 0, 0, 77}));
}

TEST(HandshakeInit, ClientInitCarriesSharedFlagAndLowOptionBits) {
  // The version and security steps are left out, so Tight is not active and no capability lists
  // are expected after the server's name.
  Script r(Bytes().serverInit(1080, 2340, "Pixel 7"));
  Dimension dim;
  PixelFormat pf;
  int calls = 0;
  r.handshake.initialize(true, 0x00012345, [&](const Dimension &d, const PixelFormat &p) {
    dim = d;
    pf = p;
    ++calls;
  });
  // One byte for the shared flag, a zero, then the low 16 bits of the options, high byte first:
  // 0x00012345 leaves 0x23 0x45.
  EXPECT_EQ(r.output.bytes, (std::vector<uint8_t>{0x01, 0x00, 0x23, 0x45}));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(dim, Dimension(1080, 2340));
  EXPECT_EQ(pf.bitsPerPixel, 32);
  EXPECT_EQ(pf.colorDepth, 24);
  EXPECT_EQ(pf.redMax, 255);
  EXPECT_EQ(pf.redShift, 16);
  EXPECT_EQ(pf.greenShift, 8);
  EXPECT_EQ(pf.blueShift, 0);
  EXPECT_FALSE(pf.bigEndian);
  EXPECT_EQ(r.handshake.remoteName(), "Pixel 7");
}

TEST(HandshakeInit, PaletteServerIsOnlyLoggedAndSharedOffIsZero) {
  Script r(Bytes().serverInit(16, 8, "", 0));
  int calls = 0;
  // The low 16 bits of 0xFFFF0000 are zero, so the set upper bits must not show up in the output.
  r.handshake.initialize(false, 0xFFFF0000, [&](const Dimension &, const PixelFormat &) { ++calls; });
  EXPECT_EQ(r.output.bytes, (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(r.handshake.remoteName(), "");
}

TEST(HandshakeInit, TightCapabilityListsAreReadAndOnlyRegisteredOnesEnabled) {
  Bytes server;
  server.text("RFB 003.008\n").u8(1).u8(16).u32(0).u32(0).u32(0);
  server.serverInit(4, 4, "tight");
  // Counts of server messages, client messages and encodings, then a zero field. The records below
  // follow in the same order: two, one and two.
  server.u16(2).u16(1).u16(2).u16(0);
  server.cap(150, "TGHT", "CUS_EOCU").cap(151, "TGHT", "CUS_SSCU");
  server.cap(250, "TGHT", "FTC_LSRQ");
  server.cap(7, "TGHT", "TIGHT___").cap(-239, "TGHT", "RCHCURSR");
  server.u8(0xEE);
  Script r(server);
  r.caps.addClientMsgCapability(250, "TGHT", "FTC_LSRQ");
  // Code and vendor match the offered record 151 but the signature does not, so it must stay
  // disabled.
  r.caps.addServerMsgCapability(nullptr, 151, "TGHT", "OTHERSIG");
  r.versionAndSecurity();
  r.handshake.initialize(true, 0, [](const Dimension &, const PixelFormat &) {});
  EXPECT_TRUE(r.handshake.isTight());
  EXPECT_EQ(r.input.remaining(), 1u);
  EXPECT_EQ(r.caps.getEnabledClientMsgCapabilities(), std::vector<uint32_t>{250});
  EXPECT_TRUE(r.caps.getEnabledServerMsgCapabilities().empty());
  EXPECT_TRUE(r.caps.getEnabledEncodingCapabilities().empty());
}

TEST(HandshakeInit, HugeCapabilityCountsCostInputNotMemory) {
  // 65535 announced records but the connection ends: the read fails cleanly.
  Bytes server;
  server.text("RFB 003.008\n").u8(1).u8(16).u32(0).u32(0).u32(0);
  server.serverInit(4, 4, "x");
  // Only one of the announced records follows, so reading the second meets the end of the input.
  server.u16(0xFFFF).u16(0xFFFF).u16(0xFFFF).u16(0);
  server.cap(1, "ABCD", "EFGHIJKL");
  Script r(server);
  r.versionAndSecurity();
  // The exception type matters: the failure must come from the stream running out, not from
  // reserving room for the announced counts.
  EXPECT_THROW(r.handshake.initialize(true, 0, [](const Dimension &, const PixelFormat &) {}), IOException);
}

TEST(SessionHeaderTest, MarkerAndServerNumberLittleEndianThenZeros) {
  CaptureOutput capture;
  DataOutputStream out(&capture);
  SessionHeader::write(&out, SessionHeader::kChannel2Marker, -2);
  // Two marker bytes, four bytes of server number and 46 zeros. As 32 bits, -2 is 0xFFFFFFFE,
  // which starts with 0xFE in little-endian order.
  std::vector<uint8_t> expected(52, 0);
  expected[0] = 0x6D;
  expected[1] = 0x02;
  expected[2] = 0xFE;
  expected[3] = 0xFF;
  expected[4] = 0xFF;
  expected[5] = 0xFF;
  EXPECT_EQ(capture.bytes, expected);
}

TEST(CapsContainerTest, EnableMismatchAndOrder) {
  CapsContainer caps;
  caps.add(5, "AAAA", "BBBBBBBB");
  caps.add(6, "CC", "DD");  // shorter texts must match zero-padded fields
  RfbCapabilityInfo six{};
  six.code = 6;
  // The fields have fixed widths, 4 and 8 bytes, and a full one has no terminating zero, so they
  // are copied by length.
  memcpy(six.vendor, "CC\0\0", 4);
  memcpy(six.signature, "DD\0\0\0\0\0\0", 8);
  RfbCapabilityInfo five{};
  five.code = 5;
  memcpy(five.vendor, "AAAA", 4);
  memcpy(five.signature, "BBBBBBBB", 8);
  RfbCapabilityInfo unknown = five;
  unknown.code = 9;
  EXPECT_TRUE(caps.enable(six));
  EXPECT_TRUE(caps.enable(five));
  EXPECT_FALSE(caps.enable(unknown));
  // The order is that of the enable calls, not of registration: 6 was added second but enabled
  // first.
  EXPECT_EQ(caps.enabledCapabilities(), (std::vector<uint32_t>{6, 5}));
  RfbCapabilityInfo wrong = five;
  wrong.signature[0] = 'X';
  // A mismatching record for a code already enabled does more than fail: it switches 5 off again
  // and leaves 6 alone.
  EXPECT_FALSE(caps.enable(wrong));
  EXPECT_FALSE(caps.isEnabled(5));
  EXPECT_EQ(caps.enabledCapabilities(), std::vector<uint32_t>{6});
}

}  // namespace
