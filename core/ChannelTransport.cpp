/*
 * Moves bytes over a socket, either plain or under AES-CFB with a key agreed through an RSA
 * exchange. send() and receive() pick the raw, stream or framed path from m_mode and m_framed, and
 * all paths end in rawSend() and rawRecv(), which share one deadline. A key exchange has to
 * succeed before keyed traffic, since it fills m_key. Framed receiving keeps state between calls
 * in m_readAhead and m_queue, which the other paths don't look at.
 */
#include "core/ChannelTransport.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/ByteOrder.h"
#include "base/Exception.h"
#include "core/KeyPairPool.h"

void ChannelTransport::setDeadline(Clock::time_point deadline) {
  // Zero is the mark for "no deadline", so a time that falls exactly on it is stored as 1 ns.
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
  m_deadlineNs = ns == 0 ? 1 : ns;
}

void ChannelTransport::clearDeadline() { m_deadlineNs = 0; }

// True means "go on to the socket call", not "ready": it is also the answer without a deadline,
// and then the call itself may block. False comes only with m_timedOut set.
bool ChannelTransport::waitForDeadline(short events) {
  for (;;) {
    int64_t deadline = m_deadlineNs.load();
    if (deadline == 0) return true;
    int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    if (now >= deadline) {
      m_timedOut = true;
      return false;
    }
    // Short slices, so that a deadline cleared meanwhile is seen soon.
    int64_t ms = std::min<int64_t>((deadline - now + 999999) / 1000000, 200);
    // ms is rounded up, so 0.3 ms left polls for 1 ms instead of spinning on 0; 5 s left polls for
    // 200 ms and then reads the deadline again.
    pollfd p{fd(), events, 0};
    int r = ::poll(&p, 1, static_cast<int>(ms));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return true;  // the call itself reports the error
  }
}

long ChannelTransport::rawSend(const void *data, size_t n) {
  if (!waitForDeadline(POLLOUT)) return -1;
  for (;;) {
    // Without MSG_NOSIGNAL a peer that has gone would raise SIGPIPE, which by default ends the
    // process, instead of returning an error.
    ssize_t r = ::send(fd(), data, n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    return r < 0 ? -1 : static_cast<long>(r);
  }
}

long ChannelTransport::rawRecv(void *buffer, size_t n) {
  if (!waitForDeadline(POLLIN)) return -1;
  for (;;) {
    ssize_t r = ::recv(fd(), buffer, n, 0);
    if (r < 0 && errno == EINTR) continue;
    return r < 0 ? -1 : static_cast<long>(r);
  }
}

// Returns n or the failing call's result; bytes sent before the failure are not reported. The
// deadline is tested before each piece.
long ChannelTransport::rawSendAll(const void *data, size_t n) {
  auto *p = static_cast<const uint8_t *>(data);
  size_t left = n;
  while (left > 0) {
    long r = rawSend(p, left);
    if (r <= 0) return r;
    p += r;
    left -= static_cast<size_t>(r);
  }
  return static_cast<long>(n);
}

// A peer that closes midway gives 0, even when part of the buffer is already filled.
long ChannelTransport::rawRecvAll(void *buffer, size_t n) {
  auto *p = static_cast<uint8_t *>(buffer);
  size_t left = n;
  while (left > 0) {
    long r = rawRecv(p, left);
    if (r <= 0) return r;
    p += r;
    left -= static_cast<size_t>(r);
  }
  return static_cast<long>(n);
}

// The exchange itself uses the raw calls, so setting the mode first does not encrypt it. Key and
// work buffers are made once and reused by a later exchange.
void ChannelTransport::prepareKeyed() {
  m_mode = kModeKeyed;
  if (!m_key) {
    m_key = std::make_unique<channelcrypto::KeyMaterial>();
    m_sendWork.resize(kWorkSize);
    m_recvCipher.resize(kWorkSize);
  }
}

bool ChannelTransport::initiateKeyExchange(const channelcrypto::RsaKeyPair *keyPair) {
  prepareKeyed();
  std::unique_ptr<channelcrypto::RsaKeyPair> own;
  if (keyPair == nullptr) {
    // own keeps the pair alive until the return; keyPair only points at it.
    own = takeFreshKeyPair();
    keyPair = own.get();
  }
  std::string hello = keyPair->publicKeyHex();
  // 320 hex characters and this NUL make the 321 bytes that answerKeyExchange() reads as one
  // block.
  hello.push_back('\0');
  long r = rawSend(hello.data(), hello.size());
  if (r <= 0) return false;
  if (static_cast<size_t>(r) < hello.size() && rawSendAll(hello.data() + r, hello.size() - r) <= 0) return false;

  // The peer sends its 257 bytes together; keep reading until they are all
  // here so a split reply still works.
  char reply[257];
  // A 1024-bit ciphertext is 128 bytes, so 256 hex digits and a NUL; an earlier NUL ends a shorter
  // reply.
  size_t got = 0;
  while (got < sizeof(reply)) {
    long k = rawRecv(reply + got, sizeof(reply) - got);
    if (k <= 0) return false;
    got += static_cast<size_t>(k);
    if (memchr(reply, 0, got) != nullptr) break;
  }
  size_t textLen = strnlen(reply, got);
  std::vector<uint8_t> cipher;
  if (!channelcrypto::fromHex(std::string(reply, textLen), cipher) || cipher.empty()) return false;
  std::string plain;
  if (!keyPair->decrypt(cipher, plain)) return false;
  bool ok = channelcrypto::parseKeyText(plain, *m_key);
  std::fill(plain.begin(), plain.end(), '\0');
  return ok;
}

bool ChannelTransport::answerKeyExchange() {
  prepareKeyed();
  char hello[321];
  if (rawRecvAll(hello, sizeof(hello)) <= 0) return false;
  size_t len = strnlen(hello, sizeof(hello));
  uint8_t secret[32];
  channelcrypto::randomBytes(secret, sizeof(secret));
  // 32 random bytes become 64 hex characters: the first 32 are the key, the rest the IV.
  std::string text = channelcrypto::toHex(secret, 32);
  std::vector<uint8_t> cipher;
  if (!channelcrypto::encryptForPublicKey(std::string(hello, len), text, cipher)) return false;
  std::string reply = channelcrypto::toHex(cipher.data(), cipher.size());
  reply.push_back('\0');
  if (rawSendAll(reply.data(), reply.size()) <= 0) return false;
  // The key is taken into use only once the whole reply has been sent.
  return channelcrypto::parseKeyText(text, *m_key);
}

long ChannelTransport::send(const void *data, size_t n) {
  auto *p = static_cast<const uint8_t *>(data);
  if (m_mode != kModeKeyed) return rawSend(p, n);
  return m_framed ? framedSend(p, n) : streamSend(p, n);
}

long ChannelTransport::receive(void *buffer, size_t n) {
  auto *p = static_cast<uint8_t *>(buffer);
  if (m_mode != kModeKeyed) return rawRecv(p, n);
  return m_framed ? framedReceive(p, n) : streamReceive(p, n);
}

namespace {
// Grows a reusable buffer without zeroing what the caller overwrites anyway.
uint8_t *reserveLarge(std::vector<uint8_t> &v, size_t n) {
  if (v.size() < n) v.resize(n);
  return v.data();
}

// Gives back the memory of a buffer that grew for one unusually large
// transfer; buffers of everyday sizes are kept for reuse.
void releaseIfLarge(std::vector<uint8_t> &v) {
  // Swapping with an empty vector frees the memory; clear() would keep the capacity.
  if (v.capacity() > ChannelTransport::kKeptBufferSize) std::vector<uint8_t>().swap(v);
}
}  // namespace

long ChannelTransport::bufferedRecvAll(uint8_t *buffer, size_t n) {
  if (m_readAhead.empty()) m_readAhead.resize(64 * 1024);
  size_t done = 0;
  while (done < n) {
    if (m_readPos == m_readEnd) {
      // Large remainders go straight to the caller's buffer.
      if (n - done >= m_readAhead.size()) {
        long r = rawRecvAll(buffer + done, n - done);
        if (r <= 0) return r;
        return static_cast<long>(n);
      }
      // One read may bring several frames: if 104 bytes arrive for a 4-byte header, the 100-byte
      // body is then served without another socket call.
      long r = rawRecv(m_readAhead.data(), m_readAhead.size());
      if (r <= 0) return r;
      m_readPos = 0;
      m_readEnd = static_cast<size_t>(r);
    }
    size_t k = std::min(n - done, m_readEnd - m_readPos);
    memcpy(buffer + done, m_readAhead.data() + m_readPos, k);
    m_readPos += k;
    done += k;
  }
  return static_cast<long>(n);
}

// The cipher restarts from the stored IV on each call, so the receiver must read in the same
// pieces: 100 and 50 bytes sent cannot be read as 150.
long ChannelTransport::streamSend(const uint8_t *data, size_t n) {
  uint8_t *out = n > kWorkSize ? reserveLarge(m_sendLarge, n) : m_sendWork.data();
  channelcrypto::aesCfbEncrypt(*m_key, data, out, n);
  long r = rawSendAll(out, n);
  releaseIfLarge(m_sendLarge);
  return r;
}

long ChannelTransport::streamReceive(uint8_t *buffer, size_t n) {
  uint8_t *in = n > kWorkSize ? reserveLarge(m_recvLarge, n) : m_recvCipher.data();
  long r = rawRecvAll(in, n);
  if (r > 0) channelcrypto::aesCfbDecrypt(*m_key, in, buffer, n);
  releaseIfLarge(m_recvLarge);
  return r;
}

long ChannelTransport::framedSend(const uint8_t *data, size_t n) {
  // Header and ciphertext go out in one buffer so a small message is one
  // segment on the wire.
  uint8_t *frame = n + 4 <= kWorkSize ? m_sendWork.data() : reserveLarge(m_sendLarge, n + 4);
  // The length counts the ciphertext alone, which in CFB is as long as the data. The returned
  // count includes the header: 100 bytes give 104.
  uint32_t len = static_cast<uint32_t>(n);
  storeLe32(frame, len);
  channelcrypto::aesCfbEncrypt(*m_key, data, frame + 4, n);
  long r = rawSendAll(frame, n + 4);
  releaseIfLarge(m_sendLarge);
  return r;
}

// Frame borders need not match reads: for 100 bytes, frames of 60 and 80 are both queued and 40
// bytes wait for the next call.
long ChannelTransport::framedReceive(uint8_t *buffer, size_t n) {
  if (!m_queue) m_queue = std::make_unique<ReceiveQueue>();
  // Small reads are served whole, as the peers expect; a large one may be
  // served in parts so that the queue stays bounded.
  const size_t want = std::min(n, kMaxQueuedRead);
  while (m_queue->size() < want) {
    uint8_t hdr[4];
    long r = bufferedRecvAll(hdr, 4);
    if (r <= 0) return r;
    int32_t len = loadLeS32(hdr);
    if (len <= 0) return 0;
    // Tested before the buffer is sized, so the announced length cannot force a larger allocation.
    if (len > kMaxFrame) throw IOException("Encrypted frame of %d bytes is too big", len);
    size_t L = static_cast<size_t>(len);
    uint8_t *cipher = L > kWorkSize ? reserveLarge(m_recvLarge, L) : m_recvCipher.data();
    r = bufferedRecvAll(cipher, L);
    if (r <= 0) return r;
    // CFB decrypts in place.
    channelcrypto::aesCfbDecrypt(*m_key, cipher, cipher, L);
    // Must come before the release below, as cipher may point into m_recvLarge.
    m_queue->append(cipher, L);
    releaseIfLarge(m_recvLarge);
  }
  const size_t give = std::min(n, m_queue->size());
  if (!m_queue->take(buffer, give)) return -1;
  m_queue->shrink();
  return static_cast<long>(give);
}
