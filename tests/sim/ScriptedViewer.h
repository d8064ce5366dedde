#pragma once

// The viewer's side of the relay and the RFB handshake, written out step by
// step for tests of the simulated device: both channels with their key
// exchanges and session headers, the version and security answers of the
// viewer, the vendor client initialisation, and plain message helpers.

#include <memory>
#include <string>
#include <vector>

#include "base/Streams.h"
#include "sim/net/PeerSocket.h"
#include "sim/rfb/PixelFormat.h"

struct ServerInitInfo {
  int width = 0, height = 0;
  simrfb::PixelFormat pf;
  std::string name;
  int minor = 0;
  int securityType = 0;
};

struct MobileMessage {
  uint8_t type = 0, subtype = 0;
  simrfb::Bytes payload;
  std::string text() const;  // UTF-16LE payload as UTF-8
};

class ScriptedViewer {
public:
  // Opens both channels like the viewer: channel 1 (exchange, header),
  // channel 2 (exchange, header), second exchanges, framed mode.
  void connect(uint16_t port, int32_t serverNum);
  // Version, security (prefers Tight, else None), result, client init,
  // server init (and Tight capability lists). Throws on failure.
  ServerInitInfo handshake(bool shared = true, uint16_t flags = 0x0006);

  void send1(const simrfb::Bytes &b) { ch1->writeFully(b.data(), b.size()); }
  void send2(const simrfb::Bytes &b) { ch2->writeFully(b.data(), b.size()); }
  void setPixelFormat(const simrfb::PixelFormat &pf);
  void setEncodings(const std::vector<int32_t> &encodings);
  void requestUpdate(bool incremental, int x, int y, int w, int h);
  void key(bool down, uint32_t keysym);
  void pointer(uint8_t buttons, int x, int y);
  void mobileCommand(uint8_t subtype, const simrfb::Bytes &payload);

  // Reads channel 1 messages until a mobile message (200) or 201 arrives;
  // other standard messages are skipped.
  MobileMessage readMobile();
  // Reads one whole update message from channel 2 (type byte included).
  simrfb::Bytes readUpdate(const simrfb::PixelFormat &pf);

  std::unique_ptr<PeerSocket> ch1, ch2;
  std::unique_ptr<DataInputStream> in1, in2;
};
