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

// A socket's way through the customer's proxy when the direct connection
// fails: HTTP CONNECT (Basic, Digest or NTLM authentication), then SOCKS 4
// (4a for names), then SOCKS 5 (user name and password when a proxy user is
// set), each on a new connection to the proxy. Every step ends after the
// socket's connect time-out and at once when the socket is aborted.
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
  int httpWithBasicOrDigest(ProxyLink &link, const std::string &host, uint16_t port, bool digest,
                            const std::string &challenge);
  int httpWithNtlm(ProxyLink &link, const std::string &host, uint16_t port);

  SystemProxySearch m_search;
  bool m_fixed = false;
  ProxySettings m_settings;
};

// Makes the proxy fallback with the machine settings and the system
// configuration, one for each connection.
ProxyConnectorFactory proxyFallbackFactory();
