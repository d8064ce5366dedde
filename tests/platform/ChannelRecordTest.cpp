/*
 * Checks the byte layout of a channel record and the rules by which the parser accepts a record,
 * waits for more or refuses it. Records are encoded and parsed back, cut at each length, or
 * replaced by hand-made headers that break a rule. The length field counts what follows it, so a
 * record without payload holds 24 there and takes 28 bytes.
 */
#include <gtest/gtest.h>

#include "base/Exception.h"
#include "platform/ChannelRecord.h"

namespace {

// Fields are little-endian: length in bytes 0 to 3, kind in 4 and 5, reserved in 6 and 7; the
// other 20 stay zero. The length is written as given and need not match the bytes present.
std::vector<uint8_t> header(uint32_t length, uint16_t kind, uint16_t reserved = 0) {
  std::vector<uint8_t> r(28, 0);
  for (int i = 0; i < 4; ++i) r[i] = static_cast<uint8_t>(length >> (8 * i));
  r[4] = static_cast<uint8_t>(kind);
  r[5] = static_cast<uint8_t>(kind >> 8);
  r[6] = static_cast<uint8_t>(reserved);
  r[7] = static_cast<uint8_t>(reserved >> 8);
  return r;
}

TEST(ChannelRecord, CopyDataLayoutIsLittleEndianAndRoundTrips) {
  ChannelMessage m;
  m.kind = ChannelKind::CopyData;
  m.message = 32769;
  m.wParam = 0x0102030405060708LL;
  m.lParam = -2;
  m.payload = {0xAA, 0xBB, 0xCC};
  std::vector<uint8_t> r = encodeChannelRecord(m);
  // 27 is 24 plus three payload bytes. 32769 is 0x8001 and gives 0x01, 0x80, 0, 0; -2 gives 0xFE
  // and seven times 0xFF.
  const std::vector<uint8_t> expected = {27, 0, 0, 0,  3,    0,    0,    0,    0x01, 0x80, 0,    0,    8,    7,
                                         6,  5, 4, 3,  2,    1,    0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                         0xAA, 0xBB, 0xCC};
  EXPECT_EQ(r, expected);

  // Followed by other bytes: only the record is taken.
  r.push_back(0x99);
  ChannelMessage back;
  size_t consumed = 0;
  std::string error;
  ASSERT_EQ(parseChannelRecord(r.data(), r.size(), back, consumed, error), ChannelParse::Ok) << error;
  // Four bytes of length field plus the 27 it announces.
  EXPECT_EQ(consumed, 31u);
  EXPECT_EQ(back.kind, ChannelKind::CopyData);
  EXPECT_EQ(back.message, 32769u);
  EXPECT_EQ(back.senderHandle(), 0x0102030405060708LL);
  EXPECT_EQ(back.lParam, -2);
  EXPECT_EQ(back.payload, m.payload);
}

TEST(ChannelRecord, EveryPrefixOfAGoodRecordIsIncomplete) {
  ChannelMessage m;
  m.kind = ChannelKind::CopyData;
  m.message = 7;
  m.payload.assign(40, 0x5A);
  std::vector<uint8_t> r = encodeChannelRecord(m);
  for (size_t n = 0; n < r.size(); ++n) {
    ChannelMessage out;
    // Starts at 99, so the check below proves that the parser itself wrote 0.
    size_t consumed = 99;
    std::string error;
    EXPECT_EQ(parseChannelRecord(r.data(), n, out, consumed, error), ChannelParse::Incomplete) << n;
    EXPECT_EQ(consumed, 0u);
  }
}

TEST(ChannelRecord, MalformedHeadersAreRefusedBeforeThePayloadArrives) {
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"length below the header", header(23, 2)},
      {"length zero", header(0, 1)},
      {"length over 24 + 1 MiB", header(24 + 1024 * 1024 + 1, 3)},
      {"length 0xFFFFFFFF", header(0xFFFFFFFFu, 3)},
      {"kind 0", header(24, 0)},
      {"kind 5", header(24, 5)},
      {"reserved field set", header(24, 2, 1)},
      {"payload on a sent message", header(30, 2)},
      {"payload on a posted message", header(25, 1)},
      {"payload on a reply", header(28, 4)},
  };
  for (const Case &c : cases) {
    ChannelMessage out;
    size_t consumed = 0;
    std::string error;
    // Only the 28 header bytes are present: a verdict needs no payload.
    EXPECT_EQ(parseChannelRecord(c.bytes.data(), c.bytes.size(), out, consumed, error), ChannelParse::Malformed)
        << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  // The limit is inclusive: 24 + 1048576 = 1048600 passes and one more does not. An empty string
  // means accepted.
  EXPECT_TRUE(checkChannelRecordLength(24 + 1024 * 1024).empty());
  EXPECT_FALSE(checkChannelRecordLength(24 + 1024 * 1024 + 1).empty());
}

TEST(ChannelRecord, EncodingRefusesWhatTheReceiverWouldDrop) {
  ChannelMessage big;
  big.kind = ChannelKind::CopyData;
  big.payload.assign(kChannelMaxPayload + 1, 0);
  EXPECT_THROW(encodeChannelRecord(big), Exception);
  big.payload.resize(kChannelMaxPayload);
  EXPECT_EQ(encodeChannelRecord(big).size(), kChannelMaxRecord);

  ChannelMessage sent;
  sent.kind = ChannelKind::Sent;
  sent.payload = {1};
  EXPECT_THROW(encodeChannelRecord(sent), Exception);
}

}  // namespace
