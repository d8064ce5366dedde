// The chat panel's conversation view over a long session, offscreen: the
// time one more line takes with N lines already shown, and the heap the N
// lines hold (bytes per line, from the allocator's count of bytes in use).
// The floor beside each figure is the same view with no line yet.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "base/log/AppLog.h"
#include "tests/OffscreenApp.h"
#include "tools/chat/CChatView.h"

namespace {

QApplication *app() { return offscreenApp("bench_chat"); }

size_t heapInUse() {
  malloc_trim(0);
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

QString line(int i) { return QStringLiteral("soak line %1 at %2 s, a chat text of usual length").arg(i).arg(i * 5); }

void BM_ChatAppend(benchmark::State &state) {
  app();
  const int lines = int(state.range(0));
  const size_t before = heapInUse();
  auto view = std::make_unique<CChatView>();
  view->resize(300, 400);
  view->show();
  QApplication::processEvents();
  const size_t empty = heapInUse();
  for (int i = 0; i < lines; ++i) view->sendMessage_agent(line(i), QStringLiteral("text"));
  QApplication::processEvents();
  const size_t full = heapInUse();
  int next = lines;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    view->sendMessage_client(line(next++), QStringLiteral("text"));
    QApplication::processEvents();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  state.counters["view_kB"] = double(empty - before) / 1024.0;
  state.counters["bytes_per_line"] = lines > 0 ? double(full - empty) / lines : 0.0;
  state.counters["lines_kB"] = double(full - empty) / 1024.0;
}
BENCHMARK(BM_ChatAppend)->Arg(0)->Arg(100)->Arg(500)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// A chat that goes on past the cap: the heap the view holds after N more
// lines than the cap, beside the heap at the cap (lines come in pairs, as in
// a conversation). Flat is the floor.
void BM_ChatPastTheCap(benchmark::State &state) {
  app();
  const int past = int(state.range(0));
  for (auto _ : state) {
    auto view = std::make_unique<CChatView>();
    view->resize(300, 400);
    view->show();
    int i = 0;
    for (; i < int(CChatView::kMaxEntries); ++i) view->sendMessage_agent(line(i), QStringLiteral("text"));
    QApplication::processEvents();
    const size_t atCap = heapInUse();
    for (int k = 0; k < past; ++k, ++i) {
      if (k % 2) view->sendMessage_client(line(i), QStringLiteral("text"));
      else view->sendMessage_agent(line(i), QStringLiteral("text"));
    }
    QApplication::processEvents();
    const size_t after = heapInUse();
    state.counters["at_cap_kB"] = double(atCap) / 1024.0;
    state.counters["grown_kB"] = (double(after) - double(atCap)) / 1024.0;
  }
}
BENCHMARK(BM_ChatPastTheCap)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
