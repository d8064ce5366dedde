/*
 * Checks the screen encoders on their own, with no server or viewer, in two ways. Small pictures
 * are encoded and compared with byte strings written out by hand, which pins the wire layout.
 * Larger generated pictures go through an encoder and then the reference decoder, and the decoded
 * picture is compared with the source after its colours have been rounded to the client's pixel
 * format. Tight and ZRLE encoders keep stream state between rectangles, so the round trips decode
 * messages in the order they were encoded, with one decoder per encoder.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "sim/rfb/Encodings.h"
#include "sim/rfb/TightEncoder.h"
#include "sim/rfb/ZrleEncoder.h"
#include "tests/sim/RefDecoder.h"

using namespace simrfb;

namespace {

constexpr uint32_t R = 0xFF0000, G = 0x00FF00, B = 0x0000FF, W = 0xFFFFFF;

// Pixels are listed row by row from the top left. The copy has no bounds check, so the list must
// hold at most w * h colours.
OwnedImage makeImage(int w, int h, std::initializer_list<uint32_t> px) {
  OwnedImage img(w, h);
  std::copy(px.begin(), px.end(), img.pixels.begin());
  return img;
}

// Everything that is not a hex digit is skipped, so expected strings can group bytes with spaces.
// Digits are then taken in pairs, and a single digit left at the end is dropped.
Bytes hex(const std::string &s) {
  Bytes b;
  std::string digits;
  for (char c : s)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) b.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return b;
}

std::string toHex(const Bytes &b) {
  std::string s;
  // Two digits, the space and the terminating zero fill the four bytes exactly.
  char buf[4];
  for (uint8_t v : b) {
    std::snprintf(buf, sizeof(buf), "%02X ", v);
    s += buf;
  }
  return s;
}

// The encode functions capture the pictures and formats by reference, so a case must not outlive
// the test body that owns them.
struct ByteCase {
  const char *name;
  std::function<void(Bytes &)> encode;
  const char *expected;
};

}  // namespace

// Byte layouts worked out by hand from the encodings' definitions.
TEST(SimEncoders, HandCheckedBytes) {
  const PixelFormat p32 = PixelFormat::preset(4), p16 = PixelFormat::preset(3), p256 = PixelFormat::preset(2);
  PixelFormat p32be = p32;
  p32be.bigEndian = true;
  OwnedImage rg = makeImage(2, 1, {R, G});
  // The red pixel is at index 9, which is x = 1, y = 2. RRE writes that as 00 01 00 02 with size 1
  // by 1; hextile packs the position into 12 and the size, less one each way, into 00.
  OwnedImage blueDot = makeImage(4, 4, {B, B, B, B, B, B, B, B, B, R, B, B, B, B, B, B});
  // Exactly two hextile tiles of 16 by 16. The second needs only the byte 00 because the
  // background set by the first stays in force.
  OwnedImage solid32x16(32, 16, B);
  OwnedImage red3x3(3, 3, R);
  // With blue as index 0 and red as 1, the rows are the bits 0011 and 1111. Each row is padded to
  // a whole byte, giving 30 F0.
  OwnedImage twoColour = makeImage(4, 2, {B, B, R, R, R, R, R, R});
  OwnedImage row3 = makeImage(1, 3, {R, G, W});
  OwnedImage rrb = makeImage(3, 1, {R, R, B});
  OwnedImage rb = makeImage(2, 1, {R, B});
  OwnedImage long514(514, 1, R);
  long514.at(0, 0) = B;  // one blue pixel, then a run of 513 red

  // Tight sends 24-bit colours as red, green, blue, while ZRLE keeps the client's byte order
  // without the unused byte: red is FF 00 00 in one and 00 00 FF in the other. Compact lengths
  // carry seven bits a byte, lowest first, with the top bit meaning more follows: 144 is 16 + 1 *
  // 128, hence 90 01.
  const ByteCase cases[] = {
      {"raw 32bit", [&](Bytes &o) { encodeRaw(rg.view(), Rect(0, 0, 2, 1), p32, o); }, "00 00 FF 00  00 FF 00 00"},
      {"raw 32bit big-endian", [&](Bytes &o) { encodeRaw(rg.view(), Rect(0, 0, 2, 1), p32be, o); },
       "00 FF 00 00  00 00 FF 00"},
      {"raw 16bit", [&](Bytes &o) { encodeRaw(rg.view(), Rect(0, 0, 2, 1), p16, o); }, "00 F8  E0 07"},
      {"raw 256color", [&](Bytes &o) { encodeRaw(rg.view(), Rect(0, 0, 2, 1), p256, o); }, "07 38"},
      {"raw 8color", [&](Bytes &o) { encodeRaw(rg.view(), Rect(0, 0, 2, 1), PixelFormat::preset(0), o); }, "04 02"},
      {"copyrect", [&](Bytes &o) { encodeCopyRect(5, 260, o); }, "00 05 01 04"},
      {"rre one dot", [&](Bytes &o) { encodeRre(blueDot.view(), Rect(0, 0, 4, 4), p32, o); },
       "00 00 00 01  FF 00 00 00  00 00 FF 00  00 01 00 02 00 01 00 01"},
      {"hextile solid, background kept", [&](Bytes &o) { encodeHextile(solid32x16.view(), Rect(0, 0, 32, 16), p32, o); },
       "02 FF 00 00 00  00"},
      {"hextile two colours", [&](Bytes &o) { encodeHextile(blueDot.view(), Rect(0, 0, 4, 4), p32, o); },
       "0E FF 00 00 00  00 00 FF 00  01  12 00"},
      {"tight fill 32bit", [&](Bytes &o) { TightEncoder().encode(red3x3.view(), Rect(0, 0, 3, 3), p32, o); },
       "80 FF 00 00"},
      {"tight fill 16bit", [&](Bytes &o) { TightEncoder().encode(red3x3.view(), Rect(0, 0, 3, 3), p16, o); },
       "80 00 F8"},
      {"tight two-colour palette, short data raw",
       [&](Bytes &o) { TightEncoder().encode(twoColour.view(), Rect(0, 0, 4, 2), p32, o); },
       "50 01 01  00 00 FF  FF 00 00  30 F0"},
      {"tight copy 9 bytes raw",
       [&](Bytes &o) { TightEncoder().encode(row3.view(), Rect(0, 0, 1, 3), p32, o, TightEncoder::Mode::Copy); },
       "00 FF 00 00 00 FF 00 FF FF FF"},
      {"tight stream reset bits",
       [&](Bytes &o) {
         // Both rectangles must go through one encoder: the reset request fills the low four bits
         // of the first control byte (8F) and is then used up, so the second is a plain 80.
         TightEncoder t;
         t.resetStreams();
         t.encode(red3x3.view(), Rect(0, 0, 3, 3), p32, o);
         t.encode(red3x3.view(), Rect(0, 0, 3, 3), p32, o);
       },
       "8F FF 00 00  80 FF 00 00"},
      {"compact length 127", [&](Bytes &o) { TightEncoder::appendCompactLength(o, 127); }, "7F"},
      {"compact length 144", [&](Bytes &o) { TightEncoder::appendCompactLength(o, 144); }, "90 01"},
      {"compact length 16384", [&](Bytes &o) { TightEncoder::appendCompactLength(o, 16384); }, "80 80 01"},
      {"compact length 32767", [&](Bytes &o) { TightEncoder::appendCompactLength(o, 32767); }, "FF FF 01"},
      {"zrle solid tile", [&](Bytes &o) { ZrleEncoder::encodeTiles(red3x3.view(), Rect(0, 0, 3, 3), p32, o); },
       "01 00 00 FF"},
      {"zrle solid tile 16bit", [&](Bytes &o) { ZrleEncoder::encodeTiles(red3x3.view(), Rect(0, 0, 3, 3), p16, o); },
       "01 00 F8"},
      {"zrle raw tile (smallest)", [&](Bytes &o) { ZrleEncoder::encodeTiles(rb.view(), Rect(0, 0, 2, 1), p32, o); },
       "00 00 00 FF FF 00 00"},
      {"zrle packed palette",
       [&](Bytes &o) {
         // The mode is forced because the raw tile is shorter for these two pixels, 7 bytes
         // against 8. Indexes 0 and 1 take one bit each from the top of the byte, giving 40.
         ZrleEncoder::encodeTiles(rb.view(), Rect(0, 0, 2, 1), p32, o, ZrleEncoder::TileMode::PackedPalette);
       },
       "02 00 00 FF FF 00 00 40"},
      {"zrle plain rle",
       [&](Bytes &o) { ZrleEncoder::encodeTiles(rrb.view(), Rect(0, 0, 3, 1), p32, o, ZrleEncoder::TileMode::PlainRle); },
       "80 00 00 FF 01 FF 00 00 00"},
      {"zrle palette rle, long run",
       [&](Bytes &o) {
         // Only the first 64 pixels are encoded: one blue, then 63 red. The single blue is just
         // its index 00; the red run is index 1 with the top bit set (81), followed by its length
         // less one, 62 or 3E.
         ZrleEncoder::encodeTiles(long514.view(), Rect(0, 0, 64, 1), p32, o, ZrleEncoder::TileMode::PaletteRle);
       },
       "82 FF 00 00 00 00 FF 00 81 3E"},
      {"rich cursor 2x1",
       [&](Bytes &o) {
         // Mask bits run from the top of each byte, so 80 makes the left pixel visible and the
         // right one transparent.
         uint8_t mask[1] = {0x80};
         encodeRichCursor(rb.view(), mask, p16, o);
       },
       "00 F8 1F 00 80"},
      {"pointer pos", [&](Bytes &o) { appendPointerPosRect(o, 10, 20); }, "00 0A 00 14 00 00 00 00 FF FF FF 18"},
      {"desktop size", [&](Bytes &o) { appendDesktopSizeRect(o, 1080, 2340); }, "00 00 00 00 04 38 09 24 FF FF FF 21"},
  };
  for (const ByteCase &c : cases) {
    Bytes out;
    c.encode(out);
    // Both sides pass through the same formatter, so spacing in the table does not matter and a
    // failure prints readable bytes.
    EXPECT_EQ(toHex(out), toHex(hex(c.expected))) << c.name;
  }
}

TEST(SimEncoders, ZrleRunLengthOf514) {
  // The picture fits in one tile, and a run continues over row ends, so all 576 pixels form a
  // single run.
  OwnedImage img(64, 9, R);
  Bytes out;
  ZrleEncoder::encodeTiles(img.view(), Rect(0, 0, 64, 9), PixelFormat::preset(4), out, ZrleEncoder::TileMode::PlainRle);
  // 576 pixels: 255 + 255 + 65 = 575 = length - 1.
  EXPECT_EQ(toHex(out), toHex(hex("80 00 00 FF FF FF 41")));
  OwnedImage img2(514, 1, R);
  Bytes out2;
  ZrleEncoder::encodeTiles(img2.view(), Rect(0, 0, 514, 1), PixelFormat::preset(4), out2, ZrleEncoder::TileMode::PlainRle);
  // Tiles of 64 pixels: eight full tiles and one of 2 pixels.
  EXPECT_EQ(out2.size(), 9u * 5u);
}

namespace {

// A picture with flat areas, text-like detail, a gradient and noise.
OwnedImage testPicture(int w, int h) {
  OwnedImage img(w, h);
  // The fixed seed makes the noise, and so any failure, the same on every run.
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t v;
      // Each kind of content fills a quarter of the height. At 133 rows the bands start at rows 0,
      // 33, 66 and 99.
      if (y < h / 4) v = 0x203040;
      else if (y < h / 2) v = ((x / 3 + y / 5) % 7 == 0) ? 0xFFFFFF : 0x102030;
      else if (y < 3 * h / 4) v = uint32_t(x * 255 / w) << 16 | uint32_t(y * 255 / h) << 8 | 0x80;
      else {
        seed = seed * 1103515245 + 12345;
        v = (seed >> 8) & 0xFFFFFF;
      }
      img.at(x, y) = v;
    }
  return img;
}

// Formats with fewer bits lose colour precision in packing. Rounding the source the same way lets
// the tests ask for exact equality with the decoded picture.
OwnedImage expected(const OwnedImage &src, const PixelFormat &pf) {
  PixelPacker p(pf);
  OwnedImage out = src;
  for (auto &v : out.pixels) v = p.unpack(p.pack(v));
  return out;
}

}  // namespace

// Every lossless encoder, every preset and a big-endian 32-bit format:
// decoding gives back exactly the client-format colours.
TEST(SimEncoders, LosslessRoundTrip) {
  PixelFormat be32 = PixelFormat::preset(4);
  be32.bigEndian = true;
  PixelFormat bgr32 = PixelFormat::preset(4);
  bgr32.redShift = 0, bgr32.blueShift = 16;
  // Here the unused byte is the lowest one instead of the highest, so ZRLE's three-byte pixels
  // must be taken from the other end of the value.
  PixelFormat high32 = PixelFormat::preset(4);
  high32.redShift = 24, high32.greenShift = 16, high32.blueShift = 8;
  std::vector<PixelFormat> formats;
  for (int i = 0; i < 5; ++i) formats.push_back(PixelFormat::preset(i));
  formats.push_back(be32);
  formats.push_back(bgr32);
  formats.push_back(high32);
  const OwnedImage src = testPicture(150, 133);
  // The first rectangle covers the whole picture, which the final comparison relies on. The others
  // repaint parts of it: 65 by 65 goes one pixel past a 64-pixel tile, 1 by 1 sits in the last
  // corner, and the last crosses from the two-colour band into the gradient at row 66.
  const Rect rects[] = {Rect(0, 0, 150, 133), Rect(7, 20, 65, 65), Rect(149, 132, 1, 1), Rect(3, 60, 100, 10)};
  for (const PixelFormat &pf : formats) {
    for (int32_t enc : {kEncRaw, kEncRre, kEncHextile, kEncTight, kEncZrle}) {
      refdec::Decoder dec(src.width, src.height, pf);
      // The encoders live as long as the decoder, across all four rectangles, because compressed
      // streams continue from one rectangle to the next. A fresh encoder against a used decoder
      // would break the stream.
      TightEncoder tight;
      ZrleEncoder zrle;
      for (const Rect &r : rects) {
        // Tight limits the size of a rectangle, so a large one may become several, and the update
        // header must announce the number of pieces.
        std::vector<Rect> pieces = enc == kEncTight ? TightEncoder::split(r) : std::vector<Rect>{r};
        Bytes msg;
        appendUpdateHeader(msg, static_cast<uint16_t>(pieces.size()));
        for (const Rect &p : pieces) {
          appendRectHeader(msg, p.x, p.y, p.w, p.h, enc);
          switch (enc) {
          case kEncRaw: encodeRaw(src.view(), p, pf, msg); break;
          case kEncRre: encodeRre(src.view(), p, pf, msg); break;
          case kEncHextile: encodeHextile(src.view(), p, pf, msg); break;
          case kEncTight: tight.encode(src.view(), p, pf, msg); break;
          default: zrle.encode(src.view(), p, pf, msg); break;
          }
        }
        refdec::Reader reader(msg);
        ASSERT_NO_THROW(dec.update(reader)) << "encoding " << enc << " " << pf.toString();
        // Bytes left over would mean the encoder wrote more than the decoder needs, which in a
        // live connection would be read as the next message.
        EXPECT_EQ(reader.left(), 0u);
      }
      const OwnedImage want = expected(src, pf);
      EXPECT_EQ(dec.fb.pixels, want.pixels) << "encoding " << enc << " " << pf.toString();
    }
  }
}

// Forced Tight filters, stream continuation over many rectangles, changed
// compression levels in the middle of a stream.
TEST(SimEncoders, TightModesAndLevels) {
  const OwnedImage src = testPicture(96, 80);
  for (int preset : {2, 3, 4}) {
    const PixelFormat pf = PixelFormat::preset(preset);
    refdec::Decoder dec(src.width, src.height, pf);
    TightEncoder tight;
    int i = 0;
    for (auto mode : {TightEncoder::Mode::Copy, TightEncoder::Mode::Gradient, TightEncoder::Mode::Palette,
                      TightEncoder::Mode::Auto, TightEncoder::Mode::Copy, TightEncoder::Mode::Gradient}) {
      // The level changes while the streams stay open, so the decoder must follow without a reset.
      // Copy and Gradient each come up twice, at different levels.
      tight.setCompressionLevel(i++ * 2);
      // Strips of 20 rows match the four bands of the 80-row picture, so every mode meets flat,
      // two-colour, gradient and noisy content separately.
      for (int y = 0; y < src.height; y += 20) {
        Bytes msg;
        appendUpdateHeader(msg, 1);
        appendRectHeader(msg, 0, y, src.width, 20, kEncTight);
        tight.encode(src.view(), Rect(0, y, src.width, 20), pf, msg, mode);
        refdec::Reader reader(msg);
        ASSERT_NO_THROW(dec.update(reader)) << preset;
      }
      EXPECT_EQ(dec.fb.pixels, expected(src, pf).pixels) << "preset " << preset;
    }
  }
}

TEST(SimEncoders, TightJpegIsCloseAndHonoursQuality) {
  // The channel formulas stay within a byte (red 28 to 228, green up to 235, blue up to 189), so
  // none spills into its neighbour. The picture is smooth, which suits JPEG.
  OwnedImage src(64, 48);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      src.at(x, y) = uint32_t(128 + 100 * std::sin(x / 7.0)) << 16 | uint32_t(y * 5) << 8 | uint32_t(x * 3);
  size_t sizes[2];
  for (int q : {1, 9}) {
    TightEncoder tight;
    tight.setJpegQuality(q);
    Bytes msg;
    appendUpdateHeader(msg, 1);
    appendRectHeader(msg, 0, 0, 64, 48, kEncTight);
    tight.encode(src.view(), Rect(0, 0, 64, 48), PixelFormat::preset(4), msg, TightEncoder::Mode::Jpeg);
    // The update header takes 4 bytes and the rectangle header 12, so index 16 is the Tight
    // control byte; 90 marks JPEG.
    EXPECT_EQ(msg[16], 0x90);
    // Quality 1 goes to index 0 and quality 9 to index 1.
    sizes[q == 9] = msg.size();
    refdec::Decoder dec(64, 48, PixelFormat::preset(4));
    refdec::Reader reader(msg);
    ASSERT_NO_THROW(dec.update(reader));
    double err = 0;
    for (size_t i = 0; i < src.pixels.size(); ++i)
      for (int s : {0, 8, 16}) err += std::abs(int((src.pixels[i] >> s) & 255) - int((dec.fb.pixels[i] >> s) & 255));
    // Mean difference per colour channel, on a scale of 0 to 255.
    err /= src.pixels.size() * 3.0;
    EXPECT_LT(err, q == 9 ? 3.0 : 20.0);
  }
  EXPECT_LT(sizes[0], sizes[1]);
  // JPEG is never used at 8 bits per pixel.
  TightEncoder tight;
  tight.setJpegQuality(5);
  Bytes out;
  tight.encode(src.view(), Rect(0, 0, 64, 48), PixelFormat::preset(2), out, TightEncoder::Mode::Jpeg);
  // No headers were written here, so the control byte comes first. Its low four bits can hold
  // stream resets and are masked off.
  EXPECT_NE(out[0] & 0xF0, 0x90);
}

TEST(SimEncoders, TightSplitRespectsLimits) {
  // The rectangle is 4100 wide and holds 410,000 pixels. The pieces must add up to that same area.
  auto pieces = TightEncoder::split(Rect(10, 20, 4100, 100));
  long area = 0;
  for (const Rect &p : pieces) {
    EXPECT_LE(p.w, TightEncoder::kMaxRectWidth);
    EXPECT_LE(p.area(), TightEncoder::kMaxRectPixels);
    area += p.area();
  }
  EXPECT_EQ(area, 4100L * 100);
}
