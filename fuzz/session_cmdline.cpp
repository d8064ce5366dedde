// Feeds arbitrary command lines (arguments separated by zero bytes) to the
// start-up parser, with an enciphered broker host in the settings so the
// fallback path runs too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "session/CommandLine.h"
#include "session/PlovernestProperties.h"
#include "base/log/AppLog.h"
#include "base/log/LogFolders.h"

// Keeps every file the code under test touches in /tmp (the replay runner
// calls no initialiser, so the first input does it).
// Results are kept here so the work is not optimised away.
static volatile size_t g_sink = 0;

static bool setUpOnce() {
  setenv("PLOVERNEST_HOME", "/tmp/tirv-fuzz-session", 1);
  setenv("PLOVERNEST_SETTINGS", "/tmp/tirv-fuzz-session/cmdline.conf", 1);
  plovernest::makeFolders("/tmp/tirv-fuzz-session");
  std::ofstream("/tmp/tirv-fuzz-session/cmdline.conf") << "UseNmsAddr=743e7716052e19f1137cf5c53989b1ec\n";
  setAppLogEnabled(false);
  return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = setUpOnce();
  (void)ready;
  static CPlovernestProperties *props = new CPlovernestProperties();
  std::vector<std::string> args{"tirvalescope"};
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  args.push_back(current);
  CommandLineResult r = applyCommandLine(args, *props);
  g_sink = g_sink + r.options.size() + r.brokerTicket.size() + commandLineForLog(args).size();
  g_sink = g_sink + static_cast<size_t>(props->modeFlags.load()) + props->relayServerAddress.get().size();
  return 0;
}
