#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "base/Exception.h"
#include "decoding/EncodingDefs.h"
#include "decoding/TightDecoder.h"
#include "decoding/ZlibInflater.h"
#include "decoding/ZrleDecoder.h"
#include "sim/rfb/Encodings.h"
#include "sim/rfb/JpegCompressor.h"
#include "tests/decoding/DecodingTestSupport.h"

using dectest::Deflater;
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

constexpr int32_t kTight = EncodingDefs::TIGHT;
constexpr int32_t kZrle = EncodingDefs::ZRLE;

// The data of a basic-compression rectangle: raw below 12 bytes, else
// compact length and the deflated bytes.
void appendTightData(Wire &w, const std::vector<uint8_t> &data, Deflater &z) {
  if (data.size() < 12) {
    w.bytes(data);
    return;
  }
  auto c = z.compress(data);
  w.compact(c.size()).bytes(c);
}

std::vector<uint8_t> rgb(std::initializer_list<uint32_t> colours) {
  std::vector<uint8_t> out;
  for (uint32_t c : colours) {
    out.push_back(uint8_t(c >> 16));
    out.push_back(uint8_t(c >> 8));
    out.push_back(uint8_t(c));
  }
  return out;
}

}  // namespace

TEST(TightTest, CompactLength) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint32_t value;
  } cases[] = {{{0x05}, 5}, {{0x90, 0x01}, 144}, {{0xff, 0xff, 0x01}, 32767}, {{0xff, 0xff, 0xff}, 0x3fffff}};
  for (const Case &c : cases) {
    MemoryInputStream mem(c.bytes);
    DataInputStream in(&mem);
    EXPECT_EQ(TightDecoder::readCompactLength(&in), c.value);
    EXPECT_EQ(mem.remaining(), 0u);
  }
}

TEST(TightTest, FillCopyAndRawThreshold) {
  Session s(4, 8, 8, 0);
  Deflater z0;
  Wire w;
  w.rect(0, 0, 3, 3, kTight).u8(0x80).bytes(rgb({0x112233}));
  // 2 x 2 copy: 12 bytes, compressed on stream 0.
  w.rect(4, 4, 2, 2, kTight).u8(0x00);
  appendTightData(w, rgb({0x010203, 0x040506, 0x070809, 0x0a0b0c}), z0);
  // 1 x 3 copy: 9 bytes, sent as they are (explicit copy filter).
  w.rect(7, 0, 1, 3, kTight).u8(0x40).u8(0).bytes(rgb({0xa00000, 0x00b000, 0x0000c0}));
  EXPECT_EQ(s.run(w.b, 3), w.b.size());
  EXPECT_EQ(s.at(2, 2), 0x112233u);
  EXPECT_EQ(s.at(4, 4), 0x010203u);
  EXPECT_EQ(s.at(5, 5), 0x0a0b0cu);
  EXPECT_EQ(s.at(7, 2), 0x0000c0u);
  EXPECT_EQ(s.at(3, 3), 0u);
}

TEST(TightTest, ControlByteResetsStreams) {
  Session s(4, 8, 8, 0);
  std::vector<uint8_t> data = rgb({1, 2, 3, 4, 5, 6, 7, 8});
  Deflater first;
  Wire w;
  w.rect(0, 0, 8, 1, kTight).u8(0x10);  // stream 1
  appendTightData(w, data, first);
  // 0x8F: fill, and all four streams start afresh...
  w.rect(0, 1, 1, 1, kTight).u8(0x8f).bytes(rgb({0xffffff}));
  // ...so stream 1 now reads a new deflate stream.
  Deflater second;
  w.rect(0, 2, 8, 1, kTight).u8(0x10);
  appendTightData(w, data, second);
  EXPECT_EQ(s.run(w.b, 3), w.b.size());
  EXPECT_EQ(s.at(7, 2), 8u);
  EXPECT_EQ(s.at(0, 1), 0xffffffu);

  // Without the reset the same bytes are a zlib error.
  Session t(4, 8, 8, 0);
  Deflater a, b;
  Wire v;
  v.rect(0, 0, 8, 1, kTight).u8(0x10);
  appendTightData(v, data, a);
  v.rect(0, 2, 8, 1, kTight).u8(0x10);
  appendTightData(v, data, b);
  EXPECT_THROW(t.run(v.b, 2), ZLibException);
}

TEST(TightTest, PaletteFilter) {
  Session s(4, 24, 4, 0x777777);
  Deflater z;
  Wire w;
  // Two colours on a 9-pixel-wide rectangle: 2 bytes a row.
  w.rect(0, 0, 9, 2, kTight).u8(0x40 | 0x10).u8(1).u8(1).bytes(rgb({0x0000ff, 0xff0000}));
  appendTightData(w, {0x80, 0x80, 0x7f, 0x00}, z);
  // Three colours, a byte an index; index 7 is outside the palette.
  w.rect(0, 2, 4, 1, kTight).u8(0x40 | 0x20).u8(1).u8(2).bytes(rgb({0x10, 0x20, 0x30})).bytes({2, 7, 1, 0});
  // A wider row, where indexes are checked many at a time: bad ones in
  // both the first sixteen and the rest.
  std::vector<uint8_t> wide(20);
  for (size_t i = 0; i < wide.size(); i++) wide[i] = uint8_t(i % 3);
  wide[5] = 9;
  wide[18] = 200;
  Deflater z2;  // stream 2 has a history of its own
  w.rect(0, 3, 20, 1, kTight).u8(0x40 | 0x20).u8(1).u8(2).bytes(rgb({0x10, 0x20, 0x30}));
  appendTightData(w, wide, z2);
  EXPECT_EQ(s.run(w.b, 3), w.b.size());
  for (int x = 0; x < 20; x++)
    EXPECT_EQ(s.at(x, 3), wide[x] < 3 ? 0x10u * (wide[x] + 1) : 0x777777u) << x;
  EXPECT_EQ(s.at(0, 0), 0xff0000u);
  EXPECT_EQ(s.at(1, 0), 0x0000ffu);
  EXPECT_EQ(s.at(8, 0), 0xff0000u);
  EXPECT_EQ(s.at(0, 1), 0x0000ffu);
  EXPECT_EQ(s.at(1, 1), 0xff0000u);
  EXPECT_EQ(s.at(9, 0), 0x777777u);
  EXPECT_EQ(s.at(0, 2), 0x30u);
  EXPECT_EQ(s.at(1, 2), 0x777777u) << "invalid index leaves the pixel";
  EXPECT_EQ(s.at(3, 2), 0x10u);
}

namespace {

// The gradient filter's data for a picture of components, as a server
// computes it.
std::vector<uint8_t> gradientData(const std::vector<uint32_t> &pix, int w, int h, const PixelFormat &pf,
                                  bool cpixel24) {
  const uint32_t max[3] = {pf.redMax, pf.greenMax, pf.blueMax};
  const uint32_t shift[3] = {pf.redShift, pf.greenShift, pf.blueShift};
  auto comp = [&](int x, int y, int c) -> int {
    if (x < 0 || y < 0) return 0;
    return int((pix[size_t(y) * w + x] >> shift[c]) & max[c]);
  };
  std::vector<uint8_t> out;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint32_t v = 0;
      for (int c = 0; c < 3; c++) {
        int pred = std::clamp(comp(x - 1, y, c) + comp(x, y - 1, c) - comp(x - 1, y - 1, c), 0, int(max[c]));
        v |= (uint32_t(comp(x, y, c) - pred) & max[c]) << shift[c];
      }
      if (cpixel24) {
        out.push_back(uint8_t(v >> 16));
        out.push_back(uint8_t(v >> 8));
        out.push_back(uint8_t(v));
      } else {
        for (int i = 0; i < pf.bitsPerPixel / 8; i++) out.push_back(uint8_t(v >> (8 * i)));
      }
    }
  return out;
}

}  // namespace

// Rectangles with pairs of rows and a last single row, widths that are not
// a multiple of four, components that clamp at both ends, and data that ends
// inside a row (what arrived is drawn, the rest of the rectangle is kept).
TEST(TightTest, GradientFilter) {
  constexpr size_t kAll = ~size_t(0);
  struct Case {
    int preset, w, h;
    size_t pixelsSent;
  } cases[] = {{3, 13, 7, kAll}, {4, 13, 7, kAll}, {4, 70, 9, kAll}, {4, 1, 5, kAll},
               {4, 5, 1, kAll},  {4, 70, 9, 70 * 4 + 17}, {4, 70, 9, 70 * 5 + 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.preset << " " << c.w << "x" << c.h << " " << c.pixelsSent);
    PixelFormat pf = ColorDepthPreset::pixelFormat(c.preset);
    std::vector<uint32_t> pix;
    for (int y = 0; y < c.h; y++)
      for (int x = 0; x < c.w; x++) {
        uint32_t r = (x * 37 + y * 11) % 256, g = (255 - x * 9) % 256, b = (y * 50 + x * x) % 256;
        if (x % 3 == 2) r = g = (x + y) % 2 ? 255 : 0;  // steps that clamp
        pix.push_back(pf.colorToPixel(uint8_t(r), uint8_t(g), uint8_t(b)));
      }
    const uint32_t background = c.pixelsSent == kAll ? 0 : 0x5a5a5au;
    Session s(c.preset, 80, 12, background);
    Deflater z;
    Wire w2;
    w2.rect(3, 2, c.w, c.h, kTight).u8(0x40 | 0x20).u8(2);
    std::vector<uint8_t> data = gradientData(pix, c.w, c.h, pf, c.preset == 4);
    const size_t sent = std::min(pix.size(), c.pixelsSent);
    if (sent < pix.size()) {
      data.resize(sent * (data.size() / pix.size()));
      std::vector<uint8_t> packed = z.compress(data);
      w2.compact(packed.size()).bytes(packed);
    } else {
      appendTightData(w2, data, z);
    }
    EXPECT_EQ(s.run(w2.b), w2.b.size());
    for (int y = 0; y < c.h; y++)
      for (int x = 0; x < c.w; x++) {
        size_t i = size_t(y) * c.w + x;
        ASSERT_EQ(s.at(3 + x, 2 + y), i < sent ? pix[i] : background) << x << "," << y;
      }
  }
}

TEST(TightTest, ProtocolErrorsAndOddData) {
  {
    Session s(4, 8, 8);
    EXPECT_EQ(errorOf([&] { s.run(Wire().rect(0, 0, 1, 1, kTight).u8(0xa0).b); }),
              "Sub-encoding in Tight-encoder are not valid");
    EXPECT_EQ(errorOf([&] { s.run(Wire().rect(0, 0, 1, 1, kTight).u8(0x90).u8(0).b); }),
              "Error in protocol: empty byffer of jpeg (tight-decoder)");
  }
  {
    // An unknown filter ends the rectangle: the next bytes start the next one.
    Session s(4, 8, 8, 0);
    Wire w;
    w.rect(0, 0, 2, 2, kTight).u8(0x40).u8(7);
    w.rect(0, 0, 1, 1, kTight).u8(0x80).bytes(rgb({0x123456}));
    EXPECT_EQ(s.run(w.b, 2), w.b.size());
    EXPECT_EQ(s.at(0, 0), 0x123456u);
  }
  {
    // Inflated data shorter than the rectangle: what arrived is drawn, the
    // rest kept; the compressed length 0 yields nothing at all.
    Session s(4, 8, 8, 0x555555);
    Deflater z;
    Wire w;
    w.rect(0, 0, 8, 2, kTight).u8(0x00);
    appendTightData(w, rgb({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), z);
    w.rect(0, 4, 8, 2, kTight).u8(0x10).u8(0);
    EXPECT_EQ(s.run(w.b, 2), w.b.size());
    EXPECT_EQ(s.at(1, 1), 10u);
    EXPECT_EQ(s.at(2, 1), 0x555555u);
    EXPECT_EQ(s.at(0, 4), 0x555555u);
  }
  {
    // Far more data than the rectangle holds.
    Session s(4, 8, 8, 0);
    Deflater z;
    Wire w;
    w.rect(0, 0, 4, 1, kTight).u8(0x00);
    appendTightData(w, std::vector<uint8_t>(5000, 1), z);
    EXPECT_EQ(errorOf([&] { s.run(w.b); }), "Not enough buffer size for data decompression");
  }
  {
    Session s(4, 8, 8, 0);
    Wire w;
    w.rect(0, 0, 4, 4, kTight).u8(0x00).compact(20).bytes(std::vector<uint8_t>(20, 0x55));
    EXPECT_THROW(s.run(w.b), ZLibException);
  }
}

TEST(TightTest, JpegDecodesAndBadImagesAreOnlyLogged) {
  // A smooth 16 x 8 picture so that JPEG keeps it close.
  simrfb::OwnedImage img(16, 8);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 16; x++) img.at(x, y) = uint32_t(x * 12) << 16 | uint32_t(y * 20) << 8 | 0x80;
  simrfb::Bytes jpeg, narrow;
  ASSERT_TRUE(simrfb::compressJpeg(img.view(), simrfb::Rect(0, 0, 16, 8), 95, jpeg));
  ASSERT_TRUE(simrfb::compressJpeg(img.view(), simrfb::Rect(0, 0, 15, 8), 95, narrow));

  for (int preset : {4, 3, 2}) {
    SCOPED_TRACE(preset);
    PixelFormat pf = ColorDepthPreset::pixelFormat(preset);
    Session s(preset, 20, 20, 0x3);
    Wire w;
    w.rect(2, 2, 16, 8, kTight).u8(0x90).compact(jpeg.size()).bytes(jpeg);
    // One pixel narrower than its rectangle: logged, left as it was, and the
    // update goes on.
    w.rect(2, 11, 16, 8, kTight).u8(0x90).compact(narrow.size()).bytes(narrow);
    w.rect(0, 0, 1, 1, kTight).u8(0x80).pixel(0x1, preset == 4 ? 3 : pf.bitsPerPixel / 8);
    EXPECT_EQ(s.run(w.b, 3), w.b.size());
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 16; x++) {
        uint32_t want = img.at(x, y);
        uint32_t got = s.at(2 + x, 2 + y);
        const uint32_t max[3] = {pf.redMax, pf.greenMax, pf.blueMax};
        const uint32_t shift[3] = {pf.redShift, pf.greenShift, pf.blueShift};
        for (int c = 0; c < 3; c++) {
          double wantC = ((want >> (16 - 8 * c)) & 0xff) / 255.0;
          double gotC = double((got >> shift[c]) & max[c]) / max[c];
          // JPEG error (chroma samples are repeated, not blended, so a
          // pixel of the red ramp can be off by a little more than one of
          // its steps) plus one step of the format's component scale.
          ASSERT_NEAR(gotC, wantC, 0.06 + 1.0 / max[c]) << x << "," << y << " component " << c;
        }
        if (preset == 4) {
          // the unused fourth byte as libjpeg-turbo writes it: no pass over
          // the pixels clears it
          ASSERT_EQ(got >> 24, 0xffu);
        }
      }
    EXPECT_EQ(s.at(5, 14), 0x3u);
    EXPECT_NE(s.at(0, 0), 0x3u);
  }
}

namespace {

Wire zrleRect(int x, int y, int w, int h, const std::vector<uint8_t> &tiles, Deflater &z) {
  Wire out;
  out.rect(x, y, w, h, kZrle);
  auto c = tiles.empty() ? std::vector<uint8_t>() : z.compress(tiles);
  out.u32(uint32_t(c.size())).bytes(c);
  return out;
}

}  // namespace

TEST(ZrleTest, CpixelLayouts) {
  struct Case {
    PixelFormat pf;
    int size;
    bool high;
  };
  PixelFormat high = ColorDepthPreset::pixelFormat(4);
  high.redShift = 24;
  high.greenShift = 16;
  high.blueShift = 8;
  PixelFormat deep = ColorDepthPreset::pixelFormat(4);
  deep.colorDepth = 32;
  PixelFormat straddle = ColorDepthPreset::pixelFormat(4);
  straddle.redShift = 20;
  Case cases[] = {{ColorDepthPreset::pixelFormat(4), 3, false},
                  {ColorDepthPreset::pixelFormat(3), 2, false},
                  {ColorDepthPreset::pixelFormat(0), 1, false},
                  {ColorDepthPreset::pixelFormat(2), 1, false},
                  {high, 3, true},
                  {deep, 4, false},
                  {straddle, 4, false}};
  for (const Case &c : cases) {
    auto l = ZrleDecoder::cpixelLayout(c.pf);
    EXPECT_EQ(l.size, c.size) << c.pf.toString();
    if (c.size == 3) {
      EXPECT_EQ(l.high, c.high) << c.pf.toString();
    }
  }

  // High placement: the three bytes become the top of the pixel.
  Session s(4, 4, 4, 0);
  s.decoding->setPixelFormat(high);
  s.shared->setPixelFormat(high);
  s.decoding->fillWithColor(0, 0, 0);
  Deflater z;
  EXPECT_NO_THROW(s.run(zrleRect(0, 0, 1, 1, {1, 0x11, 0x22, 0x33}, z).b));
  EXPECT_EQ(s.at(0, 0), 0x33221100u);
}

TEST(ZrleTest, TilesAndSubencodings) {
  Session s(4, 70, 70, 0xeeeeee);
  Deflater z;
  std::vector<uint8_t> t;
  // 65 x 65 has four tiles: 64 x 64, 1 x 64, 64 x 1 and 1 x 1.
  // Tile 1, palette RLE of 2 colours: a run of colour 1 with length bytes
  // 255, 255, 3 (514 pixels), then single pixels of colour 0.
  t.insert(t.end(), {130, 0x01, 0x01, 0x01, 0x02, 0x02, 0x02});
  t.insert(t.end(), {0x81, 255, 255, 3});
  t.insert(t.end(), 4096 - 514, 0x00);
  // Tile 2, raw.
  t.push_back(0);
  for (int i = 0; i < 64; i++) t.insert(t.end(), {uint8_t(i), 0, 0});
  // Tile 3, packed palette of 3 colours, 2 bits an index: 0 1 2 0 ...
  t.insert(t.end(), {3, 0x10, 0, 0, 0x20, 0, 0, 0x30, 0, 0});
  t.insert(t.end(), 16, 0x18);
  // Tile 4, plain RLE.
  t.insert(t.end(), {128, 0x44, 0x55, 0x66, 0});
  Wire w = zrleRect(2, 3, 65, 65, t, z);
  EXPECT_EQ(s.run(w.b), w.b.size());
  EXPECT_EQ(s.at(2 + 1, 3 + 8), 0x020202u);  // pixel 513: last of the run
  EXPECT_EQ(s.at(2 + 2, 3 + 8), 0x010101u);
  EXPECT_EQ(s.at(2 + 63, 3 + 63), 0x010101u);
  EXPECT_EQ(s.at(2 + 64, 3 + 0), 0u);
  EXPECT_EQ(s.at(2 + 64, 3 + 63), 63u);
  EXPECT_EQ(s.at(2 + 0, 3 + 64), 0x10u);
  EXPECT_EQ(s.at(2 + 1, 3 + 64), 0x20u);
  EXPECT_EQ(s.at(2 + 2, 3 + 64), 0x30u);
  EXPECT_EQ(s.at(2 + 63, 3 + 64), 0x10u);
  EXPECT_EQ(s.at(2 + 64, 3 + 64), 0x665544u);
  EXPECT_EQ(s.at(2 + 65, 3 + 64), 0xeeeeeeu);
  EXPECT_EQ(s.at(1, 3), 0xeeeeeeu);

  // The stream continues across rectangles: 16 bits, solid tile.
  Session s16(3, 8, 8, 0);
  Deflater z16;
  EXPECT_NO_THROW(s16.run(zrleRect(0, 0, 2, 2, {1, 0x34, 0x12}, z16).b));
  EXPECT_NO_THROW(s16.run(zrleRect(2, 2, 2, 2, {1, 0x78, 0x56}, z16).b));
  EXPECT_EQ(s16.at(1, 1), 0x1234u);
  EXPECT_EQ(s16.at(3, 3), 0x5678u);
}

TEST(ZrleTest, BadDataIsAProtocolError) {
  auto with = [](std::vector<uint8_t> head, size_t n, uint8_t fill, std::vector<uint8_t> tail = {}) {
    head.insert(head.end(), n, fill);
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  struct Case {
    const char *what;
    std::vector<uint8_t> tile;  // one 64 x 64 tile at 32 bits
    const char *message;
  } cases[] = {
      {"unused 129", {129}, "Error: subencoding 129 of Zrle encoding is unused"},
      {"unused 17", {17}, "Error: subencoding 17 of Zrle encoding is unused"},
      {"short raw", {0, 1, 2, 3}, "error in read raw-tile (zrle-decoder): out of input-buffer"},
      {"short solid", {1, 1}, "error in solid-tile (zrle-decoder): out of input-buffer"},
      {"short palette", {5, 1, 2, 3}, "error in read palette (zrle-decoder): out of input-buffer"},
      {"short packed rows", {2, 1, 1, 1, 2, 2, 2, 0xf0},
       "error in packed-palette-tile (zrle-decoder): out of input-buffer"},
      {"short plain RLE", {128, 1, 2, 3, 3, 9}, "error in plain-rre-tile in zrle-decoder: out of input-buffer"},
      {"short run", {128, 1, 2, 3, 255}, "error in read-run-lenght (zrle-decoder): out of input-buffer"},
      {"short palette RLE", {130, 1, 1, 1, 2, 2, 2, 0},
       "error in palette-rre-tile in zrle-decoder: out of input-buffer"},
      {"run past the tile", with({128, 1, 2, 3}, 20, 255, {0}), "Error in protocol: run beyond the tile (zrle-decoder)"},
      {"palette RLE run past the tile", with({130, 1, 1, 1, 2, 2, 2, 0x80}, 20, 255, {0}),
       "Error in protocol: run beyond the tile (zrle-decoder)"},
      {"palette RLE index past palette", {130, 1, 1, 1, 2, 2, 2, 0x05},
       "Error in protocol: palette index out of range (zrle-decoder)"},
      {"packed index past palette", with({3, 1, 1, 1, 2, 2, 2, 3, 3, 3}, 1024, 0xff),
       "Error in protocol: palette index out of range (zrle-decoder)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Session s(4, 64, 64);
    Deflater z;
    EXPECT_EQ(errorOf([&] { s.run(zrleRect(0, 0, 64, 64, c.tile, z).b); }), c.message);
  }
  Session s(4, 80, 80);
  Deflater z;
  EXPECT_EQ(errorOf([&] { s.run(zrleRect(0, 0, 8, 8, {}, z).b); }), "") << "empty data is only logged";
  // A second tile whose type byte is missing.
  EXPECT_EQ(errorOf([&] { s.run(zrleRect(0, 0, 65, 1, {1, 1, 2, 3}, z).b); }),
            "error in read type (zrle-decoder): out of input-buffer");
  // Far more data than the rectangle can hold.
  Session big(4, 8, 8);
  Deflater zb;
  std::vector<uint8_t> many(1, 1);
  many.insert(many.end(), 200000, 7);
  EXPECT_EQ(errorOf([&] { big.run(zrleRect(0, 0, 1, 1, many, zb).b); }),
            "Not enough buffer size for data decompression");
}

TEST(ZrleTest, EmptyBlockLeavesRectangleAndStreamGoesOn) {
  Session s(4, 8, 8, 0x424242);
  Deflater z;
  Wire w;
  w.rect(0, 0, 4, 4, kZrle).u32(0);
  // A block that inflates to nothing (a bare flush marker) is empty too.
  auto marker = z.compress({});
  w.rect(0, 0, 4, 4, kZrle).u32(uint32_t(marker.size())).bytes(marker);
  Wire next = zrleRect(0, 0, 1, 1, {1, 9, 9, 9}, z);
  w.bytes(next.b);
  EXPECT_EQ(s.run(w.b, 3), w.b.size());
  EXPECT_EQ(s.at(1, 1), 0x424242u);
  EXPECT_EQ(s.at(0, 0), 0x090909u);
}

// The inflater reads the zlib header itself and hands the rest to the
// library: a header split over two inputs, a stream continued over several
// blocks, and every header fault with the library's message.
TEST(ZlibInflaterTest, HeaderAndBlocksAcrossInputs) {
  Deflater z;
  std::vector<uint8_t> first(3000), second(500);
  for (size_t i = 0; i < first.size(); i++) first[i] = uint8_t(i * 7 / 5);
  for (size_t i = 0; i < second.size(); i++) second[i] = uint8_t(255 - i);
  std::vector<uint8_t> a = z.compress(first), b = z.compress(second);
  ZlibInflater inflater;
  std::vector<uint8_t> out(first.size() + second.size());
  inflater.setInput(a.data(), 1);
  EXPECT_EQ(inflater.inflateSome(out.data(), out.size()), 0u);
  inflater.setInput(a.data() + 1, a.size() - 1);
  EXPECT_EQ(inflater.inflateSome(out.data(), first.size()), first.size());
  inflater.setInput(b.data(), b.size());
  EXPECT_EQ(inflater.inflateSome(out.data() + first.size(), second.size()), second.size());
  EXPECT_TRUE(std::equal(first.begin(), first.end(), out.begin()));
  EXPECT_TRUE(std::equal(second.begin(), second.end(), out.begin() + first.size()));
  // A reset forgets the history the blocks above left: a new stream inflates
  // from its own header.
  inflater.reset();
  EXPECT_EQ(inflater.remainingInput(), 0u);
  inflater.setInput(a.data(), a.size());
  std::vector<uint8_t> again(first.size());
  EXPECT_EQ(inflater.inflateSome(again.data(), again.size()), first.size());
  EXPECT_EQ(again, first);

  struct Case {
    std::vector<uint8_t> bytes;
    const char *error;
  } cases[] = {
      {{0x55, 0x55, 0x00}, "Zlib data error"},       // not deflate
      {{0x78, 0x9d, 0x00}, "Zlib data error"},       // check bits wrong
      {{0x88, 0x1c, 0x00}, "Zlib data error"},       // window above 32 KiB
      {{0x78, 0xbb, 0x00}, "ZLib need dictionary"},  // preset dictionary
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.error);
    ZlibInflater bad;
    bad.setInput(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(errorOf([&] { bad.inflateSome(out.data(), out.size()); }), c.error);
    bad.setInput(c.bytes.data() + 2, 1);  // a bad stream stays bad
    EXPECT_EQ(errorOf([&] { bad.inflateSome(out.data(), out.size()); }), c.error);
    bad.reset();
    bad.setInput(a.data(), a.size());
    EXPECT_EQ(bad.inflateSome(out.data(), first.size()), first.size()) << "a reset starts afresh";
  }

  // A stream that ends is an error of its own.
  std::vector<uint8_t> ended(compressBound(uLong(second.size())));
  uLongf endedSize = uLongf(ended.size());
  ASSERT_EQ(compress(ended.data(), &endedSize, second.data(), uLong(second.size())), Z_OK);
  ZlibInflater finished;
  finished.setInput(ended.data(), endedSize);
  EXPECT_EQ(errorOf([&] { finished.inflateSome(out.data(), out.size()); }), "ZLib stream end");
}
