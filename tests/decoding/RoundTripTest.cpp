#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include <cstdio>

#include <jpeglib.h>

#include "bench/decoding/PhoneScene.h"
#include "sim/rfb/Encodings.h"
#include "sim/rfb/TightEncoder.h"
#include "sim/rfb/ZrleEncoder.h"
#include "tests/decoding/DecodingTestSupport.h"

using dectest::Session;

// The simulated device's encoders against the decoders: every lossless
// encoding must give back exactly the device's pixel values, in every
// colour depth the viewer offers.
namespace {

constexpr int kW = 180, kH = 390;

struct Scene {
  phonescene::Picture picture = phonescene::make(kW, kH, 7);
  simrfb::Image image() const { return simrfb::Image(picture.pixels.data(), kW, kH); }
};

const Scene &scene() {
  // Built on first use and then shared, so encoding and checking read the same pixels.
  static Scene s;
  return s;
}

// Rectangles covering the screen in a few uneven pieces, as a server sends
// changed areas.
std::vector<simrfb::Rect> pieces() {
  // 37 + 200 + 153 rows make 390 and 61 + 119 columns make 180, with no gap or overlap. A gap
  // would keep the session's starting colour and fail the comparison. The odd sizes also leave
  // partial tiles at the edges.
  return {simrfb::Rect(0, 0, kW, 37), simrfb::Rect(0, 37, 61, 200), simrfb::Rect(61, 37, kW - 61, 200),
          simrfb::Rect(0, 237, kW, kH - 237)};
}

void expectExact(const Session &s, const simrfb::PixelFormat &pf, const char *what) {
  simrfb::PixelPacker packer(pf);
  int bad = 0;
  // Both loops test the limit: the inner one alone would end just its row, and a broken decoder
  // would flood the log.
  for (int y = 0; y < kH && bad < 5; y++)
    for (int x = 0; x < kW && bad < 5; x++) {
      uint32_t want = packer.pack(scene().image().at(x, y));
      if (s.at(x, y) != want) {
        ADD_FAILURE() << what << " at " << x << "," << y << ": got " << std::hex << s.at(x, y) << " want " << want;
        bad++;
      }
    }
}

}  // namespace

TEST(RoundTripTest, LosslessEncodingsInEveryColourDepth) {
  for (int preset = 0; preset < ColorDepthPreset::Count; preset++) {
    simrfb::PixelFormat pf = simrfb::PixelFormat::preset(preset);
    // Simulator and viewer each have their own preset table; if they disagreed on pixel size,
    // every later mismatch would be misleading.
    ASSERT_EQ(pf.bitsPerPixel, ColorDepthPreset::pixelFormat(preset).bitsPerPixel);
    SCOPED_TRACE(ColorDepthPreset::name(preset));

    auto simple = [&](int32_t encoding, const char *what,
                      void (*enc)(const simrfb::Image &, const simrfb::Rect &, const simrfb::PixelFormat &,
                                  simrfb::Bytes &)) {
      Session s(preset, kW, kH, 0x5a);
      simrfb::Bytes b;
      for (const auto &r : pieces()) {
        simrfb::appendRectHeader(b, r.x, r.y, r.w, r.h, encoding);
        enc(scene().image(), r, pf, b);
      }
      // Consuming the exact byte count matters as well as the pixels: a decoder that stops early
      // or reads too far would lose the start of the next rectangle.
      EXPECT_EQ(s.run(b, int(pieces().size())), b.size());
      expectExact(s, pf, what);
    };
    simple(simrfb::kEncRaw, "raw", simrfb::encodeRaw);
    simple(simrfb::kEncRre, "rre", simrfb::encodeRre);
    simple(simrfb::kEncHextile, "hextile", simrfb::encodeHextile);

    using ZMode = simrfb::ZrleEncoder::TileMode;
    for (ZMode mode : {ZMode::Auto, ZMode::Raw, ZMode::PackedPalette, ZMode::PlainRle, ZMode::PaletteRle}) {
      Session s(preset, kW, kH, 0x5a);
      simrfb::ZrleEncoder enc;  // one stream for all rectangles, like a connection
      simrfb::Bytes b;
      for (const auto &r : pieces()) {
        simrfb::appendRectHeader(b, r.x, r.y, r.w, r.h, simrfb::kEncZrle);
        enc.encode(scene().image(), r, pf, b, mode);
      }
      EXPECT_EQ(s.run(b, int(pieces().size())), b.size());
      expectExact(s, pf, "zrle");
    }

    using TMode = simrfb::TightEncoder::Mode;
    for (TMode mode : {TMode::Auto, TMode::Copy, TMode::Palette, TMode::Gradient, TMode::Fill}) {
      Session s(preset, kW, kH, 0x5a);
      simrfb::TightEncoder enc;
      simrfb::Bytes b;
      // A piece may be split into several rectangles, so the number given to the session is
      // counted while writing.
      int count = 0;
      for (const auto &piece : pieces())
        for (const auto &r : simrfb::TightEncoder::split(piece)) {
          simrfb::appendRectHeader(b, r.x, r.y, r.w, r.h, simrfb::kEncTight);
          enc.encode(scene().image(), r, pf, b, mode);
          // Mixes continued and restarted streams in one session, which learns of a restart only
          // from the bytes.
          if (++count % 3 == 0) enc.resetStreams();
        }
      EXPECT_EQ(s.run(b, count), b.size());
      expectExact(s, pf, "tight");
    }
  }
}

namespace {

// The reference: libjpeg's own RGB output for the same data, with chroma
// widened as the viewer does it (repeated samples).
std::vector<uint8_t> libjpegRgb(const uint8_t *data, size_t size, int w, int h) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  // Must be set before the decompressor is created. The standard handler exits the process on a
  // fatal error, so no failure is returned here.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, const_cast<uint8_t *>(data), (unsigned long)size);
  jpeg_read_header(&cinfo, TRUE);
  // Reading the header sets default output parameters, so these overrides come after it and before
  // decompression starts.
  cinfo.out_color_space = JCS_RGB;
  cinfo.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&cinfo);
  std::vector<uint8_t> out(size_t(w) * h * 3);
  // The library advances output_scanline itself. The loop follows the image's own height, so w and
  // h must match the JPEG.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.data() + size_t(cinfo.output_scanline) * w * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

}  // namespace

// JPEG is lossy. The decoded pixels must be exactly libjpeg's colours in the
// frame buffer's format, and close to the source: mean error per component
// at most 5 of 255 at quality level 9 (sharp coloured text edges lose most;
// single components may be far off there).
TEST(RoundTripTest, TightJpegMatchesLibjpegAndStaysCloseToSource) {
  for (int preset : {ColorDepthPreset::Bits32, ColorDepthPreset::Bits16}) {
    SCOPED_TRACE(ColorDepthPreset::name(preset));
    simrfb::PixelFormat pf = simrfb::PixelFormat::preset(preset);
    const PixelFormat fpf = ColorDepthPreset::pixelFormat(preset);
    Session s(preset, kW, kH, 0);
    simrfb::TightEncoder enc;
    enc.setJpegQuality(9);
    double sum = 0;
    for (const auto &r : simrfb::TightEncoder::split(simrfb::Rect(0, 0, kW, kH))) {
      simrfb::Bytes b;
      simrfb::appendRectHeader(b, r.x, r.y, r.w, r.h, simrfb::kEncTight);
      size_t start = b.size();
      enc.encode(scene().image(), r, pf, b, simrfb::TightEncoder::Mode::Jpeg);
      ASSERT_EQ(b[start] >> 4, 9) << "JPEG rectangle";
      ASSERT_EQ(s.run(b), b.size());
      // Skip the control byte and the compact length.
      size_t at = start + 1, len = 0;
      for (int i = 0, sh = 0; i < 3; i++, sh += 7) {
        uint8_t c = b[at++];
        len |= size_t(i < 2 ? c & 0x7f : c) << sh;
        if (i < 2 && !(c & 0x80)) break;
      }
      auto ref = libjpegRgb(b.data() + at, len, r.w, r.h);
      for (int y = 0; y < r.h; y++)
        for (int x = 0; x < r.w; x++) {
          const uint8_t *px = &ref[(size_t(y) * r.w + x) * 3];
          uint32_t want = preset == ColorDepthPreset::Bits32
                              ? uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2]
                              : ((fpf.redMax * px[0] + 127) / 255) << fpf.redShift |
                                    ((fpf.greenMax * px[1] + 127) / 255) << fpf.greenShift |
                                    ((fpf.blueMax * px[2] + 127) / 255) << fpf.blueShift;
          // At 32 bits the unused fourth byte is the library's 0xff.
          ASSERT_EQ(s.at(r.x + x, r.y + y), preset == ColorDepthPreset::Bits32 ? want | 0xff000000u : want)
              << x << "," << y;
          uint32_t src = scene().image().at(r.x + x, r.y + y);
          for (int c = 0; c < 3; c++) sum += std::abs(int((src >> (16 - 8 * c)) & 255) - int(px[c]));
        }
    }
    EXPECT_LE(sum / (3.0 * kW * kH), 5.0);
  }
}
