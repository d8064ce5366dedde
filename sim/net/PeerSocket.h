#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/ChannelTransport.h"
#include "base/Streams.h"

// The answering end of an encrypted channel, as the relay, broker and
// file-transfer server speak it: a Channel over an accepted TCP socket with
// the same plain, stream-encrypted and framed modes as the viewer's socket.
class PeerSocket : public Channel {
public:
  explicit PeerSocket(int fd);
  ~PeerSocket() override;
  PeerSocket(const PeerSocket &) = delete;
  PeerSocket &operator=(const PeerSocket &) = delete;

  // Client side for tests that need a plain socket to a listener.
  static std::unique_ptr<PeerSocket> connectTo(const std::string &host, uint16_t port);

  bool answerKeyExchange() { return m_transport.answerKeyExchange(); }
  bool initiateKeyExchange() { return m_transport.initiateKeyExchange(nullptr); }
  void setFramed() { m_transport.setFramed(); }
  ChannelTransport &transport() { return m_transport; }

  // Channel: 0 and -1 become IOException like the viewer's socket.
  size_t read(void *buffer, size_t n) override;
  size_t write(const void *data, size_t n) override;
  void close() override;

  // Convenience: reads/writes exactly n bytes through the current mode.
  void readFully(void *buffer, size_t n);
  void writeFully(const void *data, size_t n);
  int fd() const { return m_transport.fd(); }

private:
  ChannelTransport m_transport;
};

// A listening TCP socket on 127.0.0.1 (port 0 picks a free one).
class PeerListener {
public:
  explicit PeerListener(uint16_t port = 0, const std::string &bindAddress = "127.0.0.1");
  ~PeerListener();
  uint16_t port() const { return m_port; }
  // Blocks for the next connection; nullptr once closed.
  std::unique_ptr<PeerSocket> accept();
  // Waits up to timeoutMs; nullptr on time-out or close.
  std::unique_ptr<PeerSocket> acceptFor(int timeoutMs);
  void close();
  int fd() const { return m_fd; }

private:
  int m_fd = -1;
  uint16_t m_port = 0;
};
