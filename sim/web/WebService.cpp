/*
 * Runs an HTTP or HTTPS server on a thread of its own, keeps a record of the ordinary requests it
 * gets, and answers them with fixed, configured or deliberately withheld replies. A single handler
 * sends control paths to control() and the rest to serve(), which records the request first and
 * picks the answer afterwards. Worker threads and callers share the record, modes and answers
 * under one mutex; its condition variable wakes both those waiting for requests and the workers
 * holding stalled ones. JSON dumps are built from a copy of the record, so methods that lock must
 * not be called with the mutex already held.
 */
#include "sim/web/WebService.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

bool sameName(const std::string &a, const std::string &b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter: std::tolower is undefined for negative values, which a plain char
           // above 0x7F can be.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Malformed escapes pass through unchanged, so "100%" and "%zz" stay as they are. For example
// "a%2Bb+c" gives "a+b c": 2 * 16 + 11 = 43 is '+', and a decoded plus is not turned into a blank
// again.
std::string percentDecode(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Splits before decoding, so an escaped separator stays inside its value: "x=1%262&&y" gives ("x",
// "1&2") and ("y", ""). Only the first '=' divides an item, and empty items are dropped.
std::vector<std::pair<std::string, std::string>> parseForm(const std::string &body) {
  std::vector<std::pair<std::string, std::string>> fields;
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    std::string item = body.substr(start, end - start);
    if (!item.empty()) {
      std::size_t eq = item.find('=');
      if (eq == std::string::npos)
        fields.emplace_back(percentDecode(item), "");
      else
        fields.emplace_back(percentDecode(item.substr(0, eq)), percentDecode(item.substr(eq + 1)));
    }
    // With no '&' left, end is body.size(), so this step moves start past the loop's limit and
    // ends it.
    start = end + 1;
  }
  return fields;
}

using Json = nlohmann::ordered_json;

// Each byte becomes the code point of the same number, so binary bodies
// survive as Latin-1 text; written out ASCII-only, as \u00XX.
Json latin1(const std::string &bytes) {
  std::string utf8;
  utf8.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else {
      // Two-byte UTF-8 form: 0xE9 becomes 0xC3 0xA9, which is code point 0xE9. Without it the JSON
      // library would throw on dumping text that is not valid UTF-8.
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return utf8;
}

std::string jsonText(const Json &json) { return json.dump(-1, ' ', true); }

Json jsonPairs(const std::vector<std::pair<std::string, std::string>> &pairs) {
  Json out = Json::array();
  for (const auto &p : pairs) out.push_back(Json::array({latin1(p.first), latin1(p.second)}));
  return out;
}

// A prefix test: rfind from position 0 can match only at the start. "/_web" without the closing
// slash is an ordinary path and gets recorded.
bool isControlPath(const std::string &path) { return path.rfind("/_web/", 0) == 0; }

// Headers the server library adds itself.
bool isSyntheticHeader(const std::string &name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

const char *modeName(WebService::Mode mode) {
  switch (mode) {
  case WebService::Mode::NotFound: return "404";
  case WebService::Mode::Stall: return "stall";
  default: return "ok";
  }
}

}  // namespace

std::string WebService::Request::header(const std::string &name) const {
  for (const auto &[key, value] : headers)
    if (sameName(key, name)) return value;
  return {};
}

// URL-encoded fields win over multipart ones. Parts with a file name are skipped here; part()
// finds those too.
std::string WebService::Request::field(const std::string &name) const {
  for (const auto &[key, value] : form)
    if (key == name) return value;
  for (const Part &p : parts)
    if (p.name == name && p.fileName.empty()) return p.content;
  return {};
}

// The pointer refers into this Request's own parts, so it is valid only while that Request lives
// and its parts are unchanged.
const WebService::Part *WebService::Request::part(const std::string &name) const {
  for (const Part &p : parts)
    if (p.name == name) return &p;
  return nullptr;
}

WebService::WebService() : m_server(std::make_unique<httplib::Server>()) { install(); }

WebService::WebService(const std::string &certFile, const std::string &keyFile)
    : m_server(std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str())), m_tls(true) {
  install();
}

// The thread must be joined here, as destroying a joinable std::thread terminates the program.
WebService::~WebService() { stop(); }

void WebService::install() {
  // A slow or silent client must not hold a worker for long.
  m_server->set_read_timeout(5, 0);
  m_server->set_write_timeout(5, 0);
  m_server->set_keep_alive_timeout(2);
  // 64u << 20 is 67,108,864 bytes, the largest body accepted.
  m_server->set_payload_max_length(64u << 20);
  // Request and response travel as void pointers, which lets the header get by with a forward
  // declaration of the server class; serve() and control() cast them back to these same types.
  auto handler = [this](const httplib::Request &req, httplib::Response &res) {
    if (isControlPath(req.path))
      control(&req, &res);
    else
      serve(&req, &res);
  };
  m_server->Get(".*", handler);
  m_server->Post(".*", handler);
  m_server->Put(".*", handler);
  m_server->Patch(".*", handler);
  m_server->Delete(".*", handler);
  m_server->Options(".*", handler);
}

uint16_t WebService::start(uint16_t port, const std::string &bindAddress) {
  // A second call while running changes nothing and reports the port already in use.
  if (m_thread.joinable()) return m_port;
  if (port == 0) {
    int bound = m_server->bind_to_any_port(bindAddress);
    if (bound <= 0) return 0;
    m_port = static_cast<uint16_t>(bound);
  } else {
    if (!m_server->bind_to_port(bindAddress, port)) return 0;
    m_port = port;
  }
  // The port is bound before the thread starts, so a failure can be returned to the caller and the
  // number is already known.
  m_thread = std::thread([this] { m_server->listen_after_bind(); });
  // stop() only reaches a server that is already listening.
  for (int i = 0; i < 500 && !m_server->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return m_port;
}

void WebService::stop() {
  {
    // The flag is set under the mutex so that a worker about to wait in serve() cannot miss it.
    // Stalled workers have to be released before the join, since the server thread ends only after
    // its workers do.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
  }
  m_changed.notify_all();
  if (m_thread.joinable()) {
    m_server->stop();
    m_thread.join();
  }
}

std::string WebService::baseUrl() const {
  return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
}

void WebService::setMode(const std::string &path, Mode mode) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_modes[path] = mode;
  }
  // Wakes stalled requests so they look up their mode again.
  m_changed.notify_all();
}

void WebService::setAnswer(const std::string &path, const std::string &body, const std::string &contentType,
                           int status) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_answers[path] = Answer{body, contentType, status};
}

void WebService::setAgentAddress(const std::string &address) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_agentAddress = address;
}

void WebService::setDumpFile(const std::string &path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_dumpFile = path;
}

// Reads m_modes without locking, so the caller must hold m_mutex. An exact path beats "*": with
// "*" on NotFound, a path set to Answer is still answered.
WebService::Mode WebService::modeFor(const std::string &path) const {
  auto it = m_modes.find(path);
  if (it != m_modes.end()) return it->second;
  it = m_modes.find("*");
  return it != m_modes.end() ? it->second : Mode::Answer;
}

void WebService::serve(const void *request, void *response) {
  const auto &req = *static_cast<const httplib::Request *>(request);
  auto &res = *static_cast<httplib::Response *>(response);

  Request rec;
  rec.method = req.method;
  rec.path = req.path;
  std::size_t q = req.target.find('?');
  if (q != std::string::npos) rec.query = req.target.substr(q + 1);
  rec.tls = m_tls;
  for (const auto &[name, value] : req.headers)
    if (!isSyntheticHeader(name)) rec.headers.emplace_back(name, value);
  rec.bodySize = req.body.size();
  if (req.is_multipart_form_data()) {
    for (const auto &[name, file] : req.files)
      rec.parts.push_back(Part{file.name, file.filename, file.content_type, file.content});
    // The library puts multipart content into files and not into the body, so the size comes from
    // Content-Length, or is 0 when that header is absent.
    rec.bodySize = req.get_header_value_count("Content-Length")
                       ? std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10)
                       : 0;
  } else {
    rec.body = req.body;
    // Compares only the start, so a trailing "; charset=utf-8" still counts as a form.
    if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0)
      rec.form = parseForm(req.body);
  }

  std::unique_lock<std::mutex> lock(m_mutex);
  // Recorded before the mode is looked at, so waitForRequests() also sees requests that then stall
  // or get a 404.
  m_requests.push_back(rec);
  m_changed.notify_all();
  if (!m_dumpFile.empty()) {
    // writeDump() and dumpJson() lock m_mutex themselves, and it is not recursive; keeping it here
    // would deadlock.
    lock.unlock();
    writeDump();
    lock.lock();
  }

  if (modeFor(req.path) == Mode::Stall) {
    ++m_stalled;
    // The wait gives up the mutex, so other requests and setMode() can proceed. Once released, the
    // request follows the new mode: a switch from Stall to NotFound gives a 404 below.
    m_changed.wait(lock, [&] { return m_stopping || modeFor(req.path) != Mode::Stall; });
    --m_stalled;
    if (m_stopping) {
      res.status = 503;
      return;
    }
  }
  if (modeFor(req.path) == Mode::NotFound) {
    res.status = 404;
    res.set_content("Not Found", "text/plain");
    return;
  }
  // Configured answers are tried first, so setAnswer() can also replace the built-in manager
  // reply.
  auto answer = m_answers.find(req.path);
  if (answer != m_answers.end()) {
    res.status = answer->second.status;
    res.set_content(answer->second.body, answer->second.contentType);
    return;
  }
  if (req.path == managerApiPath()) {
    std::string address = m_agentAddress.empty() ? req.remote_addr : m_agentAddress;
    res.status = 200;
    res.set_content(jsonText(Json{{"returnCode", 200}, {"message", "OK"}, {"data", latin1(address)}}), "application/json");
    return;
  }
  res.status = 200;
  res.set_content("OK", "text/plain");
}

void WebService::control(const void *request, void *response) {
  const auto &req = *static_cast<const httplib::Request *>(request);
  auto &res = *static_cast<httplib::Response *>(response);
  if (req.path == "/_web/requests") {
    res.set_content(dumpJson(), "application/json");
    return;
  }
  if (req.path == "/_web/mode" && req.has_param("path")) {
    std::string mode = req.get_param_value("mode");
    // Any text other than "404" or "stall", including a missing one, selects Answer, and the reply
    // names the mode that was set.
    Mode m = mode == "404" ? Mode::NotFound : mode == "stall" ? Mode::Stall : Mode::Answer;
    setMode(req.get_param_value("path"), m);
    res.set_content(modeName(m), "text/plain");
    return;
  }
  if (req.path == "/_web/clear") {
    clear();
    res.set_content("OK", "text/plain");
    return;
  }
  res.status = 404;
}

std::vector<WebService::Request> WebService::requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}

std::size_t WebService::requestCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests.size();
}

bool WebService::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Returns at once when enough requests are already there. The count starts again from zero after
  // clear().
  return m_changed.wait_for(lock, timeout, [&] { return m_requests.size() >= count; });
}

void WebService::clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Only the record is emptied; modes, answers and the dump file setting stay.
  m_requests.clear();
}

std::string WebService::dumpJson() const {
  std::vector<Request> all = requests();
  Json requests = Json::array();
  for (const Request &r : all) {
    Json q;
    q["method"] = latin1(r.method);
    q["path"] = latin1(r.path);
    q["query"] = latin1(r.query);
    q["tls"] = r.tls;
    q["headers"] = jsonPairs(r.headers);
    q["form"] = jsonPairs(r.form);
    Json parts = Json::array();
    for (const Part &p : r.parts) {
      Json part;
      part["name"] = latin1(p.name);
      part["fileName"] = latin1(p.fileName);
      part["contentType"] = latin1(p.contentType);
      part["size"] = p.content.size();
      // Content is written for text parts only; uploaded files show up by name, type and size.
      if (p.fileName.empty()) part["content"] = latin1(p.content);
      parts.push_back(std::move(part));
    }
    q["parts"] = std::move(parts);
    q["bodySize"] = r.bodySize;
    q["body"] = latin1(r.body);
    requests.push_back(std::move(q));
  }
  return jsonText(Json{{"requests", std::move(requests)}});
}

void WebService::writeDump() const {
  std::string file;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    file = m_dumpFile;
  }
  if (file.empty()) return;
  // Written beside and renamed, so a reader never sees half a dump.
  std::string tmp = file + ".part";
  {
    // The inner block closes the stream, and so flushes it, before the rename below.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << dumpJson();
  }
  std::rename(tmp.c_str(), file.c_str());
}

bool makeTestCertificate(const std::string &dir, std::string *certFile, std::string *keyFile) {
  std::string cert = dir + "/web-cert.pem";
  std::string key = dir + "/web-key.pem";
  std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost"
                        " -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" +
                        key + "' -out '" + cert + "' >/dev/null 2>&1";
  // The output paths are set only when the command exits with 0; a null pointer skips that path.
  if (std::system(command.c_str()) != 0) return false;
  if (certFile) *certFile = cert;
  if (keyFile) *keyFile = key;
  return true;
}
