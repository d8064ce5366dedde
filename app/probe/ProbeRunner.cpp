#include "app/probe/ProbeRunner.h"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "app/probe/FrameBufferRgb.h"
#include "base/ByteOrder.h"
#include "base/Exception.h"
#include "base/JsonRead.h"
#include "base/log/LogFolders.h"
#include "core/RemoteViewerCore.h"
#include "decoding/PixelFormat.h"
#include "filetransfer/CnFTDServerManager.h"
#include "filetransfer/FtParams.h"
#include "session/PlovernestProperties.h"
#include "session/controller/DeviceFacts.h"
#include "session/health/SessionHealth.h"
#include "session/report/SessionReport.h"

#include <ctime>
#include <sstream>

namespace {

// User and system time of the whole process, so the work of its other threads counts too. With 1 s
// + 0 s and 250000 us + 500000 us the result is 1.75.
double processCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Writes channel 2 to a file as it arrives; the header goes first, when the
// session knows its size and pixel format.
class Recorder {
public:
  bool open(const std::string &path, std::string &error) {
    // Mode "wb" empties a file that already exists. runProbe opens it before the session starts,
    // so a bad path fails without a connection.
    m_file = std::fopen(path.c_str(), "wb");
    if (!m_file) {
      error = "cannot write " + path + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  ~Recorder() {
    if (m_file) std::fclose(m_file);
  }
  // Fills 28 bytes: 8 of magic, 2 of width, 2 of height and 16 of pixel format. The format uses 13
  // of its 16 bytes, so the last three stay zero from the initializer. p[3] is the true-colour
  // flag of the RFB pixel format.
  void writeHeader(const Dimension &d, const PixelFormat &pf) {
    std::lock_guard<std::mutex> g(m_mutex);
    uint8_t h[ProbeRecording::kHeaderSize] = {};
    std::memcpy(h, ProbeRecording::kMagic, 8);
    storeBe16(h + 8, uint16_t(d.width));
    storeBe16(h + 10, uint16_t(d.height));
    uint8_t *p = h + 12;
    p[0] = uint8_t(pf.bitsPerPixel), p[1] = uint8_t(pf.colorDepth), p[2] = pf.bigEndian, p[3] = 1;
    storeBe16(p + 4, uint16_t(pf.redMax));
    storeBe16(p + 6, uint16_t(pf.greenMax));
    storeBe16(p + 8, uint16_t(pf.blueMax));
    p[10] = uint8_t(pf.redShift), p[11] = uint8_t(pf.greenShift), p[12] = uint8_t(pf.blueShift);
    // The flag keeps a second call from putting another header in the middle of the data.
    if (m_file && !m_headerWritten) std::fwrite(h, 1, sizeof(h), m_file);
    m_headerWritten = true;
  }
  void write(const uint8_t *data, size_t n) {
    std::lock_guard<std::mutex> g(m_mutex);
    // Bytes that arrive before the header are dropped, because a reader expects the magic at
    // offset 0.
    if (m_file && m_headerWritten) std::fwrite(data, 1, n, m_file);
  }

private:
  std::mutex m_mutex;
  FILE *m_file = nullptr;
  bool m_headerWritten = false;
};

class ProbeListener : public CoreEventsAdapter {
public:
  ProbeListener(RemoteViewerCore &core, const ProbeOptions &options, Recorder *recorder)
      : m_core(core), m_options(options), m_recorder(recorder) {}

  void onConnected(RfbOutputGate *) override {
    // The viewer's own configuration, with the probe's choices.
    m_core.allowCopyRect(m_options.copyRect);
    m_core.setPreferredEncoding(m_options.preferredEncoding);
    m_core.enableCursorShapeUpdates(m_options.cursorShapes);
    m_core.setCompressionLevel(m_options.compressionLevel);
    m_core.setJpegQuality(m_options.jpegQuality);
    PixelFormat pf = ColorDepthPreset::pixelFormat(m_options.depthPreset);
    m_core.setPixelFormat(pf);
    if (m_recorder) {
      Dimension d;
      {
        AutoLock l(m_core.getFbLock());
        d = m_core.getSharedFrameBuffer()->getDimension();
      }
      m_recorder->writeHeader(d, pf);
    }
    m_cpuAtConnect = processCpuSeconds();
    m_connectedAt = std::chrono::steady_clock::now();
    m_connected = true;
    // the probe sends no input: a view-only session
    sessionreport::sessionConnected(false, {CPlovernestProperties::getInstance()->modeFlags.load(), false, true});
  }
  void onMobileInit(const std::string &text) override {
    try {
      const MobileInitFacts f = devicefacts::parseMobileInit(text);
      sessionreport::deviceFacts({f.deviceName, f.width, f.height, f.androidSDKVersion, f.mainAppVersion, f.networktype});
    } catch (const std::exception &) {
      // facts that do not parse stay out of the report; the session goes on
    }
    jsonread::Tree t;
    std::string error;
    if (jsonread::parse(text, jsonread::kDefaultMaxDepth, t, error) == jsonread::Outcome::Parsed)
      m_useComplete = jsonread::readBool(t, "useFileTransferComplete").value_or(false);
    m_mobileInit = true;
  }
  bool mobileInit() const { return m_mobileInit; }
  bool useComplete() const { return m_useComplete; }
  void onDisconnect(const std::string &message) override { end("the session ended: " + message); }
  void onError(const Exception &e) override { end(std::string("session error: ") + e.getMessage()); }
  void onAuthError(const AuthException &e) override { end(std::string("authentication failed: ") + e.getMessage()); }

  bool connected() const { return m_connected; }
  double cpuAtConnect() const { return m_cpuAtConnect; }
  std::chrono::steady_clock::time_point connectedAt() const { return m_connectedAt; }
  bool ended() const { return m_ended; }
  std::string endReason() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_reason;
  }

private:
  // Keeps the first reason. When an authentication error is followed by a disconnect, the report
  // still names the authentication error. The text is stored before m_ended, so endReason() has it
  // once ended() is true.
  void end(const std::string &reason) {
    std::lock_guard<std::mutex> g(m_mutex);
    if (!m_ended) m_reason = reason;
    m_ended = true;
  }

  RemoteViewerCore &m_core;
  const ProbeOptions &m_options;
  Recorder *m_recorder;
  std::atomic<bool> m_connected{false};
  std::atomic<bool> m_ended{false};
  std::atomic<bool> m_mobileInit{false};
  std::atomic<bool> m_useComplete{false};
  std::atomic<double> m_cpuAtConnect{0};
  // Not atomic itself; read it after connected() has returned true.
  std::chrono::steady_clock::time_point m_connectedAt;  // written before m_connected
  std::mutex m_mutex;
  std::string m_reason;
};

// Local time as 19 characters. The zero text stays in the buffer when the time cannot be
// converted.
std::string timeText(int64_t seconds) {
  time_t t = time_t(seconds);
  struct tm tm {};
  char buf[32] = "0000-00-00 00:00:00";
  if (localtime_r(&t, &tm)) strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// The file-transfer operation of the options over the session's relay.
bool runFileTransfer(const ProbeOptions &o, bool useComplete, const ProxyConnectorFactory &proxies,
                     ProbeReport &report, std::string &failure) {
  CnFTDServerManager m(proxies);
  m.setUseComplete(useComplete);
  std::string params = makeRelayFtParams(o.relayHost, o.relayPort, o.serverNumber);
  if (m.start(params) != CnFTDServerManager::StartResult::Ok) {
    failure = "file transfer failed: code 2 (" + m.browse().lastError() + ")";
    return false;
  }
  if (o.ftOperation == "ls") {
    std::vector<ftwire::Entry> entries;
    if (!m.browse().changeFolder(o.ftFrom) || !m.browse().listFolder(entries)) {
      failure = "cannot list " + o.ftFrom + ": " + m.browse().lastError();
      return false;
    }
    for (const auto &e : entries)
      std::printf("%s %llu %s %s\n", e.isFolder() ? "d" : "f", (unsigned long long)e.size, timeText(e.mtime).c_str(),
                  ftwire::displayName(e.name).c_str());
    std::fflush(stdout);
    return true;
  }
  ClashChoice clash = o.ftClash == "skip"        ? ClashChoice::Skip
                      : o.ftClash == "overwrite" ? ClashChoice::Overwrite
                                                 : ClashChoice::Resume;
  const double cpuBefore = processCpuSeconds();
  auto r = m.copy(o.ftOperation == "get" ? TransferDirection::Download : TransferDirection::Upload, o.ftFrom, o.ftTo,
                  clash);
  report.ftSeconds = r.rowsSeconds;
  report.ftCpuSeconds = processCpuSeconds() - cpuBefore;
  for (const auto &row : r.rows)
    std::printf("%s %s %s\n", row.folder ? "d" : "f", row.status.c_str(),
                ftwire::displayName(CnFTDFileManager::join(row.dstFolder, row.name)).c_str());
  std::fflush(stdout);
  if (!r.ok) failure = "file transfer failed: " + r.error;
  return r.ok;
}

}  // namespace

std::string ProbeReport::toJson(const ProbeOptions &options) const {
  std::string rects;
  for (const auto &r : rectanglesByEncoding) {
    if (!rects.empty()) rects += ",";
    const char *name = encodingName(r.first);
    rects += name ? formatString("\"%s\":%llu", name, (unsigned long long)r.second)
                  : formatString("\"%d\":%llu", r.first, (unsigned long long)r.second);
  }
  return formatString(
      "{\"encoding\":\"%s\",\"depth\":\"%s\",\"width\":%d,\"height\":%d,\"frames\":%llu,\"rectangles\":{%s},"
      "\"bytesIn\":%llu,\"bytesOut\":%llu,\"connectedMs\":%.1f,\"firstFullFrameMs\":%.1f,\"decodeMs\":%.1f,\"seconds\":%.3f,"
      "\"cpuSeconds\":%.3f,\"cpuSecondsConnected\":%.3f",
      options.encodingName.c_str(), ColorDepthPreset::name(options.depthPreset), width, height,
      (unsigned long long)frames, rects.c_str(), (unsigned long long)bytesIn, (unsigned long long)bytesOut,
      connectedMs, firstFullFrameMs, decodeMs, seconds, cpuSeconds, cpuSecondsConnected) +
         (ftSeconds < 0 ? std::string()
                        : formatString(",\"ftSeconds\":%.4f,\"ftCpuSeconds\":%.3f", ftSeconds, ftCpuSeconds)) +
         "}";
}

bool runProbe(const ProbeOptions &options, ProbeReport &report, std::string &failure,
              const ProxyConnectorFactory &proxies) {
  using Clock = std::chrono::steady_clock;
  double cpuStart = processCpuSeconds();
  std::unique_ptr<Recorder> recorder;
  if (!options.recordPath.empty()) {
    recorder = std::make_unique<Recorder>();
    if (!recorder->open(options.recordPath, failure)) return false;
  }

  RemoteViewerCore core;
  core.setProxyConnectorFactory(proxies);
  ProbeListener listener(core, options, recorder.get());
  core.getChannel1()->bind(options.relayHost, options.relayPort);
  core.getChannel2()->bind(options.relayHost, options.relayPort);
  core.setServerNumber(options.serverNumber);
  core.setUpdateRequestDepth(options.updateRequests);
  if (recorder) {
    Recorder *r = recorder.get();
    core.setChannel2Recorder([r](const uint8_t *data, size_t n) { r->write(data, n); });
  }

  // The report, when asked for: the same record, page and JSON as the
  // viewer's, with the health sampled once a second.
  std::unique_ptr<sessionreport::SessionReport> sessionReport;
  if (!options.reportFolder.empty())
    sessionReport = std::make_unique<sessionreport::SessionReport>(plovernest::withTrailingSlash(options.reportFolder));
  SessionHealth health;
  uint64_t framesSeen = 0;
  Clock::time_point nextSample = Clock::now() + std::chrono::seconds(1);
  auto sampleHealth = [&] {
    // the probe shows no picture: each frame-buffer update is its frame
    const uint64_t frames = core.getUpdateCount();
    SessionHealth::addFramesPainted(frames - framesSeen);
    framesSeen = frames;
    SessionHealth::Reading r;
    r.seconds = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
    r.connected = listener.connected() && !listener.ended();
    r.bytesIn = core.getBytesReceived();
    r.bytesOut = core.getBytesSent();
    const RemoteViewerCore::RoundTrips trips = core.getUpdateRoundTrips();
    r.roundTrips = trips.count;
    r.roundTripNanoseconds = trips.totalNanoseconds;
    r.rectanglesByEncoding = core.getStatistics().rectanglesByEncoding;
    r.relayRoundTripMicros = core.getRelayRoundTripMicros();
    health.sample(r);
  };

  Clock::time_point start = Clock::now();
  Clock::time_point deadline = start + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(options.seconds));
  core.start(&listener, options.shared);

  bool clean = false;
  for (;;) {
    if (listener.ended()) {
      failure = listener.endReason();
      break;
    }
    std::string ch2 = core.getChannel2Error();
    if (!ch2.empty()) {
      failure = "channel 2 failed: " + ch2;
      break;
    }
    if (!options.ftOperation.empty() && listener.connected()) {
      // The device facts tell whether every transfer is confirmed.
      for (int i = 0; i < 200 && !listener.mobileInit() && !listener.ended(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      clean = runFileTransfer(options, listener.useComplete(), proxies, report, failure);
      break;
    }
    if (options.frames > 0 && core.getUpdateCount() >= options.frames) {
      clean = true;
      break;
    }
    if (Clock::now() >= deadline) {
      if (!listener.connected())
        failure = formatString("no session within %g s", options.seconds);
      else if (options.frames > 0)
        failure = formatString("only %llu of %llu frames within %g s", (unsigned long long)core.getUpdateCount(),
                               (unsigned long long)options.frames, options.seconds);
      else
        clean = true;
      break;
    }
    if (sessionReport && Clock::now() >= nextSample) {
      sampleHealth();
      nextSample += std::chrono::seconds(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  core.stop();
  core.waitTermination();
  if (sessionReport) sessionReport->end(clean ? "probe finished" : failure);
  double cpuEnd = processCpuSeconds();

  CoreStatistics stats = core.getStatistics();
  report.frames = stats.updates;
  report.rectanglesByEncoding = stats.rectanglesByEncoding;
  report.bytesIn = core.getBytesReceived();
  report.bytesOut = core.getBytesSent();
  report.firstFullFrameMs = stats.firstUpdateSeconds < 0 ? -1 : stats.firstUpdateSeconds * 1000;
  report.decodeMs = stats.updateSeconds * 1000;
  report.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  report.cpuSeconds = cpuEnd - cpuStart;
  report.cpuSecondsConnected = listener.connected() ? cpuEnd - listener.cpuAtConnect() : 0;
  if (listener.connected())
    report.connectedMs = std::chrono::duration<double, std::milli>(listener.connectedAt() - start).count();
  report.remoteName = core.getRemoteName();

  RgbImage image;
  {
    AutoLock l(core.getFbLock());
    const FrameBuffer *fb = core.getSharedFrameBuffer();
    report.width = fb->getDimension().width;
    report.height = fb->getDimension().height;
    if (!options.snapshotPath.empty()) image = frameBufferToRgb(*fb);
  }
  if (!options.snapshotPath.empty()) {
    std::string error;
    if (image.width == 0) {
      if (clean) failure = "no frame buffer to write to " + options.snapshotPath;
      return false;
    }
    if (!writePng(options.snapshotPath, image, error)) {
      if (clean) failure = error;
      return false;
    }
  }
  return clean;
}
