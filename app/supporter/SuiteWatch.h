#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

// The supporter program's line to the suite's servers: it learns there that
// the device saw a session break, asks for a new ticket and hands it on (the
// viewer itself says nothing when a session breaks). Connects to HOST:PORT
// and keeps reconnecting while it runs; its own thread.
class SuiteWatch {
public:
  // Called on the watch's thread with the new ticket and the number of the
  // session that broke.
  using RestoreHandler = std::function<void(const std::string &ticket, int sessionId)>;
  using Say = std::function<void(const std::string &line)>;

  SuiteWatch(std::string host, int port, RestoreHandler onRestore, Say say);
  ~SuiteWatch();
  SuiteWatch(const SuiteWatch &) = delete;
  SuiteWatch &operator=(const SuiteWatch &) = delete;

  void start();
  void stop();

private:
  void run();
  int connectOnce();
  // Serves one connection until it ends or stop().
  void serve(int fd);

  std::string m_host;
  int m_port;
  RestoreHandler m_onRestore;
  Say m_say;
  std::atomic<bool> m_stopping{false};
  std::thread m_thread;
};
