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

#include "base/ProgramInfo.h"
#include "capture/RecorderService.h"
#include "base/log/AppLog.h"

namespace {

RecorderService *g_service = nullptr;
void onSignal(int) {
  if (g_service) g_service->requestQuit();
}

constexpr const char *kProgram = "tirvalescope-recorder";

std::string usage() {
  return std::string(
             "Usage: tirvalescope-recorder [options] MAIN_WINDOW_HANDLE\n"
             "\n"
             "Records the viewer's device screen; the viewer starts it with its main window's handle.\n"
             "\n"
             "  --fps N                 frames per second of the video\n"
             "  --no-viewer-check       keep running when the viewer's window is gone\n") +
         programinfo::kInfoOptionsHelp;
}

}  // namespace

int main(int argc, char **argv) {
  RecorderService::Options options;
  long long handle = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (const programinfo::Request info = programinfo::requestOf(a); info != programinfo::Request::None) {
      return programinfo::answer(info, kProgram, usage());
    } else if (a == "--fps") {
      if (i + 1 >= argc) return programinfo::badUsage(kProgram, "--fps needs a value");
      options.fps = std::atoi(argv[++i]);
    } else if (a == "--no-viewer-check") {
      options.viewerCheck = std::chrono::milliseconds(0);
    } else if (a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9')) {
      return programinfo::unknownOption(kProgram, a);
    } else {
      char *end = nullptr;
      handle = std::strtoll(a.c_str(), &end, 10);
      if (end == a.c_str() || *end != '\0' || handle <= 0)
        return programinfo::badUsage(kProgram, "bad window handle " + a);
    }
  }
  if (handle <= 0) return programinfo::badUsage(kProgram, "the viewer's main window handle is missing");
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
