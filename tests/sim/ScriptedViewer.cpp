#include "tests/sim/ScriptedViewer.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "base/Exception.h"
#include "base/TextCodec.h"
#include "sim/device/RelayOpening.h"
#include "sim/device/UpstreamSession.h"

using namespace simrfb;

std::string MobileMessage::text() const { return textcodec::utf16leToUtf8(payload.data(), payload.size()); }

namespace {

// A peer that stops answering fails the test in a minute instead of holding
// the whole run until its time-out.
void limitWaits(const PeerSocket &s) {
  timeval tv{60, 0};
  ::setsockopt(s.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

}  // namespace

void ScriptedViewer::connect(uint16_t port, int32_t serverNum) {
  ch1 = PeerSocket::connectTo("127.0.0.1", port);
  limitWaits(*ch1);
  if (!ch1->initiateKeyExchange()) throw std::runtime_error("key exchange 1 failed");
  devsim::writeSessionHeader(*ch1, 1, serverNum);
  ch2 = PeerSocket::connectTo("127.0.0.1", port);
  limitWaits(*ch2);
  if (!ch2->initiateKeyExchange()) throw std::runtime_error("key exchange 2 failed");
  devsim::writeSessionHeader(*ch2, 2, serverNum);
  if (!ch1->initiateKeyExchange()) throw std::runtime_error("second key exchange 1 failed");
  ch1->setFramed();
  if (!ch2->initiateKeyExchange()) throw std::runtime_error("second key exchange 2 failed");
  ch2->setFramed();
  in1 = std::make_unique<DataInputStream>(ch1.get());
  in2 = std::make_unique<DataInputStream>(ch2.get());
}

ServerInitInfo ScriptedViewer::handshake(bool shared, uint16_t flags) {
  ServerInitInfo info;
  char version[13] = {};
  in1->readExact(version, 12);
  int major = 0, minor = 0;
  if (std::sscanf(version, "RFB %3d.%3d", &major, &minor) != 2) throw std::runtime_error("bad version");
  // Rounds down to a version spoken here: 3.8 and above become 3.8, 3.7 stays, anything lower
  // becomes 3.3. The server's major number is not looked at.
  minor = minor >= 8 ? 8 : minor == 7 ? 7 : 3;
  info.minor = minor;
  char reply[13];
  std::snprintf(reply, sizeof(reply), "RFB %03d.%03d\n", 3, minor);
  ch1->writeFully(reply, 12);
  std::vector<uint8_t> types;
  if (minor >= 7) {
    uint8_t n = in1->readByte();
    types.resize(n);
    if (n) in1->readExact(types.data(), n);
  } else {
    // In 3.3 the server decides on the type itself and sends it as one 32-bit number. Zero is a
    // refusal and leaves the list empty, so it shares the path for a zero count, where a reason
    // text follows.
    uint32_t t = in1->readU32();
    if (t) types.push_back(static_cast<uint8_t>(t));
  }
  if (types.empty()) {
    uint32_t len = in1->readU32();
    std::string reason(len, '\0');
    in1->readExact(reason.data(), len);
    throw AuthException("refused: " + reason, 1);
  }
  // Type 16 is taken wherever it stands in the list, otherwise the first type offered.
  uint8_t chosen = std::find(types.begin(), types.end(), 16) != types.end() ? 16 : types.front();
  info.securityType = chosen;
  if (chosen == 16 || minor >= 7) ch1->writeFully(&chosen, 1);
  if (chosen == 16) {
    // Both counts have to be zero, because the entries that would follow are not parsed here.
    if (in1->readU32() != 0) throw std::runtime_error("tunnels offered");
    if (in1->readU32() != 0) throw std::runtime_error("auth types offered");
  }
  if (minor >= 8) {
    uint32_t result = in1->readU32();
    if (result != 0) throw AuthException("Authentication reason: " + in1->readUtf8String(), 1);
  }
  // The flags follow the shared byte and a zero byte, high byte first: the default 0x0006 with
  // sharing on is sent as 1, 0, 0, 6.
  uint8_t init[4] = {static_cast<uint8_t>(shared ? 1 : 0), 0, static_cast<uint8_t>(flags >> 8),
                     static_cast<uint8_t>(flags)};
  ch1->writeFully(init, 4);
  uint8_t si[20];
  in1->readExact(si, 20);
  info.width = si[0] << 8 | si[1];
  info.height = si[2] << 8 | si[3];
  info.pf = PixelFormat::fromWire(si + 4);
  info.name = in1->readUtf8String();
  // Type 16 adds three capability counts, two padding bytes and 16 bytes per entry; counts of 2, 3
  // and 1 skip 96 bytes. Left unread, they would be taken for the next message.
  if (chosen == 16) {
    uint16_t s = in1->readU16(), c = in1->readU16(), e = in1->readU16();
    in1->readU16();
    in1->skip(size_t(s + c + e) * 16);
  }
  return info;
}

void ScriptedViewer::setPixelFormat(const PixelFormat &pf) {
  Bytes b{0, 0, 0, 0};
  pf.appendWire(b);
  send1(b);
}

void ScriptedViewer::setEncodings(const std::vector<int32_t> &encodings) {
  Bytes b{2, 0};
  appendU16(b, static_cast<uint16_t>(encodings.size()));
  for (int32_t e : encodings) appendS32(b, e);
  send1(b);
}

void ScriptedViewer::requestUpdate(bool incremental, int x, int y, int w, int h) {
  Bytes b{3, static_cast<uint8_t>(incremental ? 1 : 0)};
  appendU16(b, static_cast<uint16_t>(x));
  appendU16(b, static_cast<uint16_t>(y));
  appendU16(b, static_cast<uint16_t>(w));
  appendU16(b, static_cast<uint16_t>(h));
  send1(b);
}

void ScriptedViewer::key(bool down, uint32_t keysym) {
  Bytes b{4, static_cast<uint8_t>(down ? 1 : 0), 0, 0};
  appendU32(b, keysym);
  send2(b);
}

void ScriptedViewer::pointer(uint8_t buttons, int x, int y) {
  Bytes b{5, buttons};
  appendU16(b, static_cast<uint16_t>(x));
  appendU16(b, static_cast<uint16_t>(y));
  send2(b);
}

void ScriptedViewer::mobileCommand(uint8_t subtype, const Bytes &payload) {
  // The payload length is sent in 32 bits after the four header bytes, and is sent as zero for an
  // empty payload.
  Bytes b{200, subtype, 1, 0};
  appendU32(b, static_cast<uint32_t>(payload.size()));
  b.insert(b.end(), payload.begin(), payload.end());
  send1(b);
}

// Returns the next message that carries something for the caller. Type 2 has no body and is passed
// over, while 3 and 15 are returned as well, so callers should look at type before using the
// payload.
MobileMessage ScriptedViewer::readMobile() {
  for (;;) {
    MobileMessage m;
    m.type = in1->readByte();
    switch (m.type) {
    case 200: {
      m.subtype = in1->readByte();
      in1->readU16();
      uint32_t len = in1->readU32();
      m.payload.resize(len);
      if (len) in1->readExact(m.payload.data(), len);
      return m;
    }
    case 201:
      return m;
    case 2:
      continue;
    case 3:
    case 15: {
      uint8_t pad[3];
      in1->readExact(pad, 3);
      uint32_t len = in1->readU32();
      m.payload.resize(len);
      if (len) in1->readExact(m.payload.data(), len);
      // For types 3 and 15, subtype holds the first of the three bytes before the length.
      m.subtype = pad[0];
      return m;  // returned too, with its type
    }
    default:
      throw std::runtime_error("unexpected channel 1 message " + std::to_string(m.type));
    }
  }
}

// The pixel format has to be the one the server is using for this update, since the length of the
// pixel data depends on it. With a wrong one the stream would lose its place for later reads.
Bytes ScriptedViewer::readUpdate(const PixelFormat &pf) {
  uint8_t type = in2->readByte();
  if (type != 0) throw std::runtime_error("channel 2 message " + std::to_string(type));
  Bytes out;
  devsim::UpstreamSession::readUpdate(*in2, pf, out, nullptr, nullptr);
  return out;
}
