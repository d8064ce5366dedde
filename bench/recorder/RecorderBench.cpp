// The recorder program's cost against its floor, side by side in one run.
//
// A session's recording is 1080 x 2340 WMV2 at 10 frames a second from a
// phone whose screen moves 30 times a second. Each run measures, one after
// the other:
//
//  - the floor: the same phone frames (the scene stepped 30 times a second,
//    every third step taken) converted from BGRX to YUV 4:2:0 by libswscale
//    and encoded by libavcodec's WMV2 encoder with the recorder's settings
//    (size, rate, key-frame interval, quantiser), in this process, one
//    thread; CPU seconds of the conversion and the encoding only, per
//    recorded second;
//  - the recorder: tirvalescope-recorder started as the viewer starts it,
//    recording the phone that this process publishes into the shared
//    picture 30 times a second, for the same length; its whole CPU seconds
//    (from the kernel's accounting when it ends) per recorded second, and
//    its resident memory (its peak once the file is finished, and its
//    anonymous and shared-memory pages near the end of the recording).
//
// Runs alternate floor and recorder, so both see the same machine; the end
// prints the medians and the median of the per-run ratios.
//
//   bench_recorder [--seconds S] [--runs N] [--recorder PATH]...
//
// With --recorder given more than once (say an older build beside this
// one), each run measures every recorder after the one floor, a
// different one first each run.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "capture/FrameShm.h"
#include "capture/RecorderRecords.h"
#include "capture/VideoFileWriter.h"
#include "platform/LocalChannel.h"
#include "platform/LocalEndpoint.h"
#include "sim/device/PhoneScreen.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int kWidth = 1080, kHeight = 2340;
constexpr int kSceneFps = 30, kVideoFps = 10;
const char *const kClockText = "10:20:30";

int64_t sceneMs(int64_t step) { return step * 1000 / kSceneFps; }

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The viewer's part: the shared picture, fed with the phone 30 times a
// second, as the screen panel's handle names it.
class PhoneFeed {
public:
  explicit PhoneFeed(int64_t handle) : m_phone(kWidth, kHeight) {
    if (!m_writer.open(frameshm::nameFor(handle))) {
      std::fprintf(stderr, "recorder run: no shared picture\n");
      std::exit(2);
    }
    m_thread = std::thread([this] {
      const auto start = Clock::now();
      for (int64_t step = 0; !m_stop; ++step) {
        m_phone.advanceTo(sceneMs(step), kClockText);
        const auto &f = m_phone.frame();
        m_writer.publish(kWidth, kHeight, reinterpret_cast<const uint8_t *>(f.pixels.data()), kWidth * 4);
        std::this_thread::sleep_until(start + std::chrono::microseconds(sceneMs(step + 1) * 1000));
      }
    });
  }
  ~PhoneFeed() {
    m_stop = true;
    m_thread.join();
  }

private:
  devsim::PhoneScreen m_phone;
  frameshm::Writer m_writer;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

struct FloorResult {
  double cpuPerSecond = 0;
  double conversionPerSecond = 0;  // of cpuPerSecond
  double megabitsPerSecond = 0;
};

// libswscale and libavcodec alone, as a program that had the frames in
// memory would use them, at the video's pace and with the phone published
// beside it as in the recorder's run (the publishing's memory traffic
// slows a conversion and an encoding down, and the recorder has it too).
FloorResult runFloor(int seconds) {
  PhoneFeed beside(localchannel::kFirstFreeHandle + (int64_t(getpid()) << 4) + 2);
  FloorResult result;
  SwsContext *scaler = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGR0, kWidth, kHeight, AV_PIX_FMT_YUV420P,
                                      VideoFileWriter::conversionFlags(), nullptr, nullptr, nullptr);
  const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_WMV2);
  AVCodecContext *c = codec ? avcodec_alloc_context3(codec) : nullptr;
  AVFrame *frame = av_frame_alloc();
  AVPacket *packet = av_packet_alloc();
  if (!scaler || !c || !frame || !packet) {
    std::fprintf(stderr, "floor: FFmpeg's scaler or WMV2 encoder is missing\n");
    std::exit(2);
  }
  const VideoFileWriter::Options o;
  c->width = kWidth;
  c->height = kHeight;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = AVRational{1, kVideoFps};
  c->framerate = AVRational{kVideoFps, 1};
  c->gop_size = kVideoFps * o.keyFrameSeconds;
  c->max_b_frames = 0;
  c->thread_count = 1;
  c->flags |= AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_GLOBAL_HEADER;
  c->global_quality = FF_QP2LAMBDA * o.quantiser;
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = kWidth;
  frame->height = kHeight;
  if (avcodec_open2(c, codec, nullptr) < 0 || av_frame_get_buffer(frame, 0) < 0) {
    std::fprintf(stderr, "floor: the encoder did not open\n");
    std::exit(2);
  }

  devsim::PhoneScreen phone(kWidth, kHeight);
  phone.advanceTo(0, kClockText);
  double cpu = 0, conversion = 0;
  int64_t bytes = 0;
  const auto drain = [&] {
    while (avcodec_receive_packet(c, packet) == 0) {
      bytes += packet->size;
      av_packet_unref(packet);
    }
  };
  const int frames = seconds * kVideoFps;
  int64_t step = 0;
  const auto start = Clock::now();
  for (int k = 0; k < frames; ++k) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(k * 1000 / kVideoFps));
    for (; step < int64_t(k) * (kSceneFps / kVideoFps); ++step) phone.advanceTo(sceneMs(step + 1), kClockText);
    const auto &picture = phone.frame();
    const double t0 = threadCpuSeconds();
    av_frame_make_writable(frame);
    const uint8_t *src[4] = {reinterpret_cast<const uint8_t *>(picture.pixels.data()), nullptr, nullptr, nullptr};
    const int srcStride[4] = {kWidth * 4, 0, 0, 0};
    sws_scale(scaler, src, srcStride, 0, kHeight, frame->data, frame->linesize);
    const double t1 = threadCpuSeconds();
    conversion += t1 - t0;
    frame->pts = k;
    avcodec_send_frame(c, frame);
    drain();
    cpu += threadCpuSeconds() - t0;
  }
  const double t0 = threadCpuSeconds();
  avcodec_send_frame(c, nullptr);
  drain();
  cpu += threadCpuSeconds() - t0;

  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&c);
  sws_freeContext(scaler);
  result.cpuPerSecond = cpu / seconds;
  result.conversionPerSecond = conversion / seconds;
  result.megabitsPerSecond = double(bytes) * 8 / 1e6 / seconds;
  return result;
}

// --- the recorder program ----------------------------------------------------------

struct RecorderResult {
  double cpuPerSecond = 0;
  double peakMb = 0;
  double anonMb = 0;
  double shmemMb = 0;
  double megabitsPerSecond = 0;
  int frames = 0;
  bool ok = false;
};

double statusMb(pid_t pid, const char *field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::atof(line.c_str() + n + 1) / 1024;
  return 0;
}

// The frame count of the recorder's "finished (N frames, ...)" line; -1
// while there is none.
int finishedFrames(const std::string &file) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const size_t at = line.find(" finished (");
    if (at != std::string::npos) return std::atoi(line.c_str() + at + 11);
  }
  return -1;
}

RecorderResult runRecorder(const std::string &program, const fs::path &dir, int seconds, int run) {
  RecorderResult result;
  // The viewer's main window: notes the recorder's registration.
  std::mutex mutex;
  std::condition_variable cv;
  int64_t recorderHandle = 0;
  LocalEndpoint viewer;
  viewer.setHandler([&](const ChannelMessage &m) -> int64_t {
    if (m.kind != ChannelKind::CopyData || m.message != recorder::kRegisterCode) return 0;
    std::lock_guard<std::mutex> g(mutex);
    recorderHandle = m.senderHandle();
    cv.notify_all();
    return 1;
  });
  viewer.start(0);
  const int64_t screen = localchannel::kFirstFreeHandle + (int64_t(getpid()) << 4) + 1;
  PhoneFeed feed(screen);

  const std::string log = (dir / ("recorder-" + std::to_string(run) + ".log")).string();
  const std::string handleText = std::to_string(viewer.handle());
  const pid_t pid = fork();
  if (pid == 0) {
    if (!freopen(log.c_str(), "w", stderr)) _exit(126);
    execl(program.c_str(), program.c_str(), "--fps", "10", handleText.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  {
    std::unique_lock<std::mutex> l(mutex);
    cv.wait_for(l, 30s, [&] { return recorderHandle != 0; });
  }
  const std::string file = (dir / ("run-" + std::to_string(run) + ".wmv")).string();
  bool started = false;
  if (recorderHandle != 0) {
    started = localchannel::sendCopyData(recorderHandle, viewer.handle(), recorder::kStartCode,
                                         recorder::encodeStart(uint32_t(screen), file)) == 1;
  }
  if (started) {
    std::this_thread::sleep_for(std::chrono::seconds(seconds) - 300ms);
    result.anonMb = statusMb(pid, "RssAnon");
    result.shmemMb = statusMb(pid, "RssShmem");
    std::this_thread::sleep_for(300ms);
    localchannel::sendCopyData(recorderHandle, viewer.handle(), recorder::kControlCode,
                               recorder::encodeControl(uint32_t(screen), recorder::Command::Stop));
  }
  // The recorder logs when the file is finished; then its peak memory is
  // read (from the process itself: the kernel's peak for a child counts the
  // forked copy of this process before the recorder was started in it).
  int frames = -1;
  for (int i = 0; started && i < 100 && (frames = finishedFrames(log)) < 0; ++i) std::this_thread::sleep_for(100ms);
  result.peakMb = statusMb(pid, "VmHWM");
  kill(pid, SIGTERM);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !started) {
    std::fprintf(stderr, "recorder run %d: the recorder did not record (see %s)\n", run, log.c_str());
    return result;
  }
  const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  result.cpuPerSecond = cpu / seconds;
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  result.frames = frames;
  result.megabitsPerSecond = ec || frames <= 0 ? 0 : double(size) * 8 / 1e6 / (double(frames) / kVideoFps);
  result.ok = !ec && size > 0 && frames > 0;
  fs::remove(file, ec);
  return result;
}

}  // namespace

int main(int argc, char **argv) {
  int seconds = 10, runs = 5;
  std::vector<std::string> programs;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      seconds = std::max(2, std::atoi(argv[++i]));
    } else if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--recorder" && i + 1 < argc) {
      programs.push_back(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: bench_recorder [--seconds S] [--runs N] [--recorder PATH]...\n");
      return 2;
    }
  }
  if (programs.empty()) programs.push_back(std::string(TIRV_BIN_DIR) + "/tirvalescope-recorder");
  char tmpl[] = "/tmp/tirv-recbench-XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  const fs::path dir = tmpl;
  setenv("PLOVERNEST_CHANNEL_DIR", (dir / "channel").c_str(), 1);
  av_log_set_level(AV_LOG_ERROR);

  std::printf("%d x %d at %d frames a second from a %d fps phone, %d s a run, %d runs\n", kWidth, kHeight, kVideoFps,
              kSceneFps, seconds, runs);
  for (size_t p = 0; p < programs.size(); ++p) std::printf("recorder %c: %s\n", char('A' + p), programs[p].c_str());
  const char *const header = "%-5s %10s %10s %10s %7s %8s %8s %8s %9s %9s %7s\n";
  const char *const row = "%-5s %10.4f %10.4f %10.4f %7.2f %8.1f %8.1f %8.1f %9.2f %9.2f %7.0f\n";
  std::printf(header, "run", "floor", "(convert)", "recorder", "ratio", "peak MB", "anon MB", "shm MB", "floor Mb/s",
              "file Mb/s", "frames");
  struct Figures {
    std::vector<double> floorCpu, convCpu, recCpu, ratio, peak, anon, shmem, floorRate, recRate, frames;
  };
  std::vector<Figures> figures(programs.size());
  const auto label = [&](const std::string &run, size_t p) {
    return programs.size() > 1 ? run + char('A' + p) : run;
  };
  for (int run = 1; run <= runs; ++run) {
    // One floor a run, then each recorder (in turn first), so every ratio
    // has a floor from the same minute.
    const FloorResult f = runFloor(seconds);
    for (size_t i = 0; i < programs.size(); ++i) {
      const size_t p = (i + size_t(run - 1)) % programs.size();
      const RecorderResult r = runRecorder(programs[p], dir, seconds, run);
      if (!r.ok) {
        fs::remove_all(dir);
        return 1;
      }
      Figures &g = figures[p];
      g.floorCpu.push_back(f.cpuPerSecond);
      g.convCpu.push_back(f.conversionPerSecond);
      g.recCpu.push_back(r.cpuPerSecond);
      g.ratio.push_back(r.cpuPerSecond / f.cpuPerSecond);
      g.peak.push_back(r.peakMb);
      g.anon.push_back(r.anonMb);
      g.shmem.push_back(r.shmemMb);
      g.floorRate.push_back(f.megabitsPerSecond);
      g.recRate.push_back(r.megabitsPerSecond);
      g.frames.push_back(r.frames);
      std::printf(row, label(std::to_string(run), p).c_str(), f.cpuPerSecond, f.conversionPerSecond, r.cpuPerSecond,
                  g.ratio.back(), r.peakMb, r.anonMb, r.shmemMb, f.megabitsPerSecond, r.megabitsPerSecond,
                  double(r.frames));
      std::fflush(stdout);
    }
  }
  for (size_t p = 0; p < programs.size(); ++p) {
    const Figures &g = figures[p];
    std::printf(row, label("med", p).c_str(), median(g.floorCpu), median(g.convCpu), median(g.recCpu), median(g.ratio),
                median(g.peak), median(g.anon), median(g.shmem), median(g.floorRate), median(g.recRate),
                median(g.frames));
  }
  std::printf(
      "floor, (convert), recorder: CPU seconds per recorded second (convert: the floor's conversion part);\n"
      "ratio: recorder / floor, the median of the runs' ratios; peak: the recorder's resident peak; anon, shm:\n"
      "its anonymous and shared-memory pages near the end; Mb/s: the video's bit rate (the floor's without\n"
      "the container); frames: the recorder's file\n");
  fs::remove_all(dir);
  return 0;
}
