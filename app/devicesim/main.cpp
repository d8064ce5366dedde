// tirvalescope-devicesim: the relay and the simulated phone behind it, for
// tests, benchmarks and the demo. The work is done by devsim::DeviceServer;
// this file only turns the command line into its configuration.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/ProgramInfo.h"
#include "base/Exception.h"
#include "sim/device/CommandConsole.h"
#include "sim/broker/BrokerSim.h"
#include "session/QrnMessages.h"
#include "sim/broker/SupporterService.h"
#include "sim/device/DeviceServer.h"
#include "sim/ft/FtServer.h"
#include "sim/mobile/MobileAgentHandler.h"
#include "sim/mobile/ToolConsole.h"

namespace {

// Plain text only: a changed default or range in main() has to be changed here by hand too. At
// --help, main() appends the shared information options and the server's own command list, so
// neither belongs in this string.
const char kUsage[] =
    "Usage: tirvalescope-devicesim [options]\n"
    "\n"
    "Runs the relay of a support session and the simulated phone behind it.\n"
    "Prints \"relay listening on 127.0.0.1:PORT\" once it accepts connections.\n"
    "\n"
    "  --relay-port N          relay port (0 picks a free one; default 0)\n"
    "  --relay-port2 N         also accept channels on a second port (0 picks one)\n"
    "  --server-num N          server number the channels must name (-1 any; default 1)\n"
    "  --width N, --height N   screen size (default 1080 x 2340)\n"
    "  --fps N                 animation steps per second (0 still; default 15)\n"
    "  --scene NAME            phone (home screen, default) or video (the whole screen moves)\n"
    "  --fixed-clock HH:MM:SS  show this time instead of the wall clock\n"
    "  --device-name TEXT      device name in the device facts and the desktop name\n"
    "  --rfb-version V         3.3, 3.7 or 3.8 (default 3.8)\n"
    "  --security LIST         security types offered, in order: none, tight (default none)\n"
    "  --auth-fail REASON      refuse authentication with this reason\n"
    "  --rfb-upstream H:P      front this RFB server (security None) instead of the own screen\n"
    "  --events-log FILE       append received input and events to FILE\n"
    "  --send-times FILE       at exit, write when each screen update was sent (\"s NS\",\n"
    "                          steady clock in nanoseconds, in sending order) to FILE\n"
    "  --quiet                 no event lines on stderr\n"
    "  --schedule LIST         device events by time: \"MS:command;MS:command\"\n"
    "  --broker-port N         also run the QRN broker on this port (0 picks one); it\n"
    "                          sends viewers to this relay; prints \"broker listening on ...\"\n"
    "  --broker-ticket T       the broker accepts only this ticket (default: any)\n"
    "  --relay-host NAME       with the broker: the relay host it names (default 127.0.0.1),\n"
    "                          such as a name that only a proxy can resolve (at most 16 characters)\n"
    "  --supporter-port N      with the broker: the port where the supporter program hears\n"
    "                          that a session broke and gets a new ticket (default 0 picks one);\n"
    "                          prints \"supporter service on ...\"\n"
    "  --command-port N        line-based command console on 127.0.0.1:N (0 picks one)\n"
    "  --stdin-commands        read commands from standard input\n"
    "  --ft-root DIR           serve file transfer over this sandbox folder (shown on the\n"
    "                          device as /storage/emulated/0); console: ft ... (\"ft help\")\n"
    "  --ft-no-complete        the device does not confirm transfers (\"useFileTransferComplete\"\n"
    "                          false in the device facts, no 27 after an upload)\n";

constexpr const char *kProgram = "tirvalescope-devicesim";

// Checks only that another argument follows and doesn't look at it, so a value may begin with a
// dash, as in "--server-num -1". It prints the complaint itself; the caller still has to leave
// with status 2 and to step i onto the value.
bool needValue(int i, int argc, const char *opt) {
  if (i + 1 < argc) return true;
  programinfo::badUsage(kProgram, std::string(opt) + " needs a value");
  return false;
}

// The whole text must be a decimal number: "80x" stops strtol at the x and is refused. A number
// too large for long comes back clamped to LONG_MAX and then fails the check against a smaller
// max. out is written only on success.
bool parseInt(const char *text, long min, long max, long &out) {
  char *end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!end || *end || v < min || v > max) return false;
  out = v;
  return true;
}

// The QRN broker in front of the relay: it answers the viewer's exchange
// with this relay's address, port and server number. Beside it, the suite's
// service for the supporter program: when a session breaks under the
// viewer, the supporter program hears it there and gets a new ticket from
// this broker to restore the session with.
class BrokerComponent : public devsim::SimComponent {
public:
  // Only stores the settings. The broker and the supporter service are created in start(), because
  // the relay port they depend on may not be known earlier.
  BrokerComponent(uint16_t port, std::string ticket, uint16_t supporterPort)
      : m_listenPort(port), m_ticket(std::move(ticket)), m_supporterPort(supporterPort) {}
  std::string name() const override { return "broker"; }
  // Runs once the relay listens, since relayPort() must give the real port even when 0 was asked
  // for. The order inside matters as well: the broker starts first because the supporter service
  // draws its tickets from it, and the session listener is in place before that service starts.
  void start(devsim::DeviceServer &server) override {
    BrokerSim::Relay relay;
    relay.host = m_relayHost;
    relay.port = server.relayPort();
    relay.serverNum = m_serverNum;
    m_broker = std::make_unique<BrokerSim>(relay, m_listenPort);
    // An empty ticket means none was configured, so the broker is left without an expected one.
    if (!m_ticket.empty()) m_broker->setExpectedTicket(m_ticket);
    m_broker->start();
    BrokerSim *broker = m_broker.get();
    // The callback holds a plain pointer to the broker, which m_broker owns. The broker therefore
    // has to stay alive for as long as the service can ask for a ticket.
    m_supporter = std::make_unique<SupporterService>([broker] { return broker->issueTicket(); }, m_supporterPort);
    SupporterService *service = m_supporter.get();
    // This too captures a plain pointer: the server may call the listener only while this
    // component still holds m_supporter.
    server.setSessionBrokenListener([service](int id) { service->sessionBroke(id); });
    m_supporter->start();
  }
  // Takes down the supporter service before the broker, the reverse of start(), because the
  // service calls into the broker for tickets. The null checks cover a start() that failed part
  // way or never ran.
  void stop() override {
    if (m_supporter) m_supporter->stop();
    if (m_broker) m_broker->stop();
  }
  // Like setRelayHost(), this has to be called before start(), which copies the value into the
  // relay description given to the broker. A later call changes nothing for a running broker.
  void setServerNum(int n) { m_serverNum = n; }
  void setRelayHost(const std::string &host) { m_relayHost = host; }
  // The port reported by the broker itself, which matters when 0 was asked for. Before start()
  // there is no broker and the result is 0.
  uint16_t port() const { return m_broker ? m_broker->port() : 0; }
  uint16_t supporterPort() const { return m_supporter ? m_supporter->port() : 0; }

private:
  uint16_t m_listenPort;
  std::string m_ticket;
  uint16_t m_supporterPort;
  std::unique_ptr<SupporterService> m_supporter;
  int m_serverNum = 1;
  std::string m_relayHost = "127.0.0.1";
  std::unique_ptr<BrokerSim> m_broker;
};

// The one thing the signal handler touches. A volatile sig_atomic_t may be written from a handler,
// whereas stopping the server or printing there would not be allowed; the main loop reads the flag
// and does the real shutdown.
volatile sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

}  // namespace

int main(int argc, char **argv) {
  devsim::DeviceServerConfig cfg;
  cfg.relayPort = 0;
  std::string schedule;
  // -1 means the option was not given. 0 can't serve for that, because it is a valid request for a
  // free port.
  long commandPort = -1;
  long brokerPort = -1;
  long supporterPort = 0;
  std::string brokerTicket;
  std::string relayHost = "127.0.0.1";
  bool stdinCommands = false;
  std::string ftRoot;
  bool ftComplete = true;
  std::string sendTimesPath;

  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    long v = 0;
    // Shared by the options with a number: it checks that a value follows, steps i onto it and
    // leaves the result in v. It has already printed the reason when it returns false, so callers
    // just return 2. v belongs to this pass of the loop and must be copied out before the next
    // one.
    auto intOption = [&](long min, long max) {
      if (!needValue(i, argc, a.c_str())) return false;
      if (!parseInt(argv[++i], min, max, v)) {
        programinfo::badUsage(kProgram, "bad value for " + a + ": " + argv[i]);
        return false;
      }
      return true;
    };
    // Arguments are handled from left to right, so a bad option ahead of --help is reported and
    // the help is not shown.
    if (const programinfo::Request info = programinfo::requestOf(a); info != programinfo::Request::None) {
      return programinfo::answer(info, kProgram,
                                 std::string(kUsage) + programinfo::kInfoOptionsHelp + "\n" +
                                     devsim::DeviceServer::commandHelp() + "\n");
    } else if (a == "--relay-port") {
      if (!intOption(0, 65535)) return 2;
      cfg.relayPort = static_cast<uint16_t>(v);
    } else if (a == "--relay-port2") {
      if (!intOption(0, 65535)) return 2;
      cfg.relayPort2 = static_cast<int>(v);
    } else if (a == "--server-num") {
      if (!intOption(-1, 0x7FFFFFFF)) return 2;
      cfg.serverNum = static_cast<int32_t>(v);
    } else if (a == "--width") {
      if (!intOption(16, 8192)) return 2;
      cfg.device.width = static_cast<int>(v);
    } else if (a == "--height") {
      if (!intOption(16, 8192)) return 2;
      cfg.device.height = static_cast<int>(v);
    } else if (a == "--fps") {
      if (!intOption(0, 120)) return 2;
      cfg.device.fps = static_cast<int>(v);
    } else if (a == "--scene") {
      if (!needValue(i, argc, argv[i])) return 2;
      cfg.device.scene = argv[++i];
      if (cfg.device.scene != "phone" && cfg.device.scene != "video") {
        return programinfo::badUsage(kProgram, "--scene takes phone or video");
      }
    } else if (a == "--fixed-clock") {
      if (!needValue(i, argc, argv[i])) return 2;
      cfg.device.fixedClock = argv[++i];
    } else if (a == "--device-name") {
      if (!needValue(i, argc, argv[i])) return 2;
      cfg.device.deviceName = argv[++i];
      // The same text becomes the RFB desktop name, so the device facts and the screen session
      // agree on it.
      cfg.rfb.desktopName = cfg.device.deviceName;
    } else if (a == "--rfb-version") {
      if (!needValue(i, argc, argv[i])) return 2;
      std::string ver = argv[++i];
      if (ver == "3.3") cfg.rfb.minor = 3;
      else if (ver == "3.7") cfg.rfb.minor = 7;
      else if (ver == "3.8") cfg.rfb.minor = 8;
      else {
        return programinfo::badUsage(kProgram, "--rfb-version takes 3.3, 3.7 or 3.8");
      }
    } else if (a == "--security") {
      if (!needValue(i, argc, argv[i])) return 2;
      // Drops the configured default first, so the list replaces it instead of adding to it.
      cfg.rfb.securityTypes.clear();
      std::string list = argv[++i];
      size_t pos = 0;
      // With "none,tight" the first pass finds the comma at 4, takes "none" and moves pos to 5;
      // the second finds no comma, takes "tight" and ends. The <= lets an empty list or a trailing
      // comma yield an empty item, which is then refused as unknown. The order of the list is
      // kept, as it is the order of the offer.
      while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        std::string item = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        if (item == "none" || item == "1") cfg.rfb.securityTypes.push_back(devsim::kSecurityNone);
        else if (item == "tight" || item == "16") cfg.rfb.securityTypes.push_back(devsim::kSecurityTight);
        else {
          return programinfo::badUsage(kProgram, "unknown security type \"" + item + "\"");
        }
        if (comma == std::string::npos) break;
        pos = comma + 1;
      }
    } else if (a == "--auth-fail") {
      if (!needValue(i, argc, argv[i])) return 2;
      cfg.rfb.authFailure = argv[++i];
    } else if (a == "--rfb-upstream") {
      if (!needValue(i, argc, argv[i])) return 2;
      cfg.upstream = argv[++i];
      // Checks only that there is a colon; the host and port on either side of it are not examined
      // here.
      if (cfg.upstream.rfind(':') == std::string::npos) {
        return programinfo::badUsage(kProgram, "--rfb-upstream takes HOST:PORT");
      }
    } else if (a == "--events-log") {
      if (!needValue(i, argc, argv[i])) return 2;
      cfg.eventsLogPath = argv[++i];
    } else if (a == "--send-times") {
      if (!needValue(i, argc, argv[i])) return 2;
      sendTimesPath = argv[++i];
    } else if (a == "--quiet") {
      cfg.echoEvents = false;
    } else if (a == "--schedule") {
      if (!needValue(i, argc, argv[i])) return 2;
      schedule = argv[++i];
    } else if (a == "--broker-port") {
      if (!intOption(0, 65535)) return 2;
      brokerPort = v;
    } else if (a == "--supporter-port") {
      if (!intOption(0, 65535)) return 2;
      supporterPort = v;
    } else if (a == "--broker-ticket") {
      if (!needValue(i, argc, argv[i])) return 2;
      brokerTicket = argv[++i];
    } else if (a == "--relay-host") {
      if (!needValue(i, argc, argv[i])) return 2;
      relayHost = argv[++i];
      // The name has to fit the fixed-size address field of the broker's answer, so its length is
      // checked now and not when a viewer asks.
      if (relayHost.empty() || relayHost.size() > qrn::kAddressBytes) {
        programinfo::badUsage(kProgram, "--relay-host takes 1 to " + std::to_string(qrn::kAddressBytes) +
                                            " characters (the broker's address field)");
        return 2;
      }
    } else if (a == "--command-port") {
      if (!intOption(0, 65535)) return 2;
      commandPort = v;
    } else if (a == "--ft-root") {
      if (!needValue(i, argc, a.c_str())) return 2;
      ftRoot = argv[++i];
    } else if (a == "--ft-no-complete") {
      ftComplete = false;
    } else if (a == "--stdin-commands") {
      stdinCommands = true;
    } else {
      return programinfo::unknownOption(kProgram, a);
    }
  }

  // A viewer may close its connection while the server is writing to it. By default SIGPIPE would
  // then end the whole process; ignored, the write fails with EPIPE and can be handled as an
  // ordinary error.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGINT, onSignal);
  signal(SIGTERM, onSignal);

  try {
    devsim::DeviceServer server(cfg);
    // The phone's support app answers every device command of the viewer.
    MobileDeviceData phone;
    phone.facts.deviceName = cfg.device.deviceName;
    // The same ftComplete goes into the file transfer configuration below. The two must agree, or
    // the device facts would promise confirmations that the transfer side does not send, or the
    // reverse.
    phone.facts.useFileTransferComplete = ftComplete;
    server.setMobileHandlerFactory(mobileAgentFactory(&server.mobileCommands(), phone));
    addToolConsoleCommands(server);
    if (!schedule.empty()) server.setSchedule(schedule);
    // A plain pointer kept for printing the port after the server has taken over ownership. It
    // stays null when no console was asked for.
    devsim::CommandConsole *console = nullptr;
    if (commandPort >= 0) {
      auto c = std::make_unique<devsim::CommandConsole>(static_cast<uint16_t>(commandPort));
      console = c.get();
      server.addComponent(std::move(c));
    }
    // Components are added before start(), so they start once the relay listens.
    BrokerComponent *broker = nullptr;
    if (brokerPort >= 0) {
      auto b = std::make_unique<BrokerComponent>(static_cast<uint16_t>(brokerPort), brokerTicket,
                                                  static_cast<uint16_t>(supporterPort));
      // -1 lets the relay accept any server number, but the broker has to name a definite one to
      // the viewer, so it names 1 in that case.
      b->setServerNum(cfg.serverNum >= 0 ? cfg.serverNum : 1);
      b->setRelayHost(relayHost);
      broker = b.get();
      server.addComponent(std::move(b));
    }
    if (!ftRoot.empty()) {
      devsim::FtServerConfig ft;
      ft.root = ftRoot;
      ft.useComplete = ftComplete;
      devsim::attachFtServer(server, ft);
    }
    // The lines printed below have to come after this call: ports given as 0 have their real
    // numbers only once the server and its components are running.
    server.start();
    std::printf("relay listening on %s:%d\n", cfg.bindAddress.c_str(), server.relayPort());
    if (server.relayPort2()) std::printf("relay listening on %s:%d\n", cfg.bindAddress.c_str(), server.relayPort2());
    if (broker) std::printf("broker listening on 127.0.0.1:%d\n", broker->port());
    if (broker) std::printf("supporter service on 127.0.0.1:%d\n", broker->supporterPort());
    if (console) std::printf("command console on 127.0.0.1:%d\n", console->port());
    // Standard output is fully buffered when it goes to a pipe. Without the flush, a program
    // waiting for the "listening" line to learn the port would not see it.
    std::fflush(stdout);

    std::string line;
    bool stdinOpen = stdinCommands;
    // The send times of the last session, kept while it runs: once the
    // viewer has gone the session may be gone too.
    std::vector<int64_t> sendTimes;
    // Replaces the kept list only when the server returns something, so an empty answer after the
    // session has ended doesn't wipe the times already collected. Without --send-times it does
    // nothing.
    auto keepSendTimes = [&] {
      if (sendTimesPath.empty()) return;
      std::vector<int64_t> now = server.updateSendTimes();
      if (!now.empty()) sendTimes.swap(now);
    };
    // Each pass waits at most about 100 ms, in usleep() or poll(), so a stop signal is noticed
    // soon and the send times are refreshed about ten times a second.
    while (!g_stop) {
      keepSendTimes();
      if (!stdinOpen) {
        usleep(100 * 1000);
        continue;
      }
      pollfd p{0, POLLIN, 0};
      // Zero is a timeout and a negative result an error, such as a signal interrupting the wait.
      // Both go back to the loop condition, where g_stop is checked.
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      ssize_t n = read(0, buf, sizeof(buf));
      if (n <= 0) {
        stdinOpen = false;  // keep serving without a console
        continue;
      }
      // One read may bring part of a command or several of them, so characters gather in line
      // until a newline completes it. Text left without a newline when input ends is not run.
      for (ssize_t k = 0; k < n; ++k) {
        if (buf[k] != '\n') {
          // Caps the memory a line can take: characters after the first 4096 are dropped, and the
          // newline then runs the shortened command.
          if (line.size() < 4096) line.push_back(buf[k]);
          continue;
        }
        std::printf("%s\n", server.executeCommand(line).c_str());
        std::fflush(stdout);
        line.clear();
      }
    }
    if (!sendTimesPath.empty()) {
      // Collects once more while the server is still running, to catch updates sent since the last
      // pass of the loop.
      keepSendTimes();
      std::ofstream out(sendTimesPath);
      for (int64_t ns : sendTimes) out << "s " << ns << "\n";
    }
    server.stop();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "tirvalescope-devicesim: %s\n", e.what());
    return 1;
  }
  return 0;
}
