// The tool pages under load, offscreen:
//  - the device log page receiving one report of N entries: time from the
//    report's arrival (on a worker thread, as from the core) to the first
//    painted rows, and the memory the shown log added; the floor beside it
//    is the JSON reading alone on the same payload;
//  - the process page refreshed with N processes: the window thread's busy
//    time per refresh (taking the list, the model reset and one paint of
//    the table), with the reading on a worker as in the program.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListView>
#include <QTableView>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

#include "base/log/AppLog.h"
#include "tools/devicelog/CLogInfoDlg.h"
#include "tools/logic/ToolJson.h"
#include "tools/process/CProcessInfoDlg.h"

namespace {

QApplication *app() {
  static int argc = 1;
  static char name[] = "bench_tools";
  static char *argv[] = {name, nullptr};
  static QApplication *a = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setAppLogEnabled(false);
    return new QApplication(argc, argv);
  }();
  return a;
}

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

std::string processJson(int processes) {
  std::string s = "[";
  char buf[256];
  for (int i = 0; i < processes; ++i) {
    snprintf(buf, sizeof(buf), "%s{\"pid\":%d,\"label\":\"Process %d\",\"mem\":\"%d MB\",\"cpu\":\"%d%%\",\"name\":\"com.example.p%d\"}",
             i ? "," : "", 1000 + i, i, 20 + i % 300, i % 17, i);
    s += buf;
  }
  return s + "]";
}

using Clock = std::chrono::steady_clock;

void BM_LogPageFirstPaint(benchmark::State &state) {
  app();
  const int entries = static_cast<int>(state.range(0));
  const std::string json = logJson(entries);
  long added = 0;
  for (auto _ : state) {
    auto page = std::make_unique<CLogInfoDlg>(ToolCommandSource());
    page->resize(360, 720);
    page->show();
    QCoreApplication::processEvents();
    const long before = residentKiB();
    const auto start = Clock::now();
    std::thread core([&] {
      page->onLogInfoReceived(json, true);
      page->waitForReports();
    });
    core.join();
    while (page->model().rowCount() != entries) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      if (Clock::now() - start > std::chrono::seconds(120)) {
        state.SkipWithError("the log did not show");
        return;
      }
    }
    page->grid()->viewport()->repaint();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    added = residentKiB() - before;
  }
  state.counters["added_KiB"] = static_cast<double>(added);
  state.SetLabel(std::to_string(json.size() / 1024) + " KiB of JSON");
}
BENCHMARK(BM_LogPageFirstPaint)->Arg(100000)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor: reading the same payload's JSON, nothing else.
void BM_LogJsonReadOnly(benchmark::State &state) {
  const std::string json = logJson(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    tooljson::Tree tree;
    std::string error;
    if (!tooljson::parse(json, tree, error)) state.SkipWithError(error.c_str());
  }
}
BENCHMARK(BM_LogJsonReadOnly)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ProcessRefreshUiBusy(benchmark::State &state) {
  app();
  const int processes = static_cast<int>(state.range(0));
  // The list changes a little between refreshes, as a phone's does.
  const std::string json[2] = {processJson(processes), processJson(processes - 1)};
  CProcessInfoDlg page{ToolPageContext()};
  page.resize(360, 720);
  page.show();
  QCoreApplication::processEvents();
  int i = 0;
  for (auto _ : state) {
    std::thread core([&] { page.onProcessInfoUpdate(json[i++ % 2], 1); });
    core.join();
    const auto start = Clock::now();
    QCoreApplication::processEvents();  // the posted display update
    page.table()->viewport()->repaint();
    if (page.model().rowCount() < processes - 1) {
      state.SkipWithError("the list did not show");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_ProcessRefreshUiBusy)->Arg(1000)->Arg(10)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
