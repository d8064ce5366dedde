/*
 * Checks the byte streams without a network: a scripted stream sits under the real ones, handing
 * out prepared pieces on read and recording the write calls. Input tests load the pieces, wrap the
 * script in a DataInputStream and check the values that come out however the bytes were split.
 * Output tests write through the buffer, or through the gate on top of it, and look at which sends
 * reached the script. The script is declared before its wrappers because the buffer still writes
 * to it when destroyed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "base/Exception.h"
#include "base/Streams.h"

namespace {

// Delivers scripted bytes in scripted pieces; records every write call.
class ScriptedStream : public InputStream, public OutputStream {
public:
  std::deque<std::vector<uint8_t>> pieces;
  std::vector<std::vector<uint8_t>> writes;

  // Hands out at most one piece per call, so a read can come back short like a socket's; an empty
  // script behaves like a closed connection.
  size_t read(void *buffer, size_t n) override {
    if (pieces.empty()) throw IOException("Connection has been gracefully closed");
    auto &p = pieces.front();
    size_t k = std::min(n, p.size());
    memcpy(buffer, p.data(), k);
    p.erase(p.begin(), p.begin() + static_cast<long>(k));
    if (p.empty()) pieces.pop_front();
    return k;
  }
  size_t write(const void *data, size_t n) override {
    auto *b = static_cast<const uint8_t *>(data);
    // One entry per call keeps the send boundaries visible, which a single joined buffer would
    // lose.
    writes.emplace_back(b, b + n);
    return n;
  }
};

TEST(DataInputStream, BigEndianValuesAndSplitDelivery) {
  ScriptedStream s;
  s.pieces = {{0x12, 0x34}, {0xFF}, {0xFF, 0xFF, 0x20}, {0, 0, 0, 0}};
  DataInputStream in(&s);
  in.setCounting(true);
  EXPECT_EQ(in.readU16(), 0x1234);
  EXPECT_EQ(in.byteCount(), 2u);
  // A 4-byte value delivered as 1 + 3 bytes is returned only whole.
  uint32_t v = in.readU32();
  EXPECT_EQ(v, 0xFFFFFF20u);
  // 0xFFFFFF20 is 0xE0 = 224 below 2^32, hence -224 as a signed value.
  EXPECT_EQ(static_cast<int32_t>(v), -224);
  EXPECT_EQ(in.byteCount(), 6u);
  // Length 0: the empty string, nothing more is read.
  EXPECT_EQ(in.readUtf8String(), "");
  // The last four zero bytes were the string's length field, so the script is used up.
  EXPECT_TRUE(s.pieces.empty());
}

TEST(DataInputStream, Utf8Strings) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool ok;
    std::string text;
  } cases[] = {
      {{0, 0, 0, 3, 'a', 'b', 'c'}, true, "abc"},
      {{0, 0, 0, 2, 0xC3, 0xA9}, true, "\xC3\xA9"},
      {{0, 0, 0, 2, 0xC3, 0x28}, false, ""},  // broken continuation
      {{0, 0, 0, 1, 0xFF}, false, ""},
  };
  for (auto &c : cases) {
    ScriptedStream s;
    s.pieces = {c.bytes};
    DataInputStream in(&s);
    if (c.ok) {
      EXPECT_EQ(in.readUtf8String(), c.text);
    } else {
      try {
        in.readUtf8String();
        ADD_FAILURE() << "accepted invalid UTF-8";
      } catch (const IOException &) {
        // This handler must stand before the one for Exception, which would otherwise catch an
        // IOException too and hide the wrong type.
        ADD_FAILURE() << "wrong exception type";
      } catch (const Exception &e) {
        EXPECT_STREQ(e.getMessage(), "Cannot convert a string from the UTF8 format");
      }
    }
  }
  // A huge length is refused before allocating.
  ScriptedStream s;
  // The length reads as 4294967280, with no data behind it.
  s.pieces = {{0xFF, 0xFF, 0xFF, 0xF0}};
  DataInputStream in(&s);
  EXPECT_THROW(in.readUtf8String(), IOException);
}

TEST(DataInputStream, ClosedStreamThrows) {
  ScriptedStream s;
  s.pieces = {{1, 2}};
  DataInputStream in(&s);
  EXPECT_THROW(in.readU32(), IOException);
}

TEST(BufferedOutputStream, SmallWritesStayBufferedLargeOnesGoThrough) {
  ScriptedStream s;
  {
    BufferedOutputStream buf(&s);
    // 1399 bytes is one short of the size that goes straight through, as the 1400-byte write below
    // shows.
    std::vector<uint8_t> a(1399, 1);
    buf.write(a.data(), a.size());
    EXPECT_EQ(buf.buffered(), 1399u);
    EXPECT_TRUE(s.writes.empty());
    buf.flush();
    ASSERT_EQ(s.writes.size(), 1u);
    EXPECT_EQ(s.writes[0].size(), 1399u);

    std::vector<uint8_t> b(1400, 2);
    buf.write(b.data(), b.size());
    EXPECT_EQ(buf.buffered(), 0u);
    ASSERT_EQ(s.writes.size(), 2u);
    EXPECT_EQ(s.writes[1].size(), 1400u);

    // Buffered bytes leave first, then the large write, in order.
    uint8_t small[10] = {3};
    buf.write(small, sizeof(small));
    buf.write(b.data(), b.size());
    ASSERT_EQ(s.writes.size(), 4u);
    EXPECT_EQ(s.writes[2].size(), 10u);
    EXPECT_EQ(s.writes[3].size(), 1400u);
    // Left unflushed on purpose, so that the end of this scope has 5 bytes to send.
    buf.write(small, 5);
  }
  // The destructor flushes what is left.
  ASSERT_EQ(s.writes.size(), 5u);
  EXPECT_EQ(s.writes[4].size(), 5u);
}

TEST(RfbOutputGate, TypedWritesAreBigEndianAndCounted) {
  ScriptedStream s;
  BufferedOutputStream buf(&s);
  RfbOutputGate gate(&buf);
  gate.setCounting(true);
  {
    AutoLock l(gate);
    gate.writeByte(7);
    gate.writeU16(0x1234);
    gate.writeU32(0xA1B2C3D4);
    gate.flush();
  }
  ASSERT_EQ(s.writes.size(), 1u);  // one message, one send
  // 1 + 2 + 4 bytes, high byte first, make the 7 that the gate counts.
  EXPECT_EQ(s.writes[0], (std::vector<uint8_t>{7, 0x12, 0x34, 0xA1, 0xB2, 0xC3, 0xD4}));
  EXPECT_EQ(gate.byteCount(), 7u);
}

}  // namespace
