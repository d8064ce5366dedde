#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/device/EventLog.h"
#include "sim/device/MobileHooks.h"
#include "sim/device/RelayOpening.h"
#include "sim/device/RfbServerHandshake.h"
#include "sim/device/SimDevice.h"
#include "sim/net/PeerSocket.h"

namespace devsim {

class DeviceServer;
class RelaySession;

struct DeviceServerConfig {
  uint16_t relayPort = 0;     // 0 picks a free port
  int relayPort2 = -1;        // a second relay port (0 picks one); -1 none
  std::string bindAddress = "127.0.0.1";
  int32_t serverNum = 1;      // channels naming another number are refused; -1 accepts any
  DeviceConfig device;
  RfbServerOptions rfb;
  std::string upstream;       // "HOST:PORT": front this RFB server instead of the own screen
  std::string eventsLogPath;  // events also appended here
  bool echoEvents = true;     // events to stderr
  int openingTimeoutMs = 10000;
  int maxSessions = 16;
};

// A part of the simulator that runs beside the relay (the broker, file
// transfer, ...): started after the relay listens, stopped before it goes.
class SimComponent {
public:
  virtual ~SimComponent() = default;
  virtual std::string name() const = 0;
  virtual void start(DeviceServer &server) = 0;
  virtual void stop() = 0;
};

// The relay and the device behind it: listens for the viewer's two
// channels, pairs them by server number, and runs one session per pair on
// the simulated phone (or in front of an upstream RFB server). Device
// events and console commands reach every session.
//
// In-process use:
//   devsim::DeviceServerConfig cfg;        // relayPort 0 picks a port
//   devsim::DeviceServer server(cfg);
//   server.start();                        // listening when it returns
//   ... connect to 127.0.0.1:server.relayPort() with server number cfg.serverNum
//   server.stop();                         // or let the destructor do it
class DeviceServer {
public:
  explicit DeviceServer(DeviceServerConfig config);
  ~DeviceServer();
  DeviceServer(const DeviceServer &) = delete;
  DeviceServer &operator=(const DeviceServer &) = delete;

  // Binds the relay port(s), starts the device's animation, the acceptor
  // and the components. Throws SocketException when a port cannot be bound.
  void start();
  // Ends every session and joins every thread. Idempotent.
  void stop();

  uint16_t relayPort() const { return m_port1; }
  uint16_t relayPort2() const { return m_port2; }
  int32_t serverNum() const { return m_config.serverNum; }
  const DeviceServerConfig &config() const { return m_config; }

  // The simulated phone; nullptr when fronting an upstream server.
  SimDevice *device() { return m_device.get(); }
  EventLog &events() { return m_events; }

  // Mobile extension: the factory makes each session's handler (default:
  // BasicMobileHandler with mobileCommands()). Set it before sessions start.
  void setMobileHandlerFactory(MobileHandlerFactory factory);
  MobileCommandRegistry &mobileCommands() { return m_registry; }

  void addComponent(std::unique_ptr<SimComponent> component);

  // Takes the connections that joined for file transfer (the relay closes
  // them while no acceptor is set). Set it before start().
  using FileTransferAcceptor = std::function<void(std::unique_ptr<PeerSocket> socket, const RelayHeader &join)>;
  void setFileTransferAcceptor(FileTransferAcceptor acceptor);
  // A console command of a component: "NAME args..." goes to the handler.
  void addCommand(const std::string &name, std::function<std::string(const std::string &args)> handler);

  // Called (on the relay's thread) with the number of each session that
  // broke under the viewer: it ran, then its channels went without the
  // viewer's goodbye or the device's end. Set it before start().
  void setSessionBrokenListener(std::function<void(int sessionId)> listener);

  // Sends a device event to every established session (and applies its
  // effect on the phone: backlight, orientation, freeze).
  void raiseEvent(const DeviceEvent &event);
  // Sends a server message to every established session's channel 1.
  void broadcast(const simrfb::Bytes &message);

  // Console commands (also from --schedule and stdin):
  //   freeze on|off, backlight on|off, orientation 1..4, display COUNT [ID],
  //   storage COUNT, message TEXT, chat TEXT, bell, cuttext TEXT, end,
  //   pointer X Y, pause, resume, step MS, refresh, corrupt, cut, sessions,
  //   help.
  // Returns "ok", an answer, or "error: ..." text.
  std::string executeCommand(const std::string &line);
  static std::string commandHelp();

  // "MS:command;MS:command" (times since start). Throws Exception on a bad
  // entry. Replaces the current schedule; runs from start().
  void setSchedule(const std::string &schedule);

  size_t sessionCount() const;
  size_t establishedSessionCount() const;
  // The send times of the newest session's screen updates (benchmarks).
  std::vector<int64_t> updateSendTimes() const;
  // Waits until at least n sessions are established.
  bool waitForEstablished(size_t n, int timeoutMs) const;

private:
  static constexpr size_t kMaxOpenings = 64;
  struct Opening {
    std::unique_ptr<PeerSocket> socket;
    std::thread thread;
    std::atomic<bool> done{false};
  };
  struct Pending {
    std::unique_ptr<PeerSocket> channel[2];
    std::chrono::steady_clock::time_point since;
  };

  std::string runCommand(const std::string &line);
  void acceptLoop();
  void runOpening(Opening *opening);
  void offerChannel(std::unique_ptr<PeerSocket> socket, int channel, int32_t serverNum);
  void reap(bool all);
  void runSchedule();
  std::unique_ptr<RelaySession> makeSession(int id, std::unique_ptr<PeerSocket> ch1, std::unique_ptr<PeerSocket> ch2);

  DeviceServerConfig m_config;
  EventLog m_events;
  std::unique_ptr<SimDevice> m_device;
  MobileCommandRegistry m_registry;
  MobileHandlerFactory m_factory;
  std::unique_ptr<PeerListener> m_listener1, m_listener2;
  uint16_t m_port1 = 0, m_port2 = 0;

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_cv;
  bool m_started = false, m_stopping = false;
  std::list<std::unique_ptr<Opening>> m_openings;
  std::map<int32_t, Pending> m_pending;
  std::list<std::unique_ptr<RelaySession>> m_sessions;
  int m_nextSessionId = 1;
  std::thread m_acceptor;

  std::vector<std::unique_ptr<SimComponent>> m_components;
  FileTransferAcceptor m_ftAcceptor;
  std::function<void(int)> m_brokenListener;
  std::map<std::string, std::function<std::string(const std::string &)>> m_commands;

  std::vector<std::pair<int64_t, std::string>> m_schedule;
  std::thread m_scheduler;
  std::mutex m_scheduleMutex;
  std::condition_variable m_scheduleCv;
};

}  // namespace devsim
