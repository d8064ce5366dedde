/*
 * Lets a program outside the process run the device server's commands, with start() opening the
 * port and stop() joining the threads it led to.
 */
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "sim/device/DeviceServer.h"

namespace devsim {

// A line-based command port on 127.0.0.1: each line is one
// DeviceServer::executeCommand, answered with one line.
class CommandConsole : public SimComponent {
public:
  explicit CommandConsole(uint16_t port) : m_requestedPort(port) {}
  // Harmless after an earlier stop(), which has already dropped the listener.
  ~CommandConsole() override { stop(); }
  std::string name() const override { return "command console"; }
  void start(DeviceServer &server) override;
  void stop() override;
  uint16_t port() const { return m_port; }

private:
  void acceptLoop();
  void serve(PeerSocket *socket);

  uint16_t m_requestedPort;
  // The port really bound, known once start() has run; 0 before.
  uint16_t m_port = 0;
  DeviceServer *m_server = nullptr;
  std::unique_ptr<PeerListener> m_listener;
  std::atomic<bool> m_stop{false};
  std::thread m_acceptor;
  std::mutex m_mutex;
  // Guarded by m_mutex. Each thread uses the socket stored beside it.
  std::list<std::pair<std::unique_ptr<PeerSocket>, std::thread>> m_clients;
};

}  // namespace devsim
