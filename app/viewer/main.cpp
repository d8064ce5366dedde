// tirvalescope: the technician's viewer. The supporter program starts it
// with the session's command line; the main window does the rest.
//
// Two options of our own, for demonstrations and measurements, are taken
// out before the supporter program's command line is read:
//   --screenshot-after SECONDS FILE  save a picture of the main window after
//                                    SECONDS and end the session
//   --quit-after SECONDS             end the session after SECONDS
//   --stats-file FILE                at exit, write paint and resource figures
//   --stats-warmup SECONDS           count them only from SECONDS on
//   --view-geometry-file FILE        keep FILE holding where the device
//                                    picture is on the screen (for input tests)
//   --open-tab NAME                  once connected, open the tool tab NAME
//                                    (System, Process, Favorite, App, Log)
//                                    and fill it with the device's data
//   --record-after SECONDS           run "Recording Start" after SECONDS
//   --drive FILE                     run the commands appended to FILE (chat,
//                                    tool tabs, menu commands, file transfers;
//                                    see ViewerDriver.h), answers in FILE.answers
//   --launch-times FILE              append "window NS" when the main window is
//                                    first painted, "picture NS" each time the
//                                    device's picture is first painted after a
//                                    (re)connection, "lost NS" when the session
//                                    broke (realtime clock, nanoseconds)
// With --stats-file, FILE.timeline also lists when each screen update ended
// ("u NS") and when each paint that showed updates started and ended ("p
// START END"), steady clock in nanoseconds, to match with the device's send
// times.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/HeapRelease.h"
#include "base/ProgramInfo.h"
#include "core/KeyPairPool.h"
#include "resources/strings/StringTable.h"
#include "session/CommandLine.h"
#include "session/proxy/ProxyFallback.h"
#include "session/Startup.h"
#include "core/RemoteViewerCore.h"
#include "session/PlovernestProperties.h"
#include "app/viewer/CTirvalescopeDlg.h"
#include "app/viewer/ViewerDriver.h"
#include "tools/tab/ToolPageFactory.h"
#include "ui/SkinArt.h"
#include "view/CMainViewDlg.h"
#include "view/DesktopWindow.h"
#include "session/commands/CommandIds.h"

namespace {

constexpr int kHeapReleaseEveryMs = 60000;
constexpr int kFirstHeapReleaseMs = 10000;

const char kOwnOptionsHelp[] =
    "  --screenshot-after SECONDS FILE  save a picture of the main window after SECONDS and end\n"
    "  --quit-after SECONDS             end the session after SECONDS\n"
    "  --stats-file FILE                at exit, write paint and resource figures to FILE\n"
    "  --stats-warmup SECONDS           count the figures only from SECONDS on\n"
    "  --launch-times FILE              append when the window and the device's picture are first painted\n";

struct ViewerOptions {
  double screenshotAfter = -1;
  double quitAfter = -1;
  std::string screenshotFile;
  std::string statsFile;
  double statsWarmup = 0;
  std::string geometryFile;
  std::string openTab;
  double recordAfter = -1;
  std::string driveFile;
  std::string launchTimesFile;
};

// CPU time of the process so far, in seconds.
double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct StatsWindow {
  double cpuAtStart = 0;
  QElapsedTimer clock;
};

// Removes our own options from args.
ViewerOptions takeViewerOptions(std::vector<std::string> &args) {
  ViewerOptions o;
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--screenshot-after" && i + 2 < args.size()) {
      o.screenshotAfter = std::atof(args[i + 1].c_str());
      o.screenshotFile = args[i + 2];
      i += 2;
    } else if (args[i] == "--quit-after" && i + 1 < args.size()) {
      o.quitAfter = std::atof(args[++i].c_str());
    } else if (args[i] == "--stats-warmup" && i + 1 < args.size()) {
      o.statsWarmup = std::atof(args[++i].c_str());
    } else if (args[i] == "--open-tab" && i + 1 < args.size()) {
      o.openTab = args[++i];
    } else if (args[i] == "--record-after" && i + 1 < args.size()) {
      o.recordAfter = std::atof(args[++i].c_str());
    } else if (args[i] == "--stats-file" && i + 1 < args.size()) {
      o.statsFile = args[++i];
    } else if (args[i] == "--drive" && i + 1 < args.size()) {
      o.driveFile = args[++i];
    } else if (args[i] == "--launch-times" && i + 1 < args.size()) {
      o.launchTimesFile = args[++i];
    } else if (args[i] == "--view-geometry-file" && i + 1 < args.size()) {
      o.geometryFile = args[++i];
    } else {
      rest.push_back(args[i]);
    }
  }
  args.swap(rest);
  return o;
}

long residentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

void writeTimeline(const std::string &file, RemoteViewerCore *core, DesktopWindow *view) {
  std::ofstream out(file);
  if (core != nullptr)
    for (int64_t ns : core->getUpdateTimeline()) out << "u " << ns << "\n";
  for (const PaintStats::PaintTime &p : view->paintStats().paintTimes())
    out << "p " << p.startNs << " " << p.endNs << "\n";
}

void writeStats(const std::string &file, DesktopWindow *view, const StatsWindow &window) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::ofstream out(file);
  out << view->paintStats().toText();
  out << "seconds=" << double(window.clock.elapsed()) / 1000.0 << "\n";
  out << "cpu_seconds=" << cpuSeconds() - window.cpuAtStart << "\n";
  out << "rss_kb=" << residentKilobytes() << "\n";
  out << "max_rss_kb=" << usage.ru_maxrss << "\n";
}

// One line: "view X Y W H picture X Y W H source W H ratio E F connected C":
// the view's place on the screen, the picture's place inside the view, the
// frame-buffer size and the scale (E / F); rewritten whole when it changes.
void writeGeometry(const std::string &file, DesktopWindow *view, std::string &last) {
  const QPoint origin = view->mapToGlobal(QPoint(0, 0));
  const ViewScaler s = view->scaler();
  const Rect pic = s.pictureRect();
  char line[256];
  std::snprintf(line, sizeof(line), "view %d %d %d %d picture %d %d %d %d source %d %d ratio %lld %lld connected %d\n", origin.x(),
                origin.y(), view->width(), view->height(), pic.left, pic.top, pic.getWidth(), pic.getHeight(),
                s.getSourceSize().width, s.getSourceSize().height, static_cast<long long>(s.ratioE()),
                static_cast<long long>(s.ratioF()), view->isConnected() ? 1 : 0);
  if (line == last) return;
  last = line;
  const std::string tmp = file + ".tmp";
  {
    std::ofstream out(tmp);
    out << line;
  }
  std::rename(tmp.c_str(), file.c_str());
}

// Marks for start-up and recovery measurements, made only when asked for:
// the first paint of the main window, then the first paint that showed the
// device's picture (a paint begun after the session's first screen update)
// after each connection, and each break.
class LaunchTimes : public QObject {
public:
  LaunchTimes(const std::string &file, CTirvalescopeDlg &dialog, DesktopWindow *view)
      : QObject(&dialog), m_out(file, std::ios::app), m_dialog(dialog), m_view(view) {
    view->paintStats().setEnabled(true);
    m_watchStartNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
    dialog.installEventFilter(this);
    view->installEventFilter(this);
    followCore();
    // A break shows in the view's state and a restored session in a new
    // core; both polled, so neither needs a hook.
    auto *poll = new QTimer(this);
    QObject::connect(poll, &QTimer::timeout, this, [this] {
      followCore();
      if (m_pictureShown && !m_view->isConnected()) {
        m_pictureShown = false;
        m_brokeAtNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
        mark("lost");
      }
    });
    poll->start(5);
  }

protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() != QEvent::Paint) return false;
    // Looked at once the paint is done.
    if (watched == m_view && !m_pictureShown) QTimer::singleShot(0, this, [this] { checkPicture(); });
    else if (watched != m_view && !m_windowShown) {
      m_windowShown = true;
      QTimer::singleShot(0, this, [this] { mark("window"); });
    }
    return false;
  }

private:
  // Each new core keeps its update times from the start (a new core may
  // take the old one's place in memory, so each is told, not each new one).
  RemoteViewerCore *followCore() {
    RemoteViewerCore *core = m_dialog.core();
    if (core != nullptr) core->setUpdateTimeline(true);
    return core;
  }
  void checkPicture() {
    RemoteViewerCore *core = followCore();
    if (m_pictureShown || core == nullptr || !m_view->isConnected()) return;
    // the first update of this connection: after the last break
    int64_t firstUpdate = -1;
    for (int64_t ns : core->getUpdateTimeline())
      if (ns > m_brokeAtNs) {
        firstUpdate = ns;
        break;
      }
    // The session opens while the window is built: its first update may
    // have ended before the times were kept. It ended before now, and any
    // paint begun from now on shows it.
    if (firstUpdate < 0 && m_brokeAtNs < 0 && core->getStatistics().updates > 0) firstUpdate = m_watchStartNs;
    if (firstUpdate < 0) return;
    const std::vector<PaintStats::PaintTime> paints = m_view->paintStats().paintTimes();
    if (paints.empty() || paints.back().startNs < firstUpdate) return;
    m_pictureShown = true;
    mark("picture");
  }
  void mark(const char *what) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    m_out << what << " " << ns << std::endl;
  }

  std::ofstream m_out;
  CTirvalescopeDlg &m_dialog;
  DesktopWindow *m_view;
  int64_t m_brokeAtNs = -1;  // steady clock, as the update times
  int64_t m_watchStartNs = 0;  // steady clock: when the first core's update times were first kept
  bool m_windowShown = false;
  bool m_pictureShown = false;
};

int g_signalPipe[2] = {-1, -1};

void onEndSignal(int) {
  const char c = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

// SIGTERM and SIGINT end the session the way "Quit" does, so the device
// hears of it and the session's report is complete.
void endSessionOnSignals(CTirvalescopeDlg &dialog) {
  if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &dialog);
  QObject::connect(notifier, &QSocketNotifier::activated, &dialog, [&dialog, notifier] {
    char c;
    while (::read(g_signalPipe[0], &c, 1) > 0) {
    }
    notifier->setEnabled(false);
    dialog.quitWithoutAsking();
  });
  struct sigaction sa {};
  sa.sa_handler = onEndSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args(argv, argv + argc);
  // Asked for the command line or the version: print it, open no window.
  if (const programinfo::Request info = infoRequest(args); info != programinfo::Request::None)
    return programinfo::answer(info, "tirvalescope", commandLineHelp("tirvalescope", kOwnOptionsHelp));
  const ViewerOptions own = takeViewerOptions(args);
  // The viewer runs all day and replaces its session at every restore: its
  // heap must give back what an ended session held.
  heaprelease::limitHeapGrowth();
  // The key pairs of the opening (the broker's exchange, two on each
  // channel) are made while the window comes up; the pool outlives every
  // session object below and joins its workers when it goes.
  KeyPairPool::install(std::make_shared<KeyPairPool>(5, 3));
  struct PoolRelease {
    ~PoolRelease() { KeyPairPool::install(nullptr); }
  } poolRelease;

  // Sockets reach the device through the customer's proxy when the direct
  // connection fails.
  CPlovernestProperties::getInstance()->proxyConnectorFactory = proxyFallbackFactory();
  QApplication app(argc, argv);
  QGuiApplication::setDesktopFileName(QStringLiteral(TIRV_APP_ID));
  QApplication::setQuitOnLastWindowClosed(false);
  skin::applyThemeTextSize(startup::loadSkinThemeSetup().textSize);
  startup::applyLanguageRule();

  int rc = 0;
  {
    CTirvalescopeDlg dialog(args);
    dialog.initialise();
    endSessionOnSignals(dialog);
    DesktopWindow *view = dialog.mainView()->desktopWindow();
    StatsWindow statsWindow;
    statsWindow.clock.start();
    if (!own.statsFile.empty()) {
      view->paintStats().setEnabled(true);
      if (dialog.core() != nullptr) dialog.core()->setUpdateTimeline(true);
      QTimer::singleShot(int(own.statsWarmup * 1000), &dialog, [view, &statsWindow] {
        view->paintStats().reset();
        statsWindow.cpuAtStart = cpuSeconds();
        statsWindow.clock.restart();
      });
    }
    if (!own.launchTimesFile.empty()) new LaunchTimes(own.launchTimesFile, dialog, view);  // the dialog owns it
    dialog.show();

    // Screen-sized blocks that live only a moment (the picture of each "Save
    // Screen", the recorder's copy of a frame, a still image) stay in the
    // heap as free pages once glibc keeps such blocks in its heaps; given
    // back once a minute, the viewer's memory follows what it holds. The
    // first time comes soon after the start: the window's building and the
    // session's opening (key exchange, handshake, the first pictures) leave
    // free pages in the threads' heaps that a whole session would keep.
    QTimer heapRelease;
    QObject::connect(&heapRelease, &QTimer::timeout, [&heapRelease] {
      heaprelease::releaseFreeMemory();
      heapRelease.setInterval(kHeapReleaseEveryMs);
    });
    heapRelease.start(kFirstHeapReleaseMs);

    if (!own.openTab.empty()) {
      // Waits for the session, then opens the tab once.
      auto *poll = new QTimer(&dialog);
      poll->setInterval(200);
      QObject::connect(poll, &QTimer::timeout, &dialog, [&dialog, &own, poll] {
        if (!CPlovernestProperties::getInstance()->connected.load() || !dialog.tabPanel()) return;
        poll->stop();
        if (!openToolTabForDemo(*dialog.tabPanel(), own.openTab))
          std::fprintf(stderr, "tirvalescope: no tool tab named %s\n", own.openTab.c_str());
      });
      poll->start();
    }

    if (own.screenshotAfter >= 0) {
      QTimer::singleShot(int(own.screenshotAfter * 1000), &dialog, [&dialog, &own] {
        const QImage shot = dialog.grab().toImage();
        if (!shot.isNull() && shot.save(QString::fromStdString(own.screenshotFile), "PNG"))
          std::printf("tirvalescope: screenshot of the main window written to %s\n", own.screenshotFile.c_str());
        else
          std::printf("tirvalescope: could not write the screenshot to %s\n", own.screenshotFile.c_str());
        std::fflush(stdout);
        dialog.quitWithoutAsking();
      });
    }
    QTimer geometryTimer;
    std::string lastGeometry;
    if (!own.geometryFile.empty()) {
      QObject::connect(&geometryTimer, &QTimer::timeout, &dialog,
                       [&own, view, &lastGeometry] { writeGeometry(own.geometryFile, view, lastGeometry); });
      geometryTimer.start(100);
    }
    if (own.recordAfter >= 0)
      QTimer::singleShot(int(own.recordAfter * 1000), &dialog, [&dialog] {
        const bool ran = dialog.menuCommands().run(command::kRecordingStart);  // "Recording Start"
        std::printf("tirvalescope: recording %s\n", ran ? "started" : "not available");
        std::fflush(stdout);
      });
    if (!own.driveFile.empty()) new ViewerDriver(dialog, own.driveFile);  // the dialog owns it
    if (own.quitAfter >= 0)
      QTimer::singleShot(int(own.quitAfter * 1000), &dialog, [&dialog] { dialog.quitWithoutAsking(); });
    rc = app.exec();
    if (!own.statsFile.empty()) {
      writeStats(own.statsFile, view, statsWindow);
      writeTimeline(own.statsFile + ".timeline", dialog.core(), view);
    }
  }
  return rc;
}
