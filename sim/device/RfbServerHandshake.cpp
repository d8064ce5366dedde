/*
 * Performs the server side of an RFB handshake and then describes the screen. runServerHandshake
 * agrees on a version, offers security types, reports the result and reads the client's init
 * message; sendServerInit must follow, with the tight flag from the returned hello. The agreed
 * minor version decides the form of the security exchange and how a refusal is sent. A configured
 * refusal always ends in AuthException, after the client has been told the reason.
 */
#include "sim/device/RfbServerHandshake.h"

#include <algorithm>
#include <cstring>

#include "base/ByteOrder.h"
#include "base/Exception.h"
#include "sim/device/EventLog.h"
#include "sim/rfb/Encodings.h"

namespace devsim {

using simrfb::appendU16;
using simrfb::appendU32;
using simrfb::appendU8;
using simrfb::Bytes;

namespace {

// Writes one 16-byte entry: a 4-byte code, then exactly 4 vendor and 8 signature characters, so
// shorter strings must be padded.
void appendCapability(Bytes &out, uint32_t code, const char *vendor, const char *signature) {
  appendU32(out, code);
  out.insert(out.end(), vendor, vendor + 4);
  out.insert(out.end(), signature, signature + 8);
}

}  // namespace

RfbClientHello runServerHandshake(DataInputStream &in, ServerChannel &out, const RfbServerOptions &options,
                                  EventLog &log) {
  RfbClientHello hello;
  // Rounds down to a version with its own message flow: 9 becomes 8, and 5 becomes 3.
  const int ourMinor = options.minor >= 8 ? 8 : options.minor == 7 ? 7 : 3;
  char version[13];
  std::snprintf(version, sizeof(version), "RFB 003.%03d\n", ourMinor);
  out.send(reinterpret_cast<const uint8_t *>(version), 12);

  // The thirteenth byte stays zero and ends the string for sscanf.
  char reply[13] = {};
  in.readExact(reply, 12);
  int major = 0, minor = 0;
  if (std::sscanf(reply, "RFB %3d.%3d\n", &major, &minor) != 2 || major != 3 || minor < 3) {
    std::string shown(reply, 12);
    std::replace(shown.begin(), shown.end(), '\n', ' ');
    throw Exception("unsupported client protocol version \"%s\"", shown.c_str());
  }
  hello.minor = minor >= 8 ? 8 : minor == 7 ? 7 : 3;
  // The lower side decides: a 3.8 client facing a server set to 3.7 continues as 3.7.
  hello.minor = std::min(hello.minor, ourMinor);
  log.writef("rfb version 3.%d", hello.minor);

  std::vector<uint8_t> types = options.securityTypes;
  if (types.empty()) types.push_back(kSecurityNone);
  // A non-empty failure text is what turns refusal on.
  const bool refuse = !options.authFailure.empty();
  auto reasonBytes = [&](Bytes &b) {
    appendU32(b, static_cast<uint32_t>(options.authFailure.size()));
    b.insert(b.end(), options.authFailure.begin(), options.authFailure.end());
  };
  if (refuse && hello.minor < 8) {
    // Before 3.8 a refusal is an empty security list (3.7) or type 0 (3.3)
    // followed by the reason.
    Bytes b;
    if (hello.minor == 7) appendU8(b, 0);
    else appendU32(b, 0);
    reasonBytes(b);
    out.send(b);
    log.writef("authentication refused: %s", options.authFailure.c_str());
    throw AuthException(options.authFailure, 1);
  }
  uint8_t chosen;
  if (hello.minor >= 7) {
    Bytes b;
    appendU8(b, static_cast<uint8_t>(types.size()));
    for (uint8_t t : types) b.push_back(t);
    out.send(b);
    chosen = in.readByte();
    if (std::find(types.begin(), types.end(), chosen) == types.end())
      throw Exception("client chose security type %d, which was not offered", chosen);
  } else {
    // In 3.3 the server decides alone, so the first configured type is used and the rest are
    // ignored.
    chosen = types.front();
    Bytes b;
    appendU32(b, chosen);
    out.send(b);
    // The viewer answers the Tight type with its number in every version.
    if (chosen == kSecurityTight) {
      uint8_t echoed = in.readByte();
      if (echoed != kSecurityTight) throw Exception("client answered security type 16 with %d", echoed);
    }
  }
  hello.securityType = chosen;
  hello.tight = chosen == kSecurityTight;
  log.writef("security type %d", chosen);

  if (hello.tight) {
    Bytes b;
    // Two zero counts tell the client there is nothing to choose, so no answer is read before the
    // result.
    appendU32(b, 0);  // no tunnel types
    appendU32(b, 0);  // no authentication types: None
    out.send(b);
  }

  // 3.3 and 3.7 send no result for None (also None reached through Tight).
  if (hello.minor >= 8) {
    Bytes b;
    // In 3.8 a refusal waits until here: the client picks a type as usual, then receives 1 and the
    // reason instead of 0.
    appendU32(b, refuse ? 1 : 0);
    if (refuse) reasonBytes(b);
    out.send(b);
    if (refuse) {
      log.writef("authentication refused: %s", options.authFailure.c_str());
      throw AuthException(options.authFailure, 1);
    }
  }

  // Four bytes are read: the shared flag, one ignored byte and big-endian option flags. 01 00 12
  // 34 means shared with flags 0x1234.
  uint8_t init[4];
  in.readExact(init, 4);
  hello.shared = init[0] != 0;
  hello.optionFlags = loadBe16(init + 2);
  log.writef("client init shared=%d flags=0x%04X", hello.shared ? 1 : 0, hello.optionFlags);
  return hello;
}

void sendServerInit(ServerChannel &out, int width, int height, const simrfb::PixelFormat &pf,
                    const std::string &name, bool tight) {
  Bytes b;
  appendU16(b, static_cast<uint16_t>(width));
  appendU16(b, static_cast<uint16_t>(height));
  pf.appendWire(b);
  appendU32(b, static_cast<uint32_t>(name.size()));
  b.insert(b.end(), name.begin(), name.end());
  if (tight) {
    // Capability lists: no extra message types, the encodings we speak.
    appendU16(b, 0);
    appendU16(b, 0);
    appendU16(b, 8);
    appendU16(b, 0);
    appendCapability(b, simrfb::kEncCopyRect, "STDV", "COPYRECT");
    appendCapability(b, simrfb::kEncRre, "STDV", "RRE_____");
    appendCapability(b, simrfb::kEncHextile, "STDV", "HEXTILE_");
    appendCapability(b, simrfb::kEncZrle, "TRDV", "ZRLE____");
    appendCapability(b, simrfb::kEncTight, "TGHT", "TIGHT___");
    // This code and the next two are cast to unsigned, which keeps their 32-bit pattern on the
    // wire.
    appendCapability(b, static_cast<uint32_t>(simrfb::kEncRichCursor), "TGHT", "RCHCURSR");
    appendCapability(b, static_cast<uint32_t>(simrfb::kEncPointerPos), "TGHT", "POINTPOS");
    appendCapability(b, static_cast<uint32_t>(simrfb::kEncDesktopSize), "TGHT", "NEWFBSIZ");
  }
  // Sent as one message, so the name and any capability lists arrive together with the screen
  // size.
  out.send(b);
}

}  // namespace devsim
