// The tool pages under load, offscreen:
//  - the device log page receiving one report of N entries: time from the
//    report's arrival (handed over on another thread, as from the core) to
//    the first painted rows, and to all rows in the list, and the memory the
//    shown log added. The floor, measured in the same iterations, is reading
//    the same bytes with the reader the page uses, into records, nothing
//    else. Counters give the medians over the iterations and the ratios;
//  - the process page refreshed with N processes: the window thread's busy
//    time per refresh (taking the list, updating the table, one paint of
//    it), with the reading on another thread as in the program; p50 and p95
//    over the refreshes. Between refreshes some figures change and a
//    process comes and goes in the middle of the list, as on a phone.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListView>
#include <QScrollBar>
#include <QTableView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/log/AppLog.h"
#include "tests/OffscreenApp.h"
#include "tools/common/CLoadingProgress.h"
#include "tools/devicelog/CLogInfoDlg.h"
#include "tools/logic/DeviceLogLogic.h"
#include "tools/logic/ToolJson.h"
#include "tools/process/CProcessInfoDlg.h"

namespace {

QApplication *app() { return offscreenApp("bench_tools"); }

long residentKiB() {
  long pages = 0, resident = 0;
  if (FILE *f = fopen("/proc/self/statm", "r")) {
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

std::string logJson(int entries) {
  static const char *const kMessages[] = {
      "ActivityManager: Start proc 3015:com.android.chrome/u0a112 for activity",
      "WifiStateMachine: CONNECTED to \\\"Office-5G\\\" rssi=-54",
      "BatteryService: level 85, plugged 0, temperature 31.2",
      "AndroidRuntime: FATAL EXCEPTION: main in kr.example.banking"};
  std::string s = "[";
  char buf[256];
  for (int i = 0; i < entries; ++i) {
    snprintf(buf, sizeof(buf), "%s{\"LogType\":%d,\"Date\":\"2026-12-13\",\"Time\":\"09:%02d:%02d.%03d\",\"Message\":\"%s\"}",
             i ? "," : "", 1 << (i % 6), (i / 60) % 60, i % 60, i % 1000, kMessages[i % 4]);
    s += buf;
  }
  return s + "]";
}

// Round r: every seventh process shows other figures, and in odd rounds
// one process in the middle has ended.
std::string processJson(int processes, int round) {
  std::string s = "[";
  char buf[256];
  bool first = true;
  for (int i = 0; i < processes; ++i) {
    if (round % 2 == 1 && i == processes / 2) continue;
    const int busy = i % 7 == 0 ? round : 0;
    snprintf(buf, sizeof(buf), "%s{\"pid\":%d,\"label\":\"Process %d\",\"mem\":\"%d MB\",\"cpu\":\"%d%%\",\"name\":\"com.example.p%d\"}",
             first ? "" : ",", 1000 + i, i, 20 + i % 300 + busy, (i + busy) % 17, i);
    first = false;
    s += buf;
  }
  return s + "]";
}

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5))];
}

// The page's reading alone: the same bytes, the same reader, into records.
double readOnlyMs(const std::string &json, int entries) {
  std::vector<devicelog::LogRecord> records;
  records.reserve(static_cast<size_t>(entries));
  std::string error;
  const auto start = Clock::now();
  const bool ok = devicelog::readEntries(json, [&](devicelog::LogRecord &&r) { records.push_back(std::move(r)); }, error);
  const double ms = msSince(start);
  return ok && static_cast<int>(records.size()) == entries ? ms : -1;
}

void BM_LogPageFirstPaint(benchmark::State &state) {
  app();
  const int entries = static_cast<int>(state.range(0));
  const std::string json = logJson(entries);
  long added = 0;
  std::vector<double> floor, firstPaint, allRows, longestStall, laidOut;
  for (auto _ : state) {
    auto page = std::make_unique<CLogInfoDlg>(ToolCommandSource());
    page->resize(360, 720);
    page->show();
    QCoreApplication::processEvents();
    const long before = residentKiB();
    const auto start = Clock::now();
    std::thread core([&] { page->onLogInfoReceived(json, true); });
    double first = -1, stall = 0;
    while (page->model().rowCount() != entries || page->loading()->isRunning()) {
      const auto pass = Clock::now();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      stall = std::max(stall, msSince(pass));
      if (first < 0 && page->model().rowCount() > 0) {
        page->grid()->viewport()->repaint();
        first = msSince(start);
      }
      if (Clock::now() - start > std::chrono::seconds(120)) {
        core.join();
        state.SkipWithError("the log did not show");
        return;
      }
    }
    page->grid()->viewport()->repaint();
    if (first < 0) first = msSince(start);
    allRows.push_back(msSince(start));
    firstPaint.push_back(first);
    // the list goes on laying out the rows in the background: the window
    // thread's longest single pass until it is done
    for (int quiet = 0, last = -1; quiet < 50 && Clock::now() - start < std::chrono::seconds(120);) {
      const auto pass = Clock::now();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      stall = std::max(stall, msSince(pass));
      const int maximum = page->grid()->verticalScrollBar()->maximum();
      quiet = maximum == last ? quiet + 1 : 0;
      last = maximum;
    }
    laidOut.push_back(msSince(start));
    longestStall.push_back(stall);
    core.join();
    page->waitForReports();
    state.SetIterationTime(first / 1000.0);
    added = std::max(added, residentKiB() - before);  // the first log takes fresh pages
    page.reset();

    // the floor, after the page so that its memory is not counted there
    const double read = readOnlyMs(json, entries);
    if (read < 0) {
      state.SkipWithError("the reader did not read the log");
      return;
    }
    floor.push_back(read);
  }
  const double f = quantile(floor, 0.5);
  state.counters["floor_read_ms"] = f;
  state.counters["first_paint_ms"] = quantile(firstPaint, 0.5);
  state.counters["all_rows_ms"] = quantile(allRows, 0.5);
  state.counters["first_paint_x_floor"] = f > 0 ? quantile(firstPaint, 0.5) / f : 0;
  state.counters["all_rows_x_floor"] = f > 0 ? quantile(allRows, 0.5) / f : 0;
  state.counters["laid_out_ms"] = quantile(laidOut, 0.5);  // with 50 quiet passes at the end
  state.counters["ui_longest_pass_ms"] = quantile(longestStall, 0.5);
  state.counters["added_KiB"] = static_cast<double>(added);
  state.SetLabel(std::to_string(json.size() / 1024) + " KiB of JSON");
}
BENCHMARK(BM_LogPageFirstPaint)->Arg(100000)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

// The tree reader the other pages use, on the same payload, for comparison.
void BM_LogJsonTreeRead(benchmark::State &state) {
  const std::string json = logJson(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    tooljson::Tree tree;
    std::string error;
    if (!tooljson::parse(json, tree, error)) state.SkipWithError(error.c_str());
  }
}
BENCHMARK(BM_LogJsonTreeRead)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
  int count = 0;
  bool eventFilter(QObject *, QEvent *e) override {
    if (e->type() == QEvent::Paint) ++count;
    return false;
  }
};

void BM_ProcessRefreshUiBusy(benchmark::State &state) {
  app();
  const int processes = static_cast<int>(state.range(0));
  std::vector<std::string> json;
  for (int round = 0; round < 4; ++round) json.push_back(processJson(processes, round));
  CProcessInfoDlg page{ToolPageContext()};
  page.resize(360, 720);
  page.show();
  QCoreApplication::processEvents();
  std::vector<double> busy, update;
  PaintCounter paints;
  page.table()->viewport()->installEventFilter(&paints);
  int i = 0, paintedInLoop = 0;
  for (auto _ : state) {
    std::thread core([&] { page.onProcessInfoUpdate(json[i++ % json.size()], 1); });
    core.join();
    const auto start = Clock::now();
    paints.count = 0;
    QCoreApplication::processEvents();  // the posted display update, and the paint it asks for
    update.push_back(msSince(start) * 1000.0);
    // one paint of the table per refresh: the one the update asked for, or
    // else one here
    if (paints.count == 0) page.table()->viewport()->repaint();
    else ++paintedInLoop;
    const double us = msSince(start) * 1000.0;
    if (page.model().rowCount() < processes - 1) {
      state.SkipWithError("the list did not show");
      return;
    }
    busy.push_back(us);
    state.SetIterationTime(us / 1e6);
  }
  state.counters["p50_us"] = quantile(busy, 0.5);
  state.counters["p95_us"] = quantile(busy, 0.95);
  state.counters["update_p50_us"] = quantile(update, 0.5);  // the event loop's part
  state.counters["painted_by_loop"] = paintedInLoop;
}
BENCHMARK(BM_ProcessRefreshUiBusy)->Arg(1000)->Arg(10)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
