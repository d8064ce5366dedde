/*
 * Pins down the exact bytes the viewer's command writer produces, and when it must produce none.
 * The helper write() runs one command against a new writer, gate and sink, with the pause and
 * handshake state set as the test needs, and returns the bytes as hex text with the number of
 * flushes. The tests use it for the layout of the commands, for what a freeze or an unfinished
 * handshake holds back, and the last one checks the clean-up of pushed addresses directly.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "core/mobile/MobileCommandWriter.h"
#include "tests/mobile/MobileTestSupport.h"

namespace {

std::string hex(const std::vector<uint8_t> &bytes) {
  std::string s;
  // Room for a space, two digits and the terminator.
  char buf[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The space goes before each byte except the first, so the result has none at the end and can
    // be compared with the literals below.
    snprintf(buf, sizeof(buf), i ? " %02X" : "%02X", bytes[i]);
    s += buf;
  }
  return s;
}

using Command = std::function<void(MobileCommandWriter &)>;

// What one command left in the sink. The flush count matters because bytes written without a flush
// might wait in a buffer.
struct Written {
  std::string bytes;
  int flushes;
};

// The defaults describe a running session. Both states are set before the writer exists, and
// nothing is shared between calls, so the cases cannot affect each other.
Written write(const Command &command, bool paused = false, bool handshakeFinished = true) {
  ByteSink sink;
  RfbOutputGate gate(&sink);
  FakePause pause;
  pause.paused = paused;
  pause.handshakeFinished = handshakeFinished;
  MobileCommandWriter writer(gate, pause);
  command(writer);
  return {hex(sink.bytes), sink.flushes};
}

}  // namespace

// Most layouts start with C8, the command number, 01 00 and a 32-bit payload length, high byte
// first. The laser pointer has length 5: one byte 02, then 300 as 01 2C and 500 as 01 F4. The
// messages from C9 to CC have neither marker nor length.
TEST(MobileCommandWriter, EveryCommandHasItsWireLayout) {
  struct Case {
    const char *name;
    Command command;
    // Numbers are written high byte first, but text is UTF-16 with the low byte first and a
    // two-byte terminator counted in the length. So "a.b" takes 3 * 2 + 2 = 8 bytes, and an empty
    // text still takes 2.
    const char *bytes;
  };
  const std::vector<Case> cases = {
      {"0 device key Home", [](auto &w) { w.sendDeviceKey(mobile::kDeviceKeyHome); },
       "C8 00 01 00 00 00 00 02 00 01"},
      {"1 file transfer", [](auto &w) { w.sendFileTransferStart(); }, "C8 01 01 00 00 00 00 00"},
      {"3 freeze toggle", [](auto &w) { w.sendScreenFreezeToggle(); }, "C8 03 01 00 00 00 00 00"},
      {"4 laser pointer", [](auto &w) { w.sendLaserPointer(2, 300, 500); },
       "C8 04 01 00 00 00 00 05 02 01 2C 01 F4"},
      {"6 speakerphone on", [](auto &w) { w.sendSpeakerPhone(true); }, "C8 06 01 00 00 00 00 01 01"},
      {"6 speakerphone off", [](auto &w) { w.sendSpeakerPhone(false); }, "C8 06 01 00 00 00 00 01 00"},
      // "ab" becomes "http://ab": nine characters and the terminator.
      {"7 URL", [](auto &w) { w.sendPushUrl("ab"); },
       "C8 07 01 00 00 00 00 14 68 00 74 00 74 00 70 00 3A 00 2F 00 2F 00 61 00 62 00 00 00"},
      {"8 process request", [](auto &w) { w.sendProcessInfoRequest(); }, "C8 08 01 00 00 00 00 00"},
      {"9 kill", [](auto &w) { w.sendProcessKill(0x01020304); }, "C8 09 01 00 00 00 00 04 01 02 03 04"},
      {"10 system info", [](auto &w) { w.sendSystemInfoRequest(); }, "C8 0A 01 00 00 00 00 00"},
      {"11 settings screen", [](auto &w) { w.sendMoveToSettingScreen(4); }, "C8 0B 01 00 00 00 00 02 00 04"},
      {"14 upload", [](auto &w) { w.sendFileTransferDirection(mobile::kFileTransferUpload); },
       "C8 0E 01 00 00 00 00 04 00 00 00 02"},
      {"15 camera", [](auto &w) { w.sendCamera(); }, "C8 0F 01 00 00 00 00 00"},
      {"16 paste", [](auto &w) { w.sendPaste(); }, "C8 10 01 00 00 00 00 00"},
      {"17 system applications", [](auto &w) { w.sendApplicationListRequest(2); },
       "C8 11 01 00 00 00 00 04 00 00 00 02"},
      {"18 delete", [](auto &w) { w.sendApplicationDelete("a.b"); },
       "C8 12 01 00 00 00 00 08 61 00 2E 00 62 00 00 00"},
      {"19 stop, non-ASCII name", [](auto &w) { w.sendApplicationStop("메"); }, "C8 13 01 00 00 00 00 04 54 BA 00 00"},
      {"20 log: warning and error, 500 lines", [](auto &w) { w.sendLogInfoRequest(24, 500); },
       "C8 14 01 00 00 00 00 0C 00 00 00 18 00 00 00 00 00 00 01 F4"},
      {"21 swipe left", [](auto &w) { w.sendSwipe(mobile::kSwipeLeft); }, "C8 15 01 00 00 00 00 04 00 00 00 03"},
      {"22 quick setting change", [](auto &w) { w.sendQuickSetting(2, 202, 1); },
       "C8 16 01 00 00 00 00 0C 00 00 00 02 00 00 00 CA 00 00 00 01"},
      {"23 short message", [](auto &w) { w.sendShortMessage("hi"); }, "C8 17 01 00 00 00 00 06 68 00 69 00 00 00"},
      {"23 empty short message", [](auto &w) { w.sendShortMessage(""); }, "C8 17 01 00 00 00 00 02 00 00"},
      {"24 capture request", [](auto &w) { w.sendScreenCaptureRequest(1080, 2340); },
       "C8 18 01 00 00 00 00 08 00 00 04 38 00 00 09 24"},
      {"29 multi-language input", [](auto &w) { w.sendMultiLanguageInput("x"); },
       "C8 1D 01 00 00 00 00 04 78 00 00 00"},
      {"30 share request", [](auto &w) { w.sendScreenShareRequest(); }, "C8 1E 01 00 00 00 00 00"},
      {"31 notice captured", [](auto &w) { w.sendAgentNotice(mobile::kNoticeCaptured); },
       "C8 1F 01 00 00 00 00 04 00 00 00 13"},
      {"32 capture service", [](auto &w) { w.sendStartScreenCaptureService(); }, "C8 20 01 00 00 00 00 00"},
      {"33 viewer size", [](auto &w) { w.sendViewerSize(540, 1170); },
       "C8 21 01 00 00 00 00 08 00 00 02 1C 00 00 04 92"},
      {"34 rotate refresh", [](auto &w) { w.sendRotateRefresh(); },
       "C8 22 01 00 00 00 00 08 00 00 00 04 00 00 00 00"},
      {"35 recording consent", [](auto &w) { w.sendRecordingConsentRequest(); },
       "C8 23 01 00 00 00 00 04 00 00 00 01"},
      {"36 display", [](auto &w) { w.sendChangeDisplay(1); }, "C8 24 01 00 00 00 00 04 00 00 00 01"},
      {"37 refresh end", [](auto &w) { w.sendRefreshEnd(); }, "C8 25 01 00 00 00 00 08 00 00 00 00 00 00 00 00"},
      {"201 drawing", [](auto &w) { w.sendDrawing(5, 1, 2, 3, 4, 8, 0x0000FF); },
       "C9 05 00 01 00 02 00 03 00 04 00 08 00 00 00 FF"},
      {"202 session end", [](auto &w) { w.sendSessionEnd(); }, "CA"},
      {"203 keep-alive", [](auto &w) { w.sendKeepAlive(); }, "CB"},
      {"204 settings applied", [](auto &w) { w.sendSettingsApplied(); }, "CC"},
  };
  for (const auto &c : cases) {
    Written w = write(c.command);
    EXPECT_EQ(w.bytes, c.bytes) << c.name;
    // Exactly one flush: with none the command could be held up, and more than one would mean it
    // was sent in pieces.
    EXPECT_EQ(w.flushes, 1) << c.name;
  }
}

// The held commands report through their return value whether they were sent, so a caller can tell
// that a key press or swipe was dropped.
TEST(MobileCommandWriter, FreezeHoldsBackOnlyThePausableCommands) {
  struct Case {
    const char *name;
    std::function<bool(MobileCommandWriter &)> command;
  };
  const std::vector<Case> held = {
      {"device key", [](auto &w) { return w.sendDeviceKey(mobile::kDeviceKeyBack); }},
      {"laser pointer", [](auto &w) { return w.sendLaserPointer(1, 0, 0); }},
      {"upload", [](auto &w) { return w.sendFileTransferDirection(mobile::kFileTransferUpload); }},
      {"camera", [](auto &w) { return w.sendCamera(); }},
      {"paste", [](auto &w) { return w.sendPaste(); }},
      {"swipe", [](auto &w) { return w.sendSwipe(mobile::kSwipeRight); }},
  };
  for (const auto &c : held) {
    // Starts as true so that the false expected next must come from the command. That false in
    // turn makes the true of the second run meaningful.
    bool sent = true;
    Written paused = write([&](auto &w) { sent = c.command(w); }, true);
    EXPECT_FALSE(sent) << c.name;
    // Nothing at all may be written, since a header without its payload would put the phone out of
    // step.
    EXPECT_EQ(paused.bytes, "") << c.name;
    Written running = write([&](auto &w) { sent = c.command(w); }, false);
    EXPECT_TRUE(sent) << c.name;
    EXPECT_NE(running.bytes, "") << c.name;
  }
  // Everything else goes out during a freeze, the unfreeze request above all.
  const std::vector<Command> unaffected = {
      [](auto &w) { w.sendScreenFreezeToggle(); },   [](auto &w) { w.sendSystemInfoRequest(); },
      [](auto &w) { w.sendQuickSetting(1, 0, 0); },  [](auto &w) { w.sendShortMessage("x"); },
      [](auto &w) { w.sendStartScreenCaptureService(); }, [](auto &w) { w.sendKeepAlive(); },
      [](auto &w) { w.sendDrawing(10, 0, 0, 0, 0, 0, 0); },
  };
  // Sent while paused. If the freeze toggle were held back too, the viewer could no longer ask for
  // the freeze to end.
  for (size_t i = 0; i < unaffected.size(); ++i) EXPECT_NE(write(unaffected[i], true).bytes, "") << i;
  // Before the handshake has finished nothing goes out: the bytes would land
  // in the middle of the protocol's opening.
  for (size_t i = 0; i < unaffected.size(); ++i) EXPECT_EQ(write(unaffected[i], false, false).bytes, "") << i;
  // These run with the pause off, so it is the unfinished handshake alone that stops them.
  for (const auto &c : held) EXPECT_EQ(write([&](auto &w) { c.command(w); }, false, false).bytes, "") << c.name;
}

TEST(MobileCommandWriter, UrlPushNormalisesTheAddress) {
  struct Case {
    const char *in;
    const char *out;
  };
  const std::vector<Case> cases = {
      {"www.example.com", "http://www.example.com"},
      {"HTTPS://Example.com/a b", "HTTPS://Example.com/ab"},
      {"HtTp://x", "HtTp://x"},
      {" exa mple.com\t\n", "http://example.com"},
      {"h ttp://x", "http://x"},  // blanks go before the scheme test
      {"htt", "http://htt"},
      {"", "http://"},
      {"ftp://files.example.com", "http://ftp://files.example.com"},
      {"예제.한국", "http://예제.한국"},
  };
  for (const auto &c : cases) EXPECT_EQ(normalizePushUrl(c.in), c.out) << c.in;
}
