// tirvalescope-recorder: records the viewer's device screen into a video
// file. The viewer starts it with its main window's handle; it registers
// over the local message channel and obeys the viewer's start, pause, resume
// and stop records. It reads the picture from the shared memory the viewer
// fills and never looks at the display itself.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "capture/RecorderService.h"
#include "base/log/AppLog.h"

namespace {

RecorderService *g_service = nullptr;
void onSignal(int) {
  if (g_service) g_service->requestQuit();
}

const char kUsage[] =
    "usage: tirvalescope-recorder [--fps N] [--no-viewer-check] MAIN_WINDOW_HANDLE\n";

}  // namespace

int main(int argc, char **argv) {
  RecorderService::Options options;
  long long handle = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--fps" && i + 1 < argc) {
      options.fps = std::atoi(argv[++i]);
    } else if (a == "--no-viewer-check") {
      options.viewerCheck = std::chrono::milliseconds(0);
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      char *end = nullptr;
      handle = std::strtoll(a.c_str(), &end, 10);
      if (end == a.c_str() || *end != '\0' || handle <= 0) {
        std::fprintf(stderr, "tirvalescope-recorder: bad argument %s\n%s", a.c_str(), kUsage);
        return 2;
      }
    }
  }
  if (handle <= 0) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  setAppLogObserver([](const std::string &line) { std::fprintf(stderr, "tirvalescope-recorder: %s\n", line.c_str()); });

  RecorderService service(handle, options);
  g_service = &service;
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  const int rc = service.run();
  g_service = nullptr;
  return rc;
}
