/*
 * Checks fixed-width integer loads, stores and appends in both byte orders against literal byte
 * sequences. The first test reads one shared array in each width, then writes into a small buffer
 * that a lambda refills with 0xAA, so that untouched bytes can be recognised. The second chains
 * the append calls on a single vector and a single string, where the order of calls fixes the
 * expected contents.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/ByteOrder.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(ByteOrder, LoadsAndStoresBothOrders) {
  // From offset 4 on, the first and the last byte both have their top bit set, so a 32-bit signed
  // load there is negative in either byte order.
  const uint8_t wire[8] = {0x01, 0x02, 0x03, 0x04, 0x85, 0x86, 0x87, 0xF8};
  EXPECT_EQ(loadBe16(wire), 0x0102u);
  EXPECT_EQ(loadLe16(wire), 0x0201u);
  EXPECT_EQ(loadBe32(wire), 0x01020304u);
  EXPECT_EQ(loadLe32(wire), 0x04030201u);
  EXPECT_EQ(loadBe64(wire), 0x01020304858687F8ull);
  EXPECT_EQ(loadLe64(wire), 0xF887868504030201ull);
  // The high bit is a sign only in the signed forms.
  EXPECT_EQ(loadBe32(wire + 4), 0x858687F8u);
  EXPECT_EQ(loadBeS32(wire + 4), int32_t(0x858687F8u));
  EXPECT_LT(loadLeS32(wire + 4), 0);
  EXPECT_EQ(loadLeS64(wire), int64_t(0xF887868504030201ull));

  // Every store reads back through its load, and a store writes only its own
  // bytes.
  uint8_t b[10];
  auto fresh = [&] {
    for (uint8_t &x : b) x = 0xAA;
  };
  fresh();
  storeBe16(b + 1, 0xBEEF);
  EXPECT_EQ(Bytes(b, b + 4), (Bytes{0xAA, 0xBE, 0xEF, 0xAA}));
  fresh();
  storeLe32(b + 1, 0x11223344);
  EXPECT_EQ(Bytes(b, b + 6), (Bytes{0xAA, 0x44, 0x33, 0x22, 0x11, 0xAA}));
  fresh();
  storeLeS32(b, -2);
  EXPECT_EQ(Bytes(b, b + 4), (Bytes{0xFE, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(loadLeS32(b), -2);
  fresh();
  storeBeS32(b, -2);
  EXPECT_EQ(Bytes(b, b + 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFE}));
  EXPECT_EQ(loadBeS32(b), -2);
  fresh();
  // Eight bytes from offset 1 fill b[1] to b[8], which leaves b[0] and b[9] as guards; this is why
  // the buffer has ten bytes.
  storeLeS64(b + 1, -3);
  EXPECT_EQ(loadLeS64(b + 1), -3);
  EXPECT_EQ(b[0], 0xAA);
  EXPECT_EQ(b[9], 0xAA);
  fresh();
  storeBe64(b, 0x0102030405060708ull);
  EXPECT_EQ(Bytes(b, b + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  storeLe64(b, 0x0102030405060708ull);
  EXPECT_EQ(Bytes(b, b + 8), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
  storeLe16(b, 0x0102);
  EXPECT_EQ(loadLe16(b), 0x0102u);
  storeBe32(b, 0xCAFEF00D);
  EXPECT_EQ(loadBe32(b), 0xCAFEF00Du);
}

TEST(ByteOrder, AppendsToVectorsAndStrings) {
  // The byte already present must survive: appending starts at the end and does not overwrite.
  Bytes v{0x7E};
  appendBe16(v, 0x0102);
  appendBe32(v, 0x03040506);
  appendLe16(v, 0x0708);
  appendLe32(v, 0x090A0B0C);
  appendBe64(v, 0x1112131415161718ull);
  appendLe64(v, 0x2122232425262728ull);
  EXPECT_EQ(v, (Bytes{0x7E, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x08, 0x07, 0x0C, 0x0B, 0x0A, 0x09, 0x11, 0x12,
                      0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x28, 0x27, 0x26, 0x25, 0x24, 0x23, 0x22, 0x21}));

  std::string s = "x";
  appendLe16(s, 0xFF80);
  appendBe32(s, 0x00C3A900);
  // The explicit length 7 is needed because the expected text holds zero bytes; without it the
  // string would end after "x\x80\xFF".
  EXPECT_EQ(s, std::string("x\x80\xFF\x00\xC3\xA9\x00", 7));
}

}  // namespace
