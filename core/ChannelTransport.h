#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/ChannelCrypto.h"
#include "core/ReceiveQueue.h"

// The encryption layer of one TCP socket, shared by the viewer's client
// socket and the test peers: plain, stream-encrypted and framed modes.
//
// Results follow the system calls: a byte count, 0 for an orderly close, -1
// for a failure. Callers turn 0 and -1 into exceptions.
class ChannelTransport {
public:
  static constexpr int kModePlain = 3;
  static constexpr int kModeKeyed = 1;
  static constexpr size_t kWorkSize = 8192;
  // Frames longer than this are refused rather than allocated.
  static constexpr int32_t kMaxFrame = 64 * 1024 * 1024;
  // A framed read of more than this is served in parts (readers loop until
  // they have all they asked for), so the queue never holds more than this
  // plus one frame.
  static constexpr size_t kMaxQueuedRead = 256 * 1024;
  // Buffers grown above this for one large transfer are released after it.
  static constexpr size_t kKeptBufferSize = 1024 * 1024;

  ChannelTransport() = default;
  virtual ~ChannelTransport() = default;

  // The descriptor is replaced by the connecting thread while other threads
  // shut it down to wake a reader: atomic.
  int fd() const { return m_fd.load(std::memory_order_acquire); }
  void setFd(int fd) { m_fd.store(fd, std::memory_order_release); }

  int mode() const { return m_mode; }
  bool isFramed() const { return m_framed; }
  void setFramed() { m_framed = true; }

  // Viewer side of the key exchange: sends the public key, takes the AES key
  // and IV back. Makes a fresh pair when none is given.
  bool initiateKeyExchange(const channelcrypto::RsaKeyPair *keyPair);
  // Peer side: reads the public key, draws a key and IV and sends them back
  // under the public key.
  bool answerKeyExchange();

  long send(const void *data, size_t n);
  long receive(void *buffer, size_t n);

  // One overall deadline for an exchange a peer could stretch (trickling a
  // byte now and then keeps every per-call time-out from firing): once it
  // has passed, every send and receive fails (-1) and timedOut() is true.
  // Any thread may set or clear it; a waiting call sees the change.
  using Clock = std::chrono::steady_clock;
  void setDeadline(Clock::time_point deadline);
  void clearDeadline();
  bool timedOut() const { return m_timedOut; }

  const channelcrypto::KeyMaterial *keyMaterial() const { return m_key.get(); }
  size_t queueCapacity() const { return m_queue ? m_queue->capacity() : 0; }
  size_t queuedBytes() const { return m_queue ? m_queue->size() : 0; }
  // Bytes read from the socket but not yet taken apart into frames.
  size_t readAheadBytes() const { return m_readEnd - m_readPos; }

  // One system call each; EINTR retried.
  long rawSend(const void *data, size_t n);
  long rawRecv(void *buffer, size_t n);
  // Loops until all n bytes moved; returns n, or the failing call's result.
  long rawSendAll(const void *data, size_t n);
  long rawRecvAll(void *buffer, size_t n);

private:
  void prepareKeyed();
  // Framed reads go through a read-ahead buffer so that a small frame costs
  // one system call, not two (length, then body). Only framed mode uses it:
  // the mode never leaves framed, so no buffered byte can belong to another.
  long bufferedRecvAll(uint8_t *buffer, size_t n);
  long streamSend(const uint8_t *data, size_t n);
  long streamReceive(uint8_t *buffer, size_t n);
  long framedSend(const uint8_t *data, size_t n);
  long framedReceive(uint8_t *buffer, size_t n);

  // Waits until fd is ready for events or the deadline passed (false).
  bool waitForDeadline(short events);

  std::atomic<int64_t> m_deadlineNs{0};  // 0: none
  std::atomic<bool> m_timedOut{false};
  std::atomic<int> m_fd{-1};
  int m_mode = kModePlain;
  bool m_framed = false;
  std::unique_ptr<channelcrypto::KeyMaterial> m_key;
  // Work buffers: one for sending, one for receiving (decrypted in place).
  std::vector<uint8_t> m_sendWork, m_recvCipher;
  // Grown on demand for transfers above the work size, then reused.
  std::vector<uint8_t> m_sendLarge, m_recvLarge;
  std::vector<uint8_t> m_readAhead;
  size_t m_readPos = 0, m_readEnd = 0;
  std::unique_ptr<ReceiveQueue> m_queue;
};
