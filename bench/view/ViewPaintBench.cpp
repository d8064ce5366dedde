// The screen view's share of a frame, offscreen: taking a 1080 x 2340
// update from the core's frame buffer into the view and painting it into a
// window of the viewer's size. Beside it, in the same run, the floor (the
// copy alone) and the way the view used to paint (the copy, then the whole
// copy smooth-scaled by the painter at every paint). CPU is the whole
// process's, the painter's helper threads included.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <memory>

#include "decoding/DibFrameBuffer.h"
#include "decoding/FrameBuffer.h"
#include "decoding/PixelFormat.h"
#include "view/DesktopWindow.h"
#include "view/QtDibTarget.h"

namespace {

constexpr int kW = 1080, kH = 2340;

QApplication *app() {
  static int argc = 1;
  static char name[] = "bench_view_paint";
  static char *argv[] = {name, nullptr};
  static QApplication *a = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return new QApplication(argc, argv);
  }();
  return a;
}

// A photo-like picture: gradients and grain.
std::unique_ptr<FrameBuffer> picture() {
  auto fb = std::make_unique<FrameBuffer>();
  fb->setProperties(Dimension(kW, kH), ColorDepthPreset::pixelFormat(ColorDepthPreset::Bits32));
  uint32_t seed = 1;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const uint32_t n = seed >> 28;
      *static_cast<uint32_t *>(fb->pixelAt(x, y)) =
          ((x * 255 / kW + n) & 0xff) << 16 | ((y * 255 / kH + n) & 0xff) << 8 | ((x + y) / 14 & 0xff);
    }
  return fb;
}

// The window size of the benchmark's viewer (its screen rectangle).
const QSize kWindow(300, 650);

// The floor: the copy from the core's frame buffer alone.
void BM_CopyOnly(benchmark::State &state) {
  auto fb = picture();
  DibFrameBuffer copy;
  copy.setProperties(Dimension(1084, kH), fb->getPixelFormat(), nullptr);
  for (auto _ : state) {
    copy.copyRectFrom(Rect(0, 0, kW, kH), fb.get(), 0, 0);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CopyOnly)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// The earlier way: the copy, then the painter smooth-scales the whole copy
// onto the window at every paint.
void BM_CopyThenSmoothPaint(benchmark::State &state) {
  app();
  auto fb = picture();
  DibFrameBuffer copy;
  copy.setProperties(Dimension(1084, kH), fb->getPixelFormat(), nullptr);
  QImage window(kWindow, QImage::Format_RGB32);
  for (auto _ : state) {
    copy.copyRectFrom(Rect(0, 0, kW, kH), fb.get(), 0, 0);
    QPainter p(&window);
    QtDibTarget target(p);
    copy.setTargetDC(&target);
    copy.stretchFromDibSection(Rect(0, 0, 1084, kH), Rect(0, 0, kWindow.width(), kWindow.height()));
    copy.setTargetDC(nullptr);
  }
}
BENCHMARK(BM_CopyThenSmoothPaint)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// The view: a whole-screen update, then a paint; and a small update (the
// phone's clock) with its paint.
void BM_ViewUpdateAndPaint(benchmark::State &state) {
  app();
  auto fb = picture();
  DesktopWindow view;
  view.resize(kWindow);
  view.onFrameBufferChanged(fb.get());
  QImage window(kWindow, QImage::Format_RGB32);
  view.render(&window);  // without a picture source the first update makes the scaled picture
  const Rect part = state.range(0) ? Rect(0, 0, kW, kH) : Rect(40, 30, 240, 90);
  for (auto _ : state) {
    view.onFrameBufferUpdate(fb.get(), part);
    view.render(&window);
  }
}
BENCHMARK(BM_ViewUpdateAndPaint)->Arg(1)->Arg(0)->ArgName("whole")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
