/*
 * Checks how DecoderStore registers, finds and removes decoders by code, and in what order it
 * lists the codes. One test runs a table of preferences, each through a fresh store; the other
 * takes a single store from empty, through a refused duplicate and a removal, to the default set.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "decoding/Decoder.h"
#include "decoding/DecoderStore.h"
#include "decoding/EncodingDefs.h"
#include "base/log/LogWriter.h"

namespace {

// Clamps n to the list's length, so a list shorter than expected fails the comparison instead of
// being read past its end.
std::vector<int32_t> head(const std::vector<int32_t> &v, size_t n) {
  return std::vector<int32_t>(v.begin(), v.begin() + std::min(n, v.size()));
}

}  // namespace

TEST(DecoderStoreTest, EncodingListOrder) {
  LogWriter log;
  struct Case {
    const char *what;
    int32_t preferred;
    bool copyRect;
    bool sessionPseudo;  // JPEG quality 5, compression level 9
    std::vector<int32_t> expected;
    bool whole;  // compare the whole list, else its start
  } cases[] = {
      {"session configuration", 7, true, true, {7, 1, 16, 5, 2, 0, -27, -223, -224, -232, -239, -247}, true},
      {"ZRLE preferred, no CopyRect", 16, false, false, {16, 7, 5, 2, 0}, false},
      {"unknown preferred", 99, true, false, {1, 16, 7, 5, 2, 0}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DecoderStore store(&log);
    store.registerDefaultDecoders();
    if (c.sessionPseudo) {
      EXPECT_TRUE(store.registerDecoder(std::make_unique<JpegQualityLevel>(&log, 5), DecoderStore::kPseudoPriority));
      EXPECT_TRUE(store.registerDecoder(std::make_unique<CompressionLevel>(&log, 9), DecoderStore::kPseudoPriority));
    }
    // The preferred code moves to the front and the others keep their order: 7 turns 1, 16, 7, 5,
    // 2, 0 into 7, 1, 16, 5, 2, 0. An unregistered 99 leaves the order alone.
    store.setPreferredEncoding(c.preferred);
    store.allowCopyRect(c.copyRect);
    auto list = store.encodingList();
    EXPECT_EQ(c.whole ? list : head(list, c.expected.size()), c.expected);
  }
}

TEST(DecoderStoreTest, RegisterAndUnregister) {
  LogWriter log;
  DecoderStore store(&log);
  EXPECT_EQ(store.encodingList(), std::vector<int32_t>({0})) << "an empty store still announces Raw";

  auto first = std::make_unique<JpegQualityLevel>(&log, 3);
  Decoder *kept = first.get();
  EXPECT_TRUE(store.registerDecoder(std::move(first), -1));
  // The code is taken, so the newcomer is refused and the first decoder stays, as the pointer
  // comparison below shows.
  EXPECT_FALSE(store.registerDecoder(std::make_unique<JpegQualityLevel>(&log, 3), -1));
  EXPECT_EQ(store.getDecoder(EncodingDefs::JPEG_QUALITY_LEVEL_0 + 3), kept);
  EXPECT_TRUE(kept->isPseudo());
  EXPECT_EQ(store.getDecoderOfRectangle(EncodingDefs::JPEG_QUALITY_LEVEL_0 + 3), nullptr);

  // The same decoder by its plain number; the second removal finds nothing left.
  EXPECT_TRUE(store.unregisterDecoder(-29));
  EXPECT_FALSE(store.unregisterDecoder(-29));
  EXPECT_EQ(store.getDecoder(-29), nullptr);

  store.registerDefaultDecoders();
  for (int32_t code : {0, 1, 2, 5, 7, 16}) {
    ASSERT_NE(store.getDecoderOfRectangle(code), nullptr) << code;
    EXPECT_FALSE(store.getDecoder(code)->isPseudo());
  }
  for (int32_t code : {-223, -224, -232, -239}) EXPECT_TRUE(store.getDecoder(code)->isPseudo()) << code;
}
