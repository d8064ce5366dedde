#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/Streams.h"
#include "sim/device/ServerChannel.h"
#include "sim/rfb/PixelFormat.h"

namespace devsim {

class EventLog;

constexpr uint8_t kSecurityNone = 1;
constexpr uint8_t kSecurityTight = 16;

struct RfbServerOptions {
  int minor = 8;  // 3, 7 or 8
  // Offered in this order; with 3.3 only the first is used.
  std::vector<uint8_t> securityTypes = {kSecurityNone};
  // Not empty: authentication fails with this reason (3.8 sends it).
  std::string authFailure;
  std::string desktopName = "Tirvale Phone 7";
};

struct RfbClientHello {
  int minor = 8;
  uint8_t securityType = kSecurityNone;
  bool tight = false;
  bool shared = false;
  uint16_t optionFlags = 0;
};

// The device's side of the handshake on channel 1: protocol version,
// security (None, or Tight with no tunnels and no authentication), the
// security result, and the vendor 4-byte client initialisation (shared flag,
// zero, option flags u16). Throws Exception on a protocol error and
// AuthException when `authFailure` is set.
RfbClientHello runServerHandshake(DataInputStream &in, ServerChannel &out, const RfbServerOptions &options,
                                  EventLog &log);

// Server initialisation (size, pixel format, name) and, after the Tight
// security type, the capability lists.
void sendServerInit(ServerChannel &out, int width, int height, const simrfb::PixelFormat &pf,
                    const std::string &name, bool tight);

}  // namespace devsim
