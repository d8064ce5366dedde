#pragma once

#include <cstdint>

#include "sim/net/PeerSocket.h"

namespace devsim {

// The opening of a relay channel as the viewer performs it: the channel
// key exchange right after the TCP connection, then the 52-byte session
// header (stream-encrypted): marker u16 little-endian (620 channel 1, 621
// channel 2), server number s32 little-endian, 46 zero bytes.
struct RelayHeader {
  int channel = 0;  // 1 or 2; 0 for an unknown marker
  uint16_t marker = 0;
  int32_t serverNum = 0;
  // A file-transfer connection sends its 52 bytes as one frame instead
  // (join code 620 or 700, then the server number).
  bool fileTransfer = false;
};

constexpr uint16_t kChannel1Marker = 620;
constexpr uint16_t kChannel2Marker = 621;
constexpr size_t kSessionHeaderSize = 52;
constexpr uint16_t kFtJoinStandalone = 620;
constexpr uint16_t kFtJoin = 700;

// Runs the first key exchange and reads the session header. Throws
// IOException when the exchange fails or the connection breaks.
RelayHeader answerRelayOpening(PeerSocket &socket);
RelayHeader parseSessionHeader(const uint8_t *header52);
// The viewer's side, for tests and tools: writes the header of a channel.
void writeSessionHeader(PeerSocket &socket, int channel, int32_t serverNum);

// The second exchange of both channels (channel 1 first, as the viewer
// does it), each switched to framed encryption afterwards.
void finishChannelSetup(PeerSocket &channel1, PeerSocket &channel2);

// Receive time-out for the opening so a silent connection cannot hold a
// thread for ever; 0 clears it.
void setReceiveTimeout(PeerSocket &socket, int timeoutMs);

}  // namespace devsim
