#include "filetransfer/blastsock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <cstring>

#include "base/ByteOrder.h"
#include "core/ChannelCrypto.h"
#include "core/SocketIPv4.h"

namespace {
// Small messages come out of one read-ahead buffer (many per system call);
// reads of at least kDirectRead bytes go straight into the caller's buffer.
constexpr size_t kReadAhead = 256 * 1024;
constexpr size_t kDirectRead = 16 * 1024;
// Framed pieces from this size on are encrypted on an aligned buffer first.
constexpr size_t kAlignedFrom = 256;
}  // namespace

blastsock::blastsock() = default;

blastsock::~blastsock() { close(); }

bool blastsock::fail(int code, const std::string &text) {
  m_error = code;
  m_errorText = text;
  if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
  m_aborted = true;
  return false;
}

void blastsock::adopt(int fd) {
  close();
  m_fd = fd;
  m_aborted = false;
  m_exchange.setFd(fd);
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

bool blastsock::connect(const std::string &host, uint16_t port, int timeoutMs) {
  close();
  m_aborted = false;
  if (host.empty()) {
    m_error = EINVAL;
    m_errorText = "invalid argument";
    return false;
  }
  std::string directText;
  int directError = connectDirect(host, port, timeoutMs, directText);
  if (directError == 0) return true;
  // Like every client socket of the viewer: through the customer's proxy
  // when the direct connection fails, also when the name does not resolve
  // here (behind a proxy, often only the proxy can resolve it).
  if (auto proxy = m_proxyFactory ? m_proxyFactory() : nullptr) {
    proxy->init();
    if (proxy->isConfigured()) {
      ProxyLink link(-1, m_aborted, timeoutMs);
      int tunnel = proxy->connectThrough(link, host, port);
      if (tunnel >= 0) {
        linger lg{1, 0};
        setsockopt(tunnel, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
        adopt(tunnel);
        return true;
      }
    }
  }
  m_error = directError;
  m_errorText = directText;
  return false;
}

int blastsock::connectDirect(const std::string &host, uint16_t port, int timeoutMs, std::string &why) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &sin.sin_addr) != 1) {
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (rc != 0 || res == nullptr) {
      if (res) freeaddrinfo(res);
      why = std::string("cannot resolve ") + host + ": " + gai_strerror(rc);
      return EHOSTUNREACH;
    }
    sin.sin_addr = reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    why = strerror(errno);
    return errno;
  }
  int rc = ::connect(fd, reinterpret_cast<sockaddr *>(&sin), sizeof(sin));
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    do rc = ::poll(&p, 1, timeoutMs);
    while (rc < 0 && errno == EINTR);
    int err = 0;
    socklen_t len = sizeof(err);
    if (rc == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
      rc = 0;
    } else {
      errno = rc == 0 ? ETIMEDOUT : (err ? err : errno);
      rc = -1;
    }
  }
  if (rc != 0) {
    int e = errno;
    ::close(fd);
    why = strerror(e);
    return e;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  linger lg{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
  adopt(fd);
  return 0;
}

bool blastsock::listenAndAccept(uint16_t port) {
  close();
  int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (l < 0) return fail(errno, strerror(errno));
  int on = 1;
  setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  sin.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(l, reinterpret_cast<sockaddr *>(&sin), sizeof(sin)) != 0 || ::listen(l, 1) != 0) {
    int e = errno;
    ::close(l);
    m_error = e;
    m_errorText = strerror(e);
    return false;
  }
  int fd;
  do fd = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  int e = errno;
  ::close(l);
  if (fd < 0) {
    m_error = e;
    m_errorText = strerror(e);
    return false;
  }
  adopt(fd);
  return true;
}

bool blastsock::setMode(int mode) {
  if (mode < 0 || mode > 3) {
    m_error = kErrBadMode;
    m_errorText = "bad socket mode";
    return false;
  }
  bool ok = true;
  if (mode == ModeAnswer) ok = m_exchange.answerKeyExchange();
  else if (mode == ModeInitiate) ok = m_exchange.initiateKeyExchange(nullptr);
  else if (mode == ModeEncrypted && m_exchange.keyMaterial() == nullptr) ok = false;
  if (!ok) return fail(kErrBadMode, mode == ModeEncrypted ? "no channel key" : "key exchange failed");
  m_mode = mode;
  if (mode != ModePlain) m_cfb = std::make_unique<channelcrypto::CfbCipher>(*m_exchange.keyMaterial());
  if (m_cipher.size() < ChannelTransport::kWorkSize) m_cipher.resize(ChannelTransport::kWorkSize);
  return true;
}

void blastsock::setTimeouts(int receiveMs, int sendMs) {
  if (m_fd < 0) return;
  timeval r{receiveMs / 1000, (receiveMs % 1000) * 1000};
  timeval s{sendMs / 1000, (sendMs % 1000) * 1000};
  setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &r, sizeof(r));
  setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &s, sizeof(s));
}

bool blastsock::setKeepAlive(unsigned idleMs, unsigned intervalMs) {
  int on = 1;
  int idle = static_cast<int>((idleMs + 999) / 1000);
  int intvl = static_cast<int>((intervalMs + 999) / 1000);
  return setsockopt(m_fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)) == 0 &&
         setsockopt(m_fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle)) == 0 &&
         setsockopt(m_fd, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, sizeof(intvl)) == 0;
}

long blastsock::unacknowledged() const {
  if (m_fd < 0) return -1;
  // For TCP: bytes not yet sent plus bytes sent but not acknowledged.
  int n = 0;
  if (::ioctl(m_fd, SIOCOUTQ, &n) != 0) return -1;
  return n;
}

bool blastsock::drain(int stallMs) {
  std::lock_guard<std::recursive_mutex> g(m_sendLock);
  if (!flush()) return false;
  if (m_fd < 0) return fail(EBADF, "not connected");
  using Clock = std::chrono::steady_clock;
  long left = unacknowledged();
  if (left <= 0) return true;
  auto lastProgress = Clock::now();
  // Short waits first: a small tail usually clears within a millisecond.
  int waitMs = 1;
  for (;;) {
    if (m_aborted) return fail(ECONNABORTED, "connection closed");
    int err = 0;
    socklen_t len = sizeof(err);
    if (getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err != 0) return fail(err, strerror(err));
    long now = unacknowledged();
    if (now <= 0) return true;
    if (now < left) {
      left = now;
      lastProgress = Clock::now();
    } else if (stallMs > 0 && Clock::now() - lastProgress >= std::chrono::milliseconds(stallMs)) {
      return fail(ETIMEDOUT, std::to_string(left) + " bytes not taken by the peer");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    waitMs = std::min(waitMs * 2, 50);
  }
}

void blastsock::abort() {
  m_aborted = true;
  if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
}

void blastsock::close() {
  std::lock_guard<std::recursive_mutex> s(m_sendLock);
  std::lock_guard<std::recursive_mutex> r(m_recvLock);
  if (m_fd >= 0) {
    ::shutdown(m_fd, SHUT_RDWR);
    ::close(m_fd);
  }
  m_fd = -1;
  m_exchange.setFd(-1);
  m_mode = ModePlain;
  m_cfb.reset();
  m_outLen = 0;
  m_readPos = m_readEnd = 0;
  m_queue.reset();
}

bool blastsock::rawWriteAll(const uint8_t *data, size_t n) {
  while (n > 0) {
    if (m_aborted) return fail(ECONNABORTED, "connection closed");
    ssize_t r = ::send(m_fd, data, n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      int e = r < 0 ? errno : ECONNRESET;
      return fail(e, e == EAGAIN || e == EWOULDBLOCK ? "send timed out" : strerror(e));
    }
    data += r;
    n -= size_t(r);
  }
  return true;
}

bool blastsock::rawWriteVec(iovec *iov, int count) {
  while (count > 0) {
    if (m_aborted) return fail(ECONNABORTED, "connection closed");
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = size_t(count);
    ssize_t r = ::sendmsg(m_fd, &msg, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      int e = r < 0 ? errno : ECONNRESET;
      return fail(e, e == EAGAIN || e == EWOULDBLOCK ? "send timed out" : strerror(e));
    }
    size_t sent = size_t(r);
    while (count > 0 && sent >= iov->iov_len) {
      sent -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<uint8_t *>(iov->iov_base) + sent;
      iov->iov_len -= sent;
    }
  }
  return true;
}

bool blastsock::rawReadAll(uint8_t *out, size_t n) {
  if (m_readAhead.empty()) m_readAhead.resize(kReadAhead);
  while (n > 0) {
    if (m_readPos == m_readEnd) {
      if (m_aborted) return fail(ECONNABORTED, "connection closed");
      bool direct = n >= kDirectRead;
      ssize_t r = ::recv(m_fd, direct ? out : m_readAhead.data(), direct ? n : m_readAhead.size(), 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        int e = r < 0 ? errno : ECONNRESET;
        if (r == 0) return fail(e, "connection closed by the peer");
        return fail(e, e == EAGAIN || e == EWOULDBLOCK ? "receive timed out" : strerror(e));
      }
      if (direct) {
        out += r;
        n -= size_t(r);
        continue;
      }
      m_readPos = 0;
      m_readEnd = size_t(r);
    }
    size_t k = std::min(n, m_readEnd - m_readPos);
    memcpy(out, m_readAhead.data() + m_readPos, k);
    m_readPos += k;
    out += k;
    n -= k;
  }
  return true;
}

uint8_t *blastsock::reserveOut(size_t n) {
  if (m_outLen + n > m_out.size()) m_out.resize(std::max(m_outLen + n, 2 * m_out.size()));
  uint8_t *p = m_out.data() + m_outLen;
  m_outLen += n;
  return p;
}

void blastsock::queueMessage(const void *data, size_t n, bool framed) {
  std::lock_guard<std::recursive_mutex> g(m_sendLock);
  queuePieces(data, n, n, framed);
}

void blastsock::queuePieces(const void *data, size_t n, size_t piece, bool framed) {
  std::lock_guard<std::recursive_mutex> g(m_sendLock);
  const auto *in = static_cast<const uint8_t *>(data);
  if (m_mode == ModePlain || !m_cfb) {
    memcpy(reserveOut(n), in, n);
    return;
  }
  if (piece == 0) piece = n;
  do {
    size_t k = std::min(piece, n);
    uint8_t *p = reserveOut((framed ? 4 : 0) + k);
    if (framed) {
      for (int i = 0; i < 4; ++i) p[i] = uint8_t(uint32_t(k) >> (8 * i));
      p += 4;
    }
    if (framed && k >= kAlignedFrom && k <= ChannelTransport::kWorkSize) {
      // Behind its length the piece would start off a 16-byte boundary,
      // where the cipher runs a quarter slower than the copy costs.
      if (m_sealWork.size() < ChannelTransport::kWorkSize) m_sealWork.resize(ChannelTransport::kWorkSize);
      m_cfb->encrypt(in, m_sealWork.data(), k);
      memcpy(p, m_sealWork.data(), k);
    } else {
      m_cfb->encrypt(in, p, k);
    }
    in += k;
    n -= k;
  } while (n > 0);
}

bool blastsock::flush() {
  std::lock_guard<std::recursive_mutex> g(m_sendLock);
  if (m_outLen == 0) return true;
  if (m_fd < 0) {
    m_outLen = 0;
    return fail(EBADF, "not connected");
  }
  bool ok = rawWriteAll(m_out.data(), m_outLen);
  m_outLen = 0;
  // A buffer grown for one large message is not kept.
  if (m_out.size() > ChannelTransport::kKeptBufferSize) std::vector<uint8_t>().swap(m_out);
  return ok;
}

void blastsock::sealPieces(uint8_t *data, size_t n, size_t piece, bool framed, uint8_t *headers) {
  if (m_mode == ModePlain || !m_cfb) return;
  if (piece == 0) piece = n;
  const size_t header = pieceHeader(framed);
  for (size_t at = 0; at < n; at += piece) {
    size_t k = std::min(piece, n - at);
    if (header) {
      for (int i = 0; i < 4; ++i) headers[i] = uint8_t(uint32_t(k) >> (8 * i));
      headers += header;
    }
    m_cfb->encrypt(data + at, data + at, k);
  }
}

bool blastsock::sendSealed(const uint8_t *data, size_t n, size_t piece, const uint8_t *headers, size_t headerSize) {
  std::lock_guard<std::recursive_mutex> g(m_sendLock);
  if (m_fd < 0) return fail(EBADF, "not connected");
  if (!flush()) return false;
  if (headerSize == 0 || headers == nullptr) return rawWriteAll(data, n);
  if (piece == 0) piece = n;
  // A few dozen pieces a call: well below every system's vector limit.
  constexpr size_t kPiecesPerCall = 64;
  iovec iov[2 * kPiecesPerCall];
  size_t at = 0;
  while (at < n) {
    int count = 0;
    for (size_t i = 0; i < kPiecesPerCall && at < n; ++i, at += piece, headers += headerSize) {
      iov[count++] = {const_cast<uint8_t *>(headers), headerSize};
      iov[count++] = {const_cast<uint8_t *>(data + at), std::min(piece, n - at)};
    }
    if (!rawWriteVec(iov, count)) return false;
  }
  return true;
}

bool blastsock::send(const void *data, size_t n, bool framed) {
  std::lock_guard<std::recursive_mutex> g(m_sendLock);
  if (m_fd < 0) return fail(EBADF, "not connected");
  queueMessage(data, n, framed);
  return flush();
}

bool blastsock::readMessage(uint8_t *out, size_t n) {
  if (m_readEnd - m_readPos >= n) {
    m_cfb->decrypt(m_readAhead.data() + m_readPos, out, n);
    m_readPos += n;
    return true;
  }
  if (!rawReadAll(out, n)) return false;
  m_cfb->decrypt(out, out, n);
  return true;
}

bool blastsock::receivePieces(void *buffer, size_t n, size_t piece) {
  std::lock_guard<std::recursive_mutex> g(m_recvLock);
  if (m_fd < 0) return fail(EBADF, "not connected");
  auto *out = static_cast<uint8_t *>(buffer);
  if (!rawReadAll(out, n)) return false;
  if (m_mode == ModePlain || !m_cfb) return true;
  if (piece == 0) piece = n;
  for (size_t at = 0; at < n; at += piece) m_cfb->decrypt(out + at, out + at, std::min(piece, n - at));
  return true;
}

bool blastsock::receive(void *buffer, size_t n, bool framed) {
  std::lock_guard<std::recursive_mutex> g(m_recvLock);
  if (m_fd < 0) return fail(EBADF, "not connected");
  auto *out = static_cast<uint8_t *>(buffer);
  if (m_mode == ModePlain || !m_cfb) return rawReadAll(out, n);
  if (!framed) return readMessage(out, n);
  // Bytes left over from an earlier message come first.
  if (m_queue && m_queue->size() > 0) {
    size_t k = std::min(n, m_queue->size());
    m_queue->take(out, k);
    out += k;
    n -= k;
  }
  while (n > 0) {
    uint8_t hdr[4];
    if (!rawReadAll(hdr, 4)) return false;
    uint32_t len = loadLe32(hdr);
    if (len == 0 || len > kMaxFrame) return fail(kErrQueue, "bad frame length " + std::to_string(int32_t(len)));
    if (len <= n) {
      // The whole message belongs to this read.
      if (!readMessage(out, len)) return false;
      out += len;
      n -= len;
      continue;
    }
    // The message reaches past this read: the rest waits in the queue.
    if (m_cipher.size() < len) m_cipher.resize(len);
    if (!readMessage(m_cipher.data(), len)) return false;
    memcpy(out, m_cipher.data(), n);
    if (!m_queue) m_queue = std::make_unique<ReceiveQueue>();
    m_queue->append(m_cipher.data() + n, len - n);
    if (m_cipher.size() > ChannelTransport::kKeptBufferSize) std::vector<uint8_t>(ChannelTransport::kWorkSize).swap(m_cipher);
    n = 0;
  }
  return true;
}
