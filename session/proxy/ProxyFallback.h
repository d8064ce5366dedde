#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/SocketIPv4.h"
#include "session/proxy/SystemProxy.h"

// The proxy settings of one socket, settled by ProxyInfoInit.
struct ProxySettings {
  bool useProxy = false;
  bool automatic = true;
  std::string host;
  uint16_t port = 0;
  std::string user;      // at most 32 bytes; "DOMAIN\user" carries the NTLM domain
  std::string password;  // at most 16 bytes, deciphered from the stored value
  ProxySettings() = default;
  ProxySettings(const ProxySettings &) = default;
  ProxySettings &operator=(const ProxySettings &) = default;
  ~ProxySettings();
};

// Reads "UseProxy", "ProxyAuto", "ProxyIP", "ProxyPort", "ProxyID" and
// "ProxyPW" (deciphered with storedValueCipher) from the machine settings;
// the system configuration decides where the settings leave it to.
ProxySettings readProxySettings(const SystemProxySearch &search);

// How long a SOCKS method waits for the first byte of the proxy's answer
// once the proxy has answered the HTTP step in HTTP. Such a proxy (squid)
// reads a SOCKS request as the start of a request line and waits for its
// end, so without this bound each SOCKS method would cost the whole connect
// time-out. A proxy that speaks both answers a SOCKS 5 greeting at once;
// only the SOCKS 4 answer, which follows the proxy's own connection to the
// target, can take longer, and SOCKS 5 still runs after it.
constexpr int kSocksAnswerWaitAfterHttpMs = 1000;

// A socket's way through the customer's proxy when the direct connection
// fails: HTTP CONNECT (Basic, Digest or NTLM authentication), then SOCKS 4
// (4a for names), then SOCKS 5 (user name and password when a proxy user is
// set), each on a new connection to the proxy. Every step ends after the
// socket's connect time-out and at once when the socket is aborted; a SOCKS
// method ends as soon as the proxy's answer shows it does not speak SOCKS
// (see kSocksAnswerWaitAfterHttpMs).
class ProxyFallback : public ProxyConnector {
public:
  explicit ProxyFallback(SystemProxySearch search = systemProxySearch);
  // Fixed settings, for tests and tools: init() keeps them.
  explicit ProxyFallback(const ProxySettings &settings);

  void init() override;
  bool isConfigured() const override { return m_settings.useProxy; }
  int connectThrough(ProxyLink &link, const std::string &host, uint16_t port) override;

  const ProxySettings &settings() const { return m_settings; }

  // The single methods, each on its own new connection to the proxy.
  int connectHttp(ProxyLink &link, const std::string &host, uint16_t port);
  int connectSocks4(ProxyLink &link, const std::string &host, uint16_t port);
  int connectSocks5(ProxyLink &link, const std::string &host, uint16_t port);

private:
  int dialProxy(ProxyLink &link, const char *method);
  // The head of the proxy's HTTP answer; notes whether the proxy spoke HTTP.
  bool readAnswerHead(ProxyLink &link, int fd, std::string &head, std::string &reason);
  // The first n bytes of a SOCKS answer whose first byte must be `first`.
  enum class SocksAnswer { Whole, NoAnswer, Cut, NotSocks };
  SocksAnswer receiveSocksAnswer(ProxyLink &link, int fd, uint8_t *buffer, size_t n, uint8_t first,
                                 size_t &received);
  int httpWithBasicOrDigest(ProxyLink &link, const std::string &host, uint16_t port, bool digest,
                            const std::string &challenge);
  int httpWithNtlm(ProxyLink &link, const std::string &host, uint16_t port);

  SystemProxySearch m_search;
  bool m_fixed = false;
  ProxySettings m_settings;
  bool m_proxySpeaksHttp = false;  // within one connectThrough
};

// Makes the proxy fallback with the machine settings and the system
// configuration, one for each connection.
ProxyConnectorFactory proxyFallbackFactory();
