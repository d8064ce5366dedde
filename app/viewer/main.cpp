// tirvalescope: the technician's viewer. The supporter program starts it
// with the session's command line; the main window does the rest.
//
// Two options of our own, for demonstrations and measurements, are taken
// out before the supporter program's command line is read:
//   --screenshot-after SECONDS FILE  save a picture of the main window after
//                                    SECONDS and end the session
//   --stats-file FILE                at exit, write paint and resource figures
#include <sys/resource.h>

#include <QApplication>
#include <QImage>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "resources/strings/StringTable.h"
#include "session/Startup.h"
#include "session/controller/CTirvalescopeDlg.h"
#include "view/CMainViewDlg.h"
#include "view/DesktopWindow.h"

namespace {

struct ViewerOptions {
  double screenshotAfter = -1;
  std::string screenshotFile;
  std::string statsFile;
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
    } else if (args[i] == "--stats-file" && i + 1 < args.size()) {
      o.statsFile = args[++i];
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

void writeStats(const std::string &file, DesktopWindow *view) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  std::ofstream out(file);
  out << view->paintStats().toText();
  out << "cpu_seconds=" << cpu << "\n";
  out << "rss_kb=" << residentKilobytes() << "\n";
  out << "max_rss_kb=" << usage.ru_maxrss << "\n";
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args(argv, argv + argc);
  const ViewerOptions own = takeViewerOptions(args);

  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  startup::loadSkinThemeSetup();
  startup::applyLanguageRule();

  int rc = 0;
  {
    CTirvalescopeDlg dialog(args);
    DesktopWindow *view = dialog.mainView() ? dialog.mainView()->desktopWindow() : nullptr;
    dialog.initialise();
    view = dialog.mainView()->desktopWindow();
    if (!own.statsFile.empty()) view->paintStats().setEnabled(true);
    dialog.show();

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
    rc = app.exec();
    if (!own.statsFile.empty()) writeStats(own.statsFile, view);
  }
  return rc;
}
