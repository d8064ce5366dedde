#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class PeerSocket;
class blastsock;

namespace devsim {

class EventLog;

struct FtServerConfig {
  std::string root;                                // the sandbox folder on this machine
  std::string mount = "/storage/emulated/0";       // where the device shows it
  bool useComplete = true;                         // confirm every transfer with 27
};

// The phone's file-transfer server behind the relay: takes the connections
// that joined for file transfer, runs the device's end of the key exchange
// and answers every request over a sandbox folder. Console switches make
// it misbehave for tests.
class FtServer {
public:
  FtServer(FtServerConfig config, EventLog &events);
  ~FtServer();

  // A connection the relay handed over after the join (join code 620 or 700).
  void accept(std::unique_ptr<PeerSocket> socket, uint16_t joinCode);
  void stop();

  // "ft short on|off"       the next reply is cut short and the connection closed
  // "ft lie N"              listings and sizes report N bytes more (N may be negative)
  // "ft hostile on|off"     listings carry names that point outside the folder
  // "ft stall MS"           every reply waits MS first (0 ends it)
  // "ft cancel [K]"         the K-th transfer request from now (default 1) is answered with 26
  // "ft killafter BYTES"    the transfer connection breaks after BYTES of file data (0 off)
  // "ft complete on|off"    confirm every upload with 27 (the session-start fact says whether)
  // "ft slowread BPS"       upload data are read at most BPS bytes a second (0 full speed)
  // "ft stopread BYTES"     upload data stop being read after BYTES of a file (0 off)
  // "ft refuse NAME|off"    folders named NAME can be neither entered nor created
  // "ft free BYTES|off"     the storage reports BYTES free instead of the real figure
  // "ft status"             connections and switches
  std::string command(const std::string &args);
  static std::string help();

  size_t connectionCount() const;
  const FtServerConfig &config() const { return m_config; }

private:
  struct Session;
  void run(Session *s);
  bool serve(Session &s, uint8_t op);
  bool waitStall();
  bool cancelNow();

  FtServerConfig m_config;
  EventLog &m_events;
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_stopping = false;
  std::list<std::unique_ptr<Session>> m_sessions;
  int m_nextId = 1;
  int m_pendingTransfers = 0;

  std::atomic<bool> m_short{false};
  std::atomic<int64_t> m_lie{0};
  std::atomic<bool> m_hostile{false};
  std::atomic<int> m_stallMs{0};
  std::atomic<int> m_cancel{0};
  std::atomic<int64_t> m_killAfter{0};
  std::atomic<bool> m_useComplete{true};
  std::atomic<int64_t> m_slowRead{0};
  std::atomic<int64_t> m_slowSend{0};
  std::atomic<int64_t> m_stopRead{0};
  std::atomic<int64_t> m_free{-1};
  std::string m_refuse;  // under m_mutex
  bool refused(const std::string &devicePath);
  // Waits while "ft stopread" holds the reading; false when the server stops.
  bool waitStopRead();
};

}  // namespace devsim

namespace devsim {
class DeviceServer;
// Puts a file-transfer server behind the relay: it takes the relay's
// file-transfer joins and the console's "ft ..." commands, and stops with
// the server. Call before server.start(). Returns the server (owned by
// the relay's components).
FtServer *attachFtServer(DeviceServer &server, FtServerConfig config);
}  // namespace devsim
