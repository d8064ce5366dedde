/*
 * Finds the desktop user's proxy in two stages. systemProxySearch looks for a script address in
 * the environment, downloads the script with libcurl, runs it in pacparser and takes the first
 * entry of its answer. When one of these steps gives no proxy, it asks libproxy about the same
 * probe address and takes the first entry that is not direct. pacparser and libproxy each have a
 * process-wide lock, and the two are never held together.
 */
#include "session/proxy/SystemProxy.h"

#include <curl/curl.h>
#include <pacparser.h>
#include <proxy.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/log/AppLog.h"

const char kProxyProbeUrl[] = "http://www.plovernest.com/";

#if defined(__SANITIZE_ADDRESS__)
// libpacparser 1.3 keeps the escaped copy of every URL it is asked about (a
// few bytes per evaluation, its own to free): not a leak of this program.
extern "C" const char *__lsan_default_suppressions() { return "leak:pacparser_find_proxy\n"; }
#endif

namespace {

constexpr size_t kMaxScript = 1 << 20;
constexpr long kScriptTimeoutMs = 5000;

std::string trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// curl calls this for each piece of the body. Returning less than n makes the transfer end with
// CURLE_WRITE_ERROR, which fetchProxyScript reports as a script that is too large; exactly
// kMaxScript bytes still pass.
size_t collect(char *data, size_t size, size_t count, void *user) {
  auto *out = static_cast<std::string *>(user);
  size_t n = size * count;
  if (out->size() + n > kMaxScript) return 0;  // too big: the transfer fails
  out->append(data, n);
  return n;
}

// libpacparser keeps one JavaScript context for the whole process.
std::mutex &pacLock() {
  static std::mutex m;
  return m;
}

int quietPacErrors(const char *, va_list) { return 0; }

std::string hostOfUrl(const std::string &url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = url.find_first_of(":/?#", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::mutex &libproxyLock() {
  static std::mutex m;
  return m;
}

}  // namespace

// Splits at the last colon, so "proxy:3128/" gives "proxy", 3128 and true. On false the host is
// filled all the same, which lets firstProxyOfAnswer replace just the port with its own default.
bool splitHostPort(const std::string &text, std::string &host, uint16_t &port) {
  std::string t = trim(text);
  size_t colon = t.rfind(':');
  if (colon == std::string::npos) {
    host = t;
    port = 8080;
    return false;
  }
  host = t.substr(0, colon);
  std::string digits = t.substr(colon + 1);
  while (!digits.empty() && digits.back() == '/') digits.pop_back();
  long v = 0;
  // For "123456" v starts at -1 and stays negative, as even a 9 gives -1 * 10 + 9 = -1, so the
  // range check below refuses it.
  if (digits.empty() || digits.size() > 5) v = -1;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      v = -1;
      break;
    }
    v = v * 10 + (c - '0');
  }
  if (v <= 0 || v > 65535) {
    port = 8080;
    return false;
  }
  port = static_cast<uint16_t>(v);
  return true;
}

bool firstProxyOfAnswer(const std::string &answer, std::string &host, uint16_t &port) {
  std::string first = trim(answer.substr(0, answer.find(';')));
  size_t blank = first.find_first_of(" \t");
  std::string kind = first.substr(0, blank);
  for (char &c : kind) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (blank == std::string::npos || kind == "DIRECT") return false;
  std::string where = trim(first.substr(blank + 1));
  if (where.empty()) return false;
  // "SOCKS5 h" gets port 1080 and "PROXY h" 8080; the same default replaces a port outside 1 to
  // 65535.
  if (!splitHostPort(where, host, port)) port = (kind.rfind("SOCKS", 0) == 0) ? 1080 : 8080;
  return !host.empty();
}

std::string proxyScriptUrl() {
  for (const char *name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char *v = std::getenv(name);
    // A value without the "pac+" prefix is passed over, so a plain proxy in http_proxy does not
    // hide a script named in all_proxy.
    if (v && std::strncmp(v, "pac+", 4) == 0) return std::string(v + 4);
  }
  return {};
}

bool fetchProxyScript(const std::string &url, std::string &script, std::string &reason) {
  script.clear();
  CURL *curl = curl_easy_init();
  if (!curl) {
    reason = "no HTTP client";
    return false;
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,file");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 3L);
  // A redirect may lead to http or https but not to a file URL, so a web server cannot point the
  // download at a local file.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // The script's own server is reached directly, never through a proxy.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kScriptTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &script);
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) {
    reason = rc == CURLE_WRITE_ERROR ? "script larger than 1 MiB" : curl_easy_strerror(rc);
    script.clear();
    return false;
  }
  return true;
}

bool evaluateProxyScript(const std::string &script, const std::string &url, std::string &answer) {
  // Held from init to cleanup, because each call builds and destroys the shared context; a second
  // caller could otherwise lose it in the middle of a script.
  std::lock_guard<std::mutex> g(pacLock());
  pacparser_set_error_printer(quietPacErrors);
  if (!pacparser_init()) return false;
  bool ok = false;
  if (pacparser_parse_pac_string(script.c_str())) {
    std::string host = hostOfUrl(url);
    char *result = pacparser_find_proxy(url.c_str(), host.c_str());
    if (result) {
      answer = result;
      ok = true;
    }
  }
  pacparser_cleanup();
  return ok;
}

SystemProxyAnswer systemProxySearch() {
  SystemProxyAnswer a;
  std::string scriptUrl = proxyScriptUrl();
  if (!scriptUrl.empty()) {
    std::string script, reason, answer;
    if (!fetchProxyScript(scriptUrl, script, reason)) {
      writeAppLog("[Proxy] proxy script %s not read: %s", scriptUrl.c_str(), reason.c_str());
    } else if (!evaluateProxyScript(script, kProxyProbeUrl, answer)) {
      writeAppLog("[Proxy] proxy script %s does not evaluate", scriptUrl.c_str());
    } else {
      writeAppLog("[Proxy] proxy script %s answers [%s]", scriptUrl.c_str(), answer.c_str());
      if (firstProxyOfAnswer(answer, a.host, a.port)) {
        a.found = true;
        return a;
      }
    }
  }
  std::lock_guard<std::mutex> g(libproxyLock());
  // Created by the first search that gets here and reused by later ones; the lock keeps two
  // threads from using it at once.
  static pxProxyFactory *factory = px_proxy_factory_new();
  if (!factory) return a;
  char **proxies = px_proxy_factory_get_proxies(factory, kProxyProbeUrl);
  if (!proxies) return a;
  for (int i = 0; proxies[i]; ++i) {
    std::string entry = proxies[i];
    size_t scheme = entry.find("://");
    if (scheme == std::string::npos || entry.compare(0, scheme, "direct") == 0) continue;
    std::string where = entry.substr(scheme + 3);
    size_t at = where.rfind('@');  // credentials in the URL are not ours to use
    if (at != std::string::npos) where = where.substr(at + 1);
    where = where.substr(0, where.find('/'));
    // The first entry that is not skipped decides, even without a port: "h" gives host "h", port
    // 8080 and found = false, and later entries are not looked at.
    a.found = splitHostPort(where, a.host, a.port);
    break;
  }
  px_proxy_factory_free_proxies(proxies);
  return a;
}
