#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class PeerListener;
class PeerSocket;

// The answering side of the QRN broker: listens on 127.0.0.1 (port 0 picks
// a free one), runs the channel key exchange with each viewer and answers
// the NMS messages with the relay address, port and server number it was
// given. Connections are served one after another on the broker's thread.
// Switches make it misbehave at one step for tests.
class BrokerSim {
public:
  // The reply steps, in exchange order.
  enum class Step { None, KeyExchange, StartOk, AuthenticateOk, TestSkip, N2nServer, CsToNms };

  struct Behaviour {
    Step wrongCodeAt = Step::None;   // reply with wrongCode instead of the right code
    int wrongCode = 999;
    Step shortReplyAt = Step::None;  // send only the first byte of the reply, then close
    Step closeAt = Step::None;       // close without replying (silent close)
    Step stallAt = Step::None;       // keep the connection open without replying
    int testSkipCode = 325;          // 325 or 326
    Step trickleAt = Step::None;     // from this reply on, one byte every trickleMs
    int trickleMs = 500;
  };

  struct Relay {
    std::string host = "127.0.0.1";
    int port = 0;
    int serverNum = 1;
    // The NMS_C_N2N_SERVER address, which the viewer only logs; empty: the relay's.
    std::string n2nHost;
    int n2nPort = 0;
  };

  explicit BrokerSim(const Relay &relay, uint16_t listenPort = 0, const std::string &bindAddress = "127.0.0.1");
  ~BrokerSim();
  BrokerSim(const BrokerSim &) = delete;
  BrokerSim &operator=(const BrokerSim &) = delete;

  uint16_t port() const;
  void setRelay(const Relay &relay);
  void setBehaviour(const Behaviour &behaviour);
  // Only this ticket authenticates (others get code 322); empty accepts any.
  // Tickets handed out by issueTicket() authenticate as well.
  void setExpectedTicket(const std::string &ticket);
  // A new ticket for a restored session, as the suite gives the supporter
  // program one: unique, and accepted from now on.
  std::string issueTicket();
  // Where the broker's own trace lines go (none by default).
  void setLog(std::function<void(const std::string &)> log);

  // Starts the accepting thread; stop() ends it and closes the listener.
  void start();
  void stop();

  int exchangesCompleted() const { return m_completed; }
  int connectionsAccepted() const { return m_accepted; }
  std::vector<std::string> ticketsSeen() const;
  // Waits until n exchanges have completed or the time is up.
  bool waitForExchanges(int n, int timeoutMs);

private:
  void acceptLoop();
  void serve(PeerSocket &peer);
  bool reply(PeerSocket &peer, Step step, uint8_t *message, size_t n);
  void readRequest(PeerSocket &peer, uint8_t *buffer, size_t n, int expectedCode, const char *name);
  void log(const std::string &line);

  std::unique_ptr<PeerListener> m_listener;
  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  Relay m_relay;
  Behaviour m_behaviour;
  std::string m_expectedTicket;
  std::vector<std::string> m_tickets;
  std::set<std::string> m_issued;
  std::function<void(const std::string &)> m_log;
  PeerSocket *m_current = nullptr;
  std::thread m_thread;
  std::atomic<bool> m_stopping{false};
  std::atomic<int> m_completed{0};
  std::atomic<int> m_accepted{0};
};
