// tirvalescope-probe: one viewer session without a window, for tests,
// benchmarks and checking a device endpoint from a shell.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "app/probe/ProbeOptions.h"
#include "app/probe/ProbeRunner.h"
#include "base/ProgramInfo.h"
#include "base/Exception.h"
#include "core/KeyPairPool.h"
#include "session/CommandLine.h"
#include "session/PlovernestProperties.h"
#include "session/QRNConnection.h"
#include "base/log/AppLog.h"
#include "session/proxy/ProxyFallback.h"

namespace {

constexpr const char *kProgram = "tirvalescope-probe";

// Asks the QRN broker for the relay, as the viewer does at start-up, and
// points the options at it.
bool resolveRelayThroughBroker(ProbeOptions &options, std::string &error) {
  CPlovernestProperties &props = *CPlovernestProperties::getInstance();
  std::vector<std::string> args{"tirvalescope-probe"};
  args.insert(args.end(), options.viewerArgs.begin(), options.viewerArgs.end());
  applyCommandLine(args, props);
  BrokerExchangeResult r = runBrokerExchange(props);
  if (r.result != CQRNConnection::kResultSuccess) {
    error = "the QRN broker exchange failed: " + (r.error.empty() ? std::string("no relay address") : r.error);
    return false;
  }
  options.relayHost = r.relayHost;
  options.relayPort = static_cast<uint16_t>(r.relayPort);
  options.serverNumber = r.serverNum;
  writeAppLog("[probe] relay from the broker: %s:%d server %d", r.relayHost.c_str(), r.relayPort, r.serverNum);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  ProbeOptions options;
  std::string error;
  if (!parseProbeArguments(args, options, error)) return programinfo::badUsage(kProgram, error);
  if (options.help || options.version)
    return programinfo::answer(options.help ? programinfo::Request::Help : programinfo::Request::Version, kProgram,
                               probeUsage());
  std::signal(SIGPIPE, SIG_IGN);
  // The key pairs of the opening are made ahead, as the viewer makes them.
  KeyPairPool::install(std::make_shared<KeyPairPool>(5, 3));
  struct PoolRelease {
    ~PoolRelease() { KeyPairPool::install(nullptr); }
  } poolRelease;
  // The probe connects as the viewer does: through the proxy when the
  // direct connection fails.
  const ProxyConnectorFactory proxies = proxyFallbackFactory();
  CPlovernestProperties::getInstance()->proxyConnectorFactory = proxies;
  if (options.useBroker()) {
    try {
      if (!resolveRelayThroughBroker(options, error)) {
        std::fprintf(stderr, "tirvalescope-probe: %s\n", error.c_str());
        return 1;
      }
    } catch (const Exception &e) {
      std::fprintf(stderr, "tirvalescope-probe: the QRN broker exchange failed: %s\n", e.getMessage());
      return 1;
    }
  }
  ProbeReport report;
  bool clean = false;
  try {
    clean = runProbe(options, report, error, proxies);
  } catch (const Exception &e) {
    error = e.getMessage();
  }
  if (options.stats) {
    std::printf("%s\n", report.toJson(options).c_str());
    std::fflush(stdout);
  }
  if (!clean) {
    std::fprintf(stderr, "tirvalescope-probe: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
