/*
 * Gives scripted test peers a socket with time limits, the encrypted channel on top of it, and the
 * helpers that watch their effects. A Listener accepts on one thread and hands each connection to
 * its script on another. The script talks through Conn, whose read and write loops carry
 * everything else. One of the two exchanges must succeed before messages are encrypted or
 * decrypted, because it fills the key and IV they use. Log lines and the listener's connection
 * lists are shared between threads and guarded by a mutex.
 */
#include "tests/hostile/HostileWire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>

#include "base/log/AppLog.h"

namespace hostile {

Buf utf16(const std::u16string &s) {
  Buf out;
  for (char16_t c : s) {
    out.push_back(uint8_t(c));
    out.push_back(uint8_t(c >> 8));
  }
  return out;
}

// Decodes by lead byte, then lets the overload above write the bytes. For example C3 A9 gives 0x03
// << 6 | 0x29 = 0xE9, stored as E9 00. A sequence cut off at the end of the text stops the loop,
// and what came before it is kept.
Buf utf16(const std::string &utf8) {
  std::u16string u;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = utf8[i];
    if (c < 0x80) {
      u.push_back(c);
      i += 1;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      u.push_back(char16_t((c & 0x1F) << 6 | (utf8[i + 1] & 0x3F)));
      i += 2;
    } else if (i + 2 < utf8.size()) {
      u.push_back(char16_t((c & 0x0F) << 12 | (utf8[i + 1] & 0x3F) << 6 | (utf8[i + 2] & 0x3F)));
      i += 3;
    } else {
      break;
    }
  }
  return utf16(u);
}

uint16_t le16At(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32At(const uint8_t *p) { return uint32_t(le16At(p)) | uint32_t(le16At(p + 2)) << 16; }
uint64_t le64At(const uint8_t *p) { return uint64_t(le32At(p)) | uint64_t(le32At(p + 4)) << 32; }

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, since poll() takes a negative timeout as waiting without limit. The callers
// treat 0 as time run out.
int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? int(left) : 0;
}

std::string hexOf(const uint8_t *p, size_t n) {
  std::string out;
  CryptoPP::StringSource(p, n, true, new CryptoPP::HexEncoder(new CryptoPP::StringSink(out), false));
  return out;
}

// HexDecoder skips characters that are not hexadecimal instead of failing, so bad input shows only
// as a short result. That is why the exchanges check the decoded size.
Buf unhex(const std::string &text) {
  std::string out;
  CryptoPP::StringSource(text, true, new CryptoPP::HexDecoder(new CryptoPP::StringSink(out)));
  return Buf(out.begin(), out.end());
}

// One pool per thread: scripts run on threads of their own, and a pool must not be used by two at
// once.
CryptoPP::AutoSeededRandomPool &rng() {
  static thread_local CryptoPP::AutoSeededRandomPool pool;
  return pool;
}

}  // namespace

Conn::~Conn() {
  if (m_fd >= 0) ::close(m_fd);
}

// The limit covers the whole read, not each piece, so a peer that trickles bytes cannot extend it.
// After a failure, part of the data may already be consumed and the stream is no longer at a
// message boundary.
bool Conn::readExact(void *out, size_t n, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  auto *p = static_cast<uint8_t *>(out);
  size_t got = 0;
  while (got < n) {
    pollfd pf{m_fd, POLLIN, 0};
    int left = msLeft(deadline);
    if (left == 0) return false;
    int r = ::poll(&pf, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t k = ::recv(m_fd, p + got, n - got, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    got += size_t(k);
  }
  return true;
}

bool Conn::writeAll(const void *data, size_t n, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  auto *p = static_cast<const uint8_t *>(data);
  size_t sent = 0;
  while (sent < n) {
    pollfd pf{m_fd, POLLOUT, 0};
    int left = msLeft(deadline);
    if (left == 0) return false;
    int r = ::poll(&pf, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    // MSG_DONTWAIT takes only what fits now; a blocking send of a large buffer could outlast the
    // deadline. MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that would
    // end the test process.
    ssize_t k = ::send(m_fd, p + sent, n - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (k < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (k <= 0) return false;
    sent += size_t(k);
  }
  return true;
}

// Incoming data is read and thrown away, because the close becomes visible only after the bytes
// queued before it.
bool Conn::waitClosed(int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  uint8_t sink[4096];
  for (;;) {
    pollfd pf{m_fd, POLLIN, 0};
    int left = msLeft(deadline);
    if (left == 0) return false;
    int r = ::poll(&pf, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t k = ::recv(m_fd, sink, sizeof sink, 0);
    if (k <= 0) return true;
  }
}

// Wakes a thread waiting on this socket but keeps the descriptor open, so its number cannot be
// reused while that thread still holds it. The destructor closes it.
void Conn::shutdownBoth() { ::shutdown(m_fd, SHUT_RDWR); }

bool Conn::answerExchange(int timeoutMs) {
  // The peer's public key: 320 hexadecimal characters of its X.509 form and a zero.
  char text[321];
  if (!readExact(text, sizeof text, timeoutMs) || text[320] != 0) return false;
  try {
    Buf der = unhex(std::string(text, 320));
    if (der.size() != 160) return false;
    CryptoPP::RSA::PublicKey pub;
    CryptoPP::StringSource src(der.data(), der.size(), true);
    pub.BERDecode(src);
    m_key.resize(16);
    m_iv.resize(16);
    rng().GenerateBlock(m_key.data(), 16);
    rng().GenerateBlock(m_iv.data(), 16);
    // Key and IV travel as 64 hexadecimal characters, not as 32 raw bytes; startExchange() expects
    // the same form.
    std::string plain = hexOf(m_key.data(), 16) + hexOf(m_iv.data(), 16);
    CryptoPP::RSAES_OAEP_SHA_Encryptor enc(pub);
    Buf cipher(enc.CiphertextLength(plain.size()));
    enc.Encrypt(rng(), reinterpret_cast<const uint8_t *>(plain.data()), plain.size(), cipher.data());
    std::string reply = hexOf(cipher.data(), cipher.size());
    reply.push_back('\0');
    // A 1024-bit key gives 128 cipher bytes, so 256 characters and the zero make 257. Any other
    // key size is refused here.
    return reply.size() == 257 && writeAll(reply.data(), reply.size(), timeoutMs);
  } catch (const CryptoPP::Exception &) {
    return false;
  }
}

bool Conn::startExchange(int timeoutMs) {
  try {
    CryptoPP::InvertibleRSAFunction params;
    // The exponent 17 fits in one byte, which makes the encoded key 160 bytes, or 320 characters.
    // The common 65537 would need two bytes more and miss the fixed length.
    params.Initialize(rng(), 1024, 17);
    CryptoPP::RSA::PrivateKey priv(params);
    CryptoPP::RSA::PublicKey pub(params);
    std::string der;
    CryptoPP::StringSink sink(der);
    pub.DEREncode(sink);
    std::string text = hexOf(reinterpret_cast<const uint8_t *>(der.data()), der.size());
    if (text.size() != 320) return false;
    text.push_back('\0');
    if (!writeAll(text.data(), text.size(), timeoutMs)) return false;
    char reply[257];
    if (!readExact(reply, sizeof reply, timeoutMs) || reply[256] != 0) return false;
    Buf cipher = unhex(std::string(reply, 256));
    CryptoPP::RSAES_OAEP_SHA_Decryptor dec(priv);
    std::string plain(dec.MaxPlaintextLength(cipher.size()), '\0');
    CryptoPP::DecodingResult r =
        dec.Decrypt(rng(), cipher.data(), cipher.size(), reinterpret_cast<uint8_t *>(plain.data()));
    // The buffer has room for the longest plaintext the padding allows, so messageLength tells how
    // much of it is real.
    if (!r.isValidCoding || r.messageLength != 64) return false;
    Buf both = unhex(plain.substr(0, 64));
    if (both.size() != 32) return false;
    m_key.assign(both.begin(), both.begin() + 16);
    m_iv.assign(both.begin() + 16, both.end());
    return true;
  } catch (const CryptoPP::Exception &) {
    return false;
  }
}

// A new cipher object for each call is what restarts the stream from the IV. CFB needs no padding,
// so the result is as long as the input.
Buf Conn::encrypt(const Buf &plain) const {
  Buf out(plain.size());
  if (plain.empty()) return out;
  CryptoPP::CFB_Mode<CryptoPP::AES>::Encryption enc(m_key.data(), m_key.size(), m_iv.data());
  enc.ProcessData(out.data(), plain.data(), plain.size());
  return out;
}

Buf Conn::decrypt(const Buf &cipher) const {
  Buf out(cipher.size());
  if (cipher.empty()) return out;
  CryptoPP::CFB_Mode<CryptoPP::AES>::Decryption dec(m_key.data(), m_key.size(), m_iv.data());
  dec.ProcessData(out.data(), cipher.data(), cipher.size());
  return out;
}

// The length goes out in clear. Five bytes of plaintext become 05 00 00 00 and five cipher bytes,
// nine in all.
Buf Conn::framed(const Buf &plain) const {
  Out o;
  o.le32(uint32_t(plain.size())).raw(encrypt(plain));
  return o.b;
}

bool Conn::sendFramed(const Buf &plain, int timeoutMs) { return writeAll(framed(plain), timeoutMs); }

bool Conn::sendUnframed(const Buf &plain, int timeoutMs) { return writeAll(encrypt(plain), timeoutMs); }

bool Conn::readFramed(Buf &plain, int timeoutMs, uint32_t maxLength) {
  uint8_t len[4];
  if (!readExact(len, 4, timeoutMs)) return false;
  uint32_t n = le32At(len);
  // Checked before the buffer is allocated, so a peer's length cannot ask for more than maxLength.
  // Zero is refused too, so a framed empty message does not pass.
  if (n == 0 || n > maxLength) return false;
  Buf cipher(n);
  if (!readExact(cipher.data(), n, timeoutMs)) return false;
  plain = decrypt(cipher);
  return true;
}

// The port is left at zero, so the system picks a free one and getsockname() reads it back. The
// accept thread starts last, when the socket and port are ready.
Listener::Listener(Script script) : m_script(std::move(script)) {
  m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(m_listenFd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(m_listenFd, 16) != 0)
    throw std::runtime_error("cannot listen");
  socklen_t len = sizeof a;
  ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&a), &len);
  m_port = ntohs(a.sin_port);
  m_acceptThread = std::thread([this] { run(); });
}

Listener::~Listener() { stop(); }

void Listener::run() {
  int index = 0;
  while (!m_stop) {
    pollfd pf{m_listenFd, POLLIN, 0};
    // Wakes every 100 ms at the latest to look at m_stop, as nothing else interrupts the wait.
    if (::poll(&pf, 1, 100) <= 0) continue;
    int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    auto conn = std::make_shared<Conn>(fd);
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_stop) break;
    // This reference keeps the connection open after its script returns; the peer sees no close
    // before stop().
    m_conns.push_back(conn);
    ++m_accepted;
    int i = index++;
    m_threads.emplace_back([this, conn, i] { m_script(*conn, i); });
  }
}

// Only the first call does the work, so the destructor may follow an explicit stop(). The accept
// thread is joined first, so that no connection is added after the shutdown loop. The shutdowns
// then make pending reads and writes fail, which lets the scripts end and be joined. A script that
// loops without touching its connection needs its own way out.
void Listener::stop() {
  if (m_stop.exchange(true)) return;
  if (m_acceptThread.joinable()) m_acceptThread.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    for (auto &c : m_conns) c->shutdownBoth();
    threads.swap(m_threads);
  }
  for (auto &t : threads) t.join();
  // Closes the descriptors, now that no script uses them.
  m_conns.clear();
  ::close(m_listenFd);
}

// A root that cannot be opened gives an empty list, and an error on the way ends the walk with
// what was found so far.
std::vector<std::string> treeOf(const std::string &root) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    out.push_back(fs::relative(it->path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

LogLines::LogLines() {
  setAppLogObserver([this](const std::string &line) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_lines.push_back(line);
  });
}

// The observer captured this, so it is replaced by an empty function before the lines and the
// mutex go away.
LogLines::~LogLines() { setAppLogObserver({}); }

bool LogLines::has(const std::string &part) const {
  std::lock_guard<std::mutex> g(m_mutex);
  for (const auto &l : m_lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

// Looks before checking the time, so a line already there counts even with a timeout of 0. The
// lock is held only inside has(), leaving other threads free to log between looks.
bool LogLines::waitFor(const std::string &part, int timeoutMs) const {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!has(part)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void LogLines::clear() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_lines.clear();
}

std::vector<std::string> LogLines::all() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_lines;
}

// Works on the copy from all() and cuts each line to 300 characters to keep failure messages
// readable.
std::string LogLines::joined() const {
  std::string out;
  for (const auto &l : all()) out += l.substr(0, 300) + "\n";
  return out;
}

TempDir::TempDir() {
  // A writable array, because mkdtemp() puts the chosen name in place of the X characters.
  char tmpl[] = "/tmp/tirv-hostile-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
  m_path = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form does not throw on a file system error, which a destructor must not let
  // out.
  std::filesystem::remove_all(m_path, ec);
}

}  // namespace hostile
