// The recording's costs at the phone's full size (1080 x 2340, 10 frames a
// second):
//  - the recorder: CPU per frame of WMV2 encoding (times 10: CPU seconds per
//    second of video) and the file size per minute, for the animated phone
//    and, as the floor, for a still screen whose frames repeat;
//  - the viewer: CPU per copy of the picture into the shared memory (times
//    10: its added CPU while recording), with a plain copy of the same bytes
//    as the floor;
//  - the recorder's read of the shared picture.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/FrameShm.h"
#include "capture/VideoFileWriter.h"
#include "sim/device/PhoneScreen.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 1080, kHeight = 2340, kFps = 10;

void encode(benchmark::State &state, bool animated) {
  const fs::path file = fs::temp_directory_path() / ("tirv-bench-" + std::to_string(getpid()) + ".wmv");
  devsim::PhoneScreen phone(kWidth, kHeight);
  phone.advanceTo(0, "10:20:30");
  VideoFileWriter writer;
  std::string error;
  if (!writer.open(file.string(), kWidth, kHeight, VideoFileWriter::Options{}, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  int64_t ms = 0;
  for (auto _ : state) {
    if (animated) {
      state.PauseTiming();
      ms += 1000 / kFps;
      phone.advanceTo(ms, "10:20:30");
      state.ResumeTiming();
    }
    const auto &f = phone.frame();
    if (!writer.writeFrame(reinterpret_cast<const uint8_t *>(f.pixels.data()), kWidth, kHeight, kWidth * 4, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  const int64_t frames = writer.framesWritten();
  writer.finish(error);
  const double bytes = double(fs::file_size(file));
  fs::remove(file);
  state.counters["MB_per_minute"] = frames ? bytes / double(frames) * kFps * 60 / 1e6 : 0;
  state.counters["frames"] = double(frames);
}

void BM_RecorderEncodeAnimated(benchmark::State &state) { encode(state, true); }
void BM_RecorderEncodeStill(benchmark::State &state) { encode(state, false); }

void BM_ViewerPublishToSharedMemory(benchmark::State &state) {
  std::vector<uint8_t> picture(size_t(kWidth) * kHeight * 4, 0x40);
  frameshm::Writer writer;
  const std::string name = "/tirv-bench-" + std::to_string(getpid());
  if (!writer.open(name)) {
    state.SkipWithError("no shared memory");
    return;
  }
  for (auto _ : state) {
    writer.publish(kWidth, kHeight, picture.data(), kWidth * 4);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(picture.size()));
}

void BM_PlainCopyFloor(benchmark::State &state) {
  std::vector<uint8_t> from(size_t(kWidth) * kHeight * 4, 0x40), to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(from.size()));
}

void BM_RecorderReadSharedMemory(benchmark::State &state) {
  std::vector<uint8_t> picture(size_t(kWidth) * kHeight * 4, 0x40);
  frameshm::Writer writer;
  const std::string name = "/tirv-bench-read-" + std::to_string(getpid());
  writer.open(name);
  frameshm::Reader reader;
  reader.open(name);
  frameshm::Frame frame;
  std::string error;
  for (auto _ : state) {
    state.PauseTiming();
    writer.publish(kWidth, kHeight, picture.data(), kWidth * 4);
    state.ResumeTiming();
    reader.read(frame, error);
  }
}

}  // namespace

BENCHMARK(BM_RecorderEncodeAnimated)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_RecorderEncodeStill)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_ViewerPublishToSharedMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCopyFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecorderReadSharedMemory)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
