/*
 * Accepts command clients on one thread and serves each on a thread of its own, which reads a byte
 * at a time, runs a finished line on the device server and writes the answer back. The client list
 * is shared by the acceptor and stop() under a mutex.
 */
#include "sim/device/CommandConsole.h"

#include "base/Exception.h"

namespace devsim {

void CommandConsole::start(DeviceServer &server) {
  if (m_listener) return;
  m_server = &server;
  m_listener = std::make_unique<PeerListener>(m_requestedPort);
  m_port = m_listener->port();
  m_stop = false;
  m_acceptor = std::thread([this] { acceptLoop(); });
  server.events().writef("command console on 127.0.0.1:%d", m_port);
}

void CommandConsole::stop() {
  if (!m_listener) return;
  m_stop = true;
  m_listener->close();
  // With the acceptor joined, no client can be added any more. The sockets are then all closed
  // first to end blocked reads, and the threads joined after that.
  if (m_acceptor.joinable()) m_acceptor.join();
  std::list<std::pair<std::unique_ptr<PeerSocket>, std::thread>> clients;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    clients.swap(m_clients);
  }
  for (auto &c : clients) c.first->close();
  for (auto &c : clients)
    if (c.second.joinable()) c.second.join();
  m_listener.reset();
}

void CommandConsole::acceptLoop() {
  while (!m_stop) {
    std::unique_ptr<PeerSocket> s = m_listener->acceptFor(200);
    if (!s) continue;
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_stop) return;
    PeerSocket *raw = s.get();
    // The list owns the socket until stop() has joined the thread, so the plain pointer given to
    // serve() stays valid.
    m_clients.emplace_back(std::move(s), std::thread());
    m_clients.back().second = std::thread([this, raw] { serve(raw); });
  }
}

void CommandConsole::serve(PeerSocket *socket) {
  std::string line;
  try {
    for (;;) {
      char c;
      socket->readFully(&c, 1);
      if (c != '\n') {
        // Characters past 4096 are dropped, and the shortened line still runs.
        if (line.size() < 4096) line.push_back(c);
        continue;
      }
      std::string answer = m_server->executeCommand(line) + "\n";
      socket->writeFully(answer.data(), answer.size());
      line.clear();
    }
  } catch (const Exception &) {
    // The client went away.
  }
}

}  // namespace devsim
