// The UI thread's event latency while the file-transfer page moves a large
// file through the simulated phone's relay: a 5 ms timer on the window's
// thread records how late each tick comes; prints p50, p95 and the worst,
// with the same timer's figures while the page is idle as the floor.
//   bench_ft_page [SIZE_MB]   (default 256)
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "filetransfer/FtParams.h"
#include "filetransfer/panel/CFileTransferDlg.h"
#include "base/log/AppLog.h"
#include "sim/device/DeviceServer.h"
#include "sim/ft/FtServer.h"

namespace fs = std::filesystem;

namespace {

struct Lateness {
  std::vector<double> ms;
  void report(const char *label) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
    std::printf("%s: %zu ticks, lateness p50 %.2f ms, p95 %.2f ms, max %.2f ms\n", label, ms.size(), at(0.5), at(0.95),
                ms.back());
  }
};

// Runs the event loop with a 5 ms timer until done() holds; records lateness.
Lateness measure(const std::function<bool()> &done, int maxMs) {
  Lateness l;
  QElapsedTimer clock;
  clock.start();
  qint64 last = clock.nsecsElapsed();
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  timer.setInterval(5);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    qint64 now = clock.nsecsElapsed();
    l.ms.push_back(std::max(0.0, double(now - last) / 1e6 - 5.0));
    last = now;
  });
  timer.start();
  while (!done() && clock.elapsed() < maxMs) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  return l;
}

}  // namespace

int main(int argc, char **argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setAppLogEnabled(false);
  QApplication app(argc, argv);
  size_t sizeMb = argc > 1 ? size_t(std::atol(argv[1])) : 256;
  std::string tmp = fs::temp_directory_path() / ("tirv-ftpage-" + std::to_string(getpid()));
  fs::create_directories(tmp + "/phone");
  fs::create_directories(tmp + "/pc");
  {
    std::ofstream out(tmp + "/phone/big.bin", std::ios::binary);
    std::mt19937 rng(1);
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < sizeMb; ++i) {
      for (auto &c : block) c = char(rng());
      out.write(block.data(), std::streamsize(block.size()));
    }
  }
  devsim::DeviceServerConfig cfg;
  cfg.echoEvents = false;
  cfg.device.fps = 0;
  devsim::DeviceServer server(cfg);
  devsim::FtServerConfig ftc;
  ftc.root = tmp + "/phone";
  devsim::attachFtServer(server, ftc);
  server.start();

  int rc = 1;
  {
    CFileTransferDlg page;
    page.resize(420, 760);
    page.show();
    page.setMessageSink([](const QString &t) { std::fprintf(stderr, "message: %s\n", t.toUtf8().constData()); });
    page.setDeviceFacts("/storage/emulated/0", false, true);
    page.startFileTransfer(makeRelayFtParams("127.0.0.1", server.relayPort(), server.serverNum()));
    auto ready = [&] { return page.started() && page.state() == CFileTransferDlg::Ready; };
    measure(ready, 20000);
    page.changeLocalFolder(tmp + "/pc");
    measure([&] { return page.state() == CFileTransferDlg::Ready; }, 20000);
    Lateness idle = measure([] { return false; }, 2000);
    for (int i = 0; i < page.deviceList()->topLevelItemCount(); ++i)
      page.deviceList()->topLevelItem(i)->setSelected(page.deviceList()->topLevelItem(i)->text(0) == "big.bin");
    QElapsedTimer t;
    t.start();
    page.download();
    Lateness busy = measure([&] { return page.state() == CFileTransferDlg::Ready; }, 600000);
    double s = double(t.elapsed()) / 1000.0 - 1.0;  // the batch ends with a 1 s pause
    idle.report("idle page          ");
    busy.report("during the transfer");
    bool same = fs::file_size(tmp + "/pc/big.bin") == sizeMb << 20;
    std::printf("download of %zu MiB in the page: %.1f MB/s%s\n", sizeMb, double(sizeMb) * 1.048576 / s,
                same ? "" : " (size differs!)");
    rc = same ? 0 : 1;
  }
  server.stop();
  fs::remove_all(tmp);
  return rc;
}
