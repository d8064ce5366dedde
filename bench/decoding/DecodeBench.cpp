// Decoding throughput on a 1080 x 2340 phone screen at 32 bits per pixel,
// in megapixels per second, beside the floor of the same data: bare inflate
// for the zlib-based encodings, bare libjpeg decoding for Tight JPEG. ZRLE
// also has inflate plus one store of every pixel in tile order: its tiles
// write the 10 MB frame buffer 64 rows at a time, and those stores are a
// large part of its time that bare inflate does not have (on a 2-core EPYC
// guest they alone add 0.4 to 0.5 of the inflate time, so no ZRLE decoder
// that writes the frame buffer comes within 1.3 of bare inflate there).
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>

#include "bench/decoding/PhoneScene.h"
#include "base/Streams.h"
#include "decoding/DecoderStore.h"
#include "decoding/FrameBuffer.h"
#include "decoding/MemoryInputStream.h"
#include "decoding/RectangleProcessor.h"
#include "base/log/LogWriter.h"
#include "sim/rfb/Encodings.h"
#include "sim/rfb/TightEncoder.h"
#include "sim/rfb/ZrleEncoder.h"

namespace {

constexpr int kW = 1080, kH = 2340;
constexpr double kMegapixels = kW * double(kH) / 1e6;

const phonescene::Picture &picture() {
  static phonescene::Picture p = phonescene::make(kW, kH, 11);
  return p;
}
simrfb::Image image() { return simrfb::Image(picture().pixels.data(), kW, kH); }

// One update's worth of rectangles as they come off the wire, plus what
// the floor needs: the zlib blocks (with their stream and reset bits) or the
// JPEG images in them.
struct Encoded {
  simrfb::Bytes wire;
  int rectangles = 0;
  double megapixels = kMegapixels;  // of the area encoded
  struct Block {
    int stream;
    uint8_t resets;
    size_t offset, length, expected;
  };
  std::vector<Block> zlib;
  struct Jpeg {
    size_t offset, length;
    int x, y, w, h;
  };
  std::vector<Jpeg> jpegs;
};

size_t compactLength(const simrfb::Bytes &b, size_t &at) {
  size_t len = b[at] & 0x7f;
  if (b[at++] & 0x80) {
    len |= size_t(b[at] & 0x7f) << 7;
    if (b[at++] & 0x80) len |= size_t(b[at++]) << 14;
  }
  return len;
}

// Finds the zlib block or the JPEG image of a Tight rectangle (32-bit
// pixels travel as 3 bytes).
void noteTight(Encoded &e, size_t start, const simrfb::Rect &r) {
  const simrfb::Bytes &b = e.wire;
  size_t at = start;
  uint8_t c = b[at++];
  int type = c >> 4;
  if (type == 8) return;
  if (type == 9) {
    size_t len = compactLength(b, at);
    e.jpegs.push_back({at, len, r.x, r.y, r.w, r.h});
    return;
  }
  int filter = (c & 0x40) ? b[at++] : 0;
  size_t pixels = size_t(r.w) * r.h, size = pixels * 3;
  if (filter == 1) {
    int n = b[at++] + 1;
    at += size_t(n) * 3;
    size = n == 2 ? size_t(r.h) * ((r.w + 7) / 8) : pixels;
  }
  if (size < 12) return;
  size_t len = compactLength(b, at);
  e.zlib.push_back({type & 3, uint8_t(c & 0x0f), at, len, size});
}

Encoded encodeTight(simrfb::TightEncoder::Mode mode, int jpegQuality, const simrfb::Rect &area) {
  Encoded e;
  e.megapixels = area.w * double(area.h) / 1e6;
  simrfb::TightEncoder enc;
  enc.setCompressionLevel(6);
  enc.setJpegQuality(jpegQuality);
  // Fresh streams at the start of every update, so that each benchmark
  // iteration decodes the same bytes from the same state.
  enc.resetStreams();
  for (const auto &r : simrfb::TightEncoder::split(area)) {
    simrfb::appendRectHeader(e.wire, r.x, r.y, r.w, r.h, simrfb::kEncTight);
    size_t start = e.wire.size();
    enc.encode(image(), r, simrfb::PixelFormat::rgb888(), e.wire, mode);
    noteTight(e, start, r);
    e.rectangles++;
  }
  return e;
}

Encoded encodeZrle() {
  Encoded e;
  simrfb::ZrleEncoder enc;
  enc.setCompressionLevel(6);
  simrfb::appendRectHeader(e.wire, 0, 0, kW, kH, simrfb::kEncZrle);
  size_t start = e.wire.size();
  enc.encode(image(), simrfb::Rect(0, 0, kW, kH), simrfb::PixelFormat::rgb888(), e.wire);
  size_t len = size_t(e.wire[start]) << 24 | size_t(e.wire[start + 1]) << 16 | size_t(e.wire[start + 2]) << 8 |
               e.wire[start + 3];
  size_t tiles = size_t((kW + 63) / 64) * ((kH + 63) / 64);
  e.zlib.push_back({0, 0, start + 4, len, tiles * 20481 + 4});
  e.rectangles = 1;
  return e;
}

Encoded encodeSimple(int32_t encoding) {
  Encoded e;
  simrfb::appendRectHeader(e.wire, 0, 0, kW, kH, encoding);
  if (encoding == simrfb::kEncRaw)
    simrfb::encodeRaw(image(), simrfb::Rect(0, 0, kW, kH), simrfb::PixelFormat::rgb888(), e.wire);
  else
    simrfb::encodeHextile(image(), simrfb::Rect(0, 0, kW, kH), simrfb::PixelFormat::rgb888(), e.wire);
  e.rectangles = 1;
  return e;
}

// The viewer's side: decoding and shared frame buffers and the processor.
struct Viewer {
  LogWriter log;
  LocalMutex fbLock;
  FrameBuffer decoding, shared;
  std::unique_ptr<DecoderStore> store;
  Viewer() {
    PixelFormat pf = ColorDepthPreset::pixelFormat(ColorDepthPreset::Bits32);
    decoding.setProperties(Dimension(kW, kH), pf);
    shared.setProperties(Dimension(kW, kH), pf);
    decoding.fillWithColor(0, 0, 0);
    shared.fillWithColor(0, 0, 0);
    renew();
  }
  void renew() {
    store = std::make_unique<DecoderStore>(&log);
    store->registerDefaultDecoders();
  }
  void decode(const Encoded &e) {
    MemoryInputStream mem(e.wire);
    DataInputStream in(&mem);
    RectangleProcessor p(&log, store.get(), &decoding, &shared, &fbLock, nullptr, nullptr);
    p.processRectangles(&in, uint16_t(e.rectangles));
    if (mem.remaining() != 0) throw std::runtime_error("data left over");
  }
};

void report(benchmark::State &state, const Encoded &e) {
  state.counters["MP/s"] = benchmark::Counter(e.megapixels, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["wire_KiB"] = double(e.wire.size()) / 1024;
}

void runDecoder(benchmark::State &state, const Encoded &e, bool freshStreams) {
  Viewer v;
  v.decode(e);  // warm up and check
  for (auto _ : state) {
    if (freshStreams) {
      state.PauseTiming();
      v.renew();
      state.ResumeTiming();
    }
    v.decode(e);
    benchmark::DoNotOptimize(v.shared.getBuffer());
  }
  report(state, e);
}

// Bare inflate of the same blocks through the same streams into one buffer;
// with storeTiles also one store of every pixel of the screen into a frame
// buffer in ZRLE's 64 x 64 tile order, the least any ZRLE decoder writes.
void runInflateFloor(benchmark::State &state, const Encoded &e, bool storeTiles = false) {
  size_t most = 0;
  for (const auto &b : e.zlib) most = std::max(most, b.expected);
  std::vector<uint8_t> out(most);
  z_stream zs[4];
  for (auto &z : zs) {
    memset(&z, 0, sizeof(z));
    inflateInit(&z);
  }
  std::vector<uint32_t> fb(storeTiles ? size_t(kW) * kH : 0);
  uint32_t colour = 0;
  for (auto _ : state) {
    for (auto &z : zs) inflateReset(&z);
    for (const auto &b : e.zlib) {
      for (int i = 0; i < 4; i++)
        if (b.resets & (1 << i)) inflateReset(&zs[i]);
      z_stream &z = zs[b.stream];
      z.next_in = const_cast<uint8_t *>(e.wire.data() + b.offset);
      z.avail_in = uInt(b.length);
      z.next_out = out.data();
      z.avail_out = uInt(b.expected);
      int rc = inflate(&z, Z_SYNC_FLUSH);
      if (rc != Z_OK && rc != Z_BUF_ERROR) state.SkipWithError("inflate failed");
    }
    if (storeTiles) {
      for (int ty = 0; ty < kH; ty += 64)
        for (int tx = 0; tx < kW; tx += 64, colour++)
          for (int y = ty; y < std::min(ty + 64, kH); y++)
            std::fill_n(&fb[size_t(y) * kW + tx], std::min(64, kW - tx), colour);
      benchmark::DoNotOptimize(fb.data());
    }
    benchmark::DoNotOptimize(out.data());
  }
  for (auto &z : zs) inflateEnd(&z);
  report(state, e);
}

// Bare libjpeg decoding of the same images into a screen-sized buffer,
// each image at its place (the decoder's destination is the whole frame
// buffer too, not one image's worth of memory that stays in the cache).
void runJpegFloor(benchmark::State &state, const Encoded &e, J_COLOR_SPACE space, int bytes) {
  std::vector<uint8_t> out(size_t(kW) * kH * 4);
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  for (auto _ : state) {
    for (const auto &j : e.jpegs) {
      jpeg_mem_src(&cinfo, const_cast<uint8_t *>(e.wire.data() + j.offset), (unsigned long)j.length);
      jpeg_read_header(&cinfo, TRUE);
      cinfo.out_color_space = space;
      cinfo.do_fancy_upsampling = FALSE;  // as the decoder does
      jpeg_start_decompress(&cinfo);
      while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[16];
        int n = int(std::min<JDIMENSION>(16, cinfo.output_height - cinfo.output_scanline));
        for (int i = 0; i < n; i++)
          rows[i] = out.data() + (size_t(j.y + int(cinfo.output_scanline) + i) * kW + size_t(j.x)) * bytes;
        jpeg_read_scanlines(&cinfo, rows, JDIMENSION(n));
      }
      jpeg_abort_decompress(&cinfo);
    }
    benchmark::DoNotOptimize(out.data());
  }
  jpeg_destroy_decompress(&cinfo);
  report(state, e);
}

using TMode = simrfb::TightEncoder::Mode;
const simrfb::Rect kScreen(0, 0, kW, kH);
// The part of the screen with few colours a piece: list rows and icons.
const simrfb::Rect kUi(0, 830, kW, 1500 - 830);

const Encoded &raw() { static Encoded e = encodeSimple(simrfb::kEncRaw); return e; }
const Encoded &hextile() { static Encoded e = encodeSimple(simrfb::kEncHextile); return e; }
const Encoded &zrle() { static Encoded e = encodeZrle(); return e; }
const Encoded &tightCopy() { static Encoded e = encodeTight(TMode::Copy, -1, kScreen); return e; }
const Encoded &tightPalette() { static Encoded e = encodeTight(TMode::Palette, -1, kUi); return e; }
const Encoded &tightGradient() { static Encoded e = encodeTight(TMode::Gradient, -1, kScreen); return e; }
const Encoded &tightAuto() { static Encoded e = encodeTight(TMode::Auto, -1, kScreen); return e; }
const Encoded &tightJpeg() { static Encoded e = encodeTight(TMode::Jpeg, 5, kScreen); return e; }

}  // namespace

static void BM_Raw(benchmark::State &s) { runDecoder(s, raw(), false); }
static void BM_Hextile(benchmark::State &s) { runDecoder(s, hextile(), false); }
static void BM_Zrle(benchmark::State &s) { runDecoder(s, zrle(), true); }
static void BM_ZrleFloorInflate(benchmark::State &s) { runInflateFloor(s, zrle()); }
static void BM_ZrleFloorInflateAndStore(benchmark::State &s) { runInflateFloor(s, zrle(), true); }
static void BM_TightCopy(benchmark::State &s) { runDecoder(s, tightCopy(), false); }
static void BM_TightCopyFloorInflate(benchmark::State &s) { runInflateFloor(s, tightCopy()); }
static void BM_TightPaletteUi(benchmark::State &s) { runDecoder(s, tightPalette(), false); }
static void BM_TightPaletteUiFloorInflate(benchmark::State &s) { runInflateFloor(s, tightPalette()); }
static void BM_TightGradient(benchmark::State &s) { runDecoder(s, tightGradient(), false); }
static void BM_TightGradientFloorInflate(benchmark::State &s) { runInflateFloor(s, tightGradient()); }
static void BM_TightAuto(benchmark::State &s) { runDecoder(s, tightAuto(), false); }
static void BM_TightAutoFloorInflate(benchmark::State &s) { runInflateFloor(s, tightAuto()); }
static void BM_TightJpegQ5(benchmark::State &s) { runDecoder(s, tightJpeg(), false); }
static void BM_TightJpegQ5FloorLibjpegRgb(benchmark::State &s) { runJpegFloor(s, tightJpeg(), JCS_RGB, 3); }
static void BM_TightJpegQ5FloorLibjpegBgrx(benchmark::State &s) { runJpegFloor(s, tightJpeg(), JCS_EXT_BGRX, 4); }

BENCHMARK(BM_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hextile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zrle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZrleFloorInflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZrleFloorInflateAndStore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TightCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TightCopyFloorInflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TightPaletteUi)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TightPaletteUiFloorInflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TightGradient)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TightGradientFloorInflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TightAuto)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TightAutoFloorInflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TightJpegQ5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TightJpegQ5FloorLibjpegRgb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TightJpegQ5FloorLibjpegBgrx)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
