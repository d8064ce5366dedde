/*
 * Asks the manager web API for the agent address through libcurl and stores the outcome in the
 * properties. lookupAgentAddress fills a ManagerApiRequest from the properties and runs it, and
 * agentAddressFromAnswer picks the address out of the response. execute blocks its thread until
 * the transfer ends, while curl's callbacks share a Sink that gathers the body and carries the
 * cancel flag.
 */
#include "session/lookup/AgentAddressLookup.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <unistd.h>

#include <cctype>
#include <sstream>

#include "base/JsonRead.h"
#include "base/log/AppLog.h"
#include "session/PlovernestProperties.h"
#include "session/lookup/HttpTls.h"
#include "session/proxy/CurlProxy.h"

namespace {

// An answer larger than this is no address answer.
constexpr size_t kMaxAnswer = 1 << 20;

// Lives on execute's stack for the whole transfer. tooLarge records why collect refused data,
// since curl itself reports just a write error.
struct Sink {
  std::string bytes;
  bool tooLarge = false;
  std::atomic<bool> *cancel = nullptr;
};

size_t collect(char *data, size_t size, size_t n, void *user) {
  auto *sink = static_cast<Sink *>(user);
  const size_t total = size * n;
  // Checked before appending, so the buffer never grows past the limit; an answer of exactly
  // 1048576 bytes still fits. Returning 0 for a non-empty block makes curl abort.
  if (sink->bytes.size() + total > kMaxAnswer) {
    sink->tooLarge = true;
    return 0;
  }
  sink->bytes.append(data, total);
  return total;
}

// A non-zero return makes curl abort the transfer. curl also calls this while no data flows, so a
// cancel is noticed during a silent wait.
int progress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto *sink = static_cast<Sink *>(user);
  return sink->cancel && sink->cancel->load() ? 1 : 0;
}

// Deepest nesting the JSON reader is given: it recurses once per level, and
// an answer of a megabyte of brackets would exhaust the stack.
constexpr int kMaxJsonDepth = 64;

// The casts matter because isspace is undefined for negative char values, which bytes above 127
// can become.
std::string trim(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

}  // namespace

std::string ManagerApiRequest::url() const {
  std::string h = host;
  // A literal IPv6 address needs brackets in a URL.
  if (h.find(':') != std::string::npos && h.front() != '[') h = "[" + h + "]";
  return std::string(isSecure() ? "https" : "http") + "://" + h + ":" + std::to_string(port) + path;
}

bool ManagerApiRequest::execute() {
  // Set first so that each early or failed return leaves this marker instead of an earlier answer.
  response = "NULL";
  if (host.empty()) return false;
  CURL *curl = curl_easy_init();
  if (!curl) return false;
  Sink sink;
  sink.cancel = cancel;
  curl_slist *headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, ("QMT_Token: " + token).c_str());
  headers = curl_slist_append(headers, ("token: " + token).c_str());
  const std::string address = url();
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "QuorlantisManager");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Keeps curl from using signals for its time-outs, which would be unsuitable beside other
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, totalTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &sink);
  // curl calls the progress function only with this switched off, so cancelling depends on it.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  if (method != "GET") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (!body.empty()) {
    // curl keeps the pointer without copying, so body must stay unchanged until the transfer ends.
    // The explicit size lets it contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  bool ok = true;
  // When TLS setup fails the request is given up, not sent without it.
  if (isSecure()) ok = httptls::apply(curl);
  if (!ok) writeAppLog("[AddressLookup] %s: TLS cannot be set up", address.c_str());
  if (ok) {
    // The proxy the viewer's sockets take, never the environment's.
    const CURLcode rc = curlproxy::perform(curl, readProxySettings(systemProxySearch), connectTimeoutMs);
    // Tested before rc, because a refused answer also arrives as a curl error and would otherwise
    // be logged as a plain write failure.
    if (sink.tooLarge) {
      writeAppLog("[AddressLookup] %s: the answer is larger than %zu bytes, not read", address.c_str(), kMaxAnswer);
      ok = false;
    } else if (rc != CURLE_OK) {
      writeAppLog("[AddressLookup] %s: %s", address.c_str(), curl_easy_strerror(rc));
      ok = false;
    } else {
      long status = 0;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      // Any answer is read as the manager API's; one that is no success is
      // worth a line when the address looks wrong later.
      if (status != 200) writeAppLog("[AddressLookup] %s: status %ld", address.c_str(), status);
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (!ok) return false;
  response = sink.bytes;
  return true;
}

std::string extractJsonValue(const std::string &text, const std::string &key) {
  if (key.empty()) return {};
  const size_t at = text.find(key);
  if (at == std::string::npos) return {};
  std::string collected;
  bool colon = false;
  for (size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (colon) {
      collected += c;
      if (c == ',') break;
    } else if (c == ':') {
      colon = true;
    }
  }
  // Handles a last member, whose value ends at the brace and not at a comma.
  const size_t brace = collected.find('}');
  if (brace != std::string::npos) collected.erase(brace);
  std::string cleaned;
  for (char c : collected)
    if (c != '"' && c != ',') cleaned += c;
  return trim(cleaned);
}

std::string agentAddressFromAnswer(const std::string &answer) {
  const std::string t = trim(answer);
  if (!t.empty() && (t.front() == '{' || t.front() == '[')) {
    jsonread::Tree tree;
    std::string error;
    switch (jsonread::parse(t, kMaxJsonDepth, tree, error)) {
    case jsonread::Outcome::Parsed:
      // A parsed answer is final: without a readable "data" the result is empty and the text
      // search is not tried.
      return trim(jsonread::readText(tree, "data").value_or(std::string()));
    case jsonread::Outcome::TooDeep:
      writeAppLog("[AddressLookup] the answer is nested deeper than %d levels; read as text", kMaxJsonDepth);
      break;
    case jsonread::Outcome::Malformed:
      break;  // not JSON after all: the text search below
    }
  }
  return extractJsonValue(answer, "data");
}

std::string localIpv4Address() {
  char name[256] = {};
  // The last byte of the zeroed buffer is held back, so the name stays terminated even if it was
  // cut short.
  if (gethostname(name, sizeof name - 1) != 0) return {};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo *res = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &res) != 0 || res == nullptr) return {};
  char text[INET_ADDRSTRLEN] = {};
  // Only the first resolved address is used; the AF_INET hint is what makes this cast valid.
  const auto *sin = reinterpret_cast<const sockaddr_in *>(res->ai_addr);
  std::string out;
  if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) out = text;
  freeaddrinfo(res);
  return out;
}

void lookupAgentAddress(CPlovernestProperties &props, std::atomic<bool> *cancel) {
  const std::string local = localIpv4Address();
  props.localAddress = local;
  ManagerApiRequest request;
  request.host = props.netIP.get();
  const int port = props.netPort.load();
  // Checked before narrowing, since 65979 would otherwise wrap to 443. Anything outside 1 to 65535
  // becomes 0, which skips the request and leaves the local address as the result.
  request.port = static_cast<uint16_t>(port > 0 && port <= 65535 ? port : 0);
  request.token = props.token.get();
  request.cancel = cancel;
  std::string result = "0.0.0.0";
  if (request.port != 0 && request.execute())
    result = agentAddressFromAnswer(request.response);
  else
    result = local;
  props.agentAddress = result;
}
