#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "base/Exception.h"
#include "decoding/EncodingDefs.h"
#include "decoding/FbUpdateNotifier.h"
#include "decoding/RawDecoder.h"
#include "tests/decoding/DecodingTestSupport.h"

using dectest::Session;
using dectest::Wire;

namespace {

std::string errorOf(const std::function<void()> &f) {
  try {
    f();
  } catch (const Exception &e) {
    return e.getMessage();
  }
  return "";
}

}  // namespace

TEST(RectangleTest, RectangleOutsideFrameBufferFailsBeforeItsData) {
  for (int32_t code : {0, 1, 2, 5, 7, 16}) {
    Session s(4, 10, 10);
    Wire w;
    w.rect(8, 0, 3, 1, code).u32(0xdeadbeef).u32(0xdeadbeef);
    MemoryInputStream mem(w.b);
    DataInputStream in(&mem);
    RectangleProcessor p(&s.log, &s.store, s.decoding.get(), s.shared.get(), &s.fbLock, nullptr, &s);
    EXPECT_EQ(errorOf([&] { p.processRectangle(&in); }), "Error in protocol: incorrect size of rectangle") << code;
    EXPECT_EQ(mem.position(), 12u) << code;
  }
}

TEST(RectangleTest, UnknownEncodingsAndPseudoEncodings) {
  Session s(4, 10, 10);
  // Every number but the six rectangle encodings counts as pseudo.
  EXPECT_EQ(errorOf([&] { s.run(Wire().rect(0, 0, 1, 1, 3).b); }), "Pseudo encoding 3 is not supported");
  EXPECT_EQ(errorOf([&] { s.run(Wire().rect(0, 0, 1, 1, -27).b); }), "Pseudo encoding -27 is not supported");
  // Removed decoders are no longer found.
  s.store.unregisterDecoder(EncodingDefs::HEXTILE);
  EXPECT_EQ(errorOf([&] { s.run(Wire().rect(0, 0, 1, 1, 5).b); }), "Decoder \"5\" isn't exist");
}

TEST(RectangleTest, LastRectEndsTheUpdateEarly) {
  Session s(4, 4, 4, 0);
  Wire w;
  w.rect(0, 0, 1, 1, 0).pixel(0x111111, 4);
  w.rect(0, 0, 0, 0, EncodingDefs::LAST_RECT);
  w.rect(1, 0, 1, 1, 0).pixel(0x222222, 4);
  size_t used = s.run(w.b, 5);
  EXPECT_EQ(used, 12u + 4 + 12);
  EXPECT_EQ(s.at(0, 0), 0x111111u);
  EXPECT_EQ(s.at(1, 0), 0u);
}

TEST(RectangleTest, DesktopSizeAndCursorPseudoEncodings) {
  Session s(3, 8, 8);
  FbUpdateNotifier notifier(s.shared.get(), &s.fbLock, &s.log);
  s.notifier = &notifier;

  // Rich cursor 3 x 2 at 16 bits: pixels then 1 byte of mask per row.
  Wire w;
  w.rect(1, 1, 3, 2, EncodingDefs::RICH_CURSOR);
  for (int i = 0; i < 6; i++) w.pixel(0xf800, 2);
  w.u8(0xe0).u8(0xa0);
  w.rect(4, 5, 0, 0, EncodingDefs::POINTER_POS);
  w.rect(0, 0, 30, 20, EncodingDefs::DESKTOP_SIZE);
  EXPECT_EQ(s.run(w.b, 3), w.b.size());
  EXPECT_EQ(notifier.getCursorPainter()->getPointerPos(), Point(4, 5));
  EXPECT_EQ(s.desktopSizes, std::vector<Dimension>({Dimension(30, 20)}));

  // The shape is drawn with the hot spot at the pointer.
  {
    AutoLock l(s.fbLock);
    EXPECT_EQ(notifier.getCursorPainter()->paint(), Rect(3, 4, 6, 6));
    notifier.getCursorPainter()->erase();
  }

  // A 0 x 0 cursor carries no data; an absurd one is skipped, not kept.
  Wire empty;
  empty.rect(0, 0, 0, 0, EncodingDefs::RICH_CURSOR);
  EXPECT_EQ(s.run(empty.b), 12u);
  Wire huge;
  huge.rect(0, 0, 2000, 1, EncodingDefs::RICH_CURSOR);
  huge.bytes(std::vector<uint8_t>(2000 * 2 + 250, 0xff));
  EXPECT_EQ(s.run(huge.b), huge.b.size());
}

TEST(RectangleTest, RawIsSplitIntoBands) {
  auto bands = RawDecoder::splitIntoBands(Rect(0, 0, 100, 2000));
  std::vector<int> heights;
  for (const Rect &b : bands) heights.push_back(b.getHeight());
  EXPECT_EQ(heights, std::vector<int>({656, 656, 688}));
  EXPECT_EQ(bands.back().bottom, 2000);
  EXPECT_EQ(RawDecoder::splitIntoBands(Rect(5, 7, 70000, 9)).size(), 2u);  // one row a band
  EXPECT_TRUE(RawDecoder::splitIntoBands(Rect(0, 0, 0, 10)).empty());

  // Decoded rows land at their place in both frame buffers.
  Session s(4, 100, 2000, 0);
  Wire w;
  w.rect(0, 0, 100, 2000, 0);
  for (int y = 0; y < 2000; y++)
    for (int x = 0; x < 100; x++) w.pixel(uint32_t(y * 100 + x), 4);
  EXPECT_EQ(s.run(w.b), w.b.size());
  EXPECT_EQ(s.at(99, 1999), 199999u);
  EXPECT_EQ(s.at(3, 700), 70003u);
}

TEST(RectangleTest, PixelsMovedByCopyRectStayUnderLaterRectangles) {
  Session s(4, 6, 6, 0);
  Wire fill;
  fill.rect(0, 0, 2, 2, EncodingDefs::RRE).u32(0).pixel(0xabcdef, 4);
  s.run(fill.b);
  Wire w;
  w.rect(3, 3, 2, 2, EncodingDefs::COPYRECT).u16(0).u16(0);
  s.run(w.b);
  EXPECT_EQ(s.at(4, 4), 0xabcdefu);
  // A later rectangle over the moved pixels that leaves some of them
  // unwritten (palette indexes past the palette) keeps the moved ones.
  Wire palette;
  palette.rect(3, 3, 2, 2, EncodingDefs::TIGHT).u8(0x40).u8(1).u8(2);
  palette.u8(0x11).u8(0x22).u8(0x33).u8(0).u8(0).u8(0).u8(0).u8(0).u8(0);
  palette.u8(0).u8(200).u8(200).u8(200);
  s.run(palette.b);
  EXPECT_EQ(s.at(3, 3), 0x112233u);
  EXPECT_EQ(s.at(4, 3), 0xabcdefu);
  EXPECT_EQ(s.at(4, 4), 0xabcdefu);
  // A source reaching out of the frame buffer copies only what exists.
  Wire out;
  out.rect(0, 0, 3, 3, EncodingDefs::COPYRECT).u16(5).u16(5);
  s.run(out.b);
  EXPECT_EQ(s.at(0, 0), 0u) << "from (5, 5)";
  EXPECT_EQ(s.at(1, 1), 0xabcdefu) << "its source lies outside: unchanged";
}

TEST(RectangleTest, RreFillsAndClipsSubrectangles) {
  for (int preset : {2, 3, 4}) {
    SCOPED_TRACE(preset);
    int bpp = ColorDepthPreset::pixelFormat(preset).bitsPerPixel / 8;
    Session s(preset, 8, 8, 0x5);
    Wire w;
    w.rect(2, 2, 4, 4, EncodingDefs::RRE).u32(2).pixel(0x1, bpp);
    w.pixel(0x2, bpp).u16(1).u16(1).u16(2).u16(1);
    w.pixel(0x3, bpp).u16(3).u16(3).u16(9).u16(9);  // reaches out of the rectangle
    EXPECT_EQ(s.run(w.b), w.b.size());
    EXPECT_EQ(s.at(2, 2), 0x1u);
    EXPECT_EQ(s.at(3, 3), 0x2u);
    EXPECT_EQ(s.at(4, 3), 0x2u);
    EXPECT_EQ(s.at(5, 5), 0x3u);
    EXPECT_EQ(s.at(6, 6), 0x5u) << "outside the rectangle";
    EXPECT_EQ(s.at(1, 1), 0x5u);
  }
}

TEST(RectangleTest, HextileTiles) {
  // 18 x 17 at 32 bits: four tiles (16 x 16, 2 x 16, 16 x 1, 2 x 1).
  Session s(4, 20, 20, 0x99);
  Wire w;
  w.rect(1, 1, 18, 17, EncodingDefs::HEXTILE);
  // Tile 1: background 0x10, foreground 0x20, two plain sub-rectangles.
  w.u8(2 | 4 | 8).pixel(0x10, 4).pixel(0x20, 4).u8(2);
  w.u8(0x00).u8(0x11);  // (0, 0) 2 x 2
  w.u8(0xef).u8(0x3f);  // (14, 15) 4 x 16: cut to the tile
  // Tile 2: raw 2 x 16.
  w.u8(1);
  for (int i = 0; i < 32; i++) w.pixel(0x300 + i, 4);
  // Tile 3: coloured sub-rectangles, background kept from tile 1.
  w.u8(8 | 16).u8(1).pixel(0x40, 4).u8(0x30).u8(0x10);  // (3, 0) 2 x 1
  // Tile 4: nothing but the kept background.
  w.u8(0);
  EXPECT_EQ(s.run(w.b), w.b.size());
  EXPECT_EQ(s.at(1, 1), 0x20u);
  EXPECT_EQ(s.at(2, 2), 0x20u);
  EXPECT_EQ(s.at(3, 3), 0x10u);
  EXPECT_EQ(s.at(15, 16), 0x20u);
  EXPECT_EQ(s.at(16, 16), 0x20u);
  EXPECT_EQ(s.at(17, 1), 0x300u);
  EXPECT_EQ(s.at(18, 16), 0x31fu);
  EXPECT_EQ(s.at(4, 17), 0x40u);
  EXPECT_EQ(s.at(6, 17), 0x10u);
  EXPECT_EQ(s.at(18, 17), 0x10u);
  EXPECT_EQ(s.at(19, 17), 0x99u);
  EXPECT_EQ(s.at(1, 18), 0x99u);
}

TEST(RectangleTest, HextileErrors) {
  Session s(4, 32, 32);
  EXPECT_EQ(errorOf([&] { s.run(Wire().rect(0, 0, 16, 16, 5).u8(0).b); }),
            "Server error in HexTile encoding: background color not accepted");
  // The background does not carry over to the next rectangle.
  Wire w;
  w.rect(0, 0, 16, 16, 5).u8(2).pixel(0x1, 4);
  w.rect(16, 0, 16, 16, 5).u8(0);
  EXPECT_EQ(errorOf([&] { s.run(w.b, 2); }), "Server error in HexTile encoding: background color not accepted");
  // Data ending inside a tile is a broken connection, not a crash.
  EXPECT_THROW(s.run(Wire().rect(0, 0, 16, 16, 5).u8(1).u32(0).b), IOException);
}

// Data whose length the device announces: the bytes arrive whole across the
// read steps, and a claim far past the data fails at its end having taken
// memory for what arrived, not for the claim.
TEST(RectangleTest, AnnouncedDataTakesMemoryAsItArrives) {
  std::vector<uint8_t> data(300000);
  for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 31 / 7);
  std::vector<uint8_t> buffer;
  for (size_t length : {size_t(0), size_t(10), size_t(65536), size_t(65537), size_t(300000)}) {
    MemoryInputStream mem(data.data(), length);
    DataInputStream in(&mem);
    DecoderOfRectangle::readAnnounced(&in, buffer, length);
    EXPECT_EQ(mem.remaining(), 0u) << length;
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + long(length), buffer.begin())) << length;
  }
  EXPECT_EQ(buffer.size(), data.size()) << "the buffer keeps its size for later rectangles";

  std::vector<uint8_t> fresh;
  MemoryInputStream mem(data.data(), 10);
  DataInputStream in(&mem);
  EXPECT_EQ(errorOf([&] { DecoderOfRectangle::readAnnounced(&in, fresh, 4u << 20); }), "End of file reached");
  EXPECT_LE(fresh.size(), 64u * 1024);
}
