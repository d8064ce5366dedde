#pragma once

#include <curl/curl.h>

#include <string>
#include <vector>

#include "session/proxy/ProxyFallback.h"

// The viewer's own HTTP requests (transfer history, screen uploads, the
// agent address lookup) take the proxy its sockets take, never the one
// libcurl would read from the environment.
namespace curlproxy {

// The proxy addresses a request tries, in the order the sockets try their
// methods: HTTP, then SOCKS 4a, then SOCKS 5 with the name resolved by the
// proxy (behind a proxy, often only the proxy knows the server's name).
// Empty when no proxy is configured: the request goes straight.
std::vector<std::string> routes(const ProxySettings &settings);

// Performs the prepared request on curl: straight when no proxy is
// configured, else on each route in turn until one gets past the proxy. A
// route after an HTTP answer of the proxy waits only briefly for the SOCKS
// exchange (kSocksAnswerWaitAfterHttpMs); connectTimeoutMs is the request's
// own connect time-out, set again for every other route. Failed routes are
// logged; the result is that of the last route tried.
CURLcode perform(CURL *curl, const ProxySettings &settings, long connectTimeoutMs);

}  // namespace curlproxy
