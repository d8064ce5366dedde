/*
 * Sends messages to the peer whole: send holds the gate's lock across the write and the flush, so
 * messages from several threads cannot mix and none waits in the buffer.
 */
#include "sim/device/ServerChannel.h"

#include "base/Sync.h"

namespace devsim {

ServerChannel::ServerChannel(std::unique_ptr<PeerSocket> socket)
    : m_socket(std::move(socket)), m_in(m_socket.get()), m_buffer(m_socket.get()), m_out(&m_buffer) {}

ServerChannel::~ServerChannel() = default;

void ServerChannel::send(const simrfb::Bytes &message) { send(message.data(), message.size()); }

void ServerChannel::send(const uint8_t *data, size_t n) {
  AutoLock l(m_out);
  m_out.writeExact(data, n);
  m_out.flush();
}

void ServerChannel::close() { m_socket->close(); }

}  // namespace devsim
