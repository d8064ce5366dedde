#pragma once

// The hostile peers' own wire: byte writers, TCP helpers and the channel
// encryption (RSA-OAEP-SHA1 key exchange, AES-128-CFB messages restarted
// from the IV for every message), written apart from the viewer's code so
// that a misreading on either side shows up as a failed exchange.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hostile {

using Buf = std::vector<uint8_t>;

// Little-endian (file transfer, local messages) and big-endian (mobile
// messages) writers.
struct Out {
  Buf b;
  Out &u8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Out &le16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }
  Out &le32(uint32_t v) { return le16(uint16_t(v)).le16(uint16_t(v >> 16)); }
  Out &le64(uint64_t v) { return le32(uint32_t(v)).le32(uint32_t(v >> 32)); }
  Out &be16(uint16_t v) { return u8(uint8_t(v >> 8)).u8(uint8_t(v)); }
  Out &be32(uint32_t v) { return be16(uint16_t(v >> 16)).be16(uint16_t(v)); }
  Out &raw(const Buf &x) {
    b.insert(b.end(), x.begin(), x.end());
    return *this;
  }
  Out &ascii(const std::string &s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Out &zeros(size_t n) {
    b.resize(b.size() + n, 0);
    return *this;
  }
};

inline Buf concat(std::initializer_list<Buf> parts) {
  Buf out;
  for (const Buf &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// UTF-16LE code units of an ASCII or UTF-8 text (BMP only; enough here).
Buf utf16(const std::u16string &s);
Buf utf16(const std::string &utf8);

uint16_t le16At(const uint8_t *p);
uint32_t le32At(const uint8_t *p);
uint64_t le64At(const uint8_t *p);

// A connected TCP or Unix socket with bounded reads and writes.
class Conn {
public:
  explicit Conn(int fd) : m_fd(fd) {}
  ~Conn();
  Conn(const Conn &) = delete;
  Conn &operator=(const Conn &) = delete;

  int fd() const { return m_fd; }
  // Reads exactly n bytes within the time limit; false on a close, an error
  // or the limit.
  bool readExact(void *out, size_t n, int timeoutMs = 10000);
  // Writes everything; false when the peer went away or did not take the
  // bytes within the limit.
  bool writeAll(const void *data, size_t n, int timeoutMs = 10000);
  bool writeAll(const Buf &b, int timeoutMs = 10000) { return writeAll(b.data(), b.size(), timeoutMs); }
  // Waits until the peer closes (read returns 0 or an error), or the limit.
  bool waitClosed(int timeoutMs);
  void shutdownBoth();

  // Channel encryption: both ends keep the same 16-byte key and IV.
  // The answering side of an exchange that the peer starts with its public
  // key (the relay's part).
  bool answerExchange(int timeoutMs = 10000);
  // The starting side: this end sends its public key and takes the peer's
  // encrypted key and IV (the device's part toward the viewer).
  bool startExchange(int timeoutMs = 10000);
  const Buf &key() const { return m_key; }
  const Buf &iv() const { return m_iv; }

  // One AES-128-CFB message, the cipher restarted from the IV.
  Buf encrypt(const Buf &plain) const;
  Buf decrypt(const Buf &cipher) const;
  // A framed message: u32 length (little-endian), then the ciphertext.
  Buf framed(const Buf &plain) const;
  bool sendFramed(const Buf &plain, int timeoutMs = 10000);
  // One unframed message (download data).
  bool sendUnframed(const Buf &plain, int timeoutMs = 10000);
  // Reads one framed message; refuses lengths above maxLength.
  bool readFramed(Buf &plain, int timeoutMs = 10000, uint32_t maxLength = 8u << 20);

private:
  int m_fd;
  Buf m_key, m_iv;
};

// A loopback TCP listener that runs a script for every accepted connection
// on its own thread, and ends them all on stop().
class Listener {
public:
  using Script = std::function<void(Conn &conn, int index)>;
  explicit Listener(Script script);
  ~Listener();
  uint16_t port() const { return m_port; }
  int accepted() const { return m_accepted; }
  // Shuts every connection and joins every thread.
  void stop();

private:
  void run();
  Script m_script;
  int m_listenFd = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_accepted{0};
  std::mutex m_mutex;
  std::vector<std::shared_ptr<Conn>> m_conns;
  std::vector<std::thread> m_threads;
  std::thread m_acceptThread;
};

// Every file and folder below root, relative paths, sorted.
std::vector<std::string> treeOf(const std::string &root);

// Collects app-log lines while it lives.
class LogLines {
public:
  LogLines();
  ~LogLines();
  bool has(const std::string &part) const;
  // Forgets the lines so far (each case of a table starts afresh).
  void clear();
  // Waits up to timeoutMs for a line with part.
  bool waitFor(const std::string &part, int timeoutMs) const;
  std::vector<std::string> all() const;
  std::string joined() const;

private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

// A fresh folder below /tmp, removed with everything in it at the end.
class TempDir {
public:
  TempDir();
  ~TempDir();
  const std::string &path() const { return m_path; }

private:
  std::string m_path;
};

}  // namespace hostile
