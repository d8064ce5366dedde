#pragma once

#include <memory>

#include "base/Streams.h"
#include "sim/net/PeerSocket.h"
#include "sim/rfb/PixelFormat.h"

namespace devsim {

// One of the relay's two encrypted channels at the device's end: the
// socket with a reader (one thread) and an output gate (any thread, a whole
// message under the gate's lock).
class ServerChannel {
public:
  explicit ServerChannel(std::unique_ptr<PeerSocket> socket);
  ~ServerChannel();

  PeerSocket &socket() { return *m_socket; }
  DataInputStream &in() { return m_in; }
  RfbOutputGate &out() { return m_out; }
  // Writes the bytes as one message under the gate's lock and flushes.
  void send(const simrfb::Bytes &message);
  void send(const uint8_t *data, size_t n);
  // Unblocks the reader (and any writer) of this channel.
  void close();

private:
  std::unique_ptr<PeerSocket> m_socket;
  DataInputStream m_in;
  BufferedOutputStream m_buffer;
  RfbOutputGate m_out;
};

}  // namespace devsim
