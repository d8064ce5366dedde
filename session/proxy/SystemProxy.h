#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The desktop user's proxy configuration: a proxy auto-configuration
// script when one is configured (the "pac+" URL form of libproxy in
// http_proxy / all_proxy, or the desktop's automatic mode), else the proxy
// that libproxy finds in the environment and the desktop's settings.
//
// Scripts run in a real JavaScript evaluator (libpacparser); libproxy 0.4
// on this platform has no script runner of its own.

// The address the script is asked about (the maker's web site).
extern const char kProxyProbeUrl[];

struct SystemProxyAnswer {
  bool found = false;  // the use-proxy decision
  std::string host;
  uint16_t port = 0;
};

// The search: script first, then the configured proxy. A configured proxy
// without a port gives port 8080 and found = false.
SystemProxyAnswer systemProxySearch();
using SystemProxySearch = std::function<SystemProxyAnswer()>;

// The URL of the configured proxy script, empty when none.
std::string proxyScriptUrl();
// Fetches a script (http, https or file URL), at most 1 MiB, within a few
// seconds; false with the reason on failure.
bool fetchProxyScript(const std::string &url, std::string &script, std::string &reason);
// Runs FindProxyForURL(url, host of url) of the script; false when the
// script does not evaluate.
bool evaluateProxyScript(const std::string &script, const std::string &url, std::string &answer);
// The first entry of a script's answer ("PROXY h:p; DIRECT"): false for
// DIRECT or an entry without host; the port defaults by kind.
bool firstProxyOfAnswer(const std::string &answer, std::string &host, uint16_t &port);
// A "host:port" text; without a port, port 8080 and false.
bool splitHostPort(const std::string &text, std::string &host, uint16_t &port);
