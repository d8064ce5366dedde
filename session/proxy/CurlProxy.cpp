#include "session/proxy/CurlProxy.h"

#include "base/log/AppLog.h"

namespace curlproxy {

namespace {

const char *routeName(const std::string &url) {
  if (url.rfind("socks4a://", 0) == 0) return "SOCKS4a";
  if (url.rfind("socks5h://", 0) == 0) return "SOCKS5";
  return "HTTP";
}

// Whether the failure leaves the request short of the server: the proxy
// could not be reached, refused, or spoke another protocol. A failure past
// the proxy (TLS with the server, an answer of the server, a stop) ends the
// request instead, so that nothing is sent twice without need.
bool failedAtTheProxy(CURL *curl, CURLcode rc) {
  long response = 0, connectCode = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response);
  curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connectCode);
  if (response != 0 || connectCode == 200) return false;
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_OPERATION_TIMEDOUT:
      return true;
    default:
      return false;
  }
}

// The proxy answered in HTTP: it speaks HTTP, whatever it answered.
bool proxyAnsweredHttp(CURL *curl) {
  long response = 0, connectCode = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response);
  curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connectCode);
  return response != 0 || connectCode != 0;
}

}  // namespace

std::vector<std::string> routes(const ProxySettings &settings) {
  if (!settings.useProxy || settings.host.empty()) return {};
  const std::string address = settings.host + ":" + std::to_string(settings.port);
  return {"http://" + address, "socks4a://" + address, "socks5h://" + address};
}

CURLcode perform(CURL *curl, const ProxySettings &settings, long connectTimeoutMs) {
  const std::vector<std::string> tried = routes(settings);
  if (tried.empty()) {
    curl_easy_setopt(curl, CURLOPT_PROXY, "");  // straight, whatever the environment says
    return curl_easy_perform(curl);
  }
  const bool withUser = !settings.user.empty();
  CURLcode rc = CURLE_COULDNT_CONNECT;
  bool speaksHttp = false;
  for (const std::string &url : tried) {
    const std::string name = routeName(url);
    curl_easy_setopt(curl, CURLOPT_PROXY, url.c_str());
    // As the sockets do: the user for HTTP authentication and SOCKS 5, an
    // empty user id for SOCKS 4.
    const bool user = withUser && name != "SOCKS4a";
    curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, user ? settings.user.c_str() : nullptr);
    curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, user ? settings.password.c_str() : nullptr);
    if (name == "HTTP" && user) curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     name != "HTTP" && speaksHttp ? static_cast<long>(kSocksAnswerWaitAfterHttpMs) : connectTimeoutMs);
    rc = curl_easy_perform(curl);
    if (rc == CURLE_OK || !failedAtTheProxy(curl, rc)) break;
    if (name == "HTTP") speaksHttp = proxyAnsweredHttp(curl);
    writeAppLog("[Proxy] web request through %s:%d by %s failed: %s", settings.host.c_str(), settings.port,
                name.c_str(), curl_easy_strerror(rc));
  }
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, nullptr);
  curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, nullptr);
  return rc;
}

}  // namespace curlproxy
