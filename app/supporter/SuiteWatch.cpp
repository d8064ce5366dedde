/*
 * Keeps a line-based TCP connection to the suite's service on a thread of its own. run() connects,
 * hands the socket to serve() and starts again when that returns. For each "broken N" line serve()
 * asks for a ticket, and passes the ticket that comes back to the restore handler together with N.
 */
#include "app/supporter/SuiteWatch.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>

namespace {

constexpr int kPollMs = 200;
constexpr int kReconnectMs = 500;
// The service's lines are a word and a number or a ticket.
constexpr size_t kMaxLine = 4096;

// send() may take part of the text, so the rest is sent in further rounds. MSG_NOSIGNAL turns a
// closed peer into an error return instead of SIGPIPE.
bool sendAll(int fd, const std::string &text) {
  size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

SuiteWatch::SuiteWatch(std::string host, int port, RestoreHandler onRestore, Say say)
    : m_host(std::move(host)), m_port(port), m_onRestore(std::move(onRestore)), m_say(std::move(say)) {}

SuiteWatch::~SuiteWatch() { stop(); }

void SuiteWatch::start() {
  if (m_thread.joinable()) return;
  m_stopping = false;
  m_thread = std::thread([this] { run(); });
}

void SuiteWatch::stop() {
  m_stopping = true;
  // Joins the watch's thread, so it must not be called from a handler, which runs on that thread.
  if (m_thread.joinable()) m_thread.join();
}

int SuiteWatch::connectOnce() {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  // IPv4 only, and just the first address found is tried.
  if (::getaddrinfo(m_host.c_str(), std::to_string(m_port).c_str(), &hints, &found) != 0 || !found) return -1;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
    ::close(fd);
    ::freeaddrinfo(found);
    return -1;
  }
  ::freeaddrinfo(found);
  return fd;
}

void SuiteWatch::run() {
  // Limits the "not reachable" line to one per outage.
  bool toldDown = false;
  while (!m_stopping) {
    const int fd = connectOnce();
    if (fd < 0) {
      if (!toldDown) m_say("suite service " + m_host + ":" + std::to_string(m_port) + " not reachable; retrying");
      toldDown = true;
      // Sleeps in 200 ms steps to notice stop() soon; three steps make the pause 600 ms.
      for (int waited = 0; waited < kReconnectMs && !m_stopping; waited += kPollMs)
        ::usleep(kPollMs * 1000);
      continue;
    }
    toldDown = false;
    m_say("suite service connected " + m_host + ":" + std::to_string(m_port));
    serve(fd);
    ::close(fd);
  }
}

void SuiteWatch::serve(int fd) {
  std::string input;
  // sessions whose ticket was asked for, in asking order
  std::deque<int> waiting;
  while (!m_stopping) {
    pollfd p{fd, POLLIN, 0};
    // The timeout lets the loop look at m_stopping while the service is silent.
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    char buf[512];
    const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) {
      m_say("suite service closed the connection");
      return;
    }
    input.append(buf, static_cast<size_t>(n));
    // Bounds the buffer while no line end has come.
    if (input.find('\n') == std::string::npos && input.size() > kMaxLine) {
      m_say("suite service sent a line longer than " + std::to_string(kMaxLine) + " bytes; reconnecting");
      return;
    }
    size_t nl;
    while ((nl = input.find('\n')) != std::string::npos) {
      std::string line = input.substr(0, nl);
      input.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("broken ", 0) == 0) {
        const int id = std::atoi(line.c_str() + 7);
        m_say("suite: session " + std::to_string(id) + " broke on the device side; asking for a new ticket");
        if (!sendAll(fd, "ticket\n")) return;
        waiting.push_back(id);
      } else if (line.rfind("ticket ", 0) == 0 && !waiting.empty()) {
        const int id = waiting.front();
        waiting.pop_front();
        m_onRestore(line.substr(7), id);
      } else {
        m_say("suite: unexpected line: " + line);
      }
    }
  }
}
