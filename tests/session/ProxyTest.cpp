/*
 * Tests the proxy code from the bottom up: the text and message helpers, the settings and system
 * search, the fallback from HTTP CONNECT to SOCKS4 and SOCKS5, curl requests over the same routes,
 * and the stopping of pending connects. Network tests talk to loopback sockets only: ScriptedProxy
 * answers its connections in a fixed order from a thread, and BlackHole leaves connects hanging.
 * One proxy port serves all methods, so the position of a script decides which method meets it.
 * Log lines, captured per case, show which step failed and why. Settings and environment variables
 * are shared by the process, so tests set them before use.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>

#include "base/Exception.h"
#include "core/SocketIPv4.h"
#include "core/TcpConnection.h"
#include "session/MachineSettings.h"
#include "session/PlovernestProperties.h"
#include "session/QRNConnection.h"
#include "session/StoredValueCipher.h"
#include "session/proxy/CurlProxy.h"
#include "session/proxy/ProxyAuth.h"
#include "session/proxy/ProxyFallback.h"
#include "session/proxy/SystemProxy.h"
#include "tests/session/SessionTestSupport.h"

// Registered during static initialization, before the tests run. GoogleTest takes ownership of the
// object and deletes it.
static ::testing::Environment *const kSessionEnv = ::testing::AddGlobalTestEnvironment(new SessionTestEnvironment);

using namespace proxyauth;

namespace {

// Takes two digits at a time; a single digit left at the end is ignored. Text that is not hex
// makes std::stoi throw.
std::vector<uint8_t> fromHex(const std::string &h) {
  std::vector<uint8_t> v;
  for (size_t i = 0; i + 1 < h.size(); i += 2) v.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return v;
}
template <class C>
std::string toHex(const C &bytes) {
  std::string s;
  // Two digits and the terminator.
  char b[3];
  for (uint8_t x : bytes) {
    std::snprintf(b, sizeof(b), "%02x", x);
    s += b;
  }
  return s;
}

// Binds to port 0, so the system picks a free port, and reads the number back with getsockname.
// That keeps parallel test runs from colliding. The caller has to close the returned socket.
int listenLoopback(int backlog, uint16_t &port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof(sin)), 0);
  EXPECT_EQ(::listen(fd, backlog), 0);
  socklen_t len = sizeof(sin);
  getsockname(fd, reinterpret_cast<sockaddr *>(&sin), &len);
  port = ntohs(sin.sin_port);
  return fd;
}

// A port that takes no new connection: its accept queue is full, so SYNs
// are dropped and a connect waits as for a black-holed address.
class BlackHole {
public:
  // Nobody accepts on this listener, so the fillers take up its tiny queue. They are non-blocking
  // because a connect that gets no answer would otherwise hold up the constructor.
  BlackHole() {
    m_listen = listenLoopback(0, m_port);
    for (int i = 0; i < 2; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      sockaddr_in sin{};
      sin.sin_family = AF_INET;
      sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      sin.sin_port = htons(m_port);
      ::connect(c, reinterpret_cast<sockaddr *>(&sin), sizeof(sin));
      m_fillers.push_back(c);
    }
    // Gives the fillers time to occupy the queue; a test connecting earlier could still get
    // through.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The fillers have to stay open as long as the hole is used, so they are closed only here.
  ~BlackHole() {
    for (int c : m_fillers) ::close(c);
    ::close(m_listen);
  }
  uint16_t port() const { return m_port; }

private:
  int m_listen;
  uint16_t m_port;
  std::vector<int> m_fillers;
};

// A proxy that answers each accepted connection with its own script.
class ScriptedProxy {
public:
  using Script = std::function<void(int fd)>;
  // Serves exactly one connection per script, one after another. A client that connects more often
  // than there are scripts is queued by the system but gets no answer, so the list has to match
  // the connections a test expects.
  explicit ScriptedProxy(std::vector<Script> scripts) : m_scripts(std::move(scripts)) {
    m_listen = listenLoopback(8, m_port);
    m_thread = std::thread([this] {
      for (auto &script : m_scripts) {
        int fd = ::accept(m_listen, nullptr, nullptr);
        // The destructor ends a waiting accept this way when scripts are left over.
        if (fd < 0) return;
        script(fd);
        ::close(fd);
        ++m_served;
      }
    });
  }
  ~ScriptedProxy() {
    ::shutdown(m_listen, SHUT_RDWR);
    ::close(m_listen);
    // Also waits for a script that is still running. A script that holds its tunnel until the
    // client goes needs the client's socket closed before the proxy is destroyed.
    m_thread.join();
  }
  uint16_t port() const { return m_port; }
  int served() const { return m_served; }

private:
  std::vector<Script> m_scripts;
  int m_listen;
  uint16_t m_port;
  // Atomic because the proxy thread counts while the test thread may read.
  std::atomic<int> m_served{0};
  std::thread m_thread;
};

// Reads one byte at a time so that nothing behind the blank line is taken from the socket. It also
// ends at 8192 bytes or when the client closes.
std::string readRequest(int fd) {
  std::string s;
  char c;
  while (s.size() < 8192 && ::recv(fd, &c, 1, 0) == 1) {
    s += c;
    if (s.size() >= 4 && s.compare(s.size() - 4, 4, "\r\n\r\n") == 0) break;
  }
  return s;
}
// Without MSG_NOSIGNAL, a client that has already gone would end the whole test process with
// SIGPIPE.
void sendText(int fd, const std::string &s) { ::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }
// The request is read before the answer goes out, since closing a socket with unread input can
// reset the connection and lose the answer. An empty text plays a proxy that closes without a
// word.
ScriptedProxy::Script answerHttp(std::string answer) {
  return [answer](int fd) {
    readRequest(fd);
    sendText(fd, answer);
  };
}
// Does nothing itself; the accept loop closes the connection when the script returns.
ScriptedProxy::Script closeAtOnce() {
  return [](int) {};
}
// Records the request if seen is given; that vector has to outlive the proxy, because the script
// writes to it from the proxy's thread.
ScriptedProxy::Script grantSocks4(std::vector<uint8_t> *seen = nullptr) {
  return [seen](int fd) {
    uint8_t b[300];
    ssize_t n = ::recv(fd, b, sizeof(b), 0);
    if (seen && n > 0) seen->assign(b, b + n);
    // In a SOCKS4 reply the second byte 0x5A means granted.
    const uint8_t ok[8] = {0, 0x5A, 0, 0, 0, 0, 0, 0};
    ::send(fd, ok, 8, MSG_NOSIGNAL);
    ::recv(fd, b, 1, 0);  // hold the tunnel until the client goes
  };
}

ProxySettings settingsFor(uint16_t port, const std::string &user = "", const std::string &password = "") {
  ProxySettings s;
  s.useProxy = true;
  s.host = "127.0.0.1";
  s.port = port;
  s.user = user;
  s.password = password;
  return s;
}

// The abort flag is local and stays false, so only an answer or the time-out ends the attempt. The
// caller has to close a returned descriptor; -1 means that no method worked.
int throughProxy(ProxyFallback &proxy, const std::string &host, uint16_t port, int timeoutMs = 3000) {
  std::atomic<bool> aborted{false};
  ProxyLink link(-1, aborted, timeoutMs);
  return proxy.connectThrough(link, host, port);
}

}  // namespace

// ---------------------------------------------------------------------------
// Answer parsing and message building

TEST(ProxyAuth, Base64RoundTripsAndRefusesBadText) {
  // The last text gets an explicit length because it starts with a zero byte, which would
  // otherwise end it.
  for (std::string text : std::vector<std::string>{"", "a", "ab", "abc", "user:pässword", std::string("\0\xff\x10", 3)}) {
    std::vector<uint8_t> back;
    ASSERT_TRUE(base64Decode(base64Encode(text), back, 100)) << text;
    EXPECT_EQ(std::string(back.begin(), back.end()), text);
  }
  EXPECT_EQ(base64Encode("Aladdin:open sesame"), "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  std::vector<uint8_t> out;
  EXPECT_FALSE(base64Decode("QW*x", out, 100));
  // Nothing may follow the padding.
  EXPECT_FALSE(base64Decode("QQ==QQ", out, 100));
  EXPECT_FALSE(base64Decode("QWxhZGRpbg==", out, 3));  // more than the bound
}

// A status that is not a number, or is missing, gives -1. A missing length counts as 0, while one
// that is unreadable or too large gives -1, so a caller can tell "no body" from "unusable body".
// The header name matches in either case, with or without a blank after the colon.
TEST(ProxyAuth, StatusCodeAndContentLength) {
  struct Case {
    const char *head;
    int status;
    long long length;
  } cases[] = {
      {"HTTP/1.0 200 Connection established\r\n\r\n", 200, 0},
      {"HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 3412\r\n\r\n", 407, 3412},
      {"HTTP/1.1 407\r\ncontent-length:12\r\n\r\n", 407, 12},
      {"HTTP/1.0 20x OK\r\n\r\n", -1, 0},
      {"HTTP/1.0\r\n\r\n", -1, 0},
      {"garbage", -1, 0},
      {"HTTP/1.0 200 OK\r\nContent-Length: 99999999999999\r\n\r\n", 200, -1},
      {"HTTP/1.0 200 OK\r\nContent-Length: x\r\n\r\n", 200, -1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(httpStatusCode(c.head), c.status) << c.head;
    EXPECT_EQ(httpContentLength(c.head), c.length) << c.head;
  }
}

TEST(ProxyAuth, ChallengesInEverySpellingAndTooLongOnesLeftOut) {
  std::string head = "HTTP/1.0 407 x\r\nProxy-Authenticate: Negotiate\r\nproxy-authenticate: NTLM\r\n"
                     "Proxy-Authorization: Basic realm=\"r\"\r\nProxy-Authenticate: Digest nonce=\"" +
                     std::string(1100, 'n') + "\"\r\n\r\n";
  // Four headers go in and three come out. The Digest one exceeds the length limit and is only
  // counted here, while Proxy-Authorization is taken as a challenge too.
  size_t tooLong = 0;
  auto c = findChallenges(head, &tooLong);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].scheme, Scheme::Other);
  EXPECT_EQ(c[1].scheme, Scheme::Ntlm);
  EXPECT_EQ(c[2].scheme, Scheme::Basic);
  EXPECT_EQ(tooLong, 1u);
}

TEST(ProxyAuth, DigestChallengeFieldsAndBounds) {
  struct Case {
    std::string value;
    bool ok;
    // Holds the expected qop for an accepted challenge and the expected reason for a refused one.
    // The length cases are each one byte over the limit, such as 151 for a nonce that may have
    // 150.
    std::string qopOrReason;
  } cases[] = {
      {"Digest realm=\"Squid, proxy\", nonce=\"abc\", qop=\"auth\", stale=false", true, "auth"},
      {"Digest realm=r,nonce=abc,algorithm=MD5", true, ""},
      {"digest nonce=\"abc\", algorithm=\"md5\", qop=\"auth,auth-int\"", true, "auth"},
      {"Digest realm=\"r\"", false, "no nonce"},
      {"Digest nonce=\"abc\", algorithm=SHA-256", false, "algorithm SHA-256 is not MD5"},
      {"Digest nonce=\"abc\", qop=\"auth-int\"", false, "qop without auth"},
      {"Digest nonce=\"" + std::string(151, 'n') + "\"", false, "nonce longer than 150 bytes"},
      {"Digest nonce=\"a\", realm=\"" + std::string(51, 'r') + "\"", false, "realm longer than 50 bytes"},
      {"Digest nonce=\"a\", opaque=\"" + std::string(51, 'o') + "\"", false, "opaque longer than 50 bytes"},
      {"Digest nonce=\"abc", false, "an unterminated quoted value"},
      {"Digest", false, "no parameters"},
  };
  for (const Case &c : cases) {
    DigestChallenge d;
    std::string reason;
    EXPECT_EQ(parseDigestChallenge(c.value, d, reason), c.ok) << c.value;
    EXPECT_EQ(c.ok ? d.qop : reason, c.qopOrReason) << c.value;
  }
  DigestChallenge d;
  std::string reason;
  // The comma inside the quotes belongs to the realm and must not start a new parameter.
  ASSERT_TRUE(parseDigestChallenge("Digest realm=\"Squid, proxy\", nonce=\"n1\"", d, reason));
  EXPECT_EQ(d.realm, "Squid, proxy");
}

TEST(ProxyAuth, DigestResponseFollowsRfc2617) {
  DigestChallenge c;
  c.realm = "testrealm@host.com";
  c.nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
  c.qop = "auth";
  std::string ha1 = md5Hex("Mufasa:testrealm@host.com:Circle Of Life");
  EXPECT_EQ(ha1, "939e7578ed9e3c518a452acee763bce9");  // RFC 2617 section 3.5
  std::string ha2 = md5Hex("CONNECT:relay.example:443");
  // With qop, the hash also covers the request count as eight hex digits, the client nonce and the
  // qop itself. The method and target enter through ha2 as CONNECT and host:port.
  EXPECT_EQ(digestResponse(c, "Mufasa", "Circle Of Life", "relay.example", 443, "0a4f113b", 1),
            md5Hex(ha1 + ":" + c.nonce + ":00000001:0a4f113b:auth:" + ha2));
  // Without qop the count and the client nonce drop out of the hash, so the arguments "x" and 1
  // have no effect.
  c.qop.clear();
  EXPECT_EQ(digestResponse(c, "Mufasa", "Circle Of Life", "relay.example", 443, "x", 1),
            md5Hex(ha1 + ":" + c.nonce + ":" + ha2));
  // The client nonce is drawn anew for every use.
  std::string a = randomClientNonce(), b = randomClientNonce();
  EXPECT_EQ(a.size(), 16u);
  EXPECT_NE(a, b);
}

TEST(ProxyAuth, NtlmDomainRuleAndNegotiateLayout) {
  struct Case {
    const char *user, *domain, *name;
  } cases[] = {{"CORP\\alice", "CORP", "alice"}, {"alice", "DOMAIN", "alice"}, {"\\bob", "", "bob"}};
  for (const Case &c : cases) {
    // The text before the backslash is the domain. Without a backslash the literal DOMAIN is used,
    // and a leading backslash gives an empty domain. The workstation name is put in upper case.
    NtlmIdentity id = ntlmIdentity(c.user, "desk-7");
    EXPECT_EQ(id.domain, c.domain);
    EXPECT_EQ(id.user, c.name);
    EXPECT_EQ(id.workstation, "DESK-7");
  }
  auto m = ntlmNegotiate(ntlmIdentity("alice", "ws"));
  // After signature, type and flags come two descriptors of length, maximum length and offset, all
  // little-endian. The domain has 6 bytes at 0x22 (34) and the workstation 2 bytes at 0x20 (32),
  // so "WS" comes first right behind the 32-byte head and "DOMAIN" follows it.
  EXPECT_EQ(toHex(m), "4e544c4d5353500001000000" "03b20000"
                      "0600060022000000" "0200020020000000" "5753" "444f4d41494e");
}

TEST(ProxyAuth, NtlmChallengeParsing) {
  // The server challenge is the last 8 of the 32 bytes, which is why a message one byte shorter is
  // refused below.
  std::vector<uint8_t> good = fromHex("4e544c4d53535000020000000000000000000000000000000123456789abcdef");
  std::array<uint8_t, 8> ch{};
  std::string reason;
  ASSERT_TRUE(ntlmParseChallenge(good, ch, reason));
  EXPECT_EQ(toHex(ch), "0123456789abcdef");
  struct Case {
    std::vector<uint8_t> message;
    const char *reason;
  } cases[] = {
      {std::vector<uint8_t>(good.begin(), good.begin() + 31), "challenge message shorter than 32 bytes"},
      {fromHex("4e544c4d53535001020000000000000000000000000000000123456789abcdef"), "no NTLMSSP signature"},
      {fromHex("4e544c4d53535000030000000000000000000000000000000123456789abcdef"), "message type 3 instead of 2"},
  };
  for (const Case &c : cases) {
    EXPECT_FALSE(ntlmParseChallenge(c.message, ch, reason));
    EXPECT_EQ(reason, c.reason);
  }
}

TEST(ProxyAuth, NtlmHashAndSessionResponseMatchPublishedValues) {
  // The well-known example of the NTLM documentation: user "user", password
  // "SecREt01", server challenge 0123456789abcdef, client nonce ffffff0011223344.
  EXPECT_EQ(toHex(ntlmHash("SecREt01")), "cdfe2430207e0329cd75ea68cb2ba2b5");
  std::array<uint8_t, 8> server{}, client{};
  auto s = fromHex("0123456789abcdef"), c = fromHex("ffffff0011223344");
  std::copy(s.begin(), s.end(), server.begin());
  std::copy(c.begin(), c.end(), client.begin());
  auto m = ntlmAuthenticate(ntlmIdentity("DOMAIN\\user", "WORKSTATION"), "SecREt01", server, client);
  // Follows a descriptor: two bytes of length, two of maximum length that are skipped, then the
  // offset, low byte first. Reading the low two bytes of the offset is enough for a message this
  // small.
  auto field = [&](size_t at) {
    size_t len = m[at] | m[at + 1] << 8, off = m[at + 4] | m[at + 5] << 8;
    return std::vector<uint8_t>(m.begin() + off, m.begin() + off + len);
  };
  // With session security this field carries the client nonce followed by 16 zero bytes instead of
  // an LM response.
  EXPECT_EQ(toHex(field(12)), "ffffff0011223344" + std::string(32, '0'));
  EXPECT_EQ(toHex(field(20)), "10d550832d12b2ccb79d5ad1f4eed3df82aca4c3681dd455");
  EXPECT_EQ(field(28).size(), 12u);  // "DOMAIN" in UTF-16LE
  EXPECT_EQ(field(36).size(), 8u);   // "user"
  // Checks the two low bytes of the flags, which form 0x8201.
  EXPECT_EQ(m[60], 0x01);
  EXPECT_EQ(m[61], 0x82);
  EXPECT_NE(toHex(randomClientChallenge()), toHex(randomClientChallenge()));
}

// ---------------------------------------------------------------------------
// Settings and the system configuration

TEST(ProxySettingsTest, MachineSettingsAndSystemSearch) {
  auto stored = storedValueEncipher("pw-1234");
  std::string pwHex = MachineSettings::toHex(std::vector<uint8_t>(stored.begin(), stored.end()));
  // What the system search is made to answer, so the test does not depend on the configuration of
  // the machine it runs on.
  SystemProxyAnswer sys;
  sys.found = true;
  sys.host = "sys-proxy";
  sys.port = 3128;
  struct Case {
    std::string settings;
    bool useProxy;
    std::string host;
    int port;
  } cases[] = {
      {"UseProxy=1\nProxyAuto=0\nProxyIP=10.0.0.9\nProxyPort=8081\n", true, "10.0.0.9", 8081},
      {"UseProxy=1\nProxyIP=10.0.0.9\nProxyPort=8081\n", true, "sys-proxy", 3128},  // automatic by default
      {"UseProxy=0\nProxyIP=10.0.0.9\nProxyPort=8081\n", true, "sys-proxy", 3128},  // the system decides
      {"", true, "sys-proxy", 3128},
  };
  for (const Case &c : cases) {
    // User and password are the same in each case, because they are taken from the settings even
    // when host and port come from the system.
    writeWholeFile(getenv("PLOVERNEST_SETTINGS"), c.settings + "ProxyID=CORP\\alice\nProxyPW=" + pwHex + "\n");
    // A new capture per case keeps the start line of an earlier case from satisfying the check.
    AppLogCapture log;
    ProxySettings s = readProxySettings([&] { return sys; });
    // The host from the settings wins only with UseProxy=1 and ProxyAuto=0 together. In the other
    // cases the search result replaces it.
    EXPECT_EQ(s.useProxy, c.useProxy) << c.settings;
    EXPECT_EQ(s.host, c.host) << c.settings;
    EXPECT_EQ(s.port, c.port) << c.settings;
    EXPECT_EQ(s.user, "CORP\\alice");
    EXPECT_EQ(s.password, "pw-1234");
    EXPECT_TRUE(log.contains("SocketIPv4::ProxyInfoInit start"));
    EXPECT_FALSE(log.anyContains("pw-1234"));
  }
  writeWholeFile(getenv("PLOVERNEST_SETTINGS"), "");
  // With empty settings and a search that finds nothing, the proxy is switched off.
  ProxySettings none = readProxySettings([] { return SystemProxyAnswer{}; });
  EXPECT_FALSE(none.useProxy);
}

TEST(ProxySettingsTest, ProxyScriptAnswersAndHostPortTexts) {
  const std::string script =
      "function FindProxyForURL(url, host) {\n"
      "  if (dnsDomainIs(host, '.plovernest.com')) return 'PROXY 10.1.2.3:3128; DIRECT';\n"
      "  if (shExpMatch(host, '*.intranet')) return 'DIRECT';\n"
      "  return 'SOCKS 10.9.9.9';\n}\n";
  struct Eval {
    const char *url, *answer;
  } evals[] = {{kProxyProbeUrl, "PROXY 10.1.2.3:3128; DIRECT"},
               {"http://wiki.intranet/", "DIRECT"},
               {"http://other.example/", "SOCKS 10.9.9.9"}};
  for (const Eval &e : evals) {
    std::string answer;
    ASSERT_TRUE(evaluateProxyScript(script, e.url, answer));
    EXPECT_EQ(answer, e.answer);
  }
  std::string answer;
  // A script that does not parse has to be reported as a failure, not as an empty answer.
  EXPECT_FALSE(evaluateProxyScript("function FindProxyForURL(url, host) { syntax error", kProxyProbeUrl, answer));

  // Only the first entry counts. Without a port, PROXY gets 8080 and SOCKS gets 1080; DIRECT and
  // an entry without a host name no proxy.
  struct First {
    const char *answer;
    bool ok;
    const char *host;
    int port;
  } firsts[] = {{"PROXY 10.1.2.3:3128; DIRECT", true, "10.1.2.3", 3128},
                {"DIRECT", false, "", 0},
                {"SOCKS 10.9.9.9", true, "10.9.9.9", 1080},
                {"PROXY proxy.corp", true, "proxy.corp", 8080},
                {"PROXY", false, "", 0}};
  for (const First &f : firsts) {
    std::string host;
    uint16_t port = 0;
    EXPECT_EQ(firstProxyOfAnswer(f.answer, host, port), f.ok) << f.answer;
    if (f.ok) {
      EXPECT_EQ(host, f.host);
      EXPECT_EQ(port, f.port);
    }
  }
  std::string host;
  uint16_t port = 0;
  EXPECT_TRUE(splitHostPort("proxy:3128", host, port));
  EXPECT_EQ(port, 3128);
  EXPECT_FALSE(splitHostPort("proxy", host, port));  // no port: 8080, not used
  // The outputs are filled even though the call returned false, so the return value has to be
  // checked before they are used.
  EXPECT_EQ(host, "proxy");
  EXPECT_EQ(port, 8080);
}

TEST(ProxySettingsTest, EnvironmentProxyWithoutPortIsNotUsed) {
  const char *old = getenv("http_proxy");
  // Copied at once, because setenv may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  setenv("http_proxy", "http://10.20.30.40", 1);
  SystemProxyAnswer a = systemProxySearch();
  EXPECT_FALSE(a.found);
  EXPECT_EQ(a.host, "10.20.30.40");
  EXPECT_EQ(a.port, 8080);
  // The scheme in front and the slash behind must not end up in the host or the port.
  setenv("http_proxy", "http://10.20.30.40:3129/", 1);
  a = systemProxySearch();
  EXPECT_TRUE(a.found);
  EXPECT_EQ(a.port, 3129);
  // Puts the variable back, or removes it if it was not set, so that later tests see the
  // environment they started with.
  if (old) setenv("http_proxy", saved.c_str(), 1);
  else unsetenv("http_proxy");
}

// ---------------------------------------------------------------------------
// The fallback against scripted proxies: a bad answer fails its method with a
// log line and the next method runs.

TEST(ProxyFallbackTest, BadHttpAnswersFallThroughToSocks4) {
  // Used where the NTLM exchange has to start: the first connection draws this answer, and the
  // next one delivers the challenge under test.
  const std::string ntlm407 = "HTTP/1.0 407 Auth\r\nProxy-Authenticate: NTLM\r\nContent-Length: 0\r\n\r\n";
  struct Case {
    const char *name;
    std::vector<ScriptedProxy::Script> http;  // the connections of the HTTP step
    const char *line;
  } cases[] = {
      {"too long", {answerHttp("HTTP/1.0 407 x\r\n" + std::string(5000, 'a'))}, "answer longer than 4096 bytes"},
      {"cut short", {answerHttp("HTTP/1.0 200 Conn")}, "answer cut short"},
      {"closed", {answerHttp("")}, "the proxy closed the connection without an answer"},
      {"binary", {answerHttp(std::string("\x05\xff\x00\x01\x02\x03\x04", 7))}, "not an HTTP answer"},
      {"refused", {answerHttp("HTTP/1.0 403 Forbidden\r\n\r\n")}, "HTTP CONNECT refused (403)"},
      {"digest without nonce",
       {answerHttp("HTTP/1.0 407 x\r\nProxy-Authenticate: Digest realm=\"r\"\r\n\r\n")},
       "unusable Digest challenge: no nonce"},
      {"digest nonce too long",
       {answerHttp("HTTP/1.0 407 x\r\nProxy-Authenticate: Digest nonce=\"" + std::string(400, 'n') + "\"\r\n\r\n")},
       "nonce longer than 150 bytes"},
      {"unknown scheme",
       {answerHttp("HTTP/1.0 407 x\r\nProxy-Authenticate: Negotiate\r\n\r\n")},
       "no usable authentication challenge"},
      {"ntlm without challenge", {answerHttp(ntlm407), answerHttp(ntlm407)}, "unusable challenge: no NTLM challenge"},
      {"ntlm short challenge",
       {answerHttp(ntlm407), answerHttp("HTTP/1.0 407 x\r\nProxy-Authenticate: NTLM TlRMTVNTUAACAAAA\r\n\r\n")},
       "challenge message shorter than 32 bytes"},
      {"ntlm challenge not base64",
       {answerHttp(ntlm407), answerHttp("HTTP/1.0 407 x\r\nProxy-Authenticate: NTLM ***\r\n\r\n")},
       "challenge not in Base64"},
      {"ntlm huge body",
       {answerHttp(ntlm407),
        answerHttp("HTTP/1.0 407 x\r\nProxy-Authenticate: NTLM "
                   "TlRMTVNTUAACAAAAAAAAAAAAAAAAAAAAASNFZ4mrze8=\r\nContent-Length: 99999999\r\n\r\n")},
       "answer body of unusable length"},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> socksRequest;
    std::vector<ScriptedProxy::Script> scripts = c.http;
    // The SOCKS4 script goes behind the HTTP ones, so it is reached only if the HTTP step opened
    // exactly as many connections as the case lists: one in most cases, two for NTLM.
    scripts.push_back(grantSocks4(&socksRequest));
    ScriptedProxy proxy(scripts);
    // The user and password are needed to get as far as the authentication cases.
    ProxyFallback fallback(settingsFor(proxy.port(), "alice", "pw"));
    AppLogCapture log;
    int fd = throughProxy(fallback, "relay.example", 4433);
    EXPECT_GE(fd, 0) << c.name;
    EXPECT_TRUE(log.anyContains(c.line)) << c.name;
    EXPECT_TRUE(log.contains("[Proxy] SOCKS4 connected")) << c.name;
    // SOCKS 4a: address 0.0.0.1, empty user id, then the name.
    std::vector<uint8_t> expected{4, 1, 0x11, 0x51, 0, 0, 0, 1, 0};
    // The port 4433 is 0x1151, hence the bytes 0x11 and 0x51 above. The name goes to the proxy
    // unresolved and ends with a zero byte.
    std::string name = "relay.example";
    expected.insert(expected.end(), name.begin(), name.end());
    expected.push_back(0);
    // The script stores the request before it sends the grant, so the vector is complete once the
    // connect has succeeded.
    EXPECT_EQ(socksRequest, expected) << c.name;
    // Closing the tunnel ends the script's last recv, so the proxy's destructor can join its
    // thread.
    if (fd >= 0) ::close(fd);
  }
}

TEST(ProxyFallbackTest, BadSocksAnswersFailEachMethodAndTheWhole) {
  // Builds a script from the two replies of a SOCKS5 exchange. With an empty second reply it
  // closes after the greeting. The vectors are captured by copy, since the script runs after this
  // call has returned.
  auto socks5 = [](std::vector<uint8_t> greetingReply, std::vector<uint8_t> connectReply) {
    return [=](int fd) {
      uint8_t b[300];
      ::recv(fd, b, sizeof(b), 0);
      ::send(fd, greetingReply.data(), greetingReply.size(), MSG_NOSIGNAL);
      if (connectReply.empty()) return;
      ::recv(fd, b, sizeof(b), 0);
      ::send(fd, connectReply.data(), connectReply.size(), MSG_NOSIGNAL);
    };
  };
  auto socks4Reply = [](std::vector<uint8_t> reply) {
    return [=](int fd) {
      uint8_t b[300];
      ::recv(fd, b, sizeof(b), 0);
      ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    };
  };
  struct Case {
    const char *name;
    ScriptedProxy::Script socks4, socks5;
    // The log shows the first two reply bytes in decimal: 0x5B appears as 91, and the letters H
    // and T as 72 and 84. An empty SOCKS4 reply means that the proxy closes, which counts as no
    // full answer.
    const char *line4, *line5;
  } cases[] = {
      {"rejected", socks4Reply({0, 0x5B, 0, 0, 0, 0, 0, 0}), socks5({5, 0xFF}, {}), "SOCKS4 refused [0][91]",
       "SOCKS5 refused the greeting [5][255]"},
      {"cut short", socks4Reply({0, 0x5A, 0}), socks5({5}, {}), "SOCKS4 failed: no full answer",
       "SOCKS5 failed: no answer to the greeting"},
      {"binary", socks4Reply({'H', 'T', 'T', 'P', '/', '1', '.', '0'}), socks5({'H', 'T'}, {}),
       "SOCKS4 refused [72][84]", "SOCKS5 refused the greeting [72][84]"},
      {"unknown address type", socks4Reply({}), socks5({5, 0}, {5, 0, 0, 9, 1, 2}), "SOCKS4 failed: no full answer",
       "SOCKS5 failed: unknown address type in the answer"},
      {"connect refused", socks4Reply({}), socks5({5, 0}, {5, 5, 0, 1, 0, 0, 0, 0, 0, 0}),
       "SOCKS4 failed: no full answer", "SOCKS5 refused the connection [5][5]"},
      {"user method without a user", socks4Reply({}), socks5({5, 2}, {}), "SOCKS4 failed: no full answer",
       "SOCKS5 refused the greeting [5][2]"},
  };
  for (const Case &c : cases) {
    // One script each for HTTP, SOCKS4 and SOCKS5, in the order in which the fallback tries them.
    ScriptedProxy proxy({answerHttp("HTTP/1.0 502 Bad Gateway\r\n\r\n"), c.socks4, c.socks5});
    ProxyFallback fallback(settingsFor(proxy.port()));
    AppLogCapture log;
    EXPECT_EQ(throughProxy(fallback, "10.1.2.3", 5900), -1) << c.name;
    EXPECT_TRUE(log.anyContains(c.line4)) << c.name;
    EXPECT_TRUE(log.anyContains(c.line5)) << c.name;
    EXPECT_TRUE(log.contains("[Proxy] no proxy method reached 10.1.2.3:5900")) << c.name;
  }
}

// A SOCKS method against a proxy that does not speak SOCKS ends on the
// proxy's answer, not after the connect time-out (two minutes here): a
// proxy that answered the HTTP step in HTTP gets a short wait, and an answer
// that is no SOCKS answer ends the method at once. The methods still run in
// their order. The silent connections close after 30 s at the latest, so a
// method that waited for them shows up as a cut answer, not as a hang.
TEST(ProxyFallbackTest, SocksMethodsEndOnTheAnswerOfAProxyThatDoesNotSpeakSocks) {
  auto silent = [](const std::string &sendFirst) {
    return [sendFirst](int fd) {
      timeval cap{30, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &cap, sizeof(cap));
      uint8_t b[300];
      ::recv(fd, b, sizeof(b), 0);
      if (!sendFirst.empty()) sendText(fd, sendFirst);
      // Reads and drops input until the client closes or the 30 s cap runs out. The connection
      // thus stays open and silent, and only the client can end the wait early.
      while (::recv(fd, b, sizeof(b), 0) > 0) {
      }
    };
  };
  struct Case {
    const char *name;
    // The second case shows that even a broken-off HTTP line marks the proxy as speaking HTTP. In
    // the third no HTTP came back, but a single H (72) is enough to refuse, since a SOCKS4 reply
    // starts with 0 and a SOCKS5 reply with 5.
    ScriptedProxy::Script http, socks4, socks5;
    std::vector<std::string> lines;  // in this order
  } cases[] = {
      {"answers HTTP, then silent",
       answerHttp("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n"), silent(""), silent(""),
       {"[Proxy] HTTP CONNECT refused (503)",
        "[Proxy] SOCKS4 failed: the proxy answered in HTTP and gives no SOCKS answer",
        "[Proxy] SOCKS5 failed: the proxy answered in HTTP and gives no answer to the greeting",
        "[Proxy] no proxy method reached relay.invalid:4433"}},
      {"half an HTTP answer, then silent", answerHttp("HTTP/1.0 2"), silent(""), silent(""),
       {"[Proxy] HTTP CONNECT failed: answer cut short",
        "[Proxy] SOCKS4 failed: the proxy answered in HTTP and gives no SOCKS answer",
        "[Proxy] SOCKS5 failed: the proxy answered in HTTP and gives no answer to the greeting",
        "[Proxy] no proxy method reached relay.invalid:4433"}},
      {"no HTTP answer, then one byte that is no SOCKS answer", answerHttp(""), silent("H"), silent("H"),
       {"[Proxy] HTTP CONNECT failed: the proxy closed the connection without an answer",
        "[Proxy] SOCKS4 refused: not a SOCKS answer [72]",
        "[Proxy] SOCKS5 refused the greeting: not a SOCKS answer [72]",
        "[Proxy] no proxy method reached relay.invalid:4433"}},
  };
  for (const Case &c : cases) {
    ScriptedProxy proxy({c.http, c.socks4, c.socks5});
    ProxyFallback fallback(settingsFor(proxy.port()));
    AppLogCapture log;
    EXPECT_EQ(throughProxy(fallback, "relay.invalid", 4433, 120000), -1) << c.name;
    std::vector<std::string> proxyLines;
    // Keeps the outcome lines and leaves out the "connecting to" ones. Comparing the whole list
    // then checks the order and also that no further method ran.
    for (const std::string &l : log.lines())
      if (l.rfind("[Proxy] ", 0) == 0 && l.find("connecting to") == std::string::npos) proxyLines.push_back(l);
    EXPECT_EQ(proxyLines, c.lines) << c.name;
  }
}

TEST(ProxyFallbackTest, Socks5WithUserAndPasswordTakesTheWholeReply) {
  std::vector<uint8_t> greeting, auth, request;
  // The HTTP step is refused and the SOCKS4 connection closes at once, so the third script meets
  // SOCKS5. Each recv there expects one complete message from the client.
  ScriptedProxy proxy({answerHttp("HTTP/1.0 502 x\r\n\r\n"), closeAtOnce(), [&](int fd) {
                         uint8_t b[300];
                         ssize_t n = ::recv(fd, b, sizeof(b), 0);
                         greeting.assign(b, b + n);
                         ::send(fd, "\x05\x02", 2, MSG_NOSIGNAL);
                         n = ::recv(fd, b, sizeof(b), 0);
                         auth.assign(b, b + n);
                         ::send(fd, "\x01\x00", 2, MSG_NOSIGNAL);
                         n = ::recv(fd, b, sizeof(b), 0);
                         // The reply names its bound address: type 3, length 4, "host" and two
                         // port bytes, 11 bytes in all. The twelfth, Z, already belongs to the
                         // tunnel. The length is given explicitly because the text contains zero
                         // bytes.
                         request.assign(b, b + n);
                         // Bound address as a name, then the first tunnel byte.
                         ::send(fd, "\x05\x00\x00\x03\x04host\x12\x34Z", 12, MSG_NOSIGNAL);
                         ::recv(fd, b, 1, 0);
                       }});
  ProxyFallback fallback(settingsFor(proxy.port(), "bob", "s3cret"));
  int fd = throughProxy(fallback, "10.1.2.3", 5900);
  ASSERT_GE(fd, 0);
  // Version 5 with two methods on offer, user and password (2) before no authentication (0).
  EXPECT_EQ(greeting, (std::vector<uint8_t>{5, 2, 2, 0}));
  // Version 1 of the sub-negotiation, then user and password, each behind its length byte.
  EXPECT_EQ(auth, (std::vector<uint8_t>{1, 3, 'b', 'o', 'b', 6, 's', '3', 'c', 'r', 'e', 't'}));
  // A numeric target goes out as address type 1 with four bytes, and port 5900 is 0x170C.
  EXPECT_EQ(request, (std::vector<uint8_t>{5, 1, 0, 1, 10, 1, 2, 3, 0x17, 0x0C}));
  char first = 0;
  ASSERT_EQ(::recv(fd, &first, 1, 0), 1);
  EXPECT_EQ(first, 'Z');  // nothing of the tunnel was eaten by the reply
  ::close(fd);
}

TEST(ProxyFallbackTest, SocketTakesOverTheTunnelWhenTheDirectPathFails) {
  // Opening a listener and closing it again gives a port where nobody listens, so the direct
  // connect is refused at once instead of timing out.
  uint16_t closedPort;
  ::close(listenLoopback(1, closedPort));
  std::vector<uint8_t> socksRequest;
  ScriptedProxy proxy({answerHttp("HTTP/1.0 502 x\r\n\r\n"), [&](int fd) {
                         uint8_t b[64];
                         ssize_t n = ::recv(fd, b, sizeof(b), 0);
                         // A failed recv returns -1, which must not become an end pointer before
                         // the buffer.
                         socksRequest.assign(b, b + (n > 0 ? n : 0));
                         ::send(fd, "\x00\x5a\x00\x00\x00\x00\x00\x00Z", 9, MSG_NOSIGNAL);
                         ::recv(fd, b, 1, 0);
                       }});
  SocketIPv4 socket;
  // The socket takes ownership of the connector and uses it once the direct connect has failed.
  socket.setProxyConnector(std::make_unique<ProxyFallback>(settingsFor(proxy.port())));
  AppLogCapture log;
  ASSERT_TRUE(socket.connect("127.0.0.1", closedPort));
  // The proxy is asked for the same address and port that the direct connect tried, high port byte
  // first. A numeric address needs no name behind the empty user id.
  EXPECT_EQ(socksRequest, (std::vector<uint8_t>{4, 1, uint8_t(closedPort >> 8), uint8_t(closedPort), 127, 0, 0, 1, 0}));
  // A transport of its own (the file-transfer socket) can take the tunnel.
  int fd = socket.releaseHandle();
  char first = 0;
  // Z was sent together with the grant, so it is still there only if the handshake read exactly
  // the eight reply bytes.
  ASSERT_EQ(::recv(fd, &first, 1, 0), 1);
  EXPECT_EQ(first, 'Z');
  ::close(fd);
  // After the release the socket no longer holds the descriptor, so closing it is up to the
  // caller.
  EXPECT_EQ(socket.handle(), -1);
}

TEST(ProxyFallbackTest, NoProxyHostIsLoggedAndFails) {
  // The proxy is switched on but has no host, so the attempt has to end with a log line instead of
  // a connect to an empty address.
  ProxySettings s;
  s.useProxy = true;
  ProxyFallback fallback(s);
  AppLogCapture log;
  EXPECT_EQ(throughProxy(fallback, "10.1.2.3", 5900), -1);
  EXPECT_TRUE(log.contains("SocketIPv4::connect , Proxy Env , But ProxyIP address is null"));
}

// ---------------------------------------------------------------------------
// The viewer's own web requests take the proxy routes the sockets take.

namespace {

struct CurlResult {
  CURLcode rc = CURLE_OK;
  long status = 0;
  std::string body;
};

// libcurl takes a return value other than the number of bytes delivered as an error and ends the
// transfer. The data has no terminator, so the length is passed along.
size_t collectBody(char *data, size_t size, size_t n, void *out) {
  static_cast<std::string *>(out)->append(data, size * n);
  return size * n;
}

CurlResult postThrough(const ProxySettings &settings, const std::string &url, long connectTimeoutMs) {
  CurlResult r;
  CURL *curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // libcurl keeps this pointer without copying the text; a literal lives long enough.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "a=1");
  // Keeps libcurl from using signals for its time-outs, which would disturb a process with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
  r.rc = curlproxy::perform(curl, settings, connectTimeoutMs);
  // The code has to be read before the handle is cleaned up, and it stays 0 if no response
  // arrived.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
  curl_easy_cleanup(curl);
  return r;
}

// Answers one HTTP request on fd itself, as the server behind a tunnel.
void serveOk(int fd) {
  // Behind a tunnel the request arrives on the same descriptor, straight after the SOCKS reply.
  readRequest(fd);
  sendText(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
}

}  // namespace

TEST(CurlProxyTest, RequestsTryHttpThenSocks4aWithTheNameForTheProxyToResolve) {
  std::vector<uint8_t> socksRequest;
  // The first connection closes without an answer, so the HTTP route fails. The second grants the
  // SOCKS4a request and then plays the web server itself, so the name never has to resolve.
  ScriptedProxy proxy({answerHttp(""), [&](int fd) {
                         uint8_t b[300];
                         ssize_t n = ::recv(fd, b, sizeof(b), 0);
                         socksRequest.assign(b, b + (n > 0 ? n : 0));
                         const uint8_t ok[8] = {0, 0x5A, 0, 0, 0, 0, 0, 0};
                         ::send(fd, ok, 8, MSG_NOSIGNAL);
                         serveOk(fd);
                       }});
  AppLogCapture log;
  CurlResult r = postThrough(settingsFor(proxy.port(), "alice", "pw"), "http://only.proxy.invalid:8080/report", 5000);
  EXPECT_EQ(r.rc, CURLE_OK) << curl_easy_strerror(r.rc);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "ok");
  // SOCKS 4a: address 0.0.0.1, an empty user id (as the sockets send), then the name.
  std::vector<uint8_t> expected{4, 1, 0x1F, 0x90, 0, 0, 0, 1, 0};
  // The port 8080 is 0x1F90, the two bytes in front of the address above.
  const std::string name = "only.proxy.invalid";
  expected.insert(expected.end(), name.begin(), name.end());
  expected.push_back(0);
  EXPECT_EQ(socksRequest, expected);
  EXPECT_TRUE(log.anyContains("by HTTP failed"));
  EXPECT_FALSE(log.anyContains("by SOCKS4a failed"));

  // Without a proxy in the settings the request goes straight, whatever
  // the environment names.
  ScriptedProxy server({serveOk});
  // The variable points at the first proxy, whose two scripts are used up, so a request that
  // followed it would get no answer.
  setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
  ProxySettings none;
  r = postThrough(none, "http://127.0.0.1:" + std::to_string(server.port()) + "/report", 5000);
  unsetenv("http_proxy");
  EXPECT_EQ(r.rc, CURLE_OK) << curl_easy_strerror(r.rc);
  EXPECT_EQ(r.body, "ok");
}

// A proxy that refused the tunnel in HTTP and then stays silent on SOCKS:
// each SOCKS route ends after its short wait, in the sockets' order (the
// silent connections close after 30 s at the latest, which would show as
// another failure than a time-out).
TEST(CurlProxyTest, SocksRoutesWaitOnlyBrieflyOnAProxyThatAnsweredInHttp) {
  auto silent = [](int fd) {
    timeval cap{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &cap, sizeof(cap));
    uint8_t b[300];
    while (::recv(fd, b, sizeof(b), 0) > 0) {
    }
  };
  // The https address makes the HTTP route ask for a tunnel, which the 503 refuses. The two silent
  // scripts then meet SOCKS4a and SOCKS5.
  ScriptedProxy proxy({answerHttp("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n"), silent, silent});
  AppLogCapture log;
  // With a connect time-out of two minutes, a route that ignored the short wait would run into the
  // 30 s cap and fail with a different error.
  CurlResult r = postThrough(settingsFor(proxy.port()), "https://only.proxy.invalid:8443/report", 120000);
  EXPECT_NE(r.rc, CURLE_OK);
  std::vector<std::string> routes;
  // Cuts each route line down to the part behind " by ", such as "SOCKS5 failed: ...", leaving out
  // the proxy address with its changing port.
  for (const std::string &l : log.lines())
    if (l.find("[Proxy] web request through") == 0) routes.push_back(l.substr(l.find(" by ") + 4));
  // Asking libcurl for its text keeps the comparison independent of the wording in the installed
  // version.
  const std::string timeout = curl_easy_strerror(CURLE_OPERATION_TIMEDOUT);
  ASSERT_EQ(routes.size(), 3u);
  EXPECT_EQ(routes[0].rfind("HTTP failed", 0), 0u) << routes[0];
  EXPECT_EQ(routes[1], "SOCKS4a failed: " + timeout);
  EXPECT_EQ(routes[2], "SOCKS5 failed: " + timeout);
}

// ---------------------------------------------------------------------------
// Connects end: after their time-out, and at once when stopped.

namespace {
// A stop that does nothing would leave the call to its connect time-out (the
// default 10 s for the broker and the channels, 120 s where a test sets it):
// the call must end well inside that. The bound is not a speed figure; it
// only separates "stopped" from "ran into the time-out".
constexpr auto kStopBound = std::chrono::milliseconds(SocketIPv4::kDefaultConnectTimeoutMs / 3);

// Starts the blocking call, checks it blocks, stops it; true when stop()
// returned and the call ended within the bound (a stop() that itself waits
// for the time-out counts against it too).
bool stopEndsTheCall(const std::function<void()> &blockingCall, const std::function<void()> &stop) {
  // The async policy forces a thread of its own; a deferred call would not start until someone
  // waited for it.
  auto done = std::async(std::launch::async, blockingCall);
  // Gives the call time to reach the blocking connect, so that the stop meets a pending connect
  // rather than one not yet begun.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "did not block";
  // Taken before stop() so that its own running time counts. With the default of 10 s the bound is
  // 3333 ms.
  const auto deadline = std::chrono::steady_clock::now() + kStopBound;
  stop();
  // Even when the bound was missed, the destructor of the future waits for the call to end, so the
  // variables captured by reference stay valid for as long as the thread uses them.
  return std::chrono::steady_clock::now() <= deadline && done.wait_until(deadline) == std::future_status::ready;
}
}  // namespace

TEST(ConnectStop, AbortEndsDirectAndProxyConnects) {
  BlackHole hole;
  {
    SocketIPv4 socket;
    // Two minutes is far beyond the bound, so an end within it can only come from the abort.
    socket.setConnectTimeout(120000);
    // Starts as true, so the check below shows that connect really returned false.
    bool ok = true;
    EXPECT_TRUE(stopEndsTheCall([&] { ok = socket.connect("127.0.0.1", hole.port()); }, [&] { socket.abort(); }))
        << "direct connect to a black hole went on after abort";
    EXPECT_FALSE(ok);
  }
  {
    // The direct path is refused at once; the proxy itself is black-holed.
    uint16_t closedPort;
    ::close(listenLoopback(1, closedPort));
    SocketIPv4 socket;
    socket.setConnectTimeout(120000);
    // The proxy itself does not answer here, so the abort has to reach the socket that the
    // connector opened, not just the direct one.
    socket.setProxyConnector(std::make_unique<ProxyFallback>(settingsFor(hole.port())));
    bool ok = true;
    EXPECT_TRUE(stopEndsTheCall([&] { ok = socket.connect("127.0.0.1", closedPort); }, [&] { socket.abort(); }))
        << "connect through a black-holed proxy went on after abort";
    EXPECT_FALSE(ok);
  }
  {
    SocketIPv4 socket;
    // The counterpart without an abort: a short time-out has to end the connect by itself.
    socket.setConnectTimeout(300);
    EXPECT_FALSE(socket.connect("127.0.0.1", hole.port()));  // the time-out ends it
  }
}

TEST(ConnectStop, BrokerStopAndCoreChannelAbortEndAPendingConnect) {
  BlackHole hole;
  CPlovernestProperties props;
  props.relayServerAddress = "127.0.0.1";
  props.relayServerPort = hole.port();
  CQRNConnection broker(&props);
  broker.setTicket("TICKET");
  // start() returns while the broker still connects, so wait() is added to make the call block
  // until the broker has ended.
  EXPECT_TRUE(stopEndsTheCall([&] { broker.start(); broker.wait(); }, [&] { broker.stop(); }))
      << "broker stop left the black-holed connect running";
  // A connect ended by stop() is reported like any failed connect, with host and port.
  EXPECT_EQ(broker.lastError(), "[QRNConnection] socket connection failed (127.0.0.1:" +
                                    std::to_string(hole.port()) + ")");

  TcpConnection channel;
  // Sets the peer for the later connect; the channel does not open the connection until connect()
  // is called.
  channel.bind("127.0.0.1", hole.port());
  bool threw = false;
  EXPECT_TRUE(stopEndsTheCall(
      [&] {
        // Caught inside the call, because an exception would otherwise be stored in the future,
        // where stopEndsTheCall does not look.
        try {
          channel.connect();
        } catch (const Exception &) {
          threw = true;
        }
      },
      [&] { channel.abort(); }))
      << "channel abort left the black-holed connect running";
  EXPECT_TRUE(threw) << "an aborted connect went on to the key exchange";
}
