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
#include "session/log/AppLog.h"
#include "session/log/LogFolders.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  setenv("PLOVERNEST_HOME", "/tmp/tirv-fuzz-session", 1);
  setenv("PLOVERNEST_SETTINGS", "/tmp/tirv-fuzz-session/cmdline.conf", 1);
  plovernest::makeFolders("/tmp/tirv-fuzz-session");
  std::ofstream("/tmp/tirv-fuzz-session/cmdline.conf") << "UseNmsAddr=743e7716052e19f1137cf5c53989b1ec\n";
  setAppLogEnabled(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static CPlovernestProperties *props = new CPlovernestProperties();
  static size_t sink = 0;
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
  sink += r.options.size() + r.brokerTicket.size() + commandLineForLog(args).size();
  sink += static_cast<size_t>(props->modeFlags.load()) + props->relayServerAddress.get().size();
  return 0;
}
