// libFuzzer target: the simulated phone's handling of the viewer's device
// commands (client messages 200 to 204), replies included.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/Exception.h"
#include "base/Streams.h"
#include "decoding/MemoryInputStream.h"
#include "base/log/AppLog.h"
#include "sim/mobile/MobileAgent.h"

namespace {

class NullOutput : public OutputStream {
public:
  size_t write(const void *, size_t n) override { return n; }
};

}  // namespace

// Dropped messages write app-log lines; keep them out of the way. Done in
// the entry point so the corpus replay gets it too.
static bool quietOnce() {
  setenv("PLOVERNEST_HOME", "/tmp/tirv-fuzz-mobile", 1);
  setAppLogEnabled(false);
  return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool quiet = quietOnce();
  (void)quiet;
  MemoryInputStream source(data, size);
  DataInputStream in(&source);
  NullOutput sink;
  RfbOutputGate gate(&sink);
  MobileAgent agent(gate);
  agent.setPartSize(3);
  try {
    for (;;) agent.handleClientMessage(in.readByte(), in);
  } catch (const Exception &) {
    // End of input.
  }
  return 0;
}
