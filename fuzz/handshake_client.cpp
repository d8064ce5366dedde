// libFuzzer target: the viewer's side of the RFB opening. The input is what
// the server sends on channel 1: version, security list, Tight tunnelling and
// authentication, security result or reason, server initialisation with the
// desktop name, and the Tight capability lists.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/CapabilitiesManager.h"
#include "base/Exception.h"
#include "core/RfbHandshake.h"
#include "base/Streams.h"
#include "decoding/MemoryInputStream.h"
#include "base/log/LogWriter.h"

namespace {

class NullOutput : public OutputStream {
public:
  size_t write(const void *, size_t n) override { return n; }
};

// An authentication exchange of a few bytes, so the handler path is reachable
// through a Tight authentication capability or security type 2.
class EchoAuth : public AuthHandler {
public:
  void authenticate(RfbInputGate *input, RfbOutputGate *output) override {
    uint8_t challenge[4];
    input->readExact(challenge, sizeof(challenge));
    AutoLock l(output);
    output->writeExact(challenge, sizeof(challenge));
    output->flush();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  MemoryInputStream input(data, size);
  NullOutput output;
  RfbInputGate in(&input);
  RfbOutputGate out(&output);
  LogWriter log;
  EchoAuth auth;
  CapabilitiesManager caps;
  // Only odd-sized inputs know the handler, so both the "no usable type"
  // and the handler paths stay reachable.
  if (size % 2) {
    caps.addAuthCapability(&auth, 2, "STDV", "VNCAUTH_");
    caps.addAuthCapability(&auth, 130, "TGHT", "ULGNAUTH");
  }
  caps.addServerMsgCapability(nullptr, 150, "TGHT", "CUS_EOCU");
  caps.addClientMsgCapability(250, "TGHT", "FTC_LSRQ");
  RfbHandshake handshake(&in, &out, &caps, &log);
  try {
    handshake.exchangeVersion();
    handshake.authenticate(handshake.negotiateSecurity());
    Dimension dimension;
    PixelFormat pf;
    handshake.initialize(size % 3 == 0, 0x1234, [&](const Dimension &d, const PixelFormat &p) {
      dimension = d;
      pf = p;
    });
    if (dimension.width < 0 || dimension.height < 0 || pf.bitsPerPixel > 255) __builtin_trap();
    (void)caps.getEnabledClientMsgCapabilities();
    (void)caps.getEnabledServerMsgCapabilities();
    (void)caps.getEnabledEncodingCapabilities();
  } catch (const Exception &) {
    // Refused or broken openings end here; anything else escapes and fails.
  }
  return 0;
}
