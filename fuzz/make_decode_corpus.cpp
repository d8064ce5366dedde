// Writes seed inputs for the decode_* fuzz targets, made with the simulated
// device's encoders from a phone-like picture. Usage: make_decode_corpus <corpus folder>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/decoding/PhoneScene.h"
#include "sim/rfb/Encodings.h"
#include "sim/rfb/TightEncoder.h"
#include "sim/rfb/ZrleEncoder.h"

using simrfb::Bytes;

namespace {

// Set once by main from its argument, before the first write() builds a path under it.
std::filesystem::path g_root;

// Stores one seed as root/target/name. Folders that already exist are fine, and a file of the same
// name is replaced, so a rerun refreshes the seeds.
void write(const std::string &target, const std::string &name, const Bytes &b) {
  auto dir = g_root / target;
  std::filesystem::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

// Header of the single-encoding targets: x, y, width, height as bytes.
void shortHeader(Bytes &b, const simrfb::Rect &r) {
  // Each field is cut to one byte, so rectangles passed here must keep position and size at 255 or
  // less. The photo's y of 250 is the largest value in use.
  b.push_back(uint8_t(r.x));
  b.push_back(uint8_t(r.y));
  b.push_back(uint8_t(r.w));
  b.push_back(uint8_t(r.h));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  phonescene::Picture pic = phonescene::make(320, 320, 3);
  simrfb::Image img(pic.pixels.data(), pic.width, pic.height);
  // A text row, an avatar, the gradient card and the photo.
  const simrfb::Rect text(40, 150, 48, 20), avatar(8, 212, 40, 40), card(20, 90, 64, 30), photo(100, 250, 70, 40);

  // The preset number becomes the first byte of each seed, which decode_update uses to choose its
  // colour format, and also the file name, such as p4.
  for (int preset : {4, 3, 2, 0}) {
    simrfb::PixelFormat pf = simrfb::PixelFormat::preset(preset);
    std::string tag = "p" + std::to_string(preset);
    using Enc = void (*)(const simrfb::Image &, const simrfb::Rect &, const simrfb::PixelFormat &, Bytes &);
    struct {
      const char *target;
      Enc enc;
    } simple[] = {{"decode_raw", simrfb::encodeRaw}, {"decode_rre", simrfb::encodeRre},
                  {"decode_hextile", simrfb::encodeHextile}};
    for (auto &s : simple) {
      // The preset byte appears once, then header and pixel data alternate for each rectangle
      // until the seed ends.
      Bytes b{uint8_t(preset)};
      for (const auto &r : {text, avatar}) {
        shortHeader(b, r);
        s.enc(img, r, pf, b);
      }
      write(s.target, tag, b);
    }

    using TMode = simrfb::TightEncoder::Mode;
    // One encoder serves all rectangles of the decode_tight seed, because Tight's zlib streams
    // continue from one rectangle to the next.
    simrfb::TightEncoder tight;
    tight.setJpegQuality(5);
    Bytes t{uint8_t(preset)};
    struct {
      simrfb::Rect r;
      TMode mode;
    } tightRects[] = {{simrfb::Rect(0, 0, 20, 10), TMode::Fill}, {text, TMode::Palette},
                      {avatar, TMode::Palette}, {card, TMode::Gradient},
                      {simrfb::Rect(0, 0, 3, 1), TMode::Copy}, {photo, TMode::Copy},
                      {simrfb::Rect(100, 250, 16, 16), TMode::Jpeg}};
    for (auto &tr : tightRects) {
      shortHeader(t, tr.r);
      tight.encode(img, tr.r, pf, t, tr.mode);
    }
    write("decode_tight", tag, t);

    using ZMode = simrfb::ZrleEncoder::TileMode;
    simrfb::ZrleEncoder zrle;
    Bytes z{uint8_t(preset)};
    // ZRLE cuts rectangles into tiles of at most 64 by 64. The 70 by 66 one gives four, sized
    // 64x64, 6x64, 64x2 and 6x2, so the narrow edge tiles are covered too.
    struct {
      simrfb::Rect r;
      ZMode mode;
    } zrleRects[] = {{simrfb::Rect(0, 0, 70, 66), ZMode::Auto}, {text, ZMode::PaletteRle},
                     {avatar, ZMode::PackedPalette}, {card, ZMode::PlainRle}, {photo, ZMode::Raw}};
    for (auto &zr : zrleRects) {
      shortHeader(z, zr.r);
      zrle.encode(img, zr.r, pf, z, zr.mode);
    }
    write("decode_zrle", tag, z);

    // A whole update: several encodings, cursor shape and position, a new
    // desktop size, a copy and the end marker.
    Bytes u{uint8_t(preset)};
    simrfb::appendRectHeader(u, text.x, text.y, text.w, text.h, simrfb::kEncHextile);
    simrfb::encodeHextile(img, text, pf, u);
    simrfb::appendRectHeader(u, 10, 10, 8, 8, simrfb::kEncCopyRect);
    simrfb::encodeCopyRect(0, 0, u);
    // A white 6 by 9 shape with a black staircase: row 0 has one black pixel, row 4 has five, and
    // rows 5 to 8 are black across all six.
    simrfb::OwnedImage cursor(6, 9, 0xffffff);
    for (int y = 0; y < 9; y++)
      for (int x = 0; x <= y && x < 6; x++) cursor.at(x, y) = 0;
    // For a cursor shape the x and y of the header are the hotspot, here (1, 1), not a place on
    // the screen.
    simrfb::appendRectHeader(u, 1, 1, 6, 9, simrfb::kEncRichCursor);
    Bytes mask = simrfb::cursorMaskFromColour(cursor.view(), 0xffffff);
    simrfb::encodeRichCursor(cursor.view(), mask.data(), pf, u);
    simrfb::appendPointerPosRect(u, 50, 60);
    simrfb::appendRectHeader(u, card.x, card.y, card.w, card.h, simrfb::kEncZrle);
    zrle.encode(img, card, pf, u);
    simrfb::appendRectHeader(u, avatar.x, avatar.y, avatar.w, avatar.h, simrfb::kEncTight);
    tight.encode(img, avatar, pf, u);
    simrfb::appendRectHeader(u, 0, 0, 4, 4, simrfb::kEncRre);
    simrfb::encodeRre(img, simrfb::Rect(0, 0, 4, 4), pf, u);
    // The text row starts at y 150 and the avatar at y 212, both outside a 200 by 150 desktop, so
    // they are sent before the resize. The raw rectangle after it lies at the origin and fits.
    simrfb::appendDesktopSizeRect(u, 200, 150);
    simrfb::appendRectHeader(u, 0, 0, 5, 2, simrfb::kEncRaw);
    simrfb::encodeRaw(img, simrfb::Rect(0, 0, 5, 2), pf, u);
    simrfb::appendLastRect(u);
    write("decode_update", tag, u);
  }
  std::printf("seeds written to %s\n", argv[1]);
  return 0;
}
