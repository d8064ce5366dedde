#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class PeerListener;
class PeerSocket;

// What the suite's servers tell the supporter program about its sessions,
// as a line-based TCP service on 127.0.0.1 (port 0 picks a free one):
//
//   service -> supporter   "broken N"     the device saw session N break
//   supporter -> service   "ticket"       asks for a ticket to restore with
//   service -> supporter   "ticket T"     a ticket the broker now accepts
//
// The viewer itself tells the supporter program nothing when a session
// breaks; this is how the supporter program learns it. One thread serves
// every connected supporter.
class SupporterService {
public:
  using TicketSource = std::function<std::string()>;

  explicit SupporterService(TicketSource tickets, uint16_t listenPort = 0);
  ~SupporterService();
  SupporterService(const SupporterService &) = delete;
  SupporterService &operator=(const SupporterService &) = delete;

  uint16_t port() const;
  void start();
  void stop();

  // The device saw session `sessionId` break: every connected supporter
  // hears it. Any thread.
  void sessionBroke(int sessionId);

private:
  struct Client {
    std::unique_ptr<PeerSocket> socket;
    std::string input;
  };
  void run();
  void serveLines(Client &client);

  TicketSource m_tickets;
  std::unique_ptr<PeerListener> m_listener;
  std::vector<Client> m_clients;  // the service thread's own
  std::mutex m_lock;
  std::vector<int> m_broken;  // sessions not yet announced
  int m_wake[2] = {-1, -1};   // wakes the service thread for an announcement
  std::atomic<bool> m_stopping{false};
  std::thread m_thread;
};
