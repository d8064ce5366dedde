// What one animation step of the simulated phone costs at its full size
// (1080 x 2340, 15 steps a second, so a step must stay well under 66 ms):
//  - a step while the list scrolls (the list moves, new rows come in, the
//    clock, the player's dot and level bars change): the busiest step;
//  - a step while the list stands still: the usual one;
//  - typing one key with the keyboard up;
//  - the whole screen drawn again from its kept layers, and the first
//    picture of a new screen (every layer drawn), as the ceiling.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "sim/device/PhoneScreen.h"

namespace {

constexpr int kWidth = 1080, kHeight = 2340, kStepMs = 1000 / 15;

std::string clockAt(int64_t ms) {
  char buf[16];
  const int64_t s = 10 * 3600 + 20 * 60 + ms / 1000;
  std::snprintf(buf, sizeof(buf), "%02d:%02d:%02d", int(s / 3600 % 24), int(s / 60 % 60), int(s % 60));
  return buf;
}

// Steps inside the scroll bursts only (or outside them only).
void steps(benchmark::State &state, bool scrolling) {
  devsim::PhoneScreen phone(kWidth, kHeight);
  int64_t ms = 0;
  for (auto _ : state) {
    ms += kStepMs;
    const bool inBurst = ms % devsim::PhoneScreen::kScrollPeriodMs < devsim::PhoneScreen::kScrollBurstMs;
    if (inBurst != scrolling) {
      ms += devsim::PhoneScreen::kScrollPeriodMs - ms % devsim::PhoneScreen::kScrollPeriodMs;
      if (!scrolling) ms += devsim::PhoneScreen::kScrollBurstMs;
    }
    const devsim::ScreenChange c = phone.advanceTo(ms, clockAt(ms));
    benchmark::DoNotOptimize(c.dirty.area());
  }
}

void BM_PhoneStepScrolling(benchmark::State &state) { steps(state, true); }
void BM_PhoneStepStill(benchmark::State &state) { steps(state, false); }

void BM_PhoneTypeKey(benchmark::State &state) {
  devsim::PhoneScreen phone(kWidth, kHeight);
  phone.typeKey('a');
  int n = 0;
  for (auto _ : state) {
    const devsim::ScreenChange c = phone.typeKey(++n % 40 ? 'a' + n % 26 : 0xFF08);
    benchmark::DoNotOptimize(c.dirty.area());
  }
}

void BM_PhoneRepaintAll(benchmark::State &state) {
  devsim::PhoneScreen phone(kWidth, kHeight);
  for (auto _ : state) benchmark::DoNotOptimize(phone.repaintAll().dirty.area());
}

void BM_PhoneFirstPicture(benchmark::State &state) {
  for (auto _ : state) {
    devsim::PhoneScreen phone(kWidth, kHeight);
    benchmark::DoNotOptimize(phone.frame().pixels.data());
  }
}

}  // namespace

BENCHMARK(BM_PhoneStepScrolling)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhoneStepStill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhoneTypeKey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhoneRepaintAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhoneFirstPicture)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
