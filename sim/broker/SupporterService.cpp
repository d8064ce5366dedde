/*
 * Serves the connected supporters from one thread that polls the listener, a wake pipe and the
 * client sockets. Other threads announce a broken session by adding its number to a locked list
 * and writing a byte to the pipe; the service thread then takes the list and tells each client.
 * Incoming bytes are gathered per client and answered line by line. The client list has no lock,
 * so stop() clears it only after joining the thread.
 */
#include "sim/broker/SupporterService.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/Exception.h"
#include "sim/net/PeerSocket.h"

namespace {

constexpr size_t kMaxLine = 256;

void sendLine(int fd, const std::string &line) {
  const std::string text = line + "\n";
  // a short line to a local peer; one that does not read is left behind
  (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

SupporterService::SupporterService(TicketSource tickets, uint16_t listenPort)
    : m_tickets(std::move(tickets)), m_listener(std::make_unique<PeerListener>(listenPort)) {
  // Non-blocking at both ends: the draining read has to stop when the pipe is empty, and a full
  // pipe must not hold up a caller of sessionBroke().
  if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) throw Exception("cannot make the supporter service's wake pipe");
}

SupporterService::~SupporterService() {
  stop();
  for (int fd : m_wake)
    if (fd >= 0) ::close(fd);
}

uint16_t SupporterService::port() const { return m_listener->port(); }

void SupporterService::start() {
  if (m_thread.joinable()) return;
  m_stopping = false;
  m_thread = std::thread([this] { run(); });
}

void SupporterService::stop() {
  m_stopping = true;
  const char byte = 0;
  (void)::write(m_wake[1], &byte, 1);
  if (m_thread.joinable()) m_thread.join();
  m_clients.clear();
  m_listener->close();
}

void SupporterService::sessionBroke(int sessionId) {
  {
    // The number is queued before the byte is written, so the woken thread finds it. If the pipe
    // is full, a wake-up is already waiting.
    std::lock_guard<std::mutex> g(m_lock);
    m_broken.push_back(sessionId);
  }
  const char byte = 0;
  (void)::write(m_wake[1], &byte, 1);
}

void SupporterService::run() {
  while (!m_stopping) {
    std::vector<pollfd> fds;
    // The order matters below: 0 is the listener, 1 the pipe, and client i sits at i + 2. New
    // clients are therefore added only after the client loop.
    fds.push_back({m_listener->fd(), POLLIN, 0});
    fds.push_back({m_wake[0], POLLIN, 0});
    for (const Client &c : m_clients) fds.push_back({c.socket->fd(), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 500) < 0) continue;
    if (m_stopping) return;

    if (fds[1].revents & POLLIN) {
      char drain[64];
      while (::read(m_wake[0], drain, sizeof(drain)) > 0) {
      }
      std::vector<int> broken;
      {
        std::lock_guard<std::mutex> g(m_lock);
        // Swapping empties the list in one step and keeps the lock away from the sending.
        broken.swap(m_broken);
      }
      for (int id : broken)
        for (const Client &c : m_clients) sendLine(c.socket->fd(), formatString("broken %d", id));
    }

    // readable clients, newest last; the ones that went are dropped
    std::vector<Client> kept;
    for (size_t i = 0; i < m_clients.size(); ++i) {
      Client &c = m_clients[i];
      if (fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) {
        char buf[512];
        const ssize_t n = ::recv(c.socket->fd(), buf, sizeof(buf), MSG_DONTWAIT);
        if (n <= 0) continue;  // gone: its socket closes with it
        c.input.append(buf, static_cast<size_t>(n));
        serveLines(c);
        // Complete lines are already gone, so this limits an unfinished one. Skipping the move
        // into kept drops the client.
        if (c.input.size() > kMaxLine) continue;
      }
      kept.push_back(std::move(c));
    }
    m_clients.swap(kept);

    if (fds[0].revents & POLLIN) {
      if (std::unique_ptr<PeerSocket> peer = m_listener->acceptFor(0)) m_clients.push_back({std::move(peer), {}});
    }
  }
}

void SupporterService::serveLines(Client &client) {
  size_t nl;
  // With "ticket\r\ntic" in the input, one ticket is answered and "tic" stays for the next
  // receive.
  while ((nl = client.input.find('\n')) != std::string::npos) {
    std::string line = client.input.substr(0, nl);
    client.input.erase(0, nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "ticket")
      sendLine(client.socket->fd(), "ticket " + m_tickets());
    else
      sendLine(client.socket->fd(), "error unknown request");
  }
}
