/*
 * Answers the opening of a relay connection and sorts it into channel 1, channel 2, a
 * file-transfer join or unknown. answerRelayOpening runs the first key exchange, then decrypts and
 * parses the header. Once both channels of a session are known, finishChannelSetup runs the second
 * exchange on each. Failures surface as IOException, while an unknown marker is returned as
 * channel 0 for the caller to judge.
 */
#include "sim/device/RelayOpening.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cstring>

#include "base/ByteOrder.h"
#include "core/ChannelCrypto.h"
#include "base/Exception.h"

namespace devsim {

RelayHeader parseSessionHeader(const uint8_t *h) {
  RelayHeader r;
  r.marker = loadLe16(h);
  r.serverNum = loadLeS32(h + 2);
  r.channel = r.marker == kChannel1Marker ? 1 : r.marker == kChannel2Marker ? 2 : 0;
  return r;
}

RelayHeader answerRelayOpening(PeerSocket &socket) {
  if (!socket.answerKeyExchange()) throw IOException(std::string("channel key exchange failed"));
  // The viewer sends the header with one stream-encrypted send, so it is
  // taken with one receive of the same size. A file-transfer join comes as
  // one frame of the same 52 bytes: its first four bytes are the length.
  ChannelTransport &t = socket.transport();
  uint8_t raw[kSessionHeaderSize + 4];
  if (t.rawRecvAll(raw, kSessionHeaderSize) <= 0) throw IOException(std::string("the session header broke off"));
  uint8_t header[kSessionHeaderSize];
  channelcrypto::aesCfbDecrypt(*t.keyMaterial(), raw, header, kSessionHeaderSize);
  RelayHeader h = parseSessionHeader(header);
  // A join is considered only when the marker is unknown and the undecrypted bytes start with 34
  // 00 00 00, the length 52. Four more bytes then complete the frame.
  if (h.channel != 0 || loadLe32(raw) != kSessionHeaderSize) return h;
  if (t.rawRecvAll(raw + kSessionHeaderSize, 4) <= 0) throw IOException(std::string("the join request broke off"));
  channelcrypto::aesCfbDecrypt(*t.keyMaterial(), raw + 4, header, kSessionHeaderSize);
  RelayHeader j = parseSessionHeader(header);
  // With no join code either, the first reading is returned, still with channel 0.
  if (j.marker != kFtJoin && j.marker != kFtJoinStandalone) return h;
  // Join code 620 equals the channel 1 marker, so parsing has set channel 1 and it must be undone.
  j.channel = 0;
  j.fileTransfer = true;
  return j;
}

void writeSessionHeader(PeerSocket &socket, int channel, int32_t serverNum) {
  uint8_t h[kSessionHeaderSize] = {};
  uint16_t marker = channel == 2 ? kChannel2Marker : kChannel1Marker;
  storeLe16(h, marker);
  storeLeS32(h + 2, serverNum);
  socket.writeFully(h, sizeof(h));
}

void finishChannelSetup(PeerSocket &channel1, PeerSocket &channel2) {
  if (!channel1.answerKeyExchange()) throw IOException(std::string("second key exchange failed on channel 1"));
  channel1.setFramed();
  if (!channel2.answerKeyExchange()) throw IOException(std::string("second key exchange failed on channel 2"));
  channel2.setFramed();
}

void setReceiveTimeout(PeerSocket &socket, int timeoutMs) {
  timeval tv{};
  tv.tv_sec = timeoutMs / 1000;
  // The remainder goes into microseconds: 2500 ms becomes 2 s and 500000 µs.
  tv.tv_usec = (timeoutMs % 1000) * 1000;
  setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

}  // namespace devsim
