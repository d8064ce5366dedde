#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include "capture/FrameShm.h"
#include "capture/RecorderRecords.h"
#include "capture/VideoFileWriter.h"
#include "platform/LocalChannel.h"
#include "platform/LocalEndpoint.h"
#include "sim/device/PhoneScreen.h"
#include "tests/PeerRequirement.h"
#include "tests/SmallDisk.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWidth = 360, kHeight = 780;
const char *const kClock = "10:20:30";

std::string recorderProgram() { return std::string(TIRV_BIN_DIR) + "/tirvalescope-recorder"; }

// The picture's handle: unique per test process and never a process id.
int64_t screenHandle() { return localchannel::kFirstFreeHandle + (int64_t(getpid()) << 4) + 1; }

// Publishes the simulated phone's animated screen at about 30 pictures a
// second; remembers when it started.
class PhoneFeeder {
public:
  explicit PhoneFeeder(int64_t handle) : m_screen(kWidth, kHeight) {
    m_writer.open(frameshm::nameFor(handle));
    m_start = Clock::now();
    m_thread = std::thread([this] {
      while (!m_stop) {
        const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_start).count();
        m_screen.advanceTo(ms, kClock);
        {
          std::lock_guard<std::mutex> g(m_timesLock);
          m_times.push_back(ms);
        }
        const auto &f = m_screen.frame();
        m_writer.publish(kWidth, kHeight, reinterpret_cast<const uint8_t *>(f.pixels.data()), kWidth * 4);
        std::this_thread::sleep_for(33ms);
      }
    });
  }
  ~PhoneFeeder() {
    m_stop = true;
    m_thread.join();
  }
  // The phone times of the pictures published so far, in order: the phone's
  // scrolling depends on the steps it was advanced by, so a reference must
  // take the same steps.
  std::vector<int64_t> publishedTimes() {
    std::lock_guard<std::mutex> g(m_timesLock);
    return m_times;
  }
  int64_t elapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_start).count();
  }

private:
  devsim::PhoneScreen m_screen;
  frameshm::Writer m_writer;
  Clock::time_point m_start;
  std::atomic<bool> m_stop{false};
  std::mutex m_timesLock;
  std::vector<int64_t> m_times;
  std::thread m_thread;
};

std::string run(const std::string &command) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string probe(const std::string &file, const std::string &entry) {
  std::string v = run("ffprobe -v error -show_entries " + entry + " -of default=nw=1:nk=1 '" + file + "' 2>/dev/null");
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
  return v;
}

// The viewer's side of the channel: an endpoint that notes the recorder's
// registration.
struct FakeViewer {
  LocalEndpoint endpoint;
  std::mutex mutex;
  std::condition_variable cv;
  int64_t recorder = 0;
  std::vector<recorder::StoppedRecord> stopped;  // the recorder's word of a recording it ended
  FakeViewer(int64_t handle = 0) {
    endpoint.setHandler([this](const ChannelMessage &m) -> int64_t {
      if (m.kind != ChannelKind::CopyData || m.message != recorder::kRegisterCode) return 0;
      std::lock_guard<std::mutex> g(mutex);
      recorder = m.senderHandle();
      std::string error;
      if (auto r = recorder::decodeStopped(m.payload.data(), m.payload.size(), error)) stopped.push_back(*r);
      cv.notify_all();
      return 1;
    });
    endpoint.start(handle);
  }
  int64_t waitForRecorder() {
    std::unique_lock<std::mutex> l(mutex);
    cv.wait_for(l, 15s, [&] { return recorder != 0; });
    return recorder;
  }
  // Waits for the n-th stopped record.
  std::optional<recorder::StoppedRecord> waitForStopped(size_t n, std::chrono::seconds limit) {
    std::unique_lock<std::mutex> l(mutex);
    cv.wait_for(l, limit, [&] { return stopped.size() >= n; });
    return stopped.size() >= n ? std::optional<recorder::StoppedRecord>(stopped[n - 1]) : std::nullopt;
  }
  int64_t send(uint32_t code, const std::vector<uint8_t> &data) {
    return localchannel::sendCopyData(recorder, endpoint.handle(), code, data);
  }
  int64_t control(recorder::Command c) {
    return send(recorder::kControlCode, recorder::encodeControl(uint32_t(screenHandle()), c));
  }
};

pid_t launchRecorder(int64_t viewerHandle) {
  const std::string handle = std::to_string(viewerHandle);
  const std::string program = recorderProgram();
  pid_t pid = fork();
  if (pid == 0) {
    execl(program.c_str(), program.c_str(), "--fps", "10", handle.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  return pid;
}

bool waitExit(pid_t pid, std::chrono::milliseconds limit, int *status = nullptr) {
  const auto end = Clock::now() + limit;
  int st = 0;
  while (Clock::now() < end) {
    if (waitpid(pid, &st, WNOHANG) == pid) {
      if (status) *status = st;
      return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

double psnr(const std::vector<uint8_t> &decoded, const simrfb::OwnedImage &ref) {
  double se = 0;
  size_t n = 0;
  for (int y = 0; y < ref.height; ++y)
    for (int x = 0; x < ref.width; ++x) {
      const uint32_t p = ref.at(x, y);
      const uint8_t *d = decoded.data() + (size_t(y) * ref.width + x) * 4;
      const int db = d[0] - int(p & 0xff), dg = d[1] - int((p >> 8) & 0xff), dr = d[2] - int((p >> 16) & 0xff);
      se += db * db + dg * dg + dr * dr;
      n += 3;
    }
  const double mse = se / double(n);
  return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

class RecorderProgram : public ::testing::Test {
protected:
  fs::path dir;
  void SetUp() override {
    // The files are checked with FFmpeg's own reader, not ours.
    TIRV_REQUIRE_PEER(peertest::onPath("ffprobe") && peertest::onPath("ffmpeg"), "ffprobe or ffmpeg is not installed");
    char tmpl[] = "/tmp/tirv-rec-XXXXXX";
    dir = mkdtemp(tmpl);
    setenv("PLOVERNEST_CHANNEL_DIR", (dir / "channel").c_str(), 1);
    setenv("PLOVERNEST_HOME", (dir / "home").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir); }
};

}  // namespace

// Start, pause, resume, stop against the animated phone: a WMV2 file in ASF
// of the picture's size, as long as the recorded time without the pause,
// whose middle frame is the phone's picture of that moment.
TEST_F(RecorderProgram, RecordsTheSharedPictureWithoutThePause) {
  FakeViewer viewer;
  PhoneFeeder feeder(screenHandle());
  const pid_t pid = launchRecorder(viewer.endpoint.handle());
  ASSERT_NE(viewer.waitForRecorder(), 0);

  // Records of the wrong size or without a terminator are refused.
  std::vector<uint8_t> noTerminator = recorder::encodeStart(uint32_t(screenHandle()), "/x.wmv");
  for (size_t i = 12; i < noTerminator.size(); i += 2) noTerminator[i] = 'a';
  EXPECT_EQ(viewer.send(recorder::kStartCode, noTerminator), 0);
  EXPECT_EQ(viewer.send(recorder::kControlCode, std::vector<uint8_t>(100, 0)), 0);
  // Stop without a start is taken and does nothing.
  EXPECT_EQ(viewer.control(recorder::Command::Stop), 1);

  const std::string file = (dir / "20261213_230000.wmv").string();
  const auto t0 = Clock::now();
  const int64_t startMs = feeder.elapsedMs();
  ASSERT_EQ(viewer.send(recorder::kStartCode, recorder::encodeStart(uint32_t(screenHandle()), file)), 1);
  std::this_thread::sleep_for(2000ms);
  ASSERT_EQ(viewer.control(recorder::Command::Pause), 1);
  const auto paused = Clock::now();
  std::this_thread::sleep_for(1000ms);
  ASSERT_EQ(viewer.control(recorder::Command::Resume), 1);
  const auto resumed = Clock::now();
  std::this_thread::sleep_for(1000ms);
  ASSERT_EQ(viewer.control(recorder::Command::Stop), 1);
  const double recorded = std::chrono::duration<double>((paused - t0) + (Clock::now() - resumed)).count();

  // The file is finished when its duration is known.
  std::string duration;
  for (int i = 0; i < 100 && (duration.empty() || duration == "N/A"); ++i) {
    std::this_thread::sleep_for(100ms);
    duration = probe(file, "format=duration");
  }
  EXPECT_EQ(probe(file, "stream=codec_name"), "wmv2");
  EXPECT_EQ(probe(file, "format=format_name"), "asf");
  EXPECT_EQ(probe(file, "stream=width"), std::to_string(kWidth));
  EXPECT_EQ(probe(file, "stream=height"), std::to_string(kHeight));
  ASSERT_FALSE(duration.empty());
  const double seconds = std::atof(duration.c_str());
  std::printf("recorded %.2f s without the pause, file %.2f s\n", recorded, seconds);
  EXPECT_NEAR(seconds, recorded, recorded * 0.10);

  // The frame at 1.0 s: one of the pictures the phone published during the
  // recording (on a busy machine the recorder may take its pictures late, so
  // every published picture of the run is a candidate; a frame that is not a
  // true phone picture still fails).
  const std::string raw = run("ffmpeg -v error -ss 1.0 -i '" + file +
                              "' -frames:v 1 -f rawvideo -pix_fmt bgr0 - 2>/dev/null");
  ASSERT_EQ(raw.size(), size_t(kWidth) * kHeight * 4);
  const std::vector<uint8_t> decoded(raw.begin(), raw.end());
  devsim::PhoneScreen reference(kWidth, kHeight);
  double best = 0;
  int64_t bestMs = 0;
  for (int64_t ms : feeder.publishedTimes()) {
    reference.advanceTo(ms, kClock);
    if (ms < startMs) continue;
    const double p = psnr(decoded, reference.frame());
    if (p > best) {
      best = p;
      bestMs = ms - startMs;
    }
  }
  std::printf("middle frame PSNR %.1f dB (phone at %lld ms after the start)\n", best, static_cast<long long>(bestMs));
  EXPECT_GE(best, 30.0);

  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_TRUE(waitExit(pid, 10s, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The writer keeps the last picture it was given: ticks without a new one
// show it again (the file's frame lasting until the next one's time), and a
// picture of another size is scaled to the file's. Decoded at the file's
// rate, every tick shows its picture.
TEST_F(RecorderProgram, WriterRepeatsTheLastPictureAndScalesOthers) {
  constexpr int kW = 64, kH = 48;
  const std::string file = (dir / "repeats.wmv").string();
  VideoFileWriter writer;
  std::string error;
  EXPECT_FALSE(writer.writeFrame(error));  // not open
  ASSERT_TRUE(writer.open(file, kW, kH, VideoFileWriter::Options{}, error)) << error;
  error.clear();
  EXPECT_FALSE(writer.writeFrame(error));  // no picture yet
  EXPECT_FALSE(error.empty());

  struct Step {
    uint32_t colour;  // 0x00RRGGBB: bytes B, G, R, unused
    int width, height, frames;
  };
  const Step steps[] = {{0x205aa0, kW, kH, 3}, {0xc03010, 32, 24, 2}, {0x40d080, kW, kH, 1},
                        {0x205aa0, kW, kH, 1}, {0x9030c0, 2 * kW, 2 * kH, 2}, {0x30a040, kW, kH, 31}};
  std::vector<uint32_t> expected;
  for (const Step &s : steps) {
    const std::vector<uint32_t> picture(size_t(s.width) * s.height, s.colour);
    ASSERT_TRUE(writer.setPicture(reinterpret_cast<const uint8_t *>(picture.data()), s.width, s.height, s.width * 4,
                                  error))
        << error;
    for (int i = 0; i < s.frames; ++i) {
      ASSERT_TRUE(writer.writeFrame(error)) << error;
      expected.push_back(s.colour);
    }
  }
  EXPECT_EQ(writer.framesWritten(), int64_t(expected.size()));
  // A frame for each new picture; a held one again once it spans 0.4 s (4
  // ticks at 10 a second): the last step's 31 ticks take eight, and
  // finishing adds its last tick.
  static_assert(VideoFileWriter::kMaxHeldMs == 400);
  EXPECT_EQ(writer.framesEncoded(), 6 + 7);
  ASSERT_TRUE(writer.finish(error)) << error;
  EXPECT_NEAR(std::atof(probe(file, "format=duration").c_str()), expected.size() / 10.0, 0.05);

  // Each tick shows the last frame at or before its time; key frames come
  // every 2 s of the timeline (here at the first frame from 2.0 s on),
  // however few frames lie between.
  std::vector<double> times, keys;
  {
    std::istringstream lines(
        run("ffprobe -v error -show_entries packet=pts_time,flags -of csv=p=0 '" + file + "' 2>/dev/null"));
    for (std::string line; std::getline(lines, line);) {
      if (line.empty()) continue;
      times.push_back(std::atof(line.c_str()));
      if (line.find(",K") != std::string::npos) keys.push_back(times.back());
    }
  }
  ASSERT_EQ(times.size(), size_t(6 + 7 + 1));
  EXPECT_EQ(keys, (std::vector<double>{0.0, 2.1}));
  const std::string raw =
      run("ffmpeg -v error -i '" + file + "' -fps_mode passthrough -f rawvideo -pix_fmt bgr0 - 2>/dev/null");
  const size_t frameBytes = size_t(kW) * kH * 4;
  ASSERT_EQ(raw.size(), times.size() * frameBytes);
  for (size_t tick = 0; tick < expected.size(); ++tick) {
    size_t k = 0;
    while (k + 1 < times.size() && times[k + 1] <= tick / 10.0 + 0.01) ++k;
    double sum[3] = {0, 0, 0};
    for (size_t i = 0; i < frameBytes; i += 4)
      for (int c = 0; c < 3; ++c) sum[c] += uint8_t(raw[k * frameBytes + i + c]);
    for (int c = 0; c < 3; ++c) {
      const double want = double((expected[tick] >> (8 * c)) & 0xff);
      EXPECT_NEAR(sum[c] / (kW * kH), want, 6.0) << "tick " << tick << " channel " << c;
    }
  }
}

// A viewer publishes its picture only when it changed: the recorder repeats
// a still picture for the whole recorded time, and a change while recording
// shows in the file from then on (the recording does not freeze).
TEST_F(RecorderProgram, AStillPictureFillsTheTimeAndAChangeIsRecorded) {
  constexpr int kW = 160, kH = 120;
  constexpr uint32_t kBefore = 0x205aa0, kAfter = 0xc03010;  // 0x00RRGGBB: bytes B, G, R, unused
  frameshm::Writer shared;
  ASSERT_TRUE(shared.open(frameshm::nameFor(screenHandle())));
  auto publish = [&](uint32_t colour) {
    const std::vector<uint32_t> picture(size_t(kW) * kH, colour);
    ASSERT_TRUE(shared.publish(kW, kH, reinterpret_cast<const uint8_t *>(picture.data()), kW * 4));
  };
  publish(kBefore);

  FakeViewer viewer;
  const pid_t pid = launchRecorder(viewer.endpoint.handle());
  ASSERT_NE(viewer.waitForRecorder(), 0);
  const std::string file = (dir / "still.wmv").string();
  const auto t0 = Clock::now();
  ASSERT_EQ(viewer.send(recorder::kStartCode, recorder::encodeStart(uint32_t(screenHandle()), file)), 1);
  std::this_thread::sleep_for(1500ms);
  const double changedAt = std::chrono::duration<double>(Clock::now() - t0).count();
  publish(kAfter);
  std::this_thread::sleep_for(1500ms);
  ASSERT_EQ(viewer.control(recorder::Command::Stop), 1);
  const double recorded = std::chrono::duration<double>(Clock::now() - t0).count();

  std::string duration;
  for (int i = 0; i < 100 && (duration.empty() || duration == "N/A"); ++i) {
    std::this_thread::sleep_for(100ms);
    duration = probe(file, "format=duration");
  }
  ASSERT_FALSE(duration.empty());
  EXPECT_NEAR(std::atof(duration.c_str()), recorded, recorded * 0.10);

  // The mean colour of the frame at a time, well clear of the change.
  struct Probe {
    double at;
    uint32_t colour;
  };
  for (const Probe &c : {Probe{0.5, kBefore}, Probe{changedAt - 0.5, kBefore}, Probe{changedAt + 0.7, kAfter},
                         Probe{recorded - 0.3, kAfter}}) {
    char at[32];
    std::snprintf(at, sizeof at, "%.2f", c.at);
    const std::string raw =
        run("ffmpeg -v error -ss " + std::string(at) + " -i '" + file + "' -frames:v 1 -f rawvideo -pix_fmt bgr0 - 2>/dev/null");
    ASSERT_EQ(raw.size(), size_t(kW) * kH * 4) << "at " << at;
    double sum[3] = {0, 0, 0};
    for (size_t i = 0; i < raw.size(); i += 4)
      for (int k = 0; k < 3; ++k) sum[k] += uint8_t(raw[i + k]);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(sum[k] / (kW * kH), double((c.colour >> (8 * k)) & 0xff), 6.0) << "at " << at << " channel " << k;
  }

  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_TRUE(waitExit(pid, 10s, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A viewer that dies leaves the recorder to finish the file and end; a
// recorder that dies leaves a file that still plays up to its last flush.
TEST_F(RecorderProgram, FilesSurviveAViewerOrRecorderThatDies) {
  const std::string viewerFile = (dir / "viewer-killed.wmv").string();
  // The viewer: its own process, endpoint named by its process id.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t viewerPid = fork();
  if (viewerPid == 0) {
    close(ready[0]);
    FakeViewer v(getpid());
    PhoneFeeder feeder(screenHandle());
    const pid_t rec = launchRecorder(getpid());
    (void)rec;
    if (v.waitForRecorder() == 0) _exit(3);
    v.send(recorder::kStartCode, recorder::encodeStart(uint32_t(screenHandle()), viewerFile));
    char one = 1;
    if (write(ready[1], &one, 1) != 1) _exit(4);
    for (;;) pause();
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  std::this_thread::sleep_for(2500ms);
  kill(viewerPid, SIGKILL);
  waitpid(viewerPid, nullptr, 0);
  // The recorder (the viewer's child, now adopted) notices within seconds.
  std::string duration;
  for (int i = 0; i < 100 && (duration.empty() || duration == "N/A"); ++i) {
    std::this_thread::sleep_for(100ms);
    duration = probe(viewerFile, "format=duration");
  }
  EXPECT_EQ(probe(viewerFile, "stream=codec_name"), "wmv2");
  EXPECT_GT(std::atof(duration.c_str()), 1.5) << duration;

  // The recorder itself killed: no index, but the frames up to the last
  // flush are there.
  FakeViewer viewer;
  PhoneFeeder feeder(screenHandle());
  const pid_t pid = launchRecorder(viewer.endpoint.handle());
  ASSERT_NE(viewer.waitForRecorder(), 0);
  const std::string file = (dir / "recorder-killed.wmv").string();
  ASSERT_EQ(viewer.send(recorder::kStartCode, recorder::encodeStart(uint32_t(screenHandle()), file)), 1);
  std::this_thread::sleep_for(2500ms);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(probe(file, "stream=codec_name"), "wmv2");
  const int frames = std::atoi(run("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of "
                                   "default=nw=1:nk=1 '" + file + "' 2>/dev/null").c_str());
  std::printf("a killed recorder left %d readable frames after 2.5 s\n", frames);
  EXPECT_GE(frames, 10);
}

// A recording folder that fills up stops the recording by itself: the
// viewer hears why, the part recorded is a finished file that plays with
// its duration, and once there is room again the next recording works. A
// read-only folder refuses the start the same way and leaves no file.
TEST_F(RecorderProgram, AFullOrReadOnlyFolderEndsTheRecordingWithAPlayableFile) {
  SmallDisk disk(4096);
  TIRV_REQUIRE_SMALL_DISK(disk);
  FakeViewer viewer;
  PhoneFeeder feeder(screenHandle());
  const pid_t pid = launchRecorder(viewer.endpoint.handle());
  ASSERT_NE(viewer.waitForRecorder(), 0);
  const std::string filler = disk.path() + "/filler";
  auto start = [&](const std::string &file) {
    return viewer.send(recorder::kStartCode, recorder::encodeStart(uint32_t(screenHandle()), file));
  };
  auto frames = [&](const std::string &file) {
    return std::atoi(run("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of "
                         "default=nw=1:nk=1 '" + file + "' 2>/dev/null").c_str());
  };

  // Full: little more room than the recorder keeps for the file's end.
  SmallDisk::fill(filler);
  ASSERT_TRUE(disk.resize(4096 + 1024 + 384));
  const std::string full = disk.path() + "/full.wmv";
  ASSERT_EQ(start(full), 1);
  const auto fullStop = viewer.waitForStopped(1, 60s);
  ASSERT_TRUE(fullStop.has_value()) << "the recorder did not say the recording stopped";
  EXPECT_EQ(fullStop->systemError, uint32_t(ENOSPC));
  EXPECT_EQ(fullStop->path, full);
  EXPECT_EQ(probe(full, "stream=codec_name"), "wmv2");
  const std::string duration = probe(full, "format=duration");
  EXPECT_GT(std::atof(duration.c_str()), 0.0) << duration;
  EXPECT_GE(frames(full), 2);

  // Room again: the next recording on the same disk is whole.
  fs::remove(filler);
  const std::string again = disk.path() + "/again.wmv";
  ASSERT_EQ(start(again), 1);
  std::this_thread::sleep_for(1500ms);
  ASSERT_EQ(viewer.control(recorder::Command::Stop), 1);
  std::string againDuration;
  for (int i = 0; i < 100 && (againDuration.empty() || againDuration == "N/A"); ++i) {
    std::this_thread::sleep_for(100ms);
    againDuration = probe(again, "format=duration");
  }
  EXPECT_GT(std::atof(againDuration.c_str()), 0.5) << againDuration;

  // Read-only: refused at the start, nothing left behind.
  ASSERT_TRUE(disk.readOnly(true));
  const std::string refused = disk.path() + "/read-only.wmv";
  ASSERT_EQ(start(refused), 1);
  const auto roStop = viewer.waitForStopped(2, 30s);
  ASSERT_TRUE(roStop.has_value());
  EXPECT_EQ(roStop->systemError, uint32_t(EROFS));
  EXPECT_FALSE(fs::exists(refused));
  {
    std::lock_guard<std::mutex> g(viewer.mutex);
    EXPECT_EQ(viewer.stopped.size(), 2u);
  }
  ASSERT_TRUE(disk.readOnly(false));

  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_TRUE(waitExit(pid, 10s, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
