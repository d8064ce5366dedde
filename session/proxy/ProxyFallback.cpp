/*
 * Opens a tunnel to a host through the configured proxy and returns the connected socket, or -1.
 * connectThrough tries HTTP CONNECT, SOCKS 4 and SOCKS 5 in turn, each over a fresh connection,
 * and stops at the first success. Unless the settings came with the constructor, init must run
 * before it to fill m_settings. The methods also share m_proxySpeaksHttp: once an HTTP answer was
 * seen, the SOCKS attempts wait less for theirs. When the proxy asks for authentication, HTTP
 * CONNECT starts again with Basic, Digest or NTLM.
 */
#include "session/proxy/ProxyFallback.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "base/ByteOrder.h"
#include "base/Exception.h"
#include "session/MachineSettings.h"
#include "session/StoredValueCipher.h"
#include "base/log/AppLog.h"
#include "session/report/ReportEvents.h"
#include "session/proxy/ProxyAuth.h"

namespace {

using namespace proxyauth;

// At most 1048576 bytes of an answer's body are read and thrown away; a longer one ends the
// attempt.
constexpr long long kMaxSkippedBody = 1 << 20;

const char kConnectPlain[] =
    "CONNECT %s:%d HTTP/1.0\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR "
    "2.0.50727; .NET CLR 3.0.04506.30; .NET CLR 1.1.4322)\r\nHost: %s:%d\r\nContent-Length: 0\r\nProxy-Connection: "
    "Keep-Alive\r\nPragma: no-cache\r\n\r\n";
// The last placeholder takes the whole authorization value including its scheme, unlike the NTLM
// text below, which names the scheme itself and takes just the Base64 message.
const char kConnectAuth[] =
    "CONNECT %s:%d HTTP/1.0\r\nUser-Agent: Mozilla/4.0(compatible;MSIE6.0;WindowsNT5.1;SV1;.NETCLR\r\nHost: "
    "%s:%d\r\nContent-Length: 0\r\nProxy-Connection: Keep-Alive\r\nPragma: no-cache\r\nProxy-Authorization: %s\r\n\r\n";
const char kConnectNtlm[] =
    "CONNECT %s:%d HTTP/1.0\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR "
    "2.0.50727; .NET CLR 3.0.04506.30; .NET CLR 1.1.4322)\r\nHost: %s:%d\r\nContent-Length: 0\r\nProxy-Connection: "
    "Keep-Alive\r\nPragma: no-cache\r\nProxy-Authorization: NTLM %s\r\n\r\n";

// The volatile writes keep the compiler from dropping them as stores nobody reads. They must come
// before clear, which sets the size to zero. Other copies of the text need a call of their own.
void wipe(std::string &s) {
  volatile char *p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

// Owns a socket, so that each early return in the connect methods closes it; on success release
// hands it to the caller. Copying is forbidden because two owners would close the same descriptor
// twice.
class Fd {
public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return m_fd; }
  int release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  void reset(int fd) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }

private:
  int m_fd;
};

// The head of an HTTP answer, read byte by byte so that nothing of the
// tunnel behind it is taken away.
bool readHead(ProxyLink &link, int fd, std::string &head, std::string &reason) {
  head.clear();
  char c;
  while (head.size() < kMaxHead) {
    long r = link.receiveSome(fd, &c, 1);
    if (r == 0) {
      reason = head.empty() ? "the proxy closed the connection without an answer" : "answer cut short";
      return false;
    }
    // A negative result covers both a stop and a time-out; link.aborted() tells them apart.
    if (r < 0) {
      reason = link.aborted() ? "stopped" : "no answer in time";
      return false;
    }
    head += c;
    // Tested once, at the fifth byte, so that a peer speaking another protocol is dropped at once
    // instead of being read until the time-out or the size limit.
    if (head.size() == 5 && head != "HTTP/") {
      reason = "not an HTTP answer";
      return false;
    }
    if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) return true;
  }
  reason = "answer longer than 4096 bytes";
  return false;
}

// Takes the body of an answer off the stream. NTLM continues on the same connection, and bytes
// left here would be read as the start of the next answer. Without a Content-Length the length is
// 0 and nothing is read.
bool skipBody(ProxyLink &link, int fd, const std::string &head, std::string &reason) {
  long long length = httpContentLength(head);
  if (length < 0 || length > kMaxSkippedBody) {
    reason = "answer body of unusable length";
    return false;
  }
  char buffer[4096];
  while (length > 0) {
    // Reads in pieces of at most the buffer's size: a body of 5000 bytes is taken as 4096 and then
    // 904.
    size_t n = length < static_cast<long long>(sizeof(buffer)) ? static_cast<size_t>(length) : sizeof(buffer);
    if (!link.receiveExact(fd, buffer, n)) {
      reason = "answer body cut short";
      return false;
    }
    length -= static_cast<long long>(n);
  }
  return true;
}

// A host fit for a request line and a SOCKS name field.
bool plainHostName(const std::string &host) {
  // 255 is the most that the single length byte of a SOCKS 5 name can express.
  if (host.empty() || host.size() > 255) return false;
  // A blank or line break would end the target early in the request line, and a quote would close
  // the uri value of the Digest header. Bytes from 0x80 up are accepted.
  for (unsigned char c : host)
    if (c <= ' ' || c == 0x7f || c == '"') return false;
  return true;
}

// Puts back the backslashes that parseDigestChallenge removed, so that realm, nonce and opaque
// return to the proxy as valid quoted values.
std::string quoted(const std::string &s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

bool dottedAddress(const std::string &host, uint32_t &netOrder) {
  in_addr a{};
  // Accepts a full IPv4 address in dotted form; other texts, IPv6 addresses included, are then
  // handled as names. The result is in network order, so callers copy its bytes as they lie in
  // memory.
  if (inet_pton(AF_INET, host.c_str(), &a) != 1) return false;
  netOrder = a.s_addr;
  return true;
}

std::string workstationName() {
  char name[256] = {};
  // The array is zeroed and one byte is held back, so the name is terminated even when it had to
  // be cut.
  if (gethostname(name, sizeof(name) - 1) != 0) return "WORKSTATION";
  std::string s(name);
  // Keeps the part before the first dot: "pc1.lan" becomes "pc1". Without a dot the whole name
  // stays.
  return s.substr(0, s.find('.'));
}

}  // namespace

ProxySettings::~ProxySettings() { wipe(password); }

ProxySettings readProxySettings(const SystemProxySearch &search) {
  writeAppLog("SocketIPv4::ProxyInfoInit start");
  ProxySettings s;
  auto fromSystem = [&] {
    // An empty search function counts as "no proxy found", which leaves useProxy false.
    SystemProxyAnswer a = search ? search() : SystemProxyAnswer{};
    s.useProxy = a.found;
    s.host = a.host;
    s.port = a.port;
  };
  // The stored address counts only when UseProxy is non-zero and ProxyAuto is present as 0. In the
  // other cases the system's search decides, and its answer also overwrites useProxy: with
  // UseProxy set but nothing found, the result is no proxy.
  s.useProxy = MachineSettings::readDword("UseProxy").value_or(0) != 0;
  if (s.useProxy) {
    s.automatic = MachineSettings::readDword("ProxyAuto").value_or(1) != 0;
    if (s.automatic) {
      fromSystem();
    } else {
      s.host = MachineSettings::readString("ProxyIP").value_or("");
      auto port = MachineSettings::parseDword(MachineSettings::readString("ProxyPort").value_or("0"));
      // A port that does not parse or exceeds 65535 becomes 0; a plain cast would turn 70000 into
      // 4464.
      s.port = port && *port <= 65535 ? static_cast<uint16_t>(*port) : 0;
    }
  } else {
    fromSystem();
  }
  // User and password come from the machine settings even when the system supplied the address.
  s.user = MachineSettings::readString("ProxyID").value_or("").substr(0, kMaxUser);
  if (auto pw = MachineSettings::readBinary("ProxyPW", 512)) {
    if (!pw->empty()) {
      StoredValue plain = storedValueCipher(pw->data(), pw->size());
      s.password = plain.text();
    }
    std::fill(pw->begin(), pw->end(), 0);
  }
  writeAppLog("SocketIPv4::ProxyInfoInit end [UseProxy : %d][Proxy : %s:%d][ProxyID : %s]", s.useProxy ? 1 : 0,
              s.host.c_str(), s.port, s.user.c_str());
  return s;
}

ProxyFallback::ProxyFallback(SystemProxySearch search) : m_search(std::move(search)) {}

ProxyFallback::ProxyFallback(const ProxySettings &settings) : m_fixed(true), m_settings(settings) {}

void ProxyFallback::init() {
  // Settings given to the constructor stay as they are; otherwise each call reads them afresh.
  if (!m_fixed) m_settings = readProxySettings(m_search);
}

int ProxyFallback::dialProxy(ProxyLink &link, const char *method) {
  int fd = link.dial(m_settings.host, m_settings.port);
  // A stop is not reported as a failed connection, since connectThrough logs it once for all
  // methods.
  if (fd < 0 && !link.aborted())
    writeAppLog("[Proxy] %s: cannot connect to the proxy %s:%d", method, m_settings.host.c_str(), m_settings.port);
  return fd;
}

bool ProxyFallback::readAnswerHead(ProxyLink &link, int fd, std::string &head, std::string &reason) {
  bool ok = readHead(link, fd, head, reason);
  // Runs even when the head could not be read to its end: the first five bytes already prove that
  // the proxy speaks HTTP.
  if (head.compare(0, 5, "HTTP/") == 0) m_proxySpeaksHttp = true;
  return ok;
}

// Reads an answer of n bytes whose first byte must be first, and sorts the outcome. received tells
// how much of buffer is filled for the log: callers must not look at the second byte after
// NotSocks unless received is at least 2.
ProxyFallback::SocksAnswer ProxyFallback::receiveSocksAnswer(ProxyLink &link, int fd, uint8_t *buffer, size_t n,
                                                             uint8_t first, size_t &received) {
  received = 0;
  long r = link.receiveSomeWithin(fd, buffer, 1, m_proxySpeaksHttp ? kSocksAnswerWaitAfterHttpMs : link.timeoutMs());
  if (r == 0) return SocksAnswer::Cut;
  // A time-out means NoAnswer only after the proxy was heard speaking HTTP and the wait was
  // shortened; a stop or a time-out after the full wait is Cut.
  if (r < 0) return link.aborted() || !m_proxySpeaksHttp ? SocksAnswer::Cut : SocksAnswer::NoAnswer;
  received = 1;
  if (buffer[0] != first) {
    // Not a SOCKS answer (an HTTP error page, say): no reason to wait for
    // the rest; what is already there goes into the log line.
    long more = link.receiveAvailable(fd, buffer + 1, n - 1);
    if (more > 0) received += static_cast<size_t>(more);
    return SocksAnswer::NotSocks;
  }
  if (!link.receiveExact(fd, buffer + 1, n - 1)) return SocksAnswer::Cut;
  received = n;
  return SocksAnswer::Whole;
}

int ProxyFallback::connectThrough(ProxyLink &link, const std::string &host, uint16_t port) {
  // Forgets what an earlier connection learned, so the SOCKS wait is shortened only by an HTTP
  // answer from this run.
  m_proxySpeaksHttp = false;
  if (m_settings.host.empty()) {
    writeAppLog("SocketIPv4::connect , Proxy Env , But ProxyIP address is null");
    return -1;
  }
  writeAppLog("[Proxy] connecting to %s:%d through %s:%d", host.c_str(), port, m_settings.host.c_str(),
              m_settings.port);
  using Method = int (ProxyFallback::*)(ProxyLink &, const std::string &, uint16_t);
  // HTTP has to come first, because its answer decides how long the two SOCKS methods wait.
  const std::pair<Method, const char *> methods[] = {
      {&ProxyFallback::connectHttp, "HTTP"}, {&ProxyFallback::connectSocks4, "SOCKS4"}, {&ProxyFallback::connectSocks5, "SOCKS5"}};
  for (const auto &[m, name] : methods) {
    if (link.aborted()) break;
    int fd = (this->*m)(link, host, port);
    if (fd >= 0) {
      sessionreport::throughProxy(m_settings.host + ":" + std::to_string(m_settings.port), name);
      return fd;
    }
  }
  // The text for a stop has no placeholders, so the host and port passed along go unused in that
  // case.
  writeAppLog(link.aborted() ? "[Proxy] connection through the proxy stopped"
                             : "[Proxy] no proxy method reached %s:%d",
              host.c_str(), port);
  return -1;
}

int ProxyFallback::connectHttp(ProxyLink &link, const std::string &host, uint16_t port) {
  if (!plainHostName(host)) {
    writeAppLog("[Proxy] HTTP CONNECT: the host name is not fit for a request");
    return -1;
  }
  Fd fd(dialProxy(link, "HTTP CONNECT"));
  if (fd.get() < 0) return -1;
  std::string request = formatString(kConnectPlain, host.c_str(), port, host.c_str(), port);
  std::string head, reason;
  if (!link.sendAll(fd.get(), request.data(), request.size()) || !readAnswerHead(link, fd.get(), head, reason)) {
    // readAnswerHead gives a reason for each of its failures, so an empty one means that sending
    // failed.
    if (reason.empty()) reason = "request not sent";
    writeAppLog("[Proxy] HTTP CONNECT failed: %s", reason.c_str());
    return -1;
  }
  int status = httpStatusCode(head);
  if (status == 200) {
    writeAppLog("Success ConnectHTTP11 200OK");
    return fd.release();
  }
  if (status != 401 && status != 407) {
    writeAppLog("[Proxy] HTTP CONNECT refused (%d)", status);
    return -1;
  }
  // The authenticated attempt dials anew, so this connection is closed first; all that is needed
  // from it is already in head.
  fd.reset(-1);
  size_t tooLong = 0;
  std::vector<Challenge> challenges = findChallenges(head, &tooLong);
  // The first challenge of a known scheme decides, in the order the proxy sent them. Its result is
  // returned even when it fails, so a later challenge is not tried. For Other, break leaves just
  // the switch and the loop goes on.
  for (const Challenge &c : challenges) {
    switch (c.scheme) {
      case Scheme::Basic: return httpWithBasicOrDigest(link, host, port, false, c.value);
      case Scheme::Digest: return httpWithBasicOrDigest(link, host, port, true, c.value);
      case Scheme::Ntlm: return httpWithNtlm(link, host, port);
      case Scheme::Other: break;
    }
  }
  writeAppLog("[Proxy] HTTP CONNECT: no usable authentication challenge (%zu offered, %zu too long)",
              challenges.size(), tooLong);
  return -1;
}

int ProxyFallback::httpWithBasicOrDigest(ProxyLink &link, const std::string &host, uint16_t port, bool digest,
                                         const std::string &challenge) {
  const char *name = digest ? "Digest" : "Basic";
  std::string authorization;
  if (digest) {
    DigestChallenge c;
    std::string reason;
    if (!parseDigestChallenge(challenge, c, reason)) {
      writeAppLog("[Proxy] HTTP CONNECT: unusable Digest challenge: %s", reason.c_str());
      return -1;
    }
    // The same cnonce and the count 1 must go into both the hash and the header. The count can
    // stay 1 because each nonce is used for a single request.
    std::string cnonce = randomClientNonce();
    std::string response = digestResponse(c, m_settings.user, m_settings.password, host, port, cnonce, 1);
    authorization = formatString("Digest username=\"%s\",realm=\"%s\",nonce=\"%s\",uri=\"%s:%d\"",
                                 quoted(m_settings.user).c_str(), quoted(c.realm).c_str(), quoted(c.nonce).c_str(),
                                 host.c_str(), port);
    // cnonce, nc and qop are sent only when the proxy offered qop, matching the form
    // digestResponse chose.
    if (!c.qop.empty()) authorization += formatString(",cnonce=\"%s\",nc=%08d", cnonce.c_str(), 1);
    authorization += formatString(",algorithm=MD5,response=\"%s\"", response.c_str());
    if (!c.qop.empty()) authorization += formatString(",qop=\"%s\"", quoted(c.qop).c_str());
    if (!c.opaque.empty()) authorization += formatString(",opaque=\"%s\"", quoted(c.opaque).c_str());
  } else {
    std::string pair = m_settings.user + ":" + m_settings.password;
    authorization = "Basic " + base64Encode(pair);
    wipe(pair);
  }
  Fd fd;
  // Up to three tries to reach the proxy, as it has just answered. Only dialling is repeated: a
  // request that was refused is not sent again.
  for (int attempt = 0; attempt < 3 && fd.get() < 0 && !link.aborted(); ++attempt)
    fd.reset(dialProxy(link, "HTTP CONNECT"));
  if (fd.get() < 0) {
    wipe(authorization);
    return -1;
  }
  std::string request = formatString(kConnectAuth, host.c_str(), port, host.c_str(), port, authorization.c_str());
  wipe(authorization);
  std::string head, reason;
  bool sent = link.sendAll(fd.get(), request.data(), request.size());
  // The request contains the credentials, so it is wiped before the outcome is looked at, which
  // covers the failure paths as well.
  wipe(request);
  if (!sent || !readAnswerHead(link, fd.get(), head, reason)) {
    if (reason.empty()) reason = "request not sent";
    writeAppLog("[Proxy] HTTP CONNECT with %s authentication failed: %s", name, reason.c_str());
    return -1;
  }
  int status = httpStatusCode(head);
  if (status != 200) {
    writeAppLog("[Proxy] HTTP CONNECT with %s authentication refused (%d)", name, status);
    return -1;
  }
  writeAppLog("Success ConnectHTTP11 200OK");
  return fd.release();
}

int ProxyFallback::httpWithNtlm(ProxyLink &link, const std::string &host, uint16_t port) {
  NtlmIdentity id = ntlmIdentity(m_settings.user, workstationName());
  // NTLM authenticates the connection itself, so the negotiate message, the challenge and the
  // final answer must all pass over this one socket.
  Fd fd(dialProxy(link, "HTTP CONNECT"));
  if (fd.get() < 0) return -1;
  std::vector<uint8_t> negotiate = ntlmNegotiate(id);
  std::string request =
      formatString(kConnectNtlm, host.c_str(), port, host.c_str(), port,
                   base64Encode(negotiate.data(), negotiate.size()).c_str());
  std::string head, reason;
  if (!link.sendAll(fd.get(), request.data(), request.size()) || !readAnswerHead(link, fd.get(), head, reason)) {
    if (reason.empty()) reason = "request not sent";
    writeAppLog("[Proxy] HTTP CONNECT with NTLM authentication failed: %s", reason.c_str());
    return -1;
  }
  int status = httpStatusCode(head);
  if (status != 407 && status != 401) {
    writeAppLog("[Proxy] HTTP CONNECT with NTLM authentication: no challenge (%d)", status);
    return -1;
  }
  std::string token;
  for (const Challenge &c : findChallenges(head))
    if (c.scheme == Scheme::Ntlm && c.value.size() > 5) token = c.value.substr(5);
  std::vector<uint8_t> message;
  std::array<uint8_t, 8> serverChallenge{};
  // The order matters: decoding fills message for the parser, and just the parser sets a reason.
  // An empty reason below therefore means a missing token or a failed decoding.
  if (token.empty() || !base64Decode(token, message, kMaxChallenge) ||
      !ntlmParseChallenge(message, serverChallenge, reason)) {
    if (reason.empty()) reason = token.empty() ? "no NTLM challenge" : "challenge not in Base64";
    writeAppLog("[Proxy] HTTP CONNECT with NTLM authentication: unusable challenge: %s", reason.c_str());
    return -1;
  }
  // Must happen before the next request, whose answer would otherwise seem to begin inside this
  // body.
  if (!skipBody(link, fd.get(), head, reason)) {
    writeAppLog("[Proxy] HTTP CONNECT with NTLM authentication failed: %s", reason.c_str());
    return -1;
  }
  std::vector<uint8_t> authenticate =
      ntlmAuthenticate(id, m_settings.password, serverChallenge, randomClientChallenge());
  request = formatString(kConnectNtlm, host.c_str(), port, host.c_str(), port,
                         base64Encode(authenticate.data(), authenticate.size()).c_str());
  if (!link.sendAll(fd.get(), request.data(), request.size()) || !readAnswerHead(link, fd.get(), head, reason)) {
    if (reason.empty()) reason = "request not sent";
    writeAppLog("[Proxy] HTTP CONNECT with NTLM authentication failed: %s", reason.c_str());
    return -1;
  }
  status = httpStatusCode(head);
  if (status != 200) {
    writeAppLog("[Proxy] HTTP CONNECT with NTLM authentication refused (%d)", status);
    return -1;
  }
  writeAppLog("Success ConnectHTTP11 200OK");
  return fd.release();
}

int ProxyFallback::connectSocks4(ProxyLink &link, const std::string &host, uint16_t port) {
  // Version 4, command 1 (connect), then the port with its high byte first: 443 is sent as 1, 187.
  // The request is complete before dialling, so an unfit name costs no connection.
  std::vector<uint8_t> request{4, 1};
  appendBe16(request, port);
  uint32_t address;
  if (dottedAddress(host, address)) {
    const uint8_t *a = reinterpret_cast<const uint8_t *>(&address);
    request.insert(request.end(), a, a + 4);
    request.push_back(0);  // empty user id
  } else {
    if (!plainHostName(host)) {
      writeAppLog("[Proxy] SOCKS4: the host name is not fit for a request");
      return -1;
    }
    request.insert(request.end(), {0, 0, 0, 1, 0});
    request.insert(request.end(), host.begin(), host.end());
    request.push_back(0);
  }
  Fd fd(dialProxy(link, "SOCKS4"));
  if (fd.get() < 0) return -1;
  uint8_t reply[8];
  size_t got = 0;
  SocksAnswer answer = link.sendAll(fd.get(), request.data(), request.size())
                           ? receiveSocksAnswer(link, fd.get(), reply, sizeof(reply), 0, got)
                           : SocksAnswer::Cut;
  if (answer == SocksAnswer::NoAnswer) {
    writeAppLog("[Proxy] SOCKS4 failed: the proxy answered in HTTP and gives no SOCKS answer");
    return -1;
  }
  // With a single byte received, reply[1] was not written, so this case must be handled before the
  // log line that prints both bytes.
  if (answer == SocksAnswer::NotSocks && got < 2) {
    writeAppLog("[Proxy] SOCKS4 refused: not a SOCKS answer [%d]", reply[0]);
    return -1;
  }
  if (answer == SocksAnswer::Cut) {
    writeAppLog("[Proxy] SOCKS4 failed: no full answer");
    return -1;
  }
  if (answer == SocksAnswer::NotSocks || !socks4Granted(reply)) {
    writeAppLog("[Proxy] SOCKS4 refused [%d][%d]", reply[0], reply[1]);
    return -1;
  }
  writeAppLog("[Proxy] SOCKS4 connected");
  return fd.release();
}

int ProxyFallback::connectSocks5(ProxyLink &link, const std::string &host, uint16_t port) {
  uint32_t address;
  bool dotted = dottedAddress(host, address);
  if (!dotted && !plainHostName(host)) {
    writeAppLog("[Proxy] SOCKS5: the host name is not fit for a request");
    return -1;
  }
  Fd fd(dialProxy(link, "SOCKS5"));
  if (fd.get() < 0) return -1;
  const bool withUser = !m_settings.user.empty();
  // Version 5, the number of methods, then the methods: 2 is user name and password, 0 is none.
  // Without a user only 0 is offered.
  std::vector<uint8_t> greeting = withUser ? std::vector<uint8_t>{5, 2, 2, 0} : std::vector<uint8_t>{5, 1, 0};
  uint8_t reply[4];
  size_t got = 0;
  SocksAnswer answer = link.sendAll(fd.get(), greeting.data(), greeting.size())
                           ? receiveSocksAnswer(link, fd.get(), reply, 2, 5, got)
                           : SocksAnswer::Cut;
  if (answer == SocksAnswer::NoAnswer) {
    writeAppLog("[Proxy] SOCKS5 failed: the proxy answered in HTTP and gives no answer to the greeting");
    return -1;
  }
  if (answer == SocksAnswer::NotSocks && got < 2) {
    writeAppLog("[Proxy] SOCKS5 refused the greeting: not a SOCKS answer [%d]", reply[0]);
    return -1;
  }
  if (answer == SocksAnswer::Cut) {
    writeAppLog("[Proxy] SOCKS5 failed: no answer to the greeting");
    return -1;
  }
  // 0xFF means that the proxy accepts none of the offered methods. Method 2 counts only if it was
  // offered. A NotSocks answer of two bytes also ends here, because its first byte is not 5.
  if (reply[0] != 5 || reply[1] == 0xFF || (reply[1] != 0 && !(reply[1] == 2 && withUser))) {
    writeAppLog("[Proxy] SOCKS5 refused the greeting [%d][%d]", reply[0], reply[1]);
    return -1;
  }
  if (reply[1] == 2) {
    // Both lengths are sent as one byte, hence the cut at 255.
    std::string user = m_settings.user.substr(0, 255), password = m_settings.password.substr(0, 255);
    std::vector<uint8_t> auth{1, static_cast<uint8_t>(user.size())};
    auth.insert(auth.end(), user.begin(), user.end());
    auth.push_back(static_cast<uint8_t>(password.size()));
    auth.insert(auth.end(), password.begin(), password.end());
    wipe(password);
    // This exchange has a version number of its own, 1, and a second reply byte of 0 means
    // success.
    bool ok = link.sendAll(fd.get(), auth.data(), auth.size()) && link.receiveExact(fd.get(), reply, 2);
    // auth holds the password in the clear, so it is zeroed before either failure return.
    std::fill(auth.begin(), auth.end(), 0);
    if (!ok) {
      writeAppLog("[Proxy] SOCKS5 failed: no answer to the user name and password");
      return -1;
    }
    if (reply[1] != 0) {
      writeAppLog("[Proxy] SOCKS5 refused the user name and password [%d]", reply[1]);
      return -1;
    }
  }
  std::vector<uint8_t> request{5, 1, 0};
  if (dotted) {
    request.push_back(1);
    const uint8_t *a = reinterpret_cast<const uint8_t *>(&address);
    request.insert(request.end(), a, a + 4);
  } else {
    request.push_back(3);
    // The cast cannot lose anything: a host that is not a dotted address has passed plainHostName
    // and has at most 255 bytes.
    request.push_back(static_cast<uint8_t>(host.size()));
    request.insert(request.end(), host.begin(), host.end());
  }
  appendBe16(request, port);
  // The greeting has proved that the proxy speaks SOCKS, so the shortened wait of
  // receiveSocksAnswer is no longer used here.
  if (!link.sendAll(fd.get(), request.data(), request.size()) || !link.receiveExact(fd.get(), reply, 4)) {
    writeAppLog("[Proxy] SOCKS5 failed: no answer to the connect request");
    return -1;
  }
  if (reply[0] != 5 || reply[1] != 0) {
    writeAppLog("[Proxy] SOCKS5 refused the connection [%d][%d]", reply[0], reply[1]);
    return -1;
  }
  // The bound address follows; it must be taken off the stream.
  uint8_t domainLength = 0;
  if (reply[3] == 3 && !link.receiveExact(fd.get(), &domainLength, 1)) {
    writeAppLog("[Proxy] SOCKS5 failed: answer cut short");
    return -1;
  }
  int rest = socks5ReplyRest(reply[3], domainLength);
  // Large enough for the longest rest, a name of 255 bytes and two port bytes, 257 in all. Unread
  // bytes would appear to the caller as the first data from the server.
  uint8_t skip[258];
  if (rest < 0 || !link.receiveExact(fd.get(), skip, static_cast<size_t>(rest))) {
    writeAppLog("[Proxy] SOCKS5 failed: %s", rest < 0 ? "unknown address type in the answer" : "answer cut short");
    return -1;
  }
  writeAppLog("[Proxy] SOCKS5 connected");
  return fd.release();
}

ProxyConnectorFactory proxyFallbackFactory() {
  // Each call makes a new object, so connections made from different objects do not share settings
  // or m_proxySpeaksHttp. The settings are not read until init runs.
  return [] { return std::make_unique<ProxyFallback>(); };
}
