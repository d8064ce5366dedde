// tirvalescope-web: the suite's web service for the demo and for tests that
// run programs. Prints "listening on URL" once bound, records every request
// and ends on SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/ProgramInfo.h"
#include "sim/web/WebService.h"

namespace {

const char kUsage[] =
    "usage: tirvalescope-web [options]\n"
    "  --port N              port to bind (default 0: an ephemeral one)\n"
    "  --bind ADDRESS        address to bind (default 127.0.0.1)\n"
    "  --tls CERT KEY        serve HTTPS with these PEM files\n"
    "  --dump FILE           write the JSON record of all requests after each one\n"
    "  --port-file FILE      write the bound port there once listening\n"
    "  --agent-address A     the address the manager API answers (default: the caller's)\n"
    "  --mode PATH=MODE      answer PATH with ok, 404 or stall (PATH * for all)\n"
    "  --help                this text\n"
    "  --version             the program's version\n"
    "\n"
    "GET /_web/requests returns the record; POST /_web/mode?path=P&mode=M switches a path.\n";

// The handler does nothing but set this flag, since little else is legal inside a signal handler;
// main polls it and does the shutdown itself. volatile makes the loop reread it on each pass.
volatile sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

WebService::Mode parseMode(const std::string &text) {
  if (text == "404") return WebService::Mode::NotFound;
  if (text == "stall") return WebService::Mode::Stall;
  return WebService::Mode::Answer;
}

}  // namespace

int main(int argc, char **argv) {
  int port = 0;
  std::string bind = "127.0.0.1", cert, key, dump, portFile, agentAddress;
  std::vector<std::pair<std::string, WebService::Mode>> modes;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the value after the current option. It captures i by reference, so the loop steps over
    // the value too; when nothing follows, the process exits with status 2 from in here.
    auto next = [&](const char *what) -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "tirvalescope-web: %s needs %s\n", a.c_str(), what);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--port") {
      port = std::atoi(next("a number").c_str());
    } else if (a == "--bind") {
      bind = next("an address");
    } else if (a == "--tls") {
      cert = next("a certificate file");
      key = next("a key file");
    } else if (a == "--dump") {
      dump = next("a file");
    } else if (a == "--port-file") {
      portFile = next("a file");
    } else if (a == "--agent-address") {
      agentAddress = next("an address");
    } else if (a == "--mode") {
      std::string m = next("PATH=MODE");
      // Splitting at the last '=' lets the path hold one itself: /a?x=1=404 gives path /a?x=1 and
      // mode 404.
      std::size_t eq = m.rfind('=');
      if (eq == std::string::npos) {
        std::fprintf(stderr, "tirvalescope-web: --mode needs PATH=MODE\n");
        return 2;
      }
      modes.emplace_back(m.substr(0, eq), parseMode(m.substr(eq + 1)));
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--version") {
      return programinfo::answer(programinfo::Request::Version, "tirvalescope-web", kUsage);
    } else {
      std::fprintf(stderr, "tirvalescope-web: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  // Checked before the cast to uint16_t below, which would turn 65536 into 0, the request for an
  // ephemeral port.
  if (port < 0 || port > 65535) {
    std::fprintf(stderr, "tirvalescope-web: bad port %d\n", port);
    return 2;
  }

  std::unique_ptr<WebService> web = cert.empty() ? std::make_unique<WebService>()
                                                 : std::make_unique<WebService>(cert, key);
  // Modes, agent address and dump file are set before start, so they already hold for the first
  // request.
  for (const auto &[path, mode] : modes) web->setMode(path, mode);
  if (!agentAddress.empty()) web->setAgentAddress(agentAddress);
  if (!dump.empty()) web->setDumpFile(dump);

  // Installed before start, so a signal that arrives once the port is announced ends through the
  // loop and stop rather than killing the process.
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  if (web->start(static_cast<uint16_t>(port), bind) == 0) {
    std::fprintf(stderr, "tirvalescope-web: cannot listen on %s:%d\n", bind.c_str(), port);
    return 1;
  }
  if (!portFile.empty()) {
    // The port goes to a side file that is renamed into place, so a program waiting for portFile
    // finds it complete. The unnamed stream is destroyed at the end of its statement, which closes
    // the file before the rename.
    std::string tmp = portFile + ".part";
    std::ofstream(tmp) << web->port() << "\n";
    std::rename(tmp.c_str(), portFile.c_str());
  }
  std::printf("listening on %s\n", web->baseUrl().c_str());
  // stdout is fully buffered on a pipe, so without the flush a parent waiting for this line would
  // not see it.
  std::fflush(stdout);
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  web->stop();
  return 0;
}
