// The viewer as a whole program on an X display: the simulated phone plays
// a 1080 x 2340 scene, the viewer shows it in its 1024 x 768 window, and the
// viewer reports how often it painted, what each paint cost in CPU, how long
// updated rectangles waited for their paint, and its resident memory.
//
// Two scenes: the phone's animated home screen (BM_ViewerOnXvfb), and a
// photo-like picture moving over the whole screen at every step, which the
// phone sends as Tight JPEG (BM_ViewerFullScreenVideo). For both, the
// latency from the phone starting to send an update to the end of the
// viewer's paint that showed it is measured on one clock (the steady clock
// of both processes), as "send_to_paint".
//
// Without $DISPLAY an Xvfb server is started for the run. Environment:
//   TIRV_BENCH_SECONDS  measured seconds (default 10, after a 3 s warm-up)
//   TIRV_BENCH_FPS      animation steps per second of the phone (default 60)
//   TIRV_BENCH_RECORD   1: the viewer records the session from the first second
//                       (its recorder's CPU is not counted; see bench_capture)
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/broker/BrokerSim.h"
#include "sim/device/DeviceServer.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

int envInt(const char *name, int fallback) {
  const char *v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

fs::path binDir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

pid_t spawn(const std::vector<std::string> &args, const std::vector<std::string> &extraEnv) {
  std::vector<char *> argv;
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e) env.emplace_back(*e);
  for (const auto &e : extraEnv) env.push_back(e);
  std::vector<char *> envp;
  for (auto &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
}

// An Xvfb of its own when there is no display, on a display number the
// server picks and reports (-displayfd), so parallel runs never collide.
class Display {
public:
  Display() {
    if (const char *d = std::getenv("DISPLAY"); d && *d) {
      m_name = d;
      return;
    }
    int fds[2];
    if (pipe(fds) != 0) return;
    m_pid = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, {});
    close(fds[1]);
    std::string number;
    char c;
    while (m_pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    if (!number.empty()) m_name = ":" + number;
  }
  ~Display() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
  }
  const std::string &name() const { return m_name; }
  bool ok() const { return !m_name.empty(); }

private:
  std::string m_name;
  pid_t m_pid = -1;
};

std::map<std::string, double> readStats(const fs::path &file) {
  std::map<std::string, double> m;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) m[line.substr(0, eq)] = std::atof(line.c_str() + eq + 1);
  }
  return m;
}

std::vector<std::string> splitWords(const std::string &line) {
  std::vector<std::string> w;
  size_t i = 0;
  while (i < line.size()) {
    size_t j = line.find(' ', i);
    if (j == std::string::npos) j = line.size();
    if (j > i) w.push_back(line.substr(i, j - i));
    i = j + 1;
  }
  return w;
}

// Latency of each update from the phone's send to the end of the first
// paint that started after the viewer had decoded it; updates sent before
// the first measured paint, or in the first seconds of the session (the
// viewer shows the picture only once the session has settled), are left out.
struct SendToPaint {
  size_t samples = 0;
  double medianMs = 0, p95Ms = 0;
};
constexpr int64_t kSettleNs = 4'000'000'000;
SendToPaint sendToPaint(const std::vector<int64_t> &sent, const fs::path &timeline) {
  std::vector<int64_t> decoded;
  std::vector<std::pair<int64_t, int64_t>> paints;
  std::ifstream in(timeline);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> w = splitWords(line);
    if (w.size() == 2 && w[0] == "u") decoded.push_back(std::stoll(w[1]));
    if (w.size() == 3 && w[0] == "p") paints.emplace_back(std::stoll(w[1]), std::stoll(w[2]));
  }
  SendToPaint r;
  if (paints.empty()) return r;
  std::vector<double> ms;
  size_t p = 0;
  for (size_t k = 0; k < sent.size() && k < decoded.size(); ++k) {
    if (sent[k] < paints.front().first || sent[k] < sent.front() + kSettleNs) continue;
    while (p < paints.size() && paints[p].first < decoded[k]) ++p;
    if (p == paints.size()) break;
    ms.push_back(double(paints[p].second - sent[k]) / 1e6);
  }
  if (ms.empty()) return r;
  std::sort(ms.begin(), ms.end());
  r.samples = ms.size();
  r.medianMs = ms[ms.size() / 2];
  r.p95Ms = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  return r;
}

void runViewer(benchmark::State &state, const std::string &scene) {
  const int seconds = envInt("TIRV_BENCH_SECONDS", 10);
  const int warmup = 3;
  Display display;
  if (!display.ok()) {
    state.SkipWithError("no X display and no Xvfb");
    return;
  }
  const fs::path home = fs::temp_directory_path() / ("tirv-view-bench-" + std::to_string(getpid()));
  fs::create_directories(home / "chan");
  const fs::path statsFile = home / "stats.txt";

  devsim::DeviceServerConfig cfg;
  cfg.relayPort = 0;
  cfg.device.fps = envInt("TIRV_BENCH_FPS", 60);
  cfg.device.scene = scene;
  cfg.echoEvents = false;
  devsim::DeviceServer device(cfg);
  device.start();
  BrokerSim::Relay relay;
  relay.port = device.relayPort();
  relay.serverNum = cfg.serverNum;
  BrokerSim broker(relay);
  broker.start();

  std::map<std::string, double> stats;
  for (auto _ : state) {
    std::vector<std::string> args = {
        (binDir() / "tirvalescope").string(), "-T", "bench", "-serverIP", "127.0.0.1", "-serverPort",
        std::to_string(broker.port()), "--stats-file", statsFile.string(), "--stats-warmup", std::to_string(warmup),
        "--quit-after", std::to_string(warmup + seconds)};
    if (envInt("TIRV_BENCH_RECORD", 0) == 1) args.insert(args.end(), {"--record-after", "1"});
    const pid_t viewer = spawn(
        args,
        {"DISPLAY=" + display.name(), "QT_QPA_PLATFORM=xcb", "PLOVERNEST_HOME=" + home.string(),
         "PLOVERNEST_CHANNEL_DIR=" + (home / "chan").string(), "PLOVERNEST_SETTINGS=" + (home / "settings.conf").string(),
         "TIRVALESCOPE_MESSAGEBOX_TIMEOUT_MS=500", "TIRVALESCOPE_NO_OPEN_FOLDERS=1"});
    if (viewer < 0) {
      state.SkipWithError("cannot start the viewer");
      break;
    }
    int status = 0;
    waitpid(viewer, &status, 0);
    stats = readStats(statsFile);
    state.SetIterationTime(stats["seconds"]);
  }
  const SendToPaint latency = sendToPaint(device.updateSendTimes(), statsFile.string() + ".timeline");
  device.stop();
  broker.stop();
  fs::remove_all(home);

  const double secs = stats["seconds"] > 0 ? stats["seconds"] : 1;
  const double paints = stats["paints"];
  state.counters["paints_per_s"] = paints / secs;
  state.counters["cpu_ms_per_paint"] = paints > 0 ? stats["cpu_seconds"] * 1000.0 / paints : 0;
  state.counters["cpu_percent"] = stats["cpu_seconds"] * 100.0 / secs;
  state.counters["latency_median_ms"] = stats["latency_median_ms"];
  state.counters["latency_p95_ms"] = stats["latency_p95_ms"];
  state.counters["send_to_paint_median_ms"] = latency.medianMs;
  state.counters["send_to_paint_p95_ms"] = latency.p95Ms;
  state.counters["send_to_paint_samples"] = double(latency.samples);
  state.counters["rss_mb"] = stats["rss_kb"] / 1024.0;
  state.counters["max_rss_mb"] = stats["max_rss_kb"] / 1024.0;
}

void BM_ViewerOnXvfb(benchmark::State &state) { runViewer(state, "phone"); }
void BM_ViewerFullScreenVideo(benchmark::State &state) { runViewer(state, "video"); }

}  // namespace

BENCHMARK(BM_ViewerOnXvfb)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ViewerFullScreenVideo)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
