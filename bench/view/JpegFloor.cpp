// The floor of the full-screen video measurement: the JPEG pictures the
// simulated phone sends in its video scene (made here with the phone's own
// picture and Tight encoder, the way it encodes them for the viewer's
// 32-bit format, JPEG quality level 5 and compression level 9), decoded by
// bare libjpeg-turbo straight into 32-bit blue, green, red, x rows of a
// phone-sized buffer, at the scene's pace. It reports the CPU this takes
// in percent of one core over the measured seconds, for comparison with the
// viewer's CPU on the same frames.
//
//   bench_jpeg_floor [--fps 60] [--seconds 20] [--warmup 2] [--width 1080] [--height 2340]
//
// Prints "floor_cpu_percent=P", "frames=N" and "jpegs_per_frame=K".
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>

#include "sim/device/PhoneScreen.h"
#include "sim/rfb/PixelFormat.h"
#include "sim/rfb/TightEncoder.h"

namespace {

struct Jpeg {
  simrfb::Rect rect;
  simrfb::Bytes bytes;
};

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Decodes one picture into its place in the buffer, as the viewer's
// decoder asks the library for it (32-bit output, merged upsampling).
bool decode(jpeg_decompress_struct &cinfo, const Jpeg &j, uint8_t *buffer, size_t stride) {
  jpeg_mem_src(&cinfo, j.bytes.data(), static_cast<unsigned long>(j.bytes.size()));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) return false;
  cinfo.out_color_space = JCS_EXT_BGRX;
  cinfo.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&cinfo);
  JSAMPROW rows[16];
  while (cinfo.output_scanline < cinfo.output_height) {
    const JDIMENSION first = cinfo.output_scanline;
    const int n = int(std::min<JDIMENSION>(16, cinfo.output_height - first));
    for (int i = 0; i < n; ++i)
      rows[i] = buffer + size_t(j.rect.y + int(first) + i) * stride + size_t(j.rect.x) * 4;
    if (jpeg_read_scanlines(&cinfo, rows, JDIMENSION(n)) == 0) return false;
  }
  jpeg_abort_decompress(&cinfo);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  int fps = 60, width = 1080, height = 2340;
  double seconds = 20, warmup = 2;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    const char *v = argv[i + 1];
    if (a == "--fps") fps = std::atoi(v);
    else if (a == "--seconds") seconds = std::atof(v);
    else if (a == "--warmup") warmup = std::atof(v);
    else if (a == "--width") width = std::atoi(v);
    else if (a == "--height") height = std::atoi(v);
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (fps < 1 || width < 16 || height < 16 || width > 8192 || height > 8192 || seconds <= 0) {
    std::fprintf(stderr, "bad sizes\n");
    return 2;
  }

  // The loop pictures, encoded as the phone encodes them for the viewer.
  devsim::PhoneScreen screen(width, height);
  simrfb::TightEncoder encoder;
  encoder.setCompressionLevel(9);
  encoder.setJpegQuality(5);
  const simrfb::PixelFormat pf = simrfb::PixelFormat::preset(4);  // "32bit"
  std::vector<std::vector<Jpeg>> frames(devsim::PhoneScreen::kVideoLoopFrames);
  size_t notJpeg = 0;
  for (int f = 0; f < devsim::PhoneScreen::kVideoLoopFrames; ++f) {
    screen.videoFrame(f);
    const simrfb::Image image = screen.frame().view();
    for (const simrfb::Rect &r : simrfb::TightEncoder::split(simrfb::Rect(0, 0, width, height))) {
      simrfb::Bytes wire, jpeg;
      encoder.encode(image, r, pf, wire, simrfb::TightEncoder::Mode::Auto, &jpeg);
      if (jpeg.empty()) {
        ++notJpeg;
        continue;
      }
      frames[size_t(f)].push_back({r, std::move(jpeg)});
    }
  }

  std::vector<uint8_t> buffer(size_t(width) * size_t(height) * 4);
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);

  using Clock = std::chrono::steady_clock;
  const auto period = std::chrono::nanoseconds(1000000000LL / fps);
  const Clock::time_point start = Clock::now();
  const Clock::time_point measureFrom = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(warmup));
  const Clock::time_point end = measureFrom + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  double cpu0 = 0;
  Clock::time_point t0;
  bool measuring = false;
  uint64_t step = 0, measuredFrames = 0;
  for (Clock::time_point due = start; due < end; due += period, ++step) {
    std::this_thread::sleep_until(due);
    if (!measuring && Clock::now() >= measureFrom) {
      measuring = true;
      cpu0 = cpuSeconds();
      t0 = Clock::now();
    }
    for (const Jpeg &j : frames[size_t(devsim::PhoneScreen::videoLoopFrame(step))])
      if (!decode(cinfo, j, buffer.data(), size_t(width) * 4)) {
        std::fprintf(stderr, "decoding failed\n");
        return 1;
      }
    if (measuring) ++measuredFrames;
  }
  const double cpu = cpuSeconds() - cpu0;
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  jpeg_destroy_decompress(&cinfo);
  std::printf("floor_cpu_percent=%.1f\nframes=%llu\njpegs_per_frame=%zu\nnot_jpeg_pieces=%zu\n", cpu / wall * 100,
              static_cast<unsigned long long>(measuredFrames), frames[0].size(), notJpeg);
  return 0;
}
