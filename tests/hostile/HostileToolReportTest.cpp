// A malicious support app's tool reports, as mobile-extension messages on
// the wire, through the viewer's mobile reader into the tool pages' logic:
// JSON nested far too deep, lists far too long, values of the wrong type,
// texts that are not UTF-16 and payloads that lie about their length. The
// stream stays in step, every refusal says why, and the lists stay bounded.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "base/Streams.h"
#include "core/CoreEventsAdapter.h"
#include "core/mobile/MobileExtensionReader.h"
#include "core/mobile/MobilePauseControl.h"
#include "core/mobile/ToolReportSink.h"
#include "tests/hostile/HostileWire.h"
#include "tools/logic/ApplicationInfoLogic.h"
#include "tools/logic/DeviceLogLogic.h"
#include "tools/logic/ProcessInfoLogic.h"
#include "tools/logic/QuickSettingsLogic.h"
#include "tools/logic/SystemInfoLogic.h"
#include "tools/logic/ToolJson.h"

namespace {

using namespace hostile;

// Server message 200: type, subtype, two reserved bytes, the payload length
// (big-endian), the payload.
Buf mobileMessage(uint8_t subtype, const Buf &payload, uint32_t length = 0xFFFFFFFFu) {
  // The default length 0xFFFFFFFF stands for the payload's real size, so that one value cannot
  // itself be announced through this helper.
  return Out().u8(200).u8(subtype).be16(0).be32(length == 0xFFFFFFFFu ? uint32_t(payload.size()) : length).raw(payload).b;
}
Buf text16(const std::string &s) { return utf16(s); }
// The layout of the reports that come in parts: one flag byte, 1 on the last part, then the text.
Buf flagThenText(uint8_t flag, const std::string &s) { return concat({Buf{flag}, utf16(s)}); }

// Hands out at most what is left and throws EOFException once nothing is, instead of returning 0.
// atEnd lets a test prove that the reader consumed exactly the bytes it was given.
class Memory : public InputStream {
public:
  explicit Memory(Buf b) : m_b(std::move(b)) {}
  size_t read(void *out, size_t n) override {
    if (m_at >= m_b.size()) throw EOFException();
    size_t k = std::min(n, m_b.size() - m_at);
    std::memcpy(out, m_b.data() + m_at, k);
    m_at += k;
    return k;
  }
  bool atEnd() const { return m_at >= m_b.size(); }

private:
  Buf m_b;
  size_t m_at = 0;
};

class NoPause : public MobilePauseControl {
public:
  bool isUpdatesPaused() override { return false; }
  void setUpdatesPaused(bool) override {}
};

// What the tool pages do with each report, without their windows: parse,
// read, keep the list within its bound. Refusals are kept with their reason.
class Pages : public CoreEventsAdapter, public ToolReportSink {
public:
  // One entry per refused text, as "page: reason", in order of arrival, so the first entry belongs
  // to the first report that failed.
  std::vector<std::string> refused;
  systeminfo::Report system;
  PartedList<processinfo::ProcessRecord> processes{processinfo::kMaxProcesses};
  PartedList<appinfo::ApplicationRecord> apps{10000};
  PartedList<devicelog::LogRecord> logs{10000};
  quicksettings::Store settings;
  // The message carries an unsigned byte, so -1 can only mean that none has arrived.
  int orientation = -1;

  bool parse(const char *page, const std::string &text, tooljson::Tree &tree) {
    std::string error;
    if (tooljson::parse(text, tree, error)) return true;
    refused.push_back(std::string(page) + ": " + error);
    return false;
  }
  void onSystemInfoUpdate(const std::string &text) override {
    tooljson::Tree t;
    if (parse("system", text, t)) system = systeminfo::read(t);
  }
  void onProcessInfoUpdate(const std::string &text, uint8_t flag) override {
    tooljson::Tree t;
    // The part is opened before the text is parsed and closed whatever the outcome, so a refused
    // text adds no records but still counts as a part. After a completed list, the next part
    // starts a new one.
    processes.beginPart();
    if (parse("process", text, t)) processinfo::readProcesses(t, processes);
    if (flag == 1) processes.completePart();
  }
  void onApplicationListReceived(const std::string &text, bool last) override {
    tooljson::Tree t;
    apps.beginPart();
    if (parse("apps", text, t)) appinfo::readApplications(t, apps);
    if (last) apps.completePart();
  }
  void onLogInfoReceived(const std::string &text, bool last) override {
    tooljson::Tree t;
    logs.beginPart();
    if (parse("log", text, t)) devicelog::readEntries(t, logs);
    if (last) logs.completePart();
  }
  void onQuickSettingReport(uint32_t type, bool, const std::string &text) override {
    tooljson::Tree t;
    if (parse("quick", text, t)) settings.apply(quicksettings::read(type, t));
  }
  void onScreenOrientationChanged(uint8_t o) override { orientation = o; }
};

std::string repeated(const std::string &s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(HostileToolReports, ReportsThatBreakTheirShapeAreRefusedOrBoundedAndTheStreamStaysInStep) {
  LogLines log;
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string deepInString = "{\"Telephone\":\"" + std::string(100000, '[') + "\"}";
  // The last object is added without a comma, which keeps the array valid JSON with 60001 entries;
  // only its length is hostile.
  const std::string manyProcesses = "[" + repeated("{\"pid\":1,\"label\":\"p\",\"mem\":\"1\",\"cpu\":\"1\",\"name\":\"n\"},", 60000) +
                                    "{\"pid\":2}]";
  const std::string wrongTypes =
      "[{\"pid\":{\"x\":1},\"label\":[1,2],\"mem\":{},\"cpu\":99999999999999999999,\"name\":null}]";
  const std::string hugeIcon = "[{\"packageName\":\"a\",\"icon\":\"" + std::string(8u << 20, 'A') + "\"}]";
  std::u16string lone = u"{\"a\":\"x\"}";
  // Index 2 is the key's letter and index 6 the value's, so the quotes and braces survive and the
  // text still has the shape of an object. The two surrogates are not adjacent and cannot form a
  // pair.
  lone[2] = char16_t(0xD800);
  lone[6] = char16_t(0xDFFF);
  struct Step {
    const char *name;
    Buf bytes;
    MobileReadResult result;
  };
  // Only 5 bytes: the 32-bit type and one more.
  Buf quickSingleShort = Out().be32(0).u8(1).b;  // form A = 0 needs 9 bytes
  // The result speaks of the message, not of its JSON: a text that the page later refuses still
  // counts as Delivered. Malformed is for a payload too short for its fixed fields.
  const std::vector<Step> steps = {
      {"system report nested a hundred thousand deep", mobileMessage(8, text16(deep)), MobileReadResult::Delivered},
      {"brackets inside a string are only text", mobileMessage(8, text16(deepInString)), MobileReadResult::Delivered},
      {"system report of the wrong types", mobileMessage(8, text16("{\"Telephone\":{\"a\":[1]},\"Model\":[]}")),
       MobileReadResult::Delivered},
      {"sixty thousand processes", mobileMessage(7, flagThenText(1, manyProcesses)), MobileReadResult::Delivered},
      {"process fields of the wrong types", mobileMessage(7, flagThenText(1, wrongTypes)), MobileReadResult::Delivered},
      {"an application icon of 8 MiB", mobileMessage(14, flagThenText(1, hugeIcon)), MobileReadResult::Delivered},
      {"log levels beyond any integer",
       mobileMessage(17, flagThenText(1, "[{\"level\":1e309,\"time\":-99999999999999999999,\"msg\":{}}]")),
       MobileReadResult::Delivered},
      {"quick settings of the wrong types",
       mobileMessage(18, concat({Out().be32(3).u8(1).b, utf16(std::string("{\"wifi\":{\"enable\":[],\"value\":{}}}"))})),
       MobileReadResult::Delivered},
      {"quick settings single form cut short", mobileMessage(18, quickSingleShort), MobileReadResult::Malformed},
      {"lone surrogates in the JSON text", mobileMessage(8, utf16(lone)), MobileReadResult::Delivered},
      {"a text of odd length", mobileMessage(8, Buf{'{', 0, '}'}), MobileReadResult::Delivered},
      {"a kill result without its flag", mobileMessage(10, Buf{}), MobileReadResult::Malformed},
      {"the next message still arrives", mobileMessage(5, Buf{3}), MobileReadResult::Delivered},
  };
  Buf wire;
  // All messages form one stream, so a reader that takes a byte too many or too few on one step
  // makes the next step fail.
  for (const Step &s : steps) wire = concat({wire, s.bytes});
  Memory memory(wire);
  DataInputStream in(&memory);
  Pages pages;
  NoPause pause;
  ToolReportSinks reports{&pages};
  MobileExtensionReader reader(pages, pause, &reports);
  for (const Step &s : steps) {
    SCOPED_TRACE(s.name);
    ASSERT_FALSE(memory.atEnd());
    // The test takes the type byte itself, as readMessage starts at the subtype. It is also the
    // check that the previous message ended where it should; out of step, the remaining results
    // would mean nothing, hence the ASSERT.
    ASSERT_EQ(in.readByte(), 200);
    EXPECT_EQ(reader.readMessage(in), s.result);
  }
  EXPECT_TRUE(memory.atEnd());
  // Set by the last step alone, which shows that a message after all the bad ones is still acted
  // upon.
  EXPECT_EQ(pages.orientation, 3);

  // The deep report was refused for its depth, not read.
  ASSERT_FALSE(pages.refused.empty());
  // The deep report is the first step, so its refusal is the first entry.
  EXPECT_NE(pages.refused[0].find("nested deeper"), std::string::npos) << pages.refused[0];
  // The list kept its bound and counted the rest.
  std::vector<processinfo::ProcessRecord> procs = pages.processes.pending();
  // (the second process report replaced the first: both were last parts)
  ASSERT_EQ(procs.size(), 1u);
  EXPECT_EQ(procs[0].pid, 0) << "an object where the number belongs reads as the default";
  EXPECT_TRUE(procs[0].label.empty());
  // These are the two steps that expect Malformed, subtypes 18 and 10.
  EXPECT_TRUE(log.has("[MobileExtension] message 18 dropped")) << log.joined();
  EXPECT_TRUE(log.has("[MobileExtension] message 10 dropped")) << log.joined();
}

TEST(HostileToolReports, AProcessListPastItsBoundKeepsTheBound) {
  std::string many = "[" + repeated("{\"pid\":7,\"name\":\"n\"},", 30000) + "{\"pid\":8}]";
  // Flag 0 leaves the list incomplete, so the bound is checked while parts are still being
  // gathered.
  Memory memory(mobileMessage(7, flagThenText(0, many)));
  DataInputStream in(&memory);
  Pages pages;
  NoPause pause;
  ToolReportSinks reports{&pages};
  MobileExtensionReader reader(pages, pause, &reports);
  ASSERT_EQ(in.readByte(), 200);
  EXPECT_EQ(reader.readMessage(in), MobileReadResult::Delivered);
  EXPECT_EQ(pages.processes.pending().size(), processinfo::kMaxProcesses);
  // 30000 repeated entries and the closing one make 30001. Those kept and those dropped must add
  // up to that, so no entry vanishes uncounted.
  EXPECT_EQ(pages.processes.dropped(), 30001 - processinfo::kMaxProcesses);
}

TEST(HostileToolReports, APayloadLengthOfFourGigabytesIsNotAllocated) {
  LogLines log;
  // Announces 4294967280 bytes and supplies the 4 of "{}" in UTF-16.
  Memory memory(Out().u8(200).u8(8).be16(0).be32(0xFFFFFFF0u).raw(utf16(std::string("{}"))).b);
  DataInputStream in(&memory);
  Pages pages;
  NoPause pause;
  ToolReportSinks reports{&pages};
  MobileExtensionReader reader(pages, pause, &reports);
  ASSERT_EQ(in.readByte(), 200);
  // Starts as a value the test does not accept, so only the reader's own result or the catch below
  // can make it pass.
  MobileReadResult r = MobileReadResult::Delivered;
  try {
    r = reader.readMessage(in);
  } catch (const EOFException &) {
    // Skipping the announced bytes ran into the end of this stream: the
    // session would end here, which is what a peer that lies so gets.
    r = MobileReadResult::Oversized;
  }
  EXPECT_EQ(r, MobileReadResult::Oversized);
  // The text never reached a page, not even to be refused there.
  EXPECT_TRUE(pages.refused.empty());
  // Required on both paths, so the line must be written even when skipping the payload ends in the
  // exception.
  EXPECT_TRUE(log.has("[MobileExtension] message 8 dropped")) << log.joined();
}

}  // namespace
