// tirvalescope-probe: one viewer session without a window, for tests,
// benchmarks and checking a device endpoint from a shell.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "app/probe/ProbeOptions.h"
#include "app/probe/ProbeRunner.h"
#include "core/Exception.h"

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  ProbeOptions options;
  std::string error;
  if (!parseProbeArguments(args, options, error)) {
    std::fprintf(stderr, "tirvalescope-probe: %s\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(probeUsage().c_str(), stdout);
    return 0;
  }
  std::signal(SIGPIPE, SIG_IGN);
  ProbeReport report;
  bool clean = false;
  try {
    clean = runProbe(options, report, error);
  } catch (const Exception &e) {
    error = e.getMessage();
  }
  if (options.stats) {
    std::printf("%s\n", report.toJson(options).c_str());
    std::fflush(stdout);
  }
  if (!clean) {
    std::fprintf(stderr, "tirvalescope-probe: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
