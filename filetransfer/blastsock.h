#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <sys/uio.h>
#include <string>
#include <vector>

#include "core/ChannelCrypto.h"
#include "core/ChannelTransport.h"
#include "core/ProxyConnector.h"
#include "core/ReceiveQueue.h"

// The file-transfer socket: TCP with the channel encryption, where each
// send and receive says whether it is framed (u32 length, then one
// encrypted message) or unframed (one encrypted message of an agreed size,
// which the download data use). Both kinds share one read-ahead buffer, so
// they may follow each other freely on one connection.
//
// Failures return false and leave the reason in error()/errorText(); the
// socket is closed after a failed send or receive.
class blastsock {
public:
  enum Mode { ModeAnswer = 0, ModeInitiate = 1, ModeEncrypted = 2, ModePlain = 3 };
  static constexpr int kErrBadMode = 21000;
  static constexpr int kErrQueue = 21002;
  // Frames longer than this are refused rather than allocated.
  static constexpr uint32_t kMaxFrame = 4 * 1024 * 1024;

  blastsock();
  ~blastsock();
  blastsock(const blastsock &) = delete;
  blastsock &operator=(const blastsock &) = delete;

  // Resolves the host (dotted IPv4, else its first address), connects
  // within timeoutMs, then blocks again with lingering off (a close resets).
  bool connect(const std::string &host, uint16_t port, int timeoutMs = 2000);
  // Where connect() turns when the direct connection fails, like every
  // client socket of the viewer (empty: the direct failure stands). Set
  // before connect().
  void setProxyConnectorFactory(ProxyConnectorFactory factory) { m_proxyFactory = std::move(factory); }
  // Listens on every local address and takes one connection.
  bool listenAndAccept(uint16_t port);
  // Takes an already connected descriptor (the simulated device).
  void adopt(int fd);

  bool setMode(int mode);
  int mode() const { return m_mode; }

  bool send(const void *data, size_t n, bool framed);
  bool receive(void *buffer, size_t n, bool framed);
  // Messages gathered and written with one system call: queue some, then
  // flush (a send flushes too).
  void queueFramed(const void *data, size_t n) { queueMessage(data, n, true); }
  void queueMessage(const void *data, size_t n, bool framed);
  // n bytes cut into messages of `piece` bytes (the last may be shorter),
  // each encrypted on its own, as file data travel.
  void queuePieces(const void *data, size_t n, size_t piece, bool framed);
  bool flush();
  // In-place sending, for data read straight into the buffer they leave
  // from. The bytes before each piece on the wire: the frame length, when
  // framed and keyed.
  size_t pieceHeader(bool framed) const { return framed && m_mode != ModePlain && m_cfb ? 4 : 0; }
  // Encrypts each piece of n bytes where it lies and writes its frame
  // length into headers (pieceHeader bytes a piece, may be null when that
  // is 0). Pieces that start on 16-byte boundaries encrypt fastest, which is
  // why the lengths live apart. Takes no lock: the caller sends nothing else
  // on this socket meanwhile, and may seal one buffer while another is sent.
  void sealPieces(uint8_t *data, size_t n, size_t piece, bool framed, uint8_t *headers);
  // Sends sealed pieces, each after its header, with one gathering system
  // call for many pieces (after anything queued); fails as send does.
  bool sendSealed(const uint8_t *data, size_t n, size_t piece, const uint8_t *headers, size_t headerSize);
  // Reads n bytes that the peer sent as unframed messages of `piece` bytes
  // (the last may be shorter) and decrypts each on its own: many pieces for
  // one system call and no copy beside the decryption.
  bool receivePieces(void *buffer, size_t n, size_t piece);

  // A receive (or send) that makes no progress for this long fails; 0 waits
  // for ever.
  void setTimeouts(int receiveMs, int sendMs);
  bool setKeepAlive(unsigned idleMs, unsigned intervalMs);

  // Waits until every byte written so far has left the socket and the peer
  // has acknowledged it, so that a close, which resets the connection,
  // throws nothing away. Fails (and shuts the connection) when the queue
  // makes no progress for stallMs, or the connection breaks meanwhile.
  // True at once where the queue cannot be looked at.
  bool drain(int stallMs);
  // Bytes written but not yet acknowledged by the peer; -1 when unknown.
  long unacknowledged() const;

  // Shuts the connection down so that a blocked send or receive on another
  // thread fails at once; the descriptor stays until close().
  void abort();
  void close();
  bool isOpen() const { return m_fd >= 0 && !m_aborted; }
  int fd() const { return m_fd; }

  int error() const { return m_error; }
  const std::string &errorText() const { return m_errorText; }

private:
  // A plain TCP connection, adopted on success: 0, else the error number
  // and its text in why.
  int connectDirect(const std::string &host, uint16_t port, int timeoutMs, std::string &why);
  bool fail(int code, const std::string &text);
  bool rawReadAll(uint8_t *out, size_t n);
  bool rawWriteAll(const uint8_t *data, size_t n);
  bool rawWriteVec(iovec *iov, int count);
  // One message read whole and decrypted into out; straight out of the
  // read-ahead when it holds the whole message.
  bool readMessage(uint8_t *out, size_t n);
  uint8_t *reserveOut(size_t n);

  int m_fd = -1;
  int m_mode = ModePlain;
  std::atomic<bool> m_aborted{false};
  ChannelTransport m_exchange;  // key exchanges and key material
  std::recursive_mutex m_sendLock, m_recvLock;
  std::unique_ptr<channelcrypto::CfbCipher> m_cfb;
  // Queued outgoing bytes: m_outLen of m_out are in use (the vector only
  // grows, so queuing never clears memory it will overwrite anyway).
  std::vector<uint8_t> m_out;
  size_t m_outLen = 0;
  std::vector<uint8_t> m_readAhead;
  size_t m_readPos = 0, m_readEnd = 0;
  std::vector<uint8_t> m_cipher;
  std::vector<uint8_t> m_sealWork;  // sending side: one piece encrypted on an aligned buffer
  std::unique_ptr<ReceiveQueue> m_queue;
  int m_error = 0;
  std::string m_errorText;
  ProxyConnectorFactory m_proxyFactory;
};
