// The whole road of a recording: the viewer in session with the simulated
// phone (animated), "Recording Start", "Pause", "Recording Start" again and
// "Recording Stop" from the program's commands, the real recorder program
// started beside the viewer, and the file it leaves checked with ffprobe.
#include <gtest/gtest.h>

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "capture/CCaptureController.h"
#include "session/PlovernestProperties.h"
#include "app/viewer/CTirvalescopeDlg.h"
#include "sim/broker/BrokerSim.h"
#include "sim/device/DeviceServer.h"
#include "tests/PeerRequirement.h"
#include "tests/controller/QtPump.h"
#include "tests/controller/ViewerTestHome.h"
#include "session/commands/MenuCommands.h"
#include "view/CMainViewDlg.h"
#include "view/DesktopWindow.h"
#include "session/ViewerSessionOptions.h"
#include "session/commands/CommandIds.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Captures and recordings never open a file manager here.
fs::path home() {
  // Set before the viewer exists, because the test calls home() first; the last argument makes it
  // replace a value already in the environment.
  setenv(CCaptureController::kNoOpenFoldersEnv, "1", 1);
  return viewertest::home("capture_recording_session_test");
}

// The options nw=1 and nk=1 drop the section wrappers and the key, so one entry comes back as its
// bare value. With stderr discarded, a file ffprobe can't read yet gives an empty string, which
// the wait for the duration takes as "not finished".
std::string probe(const std::string &file, const std::string &entry) {
  std::string out;
  FILE *p = popen(("ffprobe -v error -show_entries " + entry + " -of default=nw=1:nk=1 '" + file + "' 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The frame of file at the given second as 32-bit rows (bytes B, G, R, unused).
std::string frameAt(const std::string &file, double at) {
  char command[1024];
  std::snprintf(command, sizeof command, "ffmpeg -v error -ss %.2f -i '%s' -frames:v 1 -f rawvideo -pix_fmt bgr0 - 2>/dev/null",
                at, file.c_str());
  std::string out;
  FILE *p = popen(command, "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The condition never holds, so the pump runs for the whole time. A plain sleep would stall the
// viewer, which lives on this thread.
void pumpFor(int ms) { pumpUntil([] { return false; }, ms); }

}  // namespace

TEST(RecordingSession, StartPauseResumeStopLeavesAPlayableFile) {
  TIRV_REQUIRE_PEER(peertest::onPath("ffprobe") && peertest::onPath("ffmpeg"), "ffprobe or ffmpeg is not installed");
  home();
  static int argc = 1;
  static char name[] = "capture_recording_session_test";
  static char *argv[] = {name, nullptr};
  static QApplication app(argc, argv);

  devsim::DeviceServerConfig cfg;
  cfg.relayPort = 0;
  cfg.serverNum = 1;
  cfg.device.width = 540;
  cfg.device.height = 1170;
  cfg.device.fps = 10;
  cfg.device.fixedClock = "10:20:30";
  cfg.echoEvents = false;
  devsim::DeviceServer device(cfg);
  device.start();
  BrokerSim::Relay relay;
  relay.port = device.relayPort();
  BrokerSim broker(relay);
  broker.start();

  CPlovernestProperties props;
  auto dlg = std::make_unique<CTirvalescopeDlg>(
      std::vector<std::string>{"tirvalescope", "-T", "ticket", "-serverIP", "127.0.0.1", "-serverPort",
                               std::to_string(broker.port())},
      &props);
  dlg->initialise();
  dlg->show();
  ASSERT_TRUE(pumpUntil([&] { return props.connected.load() && !dlg->mainView()->desktopWindow()->snapshot().isNull(); },
                        60000));
  MenuCommands &commands = dlg->menuCommands();
  CCaptureController *capture = dlg->capture();
  ASSERT_NE(capture, nullptr);

  const auto t0 = Clock::now();
  ASSERT_TRUE(commands.run(command::kRecordingStart));
  // The recorder starts beside the viewer and registers.
  ASSERT_TRUE(pumpUntil([&] { return capture->recordManager().recorderWindow() != 0; }, 15000));
  const auto registered = Clock::now();
  const std::string file = capture->recordManager().currentFile();
  ASSERT_FALSE(file.empty());
  pumpFor(2000);
  ASSERT_TRUE(commands.run(command::kRecordingPause));
  const auto paused = Clock::now();
  EXPECT_TRUE(dlg->statusText().contains("Pausing..")) << dlg->statusText().toStdString();
  pumpFor(1500);
  ASSERT_TRUE(commands.run(command::kRecordingStart));
  const auto resumed = Clock::now();
  pumpFor(1500);
  ASSERT_TRUE(commands.run(command::kRecordingStop));
  const double recorded = std::chrono::duration<double>((paused - registered) + (Clock::now() - resumed)).count();
  std::printf("start to registration %.2f s; recorded %.2f s without the pause\n",
              std::chrono::duration<double>(registered - t0).count(), recorded);

  std::string duration;
  for (int i = 0; i < 100 && (duration.empty() || duration == "N/A"); ++i) {
    pumpFor(100);
    duration = probe(file, "format=duration");
  }
  EXPECT_EQ(probe(file, "stream=codec_name"), "wmv2");
  EXPECT_EQ(probe(file, "stream=width"), "540");
  EXPECT_EQ(probe(file, "stream=height"), "1172");  // the view's copy: multiples of 4
  const double seconds = std::atof(duration.c_str());
  std::printf("file %s: %.2f s\n", file.c_str(), seconds);
  EXPECT_NEAR(seconds, recorded, recorded * 0.10);

  // The phone moved all along, so the recording must not freeze on one
  // picture: a late frame differs from an early one in many pixels.
  const std::string early = frameAt(file, 0.3), late = frameAt(file, seconds - 0.3);
  ASSERT_EQ(early.size(), size_t(540) * 1172 * 4);
  ASSERT_EQ(late.size(), early.size());
  size_t differing = 0;
  for (size_t i = 0; i < early.size(); i += 4)
    if (std::abs(uint8_t(early[i + 1]) - uint8_t(late[i + 1])) > 40) ++differing;
  std::printf("%zu of %zu pixels differ between 0.3 s and %.2f s\n", differing, early.size() / 4, seconds - 0.3);
  EXPECT_GT(differing, early.size() / 4 / 100);

  // The session ends: the viewer ends its recorder.
  const std::string program = capture->recordManager().program();
  const int64_t handle = dlg->channelHandle();
  EXPECT_EQ(RecordManager::findRecorderProcesses(program, handle).size(), 1u);
  dlg.reset();
  EXPECT_TRUE(pumpUntil([&] { return RecordManager::findRecorderProcesses(program, handle).empty(); }, 5000));
  broker.stop();
}
