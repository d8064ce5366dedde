#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class CPlovernestProperties;

// One request to the suite's manager web API: GET (or the method given) to
// host:port at path, with the three headers the API expects, over TLS when
// the port is 443 or 8443. Made and destroyed by the lookup.
class ManagerApiRequest {
public:
  std::string body;
  std::string path = "/api/v1.0/quorlantis/GetApiTest";
  std::string method = "GET";
  std::string host;
  uint16_t port = 0;
  int32_t kind = 1;
  std::string response;  // the answer text, or "NULL" after a failure
  std::string token;
  // Bounds of the whole request, so a silent server cannot hold start-up.
  long connectTimeoutMs = 3000;
  long totalTimeoutMs = 5000;
  // Set from another thread to end a running request early.
  std::atomic<bool> *cancel = nullptr;

  // TLS on any port (tests reach a TLS server on a free port).
  bool forceTls = false;

  static bool isSecurePort(uint16_t port) { return port == 443 || port == 8443; }
  bool isSecure() const { return forceTls || isSecurePort(port); }
  // "http(s)://host:port/path"
  std::string url() const;
  // True when an answer was read (any status); response then holds it.
  bool execute();
};

// The raw value after key in text, found by text search: from the first
// occurrence of key, everything after the next ':' up to and including the
// next ',' (or the end), cut before the first '}', without '"' and ',', and
// trimmed. Empty when key is empty or absent.
std::string extractJsonValue(const std::string &text, const std::string &key);

// The "data" value of the manager API's answer: a JSON answer is read with
// the JSON reader (its top-level "data", empty without one), any other text
// with extractJsonValue.
std::string agentAddressFromAnswer(const std::string &answer);

// This computer's IPv4 address as its host name resolves, dotted; empty
// when it cannot be found.
std::string localIpv4Address();

// The whole lookup: stores localAddress, then agentAddress (the answer's
// "data" value, or the local address when the request failed).
void lookupAgentAddress(CPlovernestProperties &props, std::atomic<bool> *cancel = nullptr);
