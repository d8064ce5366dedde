#pragma once

#include "core/SocketIPv4.h"
#include "base/Streams.h"

// The socket of one connection seen as a Channel.
class SocketStream : public Channel {
public:
  explicit SocketStream(SocketIPv4 *socket) : m_socket(socket) {}
  size_t read(void *buffer, size_t n) override { return m_socket->receive(buffer, n); }
  // A framed send reports the frame header too; the caller counts payload.
  size_t write(const void *data, size_t n) override {
    size_t done = m_socket->send(data, n);
    return done > n ? n : done;
  }
  // Shuts the socket down both ways; a blocked reader then gets IOException.
  void close() override { m_socket->shutdownQuietly(); }

private:
  SocketIPv4 *m_socket;
};
