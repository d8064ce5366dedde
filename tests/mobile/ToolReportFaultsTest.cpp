// The simulated phone's spoiled tool reports: each fault changes the JSON
// the way its name says, and "none" leaves the bytes as before.
#include <gtest/gtest.h>

#include "base/TextCodec.h"
#include "sim/mobile/MobileCommandReader.h"
#include "sim/mobile/ToolReportFaults.h"

TEST(ToolReportFaults, EachFaultSpoilsTheJson) {
  const std::string json = R"({"a":{"enable":1,"value":true},"list":["x","y"]})";
  struct Case {
    ToolReportFault fault;
    std::string expected;
  };
  const Case cases[] = {
      {ToolReportFault::None, json},
      {ToolReportFault::MissingKeys, R"({"list":["x","y"]})"},
      {ToolReportFault::WrongTypes,
       R"({"a":{"enable":{"was":"1"},"value":{"was":"true"}},"list":"an array was here"})"},
      {ToolReportFault::BadJson, json.substr(0, json.size() / 2)},
  };
  for (const auto &c : cases) EXPECT_EQ(spoilJson(c.fault, json), c.expected);

  const std::string huge = spoilJson(ToolReportFault::HugeArrays, R"([{"pid":1},{"pid":2}])");
  EXPECT_GT(huge.size(), 1000000u);
  EXPECT_LT(huge.size(), 8u * 1024 * 1024);
}

TEST(ToolReportFaults, InvalidTextPutsLoneSurrogatesIntoTheWireText) {
  setToolReportFault(ToolReportFault::InvalidText);
  const std::vector<uint8_t> payload = spoiledToolReport({1}, R"({"a":"b"})");
  setToolReportFault(ToolReportFault::None);
  ASSERT_EQ(payload[0], 1);
  // the viewer's decoding turns each lone surrogate into U+FFFD
  const std::string text = textcodec::utf16leToUtf8(payload.data() + 1, payload.size() - 1);
  EXPECT_EQ(text, "{\"\xEF\xBF\xBD" "a\"\xEF\xBF\xBD:\"\xEF\xBF\xBD" "b\"\xEF\xBF\xBD}");
  EXPECT_EQ(spoiledToolReport({1}, "{}"), (std::vector<uint8_t>{1, '{', 0, '}', 0}));
}

TEST(ToolReportFaults, ToolCommandsAreDescribedForTheEventLog) {
  ClientMobileMessage m;
  m.type = 200;
  m.subtype = 22;
  m.payload = {0, 0, 0, 1, 0, 0, 0, 101, 0, 0, 0, 0};
  EXPECT_EQ(describeToolCommand(m), "quick setting type=1 code=101 value=0");
  m.subtype = 9;
  m.payload = {0, 0, 0x0B, 0xC7};
  EXPECT_EQ(describeToolCommand(m), "end process pid=3015");
  m.subtype = 0;  // a device key is not a tool command
  EXPECT_EQ(describeToolCommand(m), "");
}
