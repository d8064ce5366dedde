#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

// The suite's web service as the tests and the demo see it: one HTTP or
// HTTPS server on 127.0.0.1 that records every request it receives and
// answers the manager API's address request, the screenshot uploads and the
// transfer history posts. Each path can be switched to answer 404 or to
// stall (hold the request unanswered until switched back or stopped).
//
// Requests to the control paths under "/_web/" are not recorded: GET
// /_web/requests returns the record as JSON, POST /_web/mode with the
// query fields "path" and "mode" (ok, 404, stall) switches a path.
class WebService {
public:
  enum class Mode { Answer, NotFound, Stall };

  struct Part {
    std::string name;
    std::string fileName;     // empty for a plain text field
    std::string contentType;
    std::string content;
  };

  struct Request {
    std::string method;
    std::string path;         // without the query
    std::string query;        // the text after '?', as sent
    bool tls = false;
    std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
    std::vector<std::pair<std::string, std::string>> form;     // URL-encoded body fields, decoded
    std::vector<Part> parts;  // multipart parts
    std::string body;         // raw body (empty for multipart: see parts)
    std::size_t bodySize = 0; // bytes of the body as received

    // First header with this name (case-insensitive), or empty.
    std::string header(const std::string &name) const;
    // First form field or multipart text part with this name, or empty.
    std::string field(const std::string &name) const;
    const Part *part(const std::string &name) const;
  };

  // Plain HTTP; with a certificate and key (PEM files) HTTPS.
  WebService();
  WebService(const std::string &certFile, const std::string &keyFile);
  ~WebService();
  WebService(const WebService &) = delete;
  WebService &operator=(const WebService &) = delete;

  // Binds 127.0.0.1 (port 0: an ephemeral one) and serves on its own
  // thread. Returns the port, 0 when the port could not be bound.
  uint16_t start(uint16_t port = 0, const std::string &bindAddress = "127.0.0.1");
  // Releases stalled requests and ends the server thread.
  void stop();
  uint16_t port() const { return m_port; }
  bool tls() const { return m_tls; }
  // "http://127.0.0.1:PORT" or "https://...".
  std::string baseUrl() const;

  // How requests to this exact path are answered; "*" sets the default.
  void setMode(const std::string &path, Mode mode);
  // The answer of Mode::Answer for one path (status 200 unless given).
  void setAnswer(const std::string &path, const std::string &body,
                 const std::string &contentType = "text/plain", int status = 200);
  // The "data" value the manager API's address request answers; empty:
  // the caller's address as this service sees it.
  void setAgentAddress(const std::string &address);

  // Every JSON dump is also written to this file after each request.
  void setDumpFile(const std::string &path);

  std::vector<Request> requests() const;
  std::size_t requestCount() const;
  // Waits until at least count requests were recorded (or the time-out ran
  // out); returns whether they were.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
  // How many requests are stalled right now.
  int stalledCount() const { return m_stalled.load(); }
  void clear();

  std::string dumpJson() const;

  static std::string managerApiPath() { return "/api/v1.0/quorlantis/GetApiTest"; }

private:
  void install();
  void serve(const void *request, void *response);
  void control(const void *request, void *response);
  Mode modeFor(const std::string &path) const;
  void writeDump() const;

  std::unique_ptr<httplib::Server> m_server;
  bool m_tls = false;
  uint16_t m_port = 0;
  std::thread m_thread;

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<Request> m_requests;
  std::map<std::string, Mode> m_modes;
  struct Answer {
    std::string body;
    std::string contentType;
    int status = 200;
  };
  std::map<std::string, Answer> m_answers;
  std::string m_agentAddress;
  std::string m_dumpFile;
  bool m_stopping = false;
  std::atomic<int> m_stalled{0};
};

// Makes a self-signed certificate for "localhost" and 127.0.0.1 with the
// openssl program in dir; fills the PEM paths. Returns false when openssl
// failed.
bool makeTestCertificate(const std::string &dir, std::string *certFile, std::string *keyFile);
