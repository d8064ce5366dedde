#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "base/ByteOrder.h"
#include "core/mobile/MobileExtensionReader.h"
#include "sim/mobile/MobileMessageWriter.h"
#include "tests/mobile/MobileTestSupport.h"

using mobile::MobileMessage;
using mobilepayload::putText;

namespace {

using Send = std::function<void(MobileMessageWriter &)>;

// What the device wrote, as the viewer reads it: every message 200 goes
// through the reader; the results are kept in order.
struct Decoded {
  // Comes from the recorder that readAll creates itself; when a test passes its own listener,
  // calls, texts and image stay empty here.
  std::vector<std::string> calls;
  std::vector<std::string> texts;
  std::vector<uint8_t> image;
  std::vector<std::string> pauseEvents;
  std::vector<MobileReadResult> results;
};

// Returns the raw bytes with the type byte included. Several sends in one callback give messages
// back to back.
std::vector<uint8_t> deviceBytes(const Send &send) {
  ByteSink sink;
  RfbOutputGate gate(&sink);
  MobileMessageWriter writer(gate);
  send(writer);
  return sink.bytes;
}

// One object serves as listener and as tool-report sink, so both kinds of callback land in one
// ordered list. A test that passes its own listener must set that listener's pause pointer itself.
// An exception from readMessage goes straight to the test, without a Decoded.
Decoded readAll(const std::vector<uint8_t> &bytes, FakePause &pause, RecordingListener *listener = nullptr) {
  RecordingListener recorder;
  recorder.pause = &pause;
  RecordingListener &heard = listener ? *listener : recorder;
  ToolReportSinks reports{&heard};
  MobileExtensionReader reader(heard, pause, &reports);
  ByteSource source(bytes);
  DataInputStream in(&source);
  Decoded d;
  // The loop ends well only on a message boundary. A reader that took too few bytes would leave
  // payload to be read as the next type byte, and one that took too many would run into
  // EOFException.
  while (!source.atEnd()) {
    uint8_t type = in.readByte();
    EXPECT_EQ(type, mobile::kMobileExtensionType);
    d.results.push_back(reader.readMessage(in));
  }
  d.calls = recorder.calls;
  d.texts = recorder.texts;
  d.image = recorder.image;
  d.pauseEvents = pause.events;
  return d;
}

// pausedBefore is written straight into the flag, so the starting state leaves no entry in
// pauseEvents.
Decoded roundTrip(const Send &send, bool pausedBefore = false) {
  FakePause pause;
  pause.paused = pausedBefore;
  return readAll(deviceBytes(send), pause);
}

struct RoundTripCase {
  const char *name;
  Send send;
  std::vector<std::string> calls;
};

}  // namespace

// Each case expects exactly one callback line and one Delivered result. Writer and reader are
// checked only against each other here, so a layout mistake shared by both would pass;
// PayloadBoundaries uses hand-made payloads instead.
TEST(MobileExtensionReader, EverySubtypeReachesItsListenerOperation) {
  const std::string json = "{\"BattLevel\":85,\"Lang\":\"ko_KR\"}";
  // Flag bytes are not all read alike, which the cases with the value 2 show: for freeze, app
  // list, log and capture service 2 arrives as 0, but for kill, stop and the end of a settings
  // report it arrives as 1. Process part, share consent and the settings acknowledgement hand the
  // byte on unchanged. 0x01020304 has four different bytes, so a wrong byte order would not give
  // 16909060.
  const std::vector<RoundTripCase> cases = {
      {"0 init", [&](auto &w) { w.sendInit(json); }, {"onMobileInit(" + json + ")"}},
      {"1 freeze on", [](auto &w) { w.sendScreenFreezeOnOff(1); }, {"onScreenFreezeOnOffReceived(1) [paused]"}},
      {"1 freeze, 2 is not on", [](auto &w) { w.sendScreenFreezeOnOff(2); }, {"onScreenFreezeOnOffReceived(0)"}},
      {"2 unfreeze result", [](auto &w) { w.sendScreenFreezeOffResult(1); },
       {"onScreenFreezeOffRequestResultReceived(1)"}},
      {"2 unfreeze refused", [](auto &w) { w.sendScreenFreezeOffResult(0); },
       {"onScreenFreezeOffRequestResultReceived(0)"}},
      {"3 file transfer", [](auto &w) { w.sendFileTransferResult(1); }, {"onFileTransferResultReceived(1)"}},
      {"3 file transfer refused", [](auto &w) { w.sendFileTransferResult(0); }, {"onFileTransferResultReceived(0)"}},
      {"4 short message", [](auto &w) { w.sendShortMessage("안녕하세요 👋\nbye"); },
       {"onShortMessageReceived(안녕하세요 👋\nbye)"}},
      {"5 orientation", [](auto &w) { w.sendScreenOrientation(3); }, {"onScreenOrientationChanged(3)"}},
      {"6 speakerphone", [](auto &w) { w.sendSpeakerPhoneState(1); }, {"onSpeakerPhoneStateChanged(1)"}},
      {"7 process part, raw byte", [](auto &w) { w.sendProcessInfo(2, "[{\"pid\":1}]"); },
       {"onProcessInfoUpdate([{\"pid\":1}], 2)"}},
      {"8 system info", [&](auto &w) { w.sendSystemInfo(json); }, {"onSystemInfoUpdate(" + json + ")"}},
      {"9 backlight off", [](auto &w) { w.sendScreenPowerOff(1); }, {"onScreenPowerOff(1)"}},
      {"10 kill, 2 is success", [](auto &w) { w.sendProcessKillResult(2, "com.android.chrome"); },
       {"onProcessKillResult(1, com.android.chrome)"}},
      {"10 kill failed", [](auto &w) { w.sendProcessKillResult(0, ""); }, {"onProcessKillResult(0, )"}},
      {"14 app list, 2 is not last", [](auto &w) { w.sendApplicationList(2, "[]"); },
       {"onApplicationListReceived([], 0)"}},
      {"14 app list last", [](auto &w) { w.sendApplicationList(1, "[]"); }, {"onApplicationListReceived([], 1)"}},
      {"15 app deleted", [](auto &w) { w.sendApplicationDeleted("com.varel.memo"); },
       {"onApplicationDeleted(com.varel.memo)"}},
      {"16 app stop, 2 is success", [](auto &w) { w.sendApplicationStopResult(2, "com.a"); },
       {"onApplicationStopResult(com.a, 1)"}},
      {"17 log last", [](auto &w) { w.sendLogInfo(1, "[]"); }, {"onLogInfoReceived([], 1)"}},
      {"17 log, 2 is not last", [](auto &w) { w.sendLogInfo(2, "[]"); }, {"onLogInfoReceived([], 0)"}},
      {"18 settings report", [](auto &w) { w.sendQuickSettingReport(4, 1, "{}"); },
       {"onQuickSettingResult(4, 1, {})"}},
      {"18 settings report, 2 is end", [](auto &w) { w.sendQuickSettingReport(12, 2, "{}"); },
       {"onQuickSettingResult(12, 1, {})"}},
      {"18 change acknowledged", [](auto &w) { w.sendQuickSettingAck(201, 1); }, {"onQuickSettingResult(201, 1)"}},
      {"18 change result raw", [](auto &w) { w.sendQuickSettingAck(1208, 7); }, {"onQuickSettingResult(1208, 7)"}},
      {"19 memory", [](auto &w) { w.sendMemoryInfo("{\"CPUPercentage\":37}"); },
       {"onMemoryInfo({\"CPUPercentage\":37})"}},
      {"20 capture consent", [](auto &w) { w.sendScreenCaptureConsent(0x01020304); },
       {"onScreenCaptureConsent(16909060)"}},
      {"21 still image", [](auto &w) { w.sendScreenImage({0x89, 'P', 'N', 'G', 0}); }, {"onScreenImageReceived(5)"}},
      {"21 empty image", [](auto &w) { w.sendScreenImage({}); }, {"onScreenImageReceived(0)"}},
      {"22 input method result", [](auto &w) { w.sendInputMethodResult(1); }, {"onInputMethodResult(1)"}},
      {"23 input method option", [](auto &w) { w.sendInputMethodOption(0xFFFFFFFF); },
       {"onInputMethodOption(4294967295)"}},
      {"24 share consent raw", [](auto &w) { w.sendScreenShareConsent(5); }, {"onScreenShareConsent(5)"}},
      {"25 move result", [](auto &w) { w.sendScreenMoveResult(7, 0); }, {"onScreenMoveResult(7, 0)"}},
      {"26 without text", [](auto &w) { w.sendSystemMessage(4); }, {"onSystemMessage(4)"}},
      {"26 one-character text", [](auto &w) { w.sendSystemMessageWithParam(14, "x"); },
       {"onSystemMessageWithParam(14, x)"}},
      {"27 capture service", [](auto &w) { w.sendLollipopScreenCaptureResult(1); },
       {"onLollipopScreenCaptureResult(1)"}},
      {"27 capture service, 2 is not started", [](auto &w) { w.sendLollipopScreenCaptureResult(2); },
       {"onLollipopScreenCaptureResult(0)"}},
      {"30 consent", [](auto &w) { w.sendConsentResult(1, 2); }, {"onConsentResult(1, 2)"}},
      {"31 display", [](auto &w) { w.sendDisplayChanged("{\"displayCount\":2}"); },
       {"onDisplayChanged({\"displayCount\":2})"}},
      {"32 storage", [](auto &w) { w.sendStorageChanged("{\"storageCount\":2}"); },
       {"onStorageChanged({\"storageCount\":2})"}},
  };
  for (const auto &c : cases) {
    Decoded d = roundTrip(c.send);
    EXPECT_EQ(d.calls, c.calls) << c.name;
    EXPECT_EQ(d.results, std::vector<MobileReadResult>{MobileReadResult::Delivered}) << c.name;
  }
}

TEST(MobileExtensionReader, PayloadBoundaries) {
  struct Case {
    const char *name;
    uint8_t subtype;
    std::vector<uint8_t> payload;
    std::string call;
  };
  // Text takes two bytes for each of these characters, low byte first. With five bytes message 26
  // already counts as the form with text, but the one text byte is half a character, so the text
  // comes out empty. In the single form of 18 the bytes 0x03, 0xE9 give 3 * 256 + 233 = 1001. The
  // comma at the end of (5, 0, ) marks the list form with an empty text.
  const std::vector<Case> cases = {
      // An odd text length drops the last byte.
      {"odd text", 4, {'A', 0, 'B'}, "onShortMessageReceived(A)"},
      {"empty text", 0, {}, "onMobileInit()"},
      // The four-byte form and the form with text are told apart by length.
      {"26 with L = 4", 26, {0, 0, 0, 9}, "onSystemMessage(9)"},
      {"26 with L = 5", 26, {0, 0, 0, 9, 'x'}, "onSystemMessageWithParam(9, )"},
      {"26 with L = 6", 26, {0, 0, 0, 2, 'x', 0}, "onSystemMessageWithParam(2, x)"},
      // A = 0: B from bytes 4 to 7, the result from byte 8.
      {"18 single form", 18, {0, 0, 0, 0, 0, 0, 0x03, 0xE9, 1}, "onQuickSettingResult(1001, 1)"},
      {"18 list form without text", 18, {0, 0, 0, 5, 0}, "onQuickSettingResult(5, 0, )"},
      // Fields past the fixed ones are ignored.
      {"5 with a trailing byte", 5, {2, 0xFF}, "onScreenOrientationChanged(2)"},
      {"30 with trailing bytes", 30, {0, 0, 0, 1, 0, 0, 0, 1, 9, 9}, "onConsentResult(1, 1)"},
  };
  for (const auto &c : cases) {
    Decoded d = roundTrip([&](auto &w) { w.sendRaw(c.subtype, c.payload); });
    EXPECT_EQ(d.calls, std::vector<std::string>{c.call}) << c.name;
  }
}

// Checks what happened to the pause and also when. The recorder looks at the flag while the
// callback runs, so [paused] after a freeze proves that pausing came first, and no mark after an
// accepted unfreeze proves that resuming did.
TEST(MobileExtensionReader, FreezeMessagesPauseAndResumeUpdates) {
  struct Case {
    const char *name;
    bool pausedBefore;
    Send send;
    // An empty list says that the flag did not change; setting it to the value it already has
    // would not show.
    std::vector<std::string> pauseEvents;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      // The pause is on before the listener hears of the freeze.
      {"freeze on", false, [](auto &w) { w.sendScreenFreezeOnOff(1); }, {"pause"},
       {"onScreenFreezeOnOffReceived(1) [paused]"}},
      {"freeze off ends the pause", true, [](auto &w) { w.sendScreenFreezeOnOff(0); }, {"resume"},
       {"onScreenFreezeOnOffReceived(0)"}},
      {"unfreeze accepted ends the pause first", true, [](auto &w) { w.sendScreenFreezeOffResult(1); }, {"resume"},
       {"onScreenFreezeOffRequestResultReceived(1)"}},
      {"unfreeze refused keeps the pause", true, [](auto &w) { w.sendScreenFreezeOffResult(0); }, {},
       {"onScreenFreezeOffRequestResultReceived(0) [paused]"}},
      {"unfreeze without a pause", false, [](auto &w) { w.sendScreenFreezeOffResult(1); }, {},
       {"onScreenFreezeOffRequestResultReceived(1)"}},
      {"capture service started ends the pause", true, [](auto &w) { w.sendLollipopScreenCaptureResult(1); },
       {"resume"}, {"onLollipopScreenCaptureResult(1)"}},
      {"capture service refused keeps the pause", true, [](auto &w) { w.sendLollipopScreenCaptureResult(0); }, {},
       {"onLollipopScreenCaptureResult(0) [paused]"}},
      {"freeze with 2 is off", true, [](auto &w) { w.sendScreenFreezeOnOff(2); }, {"resume"},
       {"onScreenFreezeOnOffReceived(0)"}},
  };
  for (const auto &c : cases) {
    Decoded d = roundTrip(c.send, c.pausedBefore);
    EXPECT_EQ(d.pauseEvents, c.pauseEvents) << c.name;
    EXPECT_EQ(d.calls, c.calls) << c.name;
  }
}

// A payload too short for its fixed fields must cost just that message: no callback, no pause
// change, one log line and the result Malformed.
TEST(MobileExtensionReader, ShortPayloadsAreDroppedAndTheStreamGoesOn) {
  struct Case {
    uint8_t subtype;
    std::vector<uint8_t> payload;
  };
  // For 20 and 26 three bytes stand against a need of four, for 25 seven against eight. For 18 the
  // need depends on the first four bytes: 4 selects the list form and asks for a fifth byte, while
  // 0 selects the single form and asks for nine, so eight are too few.
  const std::vector<Case> cases = {
      {1, {}},  {2, {}},  {3, {}},  {5, {}},  {6, {}},  {7, {}},  {9, {}},   {10, {}},          {14, {}},
      {16, {}}, {17, {}}, {24, {}}, {27, {}}, {20, {0, 0, 1}}, {22, {1}}, {23, {}},          {25, {0, 0, 0, 1, 0, 0, 0}},
      {26, {0, 0, 0}}, {30, {0, 0, 0, 1}},
      {18, {0, 0, 1}},                       // no room for A
      {18, {0, 0, 0, 4}},                    // list form without its flag
      {18, {0, 0, 0, 0, 0, 0, 0, 201}},      // single form without its result byte
  };
  AppLogLines log;
  for (const auto &c : cases) {
    FakePause pause;
    Decoded d = readAll(deviceBytes([&](auto &w) {
                          w.sendRaw(c.subtype, c.payload);
                          w.sendScreenOrientation(2);
                        }),
                        pause);
    std::vector<std::string> lines = log.take();
    // Must stop the test on failure, because the next check reads lines[0].
    ASSERT_EQ(lines.size(), 1u) << int(c.subtype);
    // Searching backwards from position 0 can match only at the start, so 0 means that the line
    // begins with this text. What follows "shorter" is not checked.
    EXPECT_EQ(lines[0].rfind(formatString("[MobileExtension] message %u dropped: payload of %zu bytes is shorter",
                                          c.subtype, c.payload.size()),
                             0),
              0u)
        << lines[0];
    EXPECT_EQ(d.results, (std::vector<MobileReadResult>{MobileReadResult::Malformed, MobileReadResult::Delivered}))
        << "subtype " << int(c.subtype) << " length " << c.payload.size();
    EXPECT_EQ(d.calls, std::vector<std::string>{"onScreenOrientationChanged(2)"}) << int(c.subtype);
    // Subtypes 1, 2 and 27 can change the pause, and with an empty payload they must leave it
    // alone.
    EXPECT_TRUE(d.pauseEvents.empty()) << int(c.subtype);
  }
}

// A subtype without a listener operation gives Ignored, but its seven payload bytes must still be
// consumed, or they would be taken for the next message.
TEST(MobileExtensionReader, UnusedSubtypesAreReadAndIgnored) {
  // The list holds ints that are narrowed to uint8_t, so added values must not exceed 255; 256
  // would turn into 0, which is the init message.
  for (uint8_t subtype : {11, 12, 13, 28, 29, 33, 200, 255}) {
    FakePause pause;
    Decoded d = readAll(deviceBytes([&](auto &w) {
                          w.sendRaw(subtype, {1, 2, 3, 4, 5, 6, 7});
                          w.sendScreenOrientation(4);
                        }),
                        pause);
    EXPECT_EQ(d.results, (std::vector<MobileReadResult>{MobileReadResult::Ignored, MobileReadResult::Delivered}))
        << int(subtype);
    EXPECT_EQ(d.calls, std::vector<std::string>{"onScreenOrientationChanged(4)"}) << int(subtype);
  }
}

TEST(MobileExtensionReader, OversizedPayloadIsSkippedWithoutBuffering) {
  // Header of a message 8 announcing one byte over the bound, followed by
  // that many bytes and a good message.
  std::vector<uint8_t> bytes{mobile::kMobileExtensionType, 8, 0, 0};
  // Completes the eight header bytes: type, subtype, two zero bytes and the payload length, high
  // byte first.
  appendBe32(bytes, mobile::kMaxPayloadSize + 1);
  bytes.resize(bytes.size() + mobile::kMaxPayloadSize + 1, 'x');
  std::vector<uint8_t> good = deviceBytes([](auto &w) { w.sendScreenPowerOff(1); });
  bytes.insert(bytes.end(), good.begin(), good.end());
  FakePause pause;
  AppLogLines log;
  Decoded d = readAll(bytes, pause);
  EXPECT_EQ(log.take(), std::vector<std::string>{formatString(
                            "[MobileExtension] message 8 dropped: payload of %u bytes is over the limit of %u",
                            mobile::kMaxPayloadSize + 1, mobile::kMaxPayloadSize)});
  EXPECT_EQ(d.results, (std::vector<MobileReadResult>{MobileReadResult::Oversized, MobileReadResult::Delivered}));
  EXPECT_EQ(d.calls, std::vector<std::string>{"onScreenPowerOff(1)"});
}

TEST(MobileExtensionReader, LargePayloadWithinTheBoundArrivesWhole) {
  // The size is 3145745 bytes, 17 past 3 MiB, so the data does not end on a round block boundary.
  // kMaxPayloadSize has to be at least this large for the test to hold.
  std::vector<uint8_t> picture(3 * 1024 * 1024 + 17);
  // As 31 is odd, the byte pattern repeats only after 256 positions, so a lost or shifted byte
  // shows in the comparison.
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i * 31);
  Decoded d = roundTrip([&](auto &w) { w.sendScreenImage(picture); });
  EXPECT_EQ(d.image, picture);
}

// After a payload cut off by the end of the stream there is nothing left to go on with, so the
// reader must let the exception out, and the listener must not get a partial text.
TEST(MobileExtensionReader, TruncatedStreamIsAStreamFailure) {
  std::vector<uint8_t> bytes = deviceBytes([](auto &w) { w.sendSystemInfo("{\"IMEI\":\"1\"}"); });
  // The header still announces 24 bytes, 12 characters at two bytes each, but only 21 are left.
  bytes.resize(bytes.size() - 3);
  FakePause pause;
  RecordingListener listener;
  ToolReportSinks reports{&listener};
  MobileExtensionReader reader(listener, pause, &reports);
  ByteSource source(bytes);
  DataInputStream in(&source);
  // Takes the type byte as readAll does; without this the reader would take it for the subtype.
  in.readByte();
  EXPECT_THROW(reader.readMessage(in), IOException);
  EXPECT_TRUE(listener.calls.empty());
}

namespace {

// A tool that cannot take the device's text, or a channel that broke while
// the listener answered.
class ThrowingListener : public RecordingListener {
public:
  bool coreError = false;
  void onSystemInfoUpdate(const std::string &t) override {
    if (coreError) throw IOException("Connection reset by peer");
    throw std::runtime_error("<unspecified file>(1): expected value: " + t);
  }
};

}  // namespace

// The type of the listener's error decides. A std::runtime_error is logged with its text and gives
// Rejected, and reading goes on; an IOException leaves readMessage.
TEST(MobileExtensionReader, ListenerErrorsOutsideTheCoreFamilyCostOnlyTheMessage) {
  FakePause pause;
  ThrowingListener listener;
  listener.pause = &pause;
  std::vector<uint8_t> bytes = deviceBytes([](auto &w) {
    w.sendSystemInfo("{not json");
    w.sendScreenOrientation(2);
  });
  AppLogLines log;
  Decoded d = readAll(bytes, pause, &listener);
  EXPECT_EQ(log.take(), std::vector<std::string>{
                            "[MobileExtension] message 8 dropped: <unspecified file>(1): expected value: {not json"});
  EXPECT_EQ(d.results, (std::vector<MobileReadResult>{MobileReadResult::Rejected, MobileReadResult::Delivered}));
  EXPECT_EQ(listener.calls, std::vector<std::string>{"onScreenOrientationChanged(2)"});

  // The same bytes are read again from the start by a new reader, this time with the listener
  // throwing IOException.
  listener.coreError = true;
  ToolReportSinks reports{&listener};
  MobileExtensionReader reader(listener, pause, &reports);
  ByteSource source(bytes);
  DataInputStream in(&source);
  in.readByte();
  EXPECT_THROW(reader.readMessage(in), IOException);
}

// Held reports wait for the sinks a window still registers: a sink added
// while a report waits hears it once released, and release() lets every
// waiting reader go.
TEST(ToolReportSinks, HeldReportsReachTheSinksAddedBeforeTheRelease) {
  struct Counting : ToolReportSink {
    std::atomic<int> heard{0};
    void onSystemInfoUpdate(const std::string &) override { ++heard; }
  } early, late;
  ToolReportSinks sinks{&early};
  sinks.hold();
  std::atomic<bool> delivered{false};
  std::thread reader([&] {
    sinks.each([](ToolReportSink &s) { s.onSystemInfoUpdate("facts"); });
    delivered = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(delivered.load()) << "a held report went out";
  sinks.add(&late);
  sinks.release();
  reader.join();
  EXPECT_EQ(early.heard.load(), 1);
  EXPECT_EQ(late.heard.load(), 1);
  // released for good: the next report goes out at once
  sinks.each([](ToolReportSink &s) { s.onSystemInfoUpdate("again"); });
  EXPECT_EQ(late.heard.load(), 2);
}
