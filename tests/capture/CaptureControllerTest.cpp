// The capture, recording and thumbnail features of the main window, with the
// screen view fed a picture directly, the device's commands written to a
// byte sink and the recorder's channel replaced by a recording fake.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "capture/CCaptureController.h"
#include "capture/FrameShm.h"
#include "capture/RecorderRecords.h"
#include "core/mobile/MobileCommandWriter.h"
#include "base/Sync.h"
#include "base/log/LogWriter.h"
#include "core/RemoteViewerCore.h"
#include "decoding/FbUpdateNotifier.h"
#include "decoding/FrameBuffer.h"
#include "decoding/PixelFormat.h"
#include "platform/LocalChannel.h"
#include "session/PictureSource.h"
#include "session/PlovernestProperties.h"
#include "app/viewer/CTirvalescopeDlg.h"
#include "base/log/AppLog.h"
#include "tests/SmallDisk.h"
#include "tests/controller/QtPump.h"
#include "tests/controller/ViewerTestHome.h"
#include "tests/mobile/MobileTestSupport.h"
#include "session/commands/MenuCommands.h"
#include "view/CMainViewDlg.h"
#include "view/DesktopWindow.h"
#include "session/ViewerSessionOptions.h"
#include "session/commands/CommandIds.h"

namespace fs = std::filesystem;

namespace {

// Captures and recordings never open a file manager here.
fs::path testHome() {
  setenv(CCaptureController::kNoOpenFoldersEnv, "1", 1);
  return viewertest::home("capture_controller_test");
}
QApplication *app() {
  testHome();
  return viewertest::app("capture_controller_test");
}

// A 32-bit picture with a different colour in every pixel.
void paintPicture(FrameBuffer &fb, int w, int h, uint32_t seed) {
  fb.setProperties(Dimension(w, h), ColorDepthPreset::pixelFormat(ColorDepthPreset::Bits32));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      *static_cast<uint32_t *>(fb.pixelAt(x, y)) = ((x * 7 + seed) & 0xff) << 16 | ((y * 3) & 0xff) << 8 | ((x ^ y) & 0xff);
}

// A session's picture without a core: the shared frame buffer, its lock and
// notifier as the core keeps them.
struct TestPicture {
  LogWriter log;
  LocalMutex fbLock;
  FrameBuffer fb;
  FbUpdateNotifier notifier{&fb, &fbLock, &log};
  PictureSource source{&notifier};
};

// The picture goes into the source's frame buffer and, the way the
// notifier hands it on, to the view, so that captures (taken from the
// source) can be held against what the view shows.
void feedPicture(TestPicture &picture, DesktopWindow *view, int w, int h, uint32_t seed) {
  AutoLock l(picture.fbLock);
  paintPicture(picture.fb, w, h, seed);
  view->onFrameBufferChanged(&picture.fb);
  view->onFrameBufferUpdate(&picture.fb, Rect(0, 0, w, h));
}

// The decoder's part for a whole viewer: the picture lands in its core's
// shared frame buffer and is shown.
void feedCore(RemoteViewerCore *core, DesktopWindow *view, int w, int h, uint32_t seed) {
  AutoLock l(core->getFbLock());
  auto *fb = const_cast<FrameBuffer *>(core->getSharedFrameBuffer());
  paintPicture(*fb, w, h, seed);
  view->onFrameBufferChanged(fb);
  view->onFrameBufferUpdate(fb, Rect(0, 0, w, h));
}

class FakeSender : public MessageSender {
public:
  struct Sent {
    int64_t handle;
    uint32_t code;
    std::vector<uint8_t> data;
  };
  std::vector<Sent> sent;
  bool postMessage(int64_t, uint32_t, int64_t, int64_t) override { return true; }
  int64_t sendMessage(int64_t, uint32_t, int64_t, int64_t) override { return 1; }
  int64_t sendCopyData(int64_t handle, int64_t, uint32_t code, const std::vector<uint8_t> &data) override {
    sent.push_back({handle, code, data});
    return 1;
  }
  int lastError() override { return 0; }
  // "5555" or "3333/<command>" per send.
  std::vector<std::string> summary() const {
    std::vector<std::string> out;
    for (const Sent &s : sent)
      out.push_back(s.code == recorder::kControlCode ? "3333/" + std::to_string(s.data[8]) : std::to_string(s.code));
    return out;
  }
};

// The main window's part, built by hand.
struct Rig {
  // The temporary home first: the properties read their folders from it.
  bool homeReady = (app(), true);
  CPlovernestProperties props;
  ViewerSessionOptions options;
  MenuCommands commands;
  std::unique_ptr<CMainViewDlg> view;
  TestPicture picture;
  ByteSink sink;
  RfbOutputGate gate{&sink};
  FakePause pause;
  MobileCommandWriter writer{gate, pause};
  FakeSender sender;
  std::vector<std::string> notices, openedFolders, thumbnailAnswers;
  int launches = 0, scheduled = 0;
  std::unique_ptr<CCaptureController> capture;

  explicit Rig(int64_t mainWindow = 4321) {
    app();
    view = std::make_unique<CMainViewDlg>();
    view->resize(400, 800);
    props.connected = true;
    CaptureHost host;
    host.commands = &commands;
    host.props = &props;
    host.options = [this] { return &options; };
    host.device = [this] { return &writer; };
    host.notice = [this](const std::string &t) { notices.push_back(t); };
    host.scheduleAutomaticRecording = [this] { ++scheduled; };
    host.sendThumbnailAnswer = [this](const std::string &t) { thumbnailAnswers.push_back(t); };
    host.mainWindow = mainWindow;
    host.sender = &sender;
    capture = std::make_unique<CCaptureController>(host);
    capture->setPictureSource(&picture.source);
    view->desktopWindow()->setPictureSource(&picture.source);
    capture->setFolderOpener([this](const std::string &f) { openedFolders.push_back(f); });
    capture->setRecorderLauncher([this](const std::string &, int64_t) {
      ++launches;
      return true;
    });
  }
  // The device commands written so far as "subtype/value" (value: the
  // first u32 of the payload), then forgotten.
  std::vector<std::string> deviceCommands() {
    std::vector<std::string> out;
    size_t i = 0;
    while (i + 4 <= sink.bytes.size() && sink.bytes[i] == 0xC8) {
      const uint8_t subtype = sink.bytes[i + 1];
      const uint32_t len = uint32_t(sink.bytes[i + 4]) << 24 | uint32_t(sink.bytes[i + 5]) << 16 |
                           uint32_t(sink.bytes[i + 6]) << 8 | sink.bytes[i + 7];
      std::string c = std::to_string(subtype);
      if (len >= 4)
        c += "/" + std::to_string(uint32_t(sink.bytes[i + 8]) << 24 | uint32_t(sink.bytes[i + 9]) << 16 |
                                  uint32_t(sink.bytes[i + 10]) << 8 | sink.bytes[i + 11]);
      out.push_back(c);
      i += 8 + len;
    }
    sink.bytes.clear();
    return out;
  }
  std::vector<bool> states() const {
    return {commands.state(command::kRecordingStart).enabled,
            commands.state(command::kRecordingPause).enabled,
            commands.state(command::kRecordingStop).enabled};
  }
};

std::vector<std::string> pngsIn(const std::string &folder) {
  std::vector<std::string> out;
  for (const auto &e : fs::directory_iterator(folder))
    if (e.path().filename().string().rfind("img_2", 0) == 0) out.push_back(e.path().string());
  return out;
}

}  // namespace

// The PNG holds the view's frame-buffer copy pixel for pixel; the device is
// told, the notice shown, the folder opened; two captures in one second
// write one file.
TEST(CaptureController, SaveScreenWritesTheViewsCopy) {
  Rig rig;
  feedPicture(rig.picture, rig.view->desktopWindow(), 203, 401, 5);  // the copy rounds up to 204 x 404
  const QImage copy = rig.view->desktopWindow()->snapshot();
  ASSERT_EQ(copy.size(), QSize(204, 404));
  const std::string folder = rig.props.captureFolder();
  for (const auto &f : pngsIn(folder)) fs::remove(f);

  // Both captures inside one second (tried again when a second boundary
  // falls between them).
  std::vector<std::string> files;
  for (int attempt = 0; attempt < 3; ++attempt) {
    for (const auto &f : pngsIn(folder)) fs::remove(f);
    const std::time_t t0 = std::time(nullptr);
    ASSERT_TRUE(rig.commands.run(command::kSaveScreen));
    feedPicture(rig.picture, rig.view->desktopWindow(), 203, 401, 99);
    ASSERT_TRUE(rig.commands.run(command::kSaveScreen));
    if (std::time(nullptr) == t0) {
      files = pngsIn(folder);
      break;
    }
  }
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0], CCaptureController::captureFileName(folder, std::time(nullptr)));
  QImage saved(QString::fromStdString(files[0]));
  ASSERT_FALSE(saved.isNull());
  const QImage second = rig.view->desktopWindow()->snapshot();
  EXPECT_EQ(saved.convertToFormat(QImage::Format_RGB32), second) << "the second capture replaced the first";
  EXPECT_NE(second, copy);

  EXPECT_EQ(rig.notices.back(), "The agent captured screen.");
  EXPECT_EQ(rig.openedFolders.back(), folder);
  const std::vector<std::string> device = rig.deviceCommands();
  ASSERT_GE(device.size(), 2u);
  EXPECT_EQ(device[0], "31/19");

  // Not connected: nothing.
  rig.props.connected = false;
  rig.notices.clear();
  rig.capture->saveScreen();
  EXPECT_TRUE(rig.notices.empty());
  EXPECT_TRUE(rig.deviceCommands().empty());
}

// A capture folder on a disk that is full or read-only: one notice and one
// log line say why, no cut picture is left behind, and the next capture
// works once the disk takes files again.
TEST(CaptureController, AFullOrReadOnlyDiskIsSaidOnceAndLeavesNoCutPicture) {
  SmallDisk disk(512);
  TIRV_REQUIRE_SMALL_DISK(disk);
  Rig rig;
  feedPicture(rig.picture, rig.view->desktopWindow(), 203, 401, 5);
  rig.props.setCaptureFolder(disk.path());
  const std::string folder = rig.props.captureFolder();
  const std::string filler = disk.path() + "/filler";
  std::vector<std::string> logged;
  setAppLogObserver([&](const std::string &l) { logged.push_back(l); });
  struct Case {
    const char *name;
    std::function<bool()> spoil, mend;
    const char *reason;
  } cases[] = {
      {"full",
       [&] {
         std::ofstream out(filler, std::ios::binary);
         const std::string block(4096, 'x');
         while (out.write(block.data(), block.size())) {
         }
         return true;
       },
       [&] { return fs::remove(filler); }, "No space left on device"},
      {"read-only", [&] { return disk.readOnly(true); }, [&] { return disk.readOnly(false); },
       "Read-only file system"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto &f : pngsIn(folder)) fs::remove(f);
    ASSERT_TRUE(c.spoil());
    logged.clear();
    rig.notices.clear();
    rig.openedFolders.clear();
    rig.capture->saveScreen();
    EXPECT_TRUE(pngsIn(folder).empty());
    size_t lines = 0;
    for (const std::string &l : logged) lines += l.find(std::string("not saved: ") + c.reason) != std::string::npos;
    EXPECT_EQ(lines, 1u);
    ASSERT_FALSE(rig.notices.empty());
    EXPECT_EQ(rig.notices.back(), "The screen capture could not be saved in " + folder + ": " + c.reason);
    EXPECT_TRUE(rig.openedFolders.empty());

    ASSERT_TRUE(c.mend());
    rig.capture->saveScreen();
    const std::vector<std::string> saved = pngsIn(folder);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_FALSE(QImage(QString::fromStdString(saved[0])).isNull());
    EXPECT_EQ(rig.openedFolders.size(), 1u);
  }
  setAppLogObserver({});
  for (const auto &f : pngsIn(folder)) fs::remove(f);
}

// Start, pause (before the recorder registered), registration, resume,
// stop: item states, notices, device commands and recorder records.
TEST(CaptureController, RecordingCommandsAndItemStates) {
  Rig rig;
  feedPicture(rig.picture, rig.view->desktopWindow(), 100, 200, 1);
  EXPECT_EQ(rig.states(), (std::vector<bool>{true, false, false}));

  // Stop without Start: nothing to tell, the folder opens all the same.
  rig.capture->recordingStop();
  EXPECT_TRUE(rig.sender.sent.empty());
  EXPECT_EQ(rig.openedFolders.back(), rig.props.recordFolder());
  EXPECT_TRUE(rig.deviceCommands().empty());

  ASSERT_TRUE(rig.commands.run(command::kRecordingStart));
  EXPECT_EQ(rig.launches, 1);
  EXPECT_EQ(rig.states(), (std::vector<bool>{false, true, true}));
  EXPECT_EQ(rig.notices.back(), "The agent started screen record of your mobile device.");
  EXPECT_EQ(rig.deviceCommands(), std::vector<std::string>{"31/20"});
  EXPECT_EQ(rig.capture->recordingStateText(), "Recording..");

  ASSERT_TRUE(rig.commands.run(command::kRecordingPause));
  EXPECT_EQ(rig.states(), (std::vector<bool>{true, false, true}));
  EXPECT_TRUE(rig.sender.sent.empty());  // not registered yet: flags only
  EXPECT_EQ(rig.capture->recordingStateText(), "Pausing..");

  rig.capture->onRecorderRegistered(777);
  EXPECT_EQ(rig.sender.summary(), (std::vector<std::string>{"5555", "3333/2"}));
  std::string error;
  auto start = recorder::decodeStart(rig.sender.sent[0].data.data(), rig.sender.sent[0].data.size(), error);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->windowHandle, uint32_t(rig.capture->screenPanelHandle()));
  EXPECT_EQ(start->path.rfind(rig.props.recordFolder(), 0), 0u);
  EXPECT_EQ(start->path.substr(start->path.size() - 4), ".wmv");

  ASSERT_TRUE(rig.commands.run(command::kRecordingStart));  // resumes
  EXPECT_EQ(rig.sender.summary().back(), "3333/3");
  EXPECT_EQ(rig.states(), (std::vector<bool>{false, true, true}));
  EXPECT_TRUE(rig.deviceCommands().empty());

  ASSERT_TRUE(rig.commands.run(command::kRecordingStop));
  EXPECT_EQ(rig.sender.summary().back(), "3333/0");
  EXPECT_EQ(rig.notices.back(), "Ended screen record of your mobile device.");
  EXPECT_EQ(rig.deviceCommands(), std::vector<std::string>{"31/21"});
  EXPECT_EQ(rig.states(), (std::vector<bool>{true, false, false}));
  EXPECT_EQ(rig.capture->recordingStateText(), "");

  // Stop again: the known recorder still gets the stop; no device notice.
  rig.capture->recordingStop();
  EXPECT_EQ(rig.sender.summary().back(), "3333/0");
  EXPECT_TRUE(rig.deviceCommands().empty());
}

// The recorder's word that it stopped by itself (full or read-only disk):
// one notice naming the cause, one log line, the device told, the items
// back to "Recording Start", and the next start works. A word about another
// file (late, after a new start) or a spoilt one changes nothing.
TEST(CaptureController, ARecordingTheRecorderStoppedIsSaidOnce) {
  struct Case {
    int systemError;
    const char *notice;
  } cases[] = {
      {ENOSPC, "The recording stopped: no space left in the recording folder. The part already recorded is kept."},
      {EROFS, "The recording stopped: the recording folder is read-only."},
      {EIO, "The recording stopped: the recording file could not be written."},
  };
  std::vector<std::string> logged;
  setAppLogObserver([&](const std::string &l) { logged.push_back(l); });
  for (const Case &c : cases) {
    SCOPED_TRACE(c.systemError);
    Rig rig;
    ASSERT_TRUE(rig.commands.run(command::kRecordingStart));
    rig.capture->onRecorderRegistered(777);
    const std::string file = rig.capture->recordManager().currentFile();
    rig.deviceCommands();
    rig.notices.clear();
    logged.clear();

    rig.capture->onRecorderStatus(777, recorder::encodeStopped(uint32_t(c.systemError), file + ".other"));
    std::vector<uint8_t> spoilt = recorder::encodeStopped(uint32_t(c.systemError), file);
    spoilt[8] = 9;
    rig.capture->onRecorderStatus(777, spoilt);
    EXPECT_TRUE(rig.capture->recordManager().isRecording());
    EXPECT_TRUE(rig.notices.empty());

    rig.capture->onRecorderStatus(777, recorder::encodeStopped(uint32_t(c.systemError), file));
    rig.capture->onRecorderStatus(777, recorder::encodeStopped(uint32_t(c.systemError), file));  // said once
    EXPECT_EQ(rig.notices, std::vector<std::string>{c.notice});
    size_t lines = 0;
    for (const std::string &l : logged)
      lines += l.find("stopped by the recorder: " + std::string(std::strerror(c.systemError))) != std::string::npos;
    EXPECT_EQ(lines, 1u);
    EXPECT_EQ(rig.deviceCommands(), std::vector<std::string>{"31/21"});
    EXPECT_FALSE(rig.capture->recordManager().isRecording());
    EXPECT_EQ(rig.states(), (std::vector<bool>{true, false, false}));
    EXPECT_EQ(rig.capture->recordingStateText(), "");

    // The next start gets a file of its own.
    const size_t sent = rig.sender.sent.size();
    ASSERT_TRUE(rig.commands.run(command::kRecordingStart));
    rig.capture->onRecorderRegistered(777);
    ASSERT_EQ(rig.sender.sent.size(), sent + 1);
    EXPECT_EQ(rig.sender.sent.back().code, recorder::kStartCode);
    EXPECT_TRUE(rig.capture->recordManager().isRecording());
  }
  setAppLogObserver({});
}

// A device that asks first: only command 35; the answers 1/1 and 2/1.
TEST(CaptureController, ConsentAnswers) {
  struct Case {
    uint32_t a, b;
    bool records;
    const char *notice;
  };
  const Case cases[] = {{1, 1, true, "The agent started screen record of your mobile device."},
                        {1, 2, false, "The customer rejected Screen Recoding request."},
                        {0, 1, false, ""}};
  for (const Case &c : cases) {
    Rig rig;
    rig.props.modeFlags = 0x100;
    rig.props.useAskRecording = true;
    rig.capture->recordingStart();
    EXPECT_EQ(rig.deviceCommands(), std::vector<std::string>{"35/1"});
    EXPECT_FALSE(rig.capture->recordManager().isRecording());
    EXPECT_EQ(rig.launches, 0);
    std::thread core([&] { rig.capture->onConsentResult(c.a, c.b); });
    core.join();
    pumpUntil([&] { return !rig.notices.empty(); }, 300);
    EXPECT_EQ(rig.capture->recordManager().isRecording(), c.records) << c.a << "/" << c.b;
    EXPECT_EQ(rig.notices.empty() ? "" : rig.notices.back(), std::string(c.notice));
  }
}

// A session without the recording (0x200) or capture (0x400) permission:
// the commands, asked for by number or by the timer, send nothing and start
// nothing, and a consent the session never asked for starts no recording.
TEST(CaptureController, CommandsTheSessionDoesNotPermitDoNothing) {
  {
    Rig rig;
    rig.props.modeFlags = 0x100 | 0x200;
    rig.props.useAskRecording = true;
    feedPicture(rig.picture, rig.view->desktopWindow(), 100, 200, 1);
    rig.capture->recordingStart();
    rig.commands.run(command::kRecordingStart);
    EXPECT_TRUE(rig.deviceCommands().empty()) << "no consent request, no notice";
    std::thread core([&] { rig.capture->onConsentResult(1, 1); });
    core.join();
    pumpUntil([] { return false; }, 100);
    EXPECT_FALSE(rig.capture->recordManager().isRecording());
    EXPECT_EQ(rig.launches, 0);
    EXPECT_TRUE(rig.notices.empty());
    EXPECT_TRUE(rig.deviceCommands().empty());
  }
  {
    Rig rig;
    rig.props.modeFlags = 6 | 0x400;
    feedPicture(rig.picture, rig.view->desktopWindow(), 100, 200, 1);
    const std::string folder = rig.props.captureFolder();
    fs::create_directories(folder);
    for (const auto &f : pngsIn(folder)) fs::remove(f);
    rig.commands.run(command::kSaveScreen);
    rig.capture->saveScreen();
    EXPECT_TRUE(rig.deviceCommands().empty());
    EXPECT_TRUE(rig.notices.empty());
    EXPECT_TRUE(pngsIn(folder).empty());
  }
}

// After the device facts: at once, or after the screen-capture service
// started; never without the pending flag (modeFlags 0x200 keeps it off).
TEST(CaptureController, AutomaticRecording) {
  {
    Rig rig;
    rig.options.setAutoRecordingPending(true);
    rig.capture->onDeviceFactsReceived();
    EXPECT_EQ(rig.scheduled, 1);
    EXPECT_FALSE(rig.options.isAutoRecordingPending());
    rig.capture->onScreenCaptureServiceStarted();
    EXPECT_EQ(rig.scheduled, 1);
  }
  {
    Rig rig;
    rig.options.setAutoRecordingPending(true);
    rig.props.modeFlags = 0x100;
    rig.props.lollipopScreenshotSupported = true;
    rig.props.lollipopScreenCaptureStarted = false;
    rig.capture->onDeviceFactsReceived();
    EXPECT_EQ(rig.scheduled, 0);
    EXPECT_EQ(rig.notices.back(),
              "Waiting for automatic screen recording.<br>When the screen sharing starts, recording starts after "
              "customer's consent.");
    rig.capture->onScreenCaptureServiceStarted();
    EXPECT_EQ(rig.scheduled, 1);
    EXPECT_FALSE(rig.options.isAutoRecordingPending());
  }
  {
    Rig rig;
    rig.capture->onDeviceFactsReceived();
    rig.capture->onScreenCaptureServiceStarted();
    EXPECT_EQ(rig.scheduled, 0);
  }
  // The whole window: automatic recording asked for (0x80) but not
  // permitted (0x200) leaves nothing pending.
  app();
  CPlovernestProperties props;
  CTirvalescopeDlg dlg({"tirvalescope", "-M", std::to_string(0x80 | 0x200)}, &props);
  dlg.initialise();
  ASSERT_NE(dlg.sessionOptions(), nullptr);
  EXPECT_TRUE(dlg.sessionOptions()->isAutoRecording());
  EXPECT_FALSE(dlg.sessionOptions()->isAutoRecordingPending());
}

// The thumbnail is written where the answer says; no screen: "Mobile No
// Screen" and no file.
TEST(CaptureController, ThumbnailIsWrittenWhereItIsReported) {
  Rig rig;
  rig.props.sessionIndex = 3;
  feedPicture(rig.picture, rig.view->desktopWindow(), 120, 240, 2);
  rig.capture->onThumbnailRequest();
  ASSERT_TRUE(pumpUntil([&] { return !rig.thumbnailAnswers.empty(); }, 2000));
  EXPECT_EQ(rig.thumbnailAnswers[0], CPlovernestProperties::defaultCaptureFolder() + "img_Thumnail3.png");
  QImage thumb(QString::fromStdString(rig.thumbnailAnswers[0]));
  EXPECT_EQ(thumb.convertToFormat(QImage::Format_RGB32), rig.view->desktopWindow()->snapshot());

  rig.props.addonSupported = false;
  rig.props.lollipopScreenshotSupported = false;
  rig.capture->onThumbnailRequest();
  ASSERT_TRUE(pumpUntil([&] { return rig.thumbnailAnswers.size() == 2; }, 2000));
  EXPECT_EQ(rig.thumbnailAnswers[1], "Mobile No Screen");
}

// The real supporter program sends 1236 and waits for its reply; the
// viewer's 1237 reaches it and names a file that exists.
TEST(CaptureController, SupporterProgramGetsItsThumbnail) {
  app();
  const std::string supporter = std::string(TIRV_BIN_DIR) + "/tirvalescope-supporter";
  const int64_t supporterHandle = localchannel::kFirstFreeHandle + (int64_t(getpid()) << 4) + 7;
  const std::string out = (testHome() / "supporter.out").string();
  const std::string in = (testHome() / "supporter.in").string();
  mkfifo(in.c_str(), 0600);
  const std::string command = "'" + supporter + "' --no-viewer --handle " + std::to_string(supporterHandle) +
                              " <'" + in + "' >'" + out + "' 2>&1 &";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ofstream feed(in);

  CPlovernestProperties props;
  CTirvalescopeDlg dlg({"tirvalescope", "-H", std::to_string(supporterHandle), "-A", "5"}, &props);
  dlg.initialise();
  feedCore(dlg.core(), dlg.mainView()->desktopWindow(), 64, 128, 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the supporter's endpoint is up
  feed << "thumbnail " << dlg.channelHandle() << "\n" << std::flush;

  std::string text;
  ASSERT_TRUE(pumpUntil(
      [&] {
        std::ifstream o(out);
        std::string line;
        while (std::getline(o, line))
          if (line.rfind("recv copydata 1237", 0) == 0) text = line.substr(line.find("text=") + 5);
        return !text.empty();
      },
      10000));
  EXPECT_EQ(text, CPlovernestProperties::defaultCaptureFolder() + "img_Thumnail5.png");
  EXPECT_TRUE(fs::exists(text));
  feed << "quit\n" << std::flush;
}

namespace {

// The decoder's part: a new picture lands in the frame buffer and the
// notifier is told, as after an update.
void changePicture(TestPicture &picture, int w, int h, uint32_t seed) {
  {
    AutoLock l(picture.fbLock);
    paintPicture(picture.fb, w, h, seed);
  }
  picture.notifier.addRectangle(Rect(0, 0, w, h));
  picture.notifier.wake();
}

// Reads the recorder's picture until one arrives (true) or 10 s pass; the
// picture's first pixels are then in first (B, G, R, unused).
bool nextPicture(frameshm::Reader &reader, frameshm::Frame &frame) {
  std::string error;
  for (int i = 0; i < 1000; ++i) {
    if (reader.read(frame, error) == frameshm::Reader::Result::NewFrame) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

uint32_t pixel(const frameshm::Frame &f, int x, int y) {
  uint32_t p;
  std::memcpy(&p, f.pixels.data() + (size_t(y) * f.width + size_t(x)) * 4, 4);
  return p & 0xffffff;
}

}  // namespace

// While recording, the recorder's shared picture is published at once, then
// again only when the picture changed: after a change it shows the new
// picture, a still screen leaves it alone, and a new source (a restore) is
// published at once even though its notifier said nothing to us.
TEST(CaptureController, TheRecordersPictureIsPublishedWhenItChanged) {
  Rig rig(localchannel::kFirstFreeHandle + (int64_t(getpid()) << 4) + 9);
  changePicture(rig.picture, 100, 200, 1);
  ASSERT_TRUE(rig.commands.run(command::kRecordingStart));
  frameshm::Reader reader;
  reader.open(frameshm::nameFor(rig.capture->screenPanelHandle()));
  frameshm::Frame frame;

  ASSERT_TRUE(nextPicture(reader, frame));
  EXPECT_EQ(frame.width, 100u);
  EXPECT_EQ(frame.height, 200u);
  EXPECT_EQ(pixel(frame, 10, 20), *static_cast<uint32_t *>(rig.picture.fb.pixelAt(10, 20)) & 0xffffff);

  // A still screen: once a late delivery of the first picture has gone by,
  // ten feed ticks publish nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string error;
  reader.read(frame, error);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(reader.read(frame, error), frameshm::Reader::Result::Unchanged);

  struct Step {
    const char *what;
    int w, h;
    uint32_t seed;
  };
  for (const Step &c : {Step{"a change", 100, 200, 2}, Step{"a new size", 120, 64, 3}}) {
    changePicture(rig.picture, c.w, c.h, c.seed);
    bool seen = false;
    for (int i = 0; i < 20 && !seen; ++i) {
      ASSERT_TRUE(nextPicture(reader, frame)) << c.what;
      seen = frame.width == uint32_t(c.w) && frame.height == uint32_t(c.h) &&
             pixel(frame, 10, 20) == (*static_cast<uint32_t *>(rig.picture.fb.pixelAt(10, 20)) & 0xffffff);
    }
    EXPECT_TRUE(seen) << c.what;
  }

  // The restore: a new source whose picture is already there.
  TestPicture restored;
  {
    AutoLock l(restored.fbLock);
    paintPicture(restored.fb, 48, 32, 4);
  }
  rig.capture->setPictureSource(&restored.source);
  ASSERT_TRUE(nextPicture(reader, frame));
  EXPECT_EQ(frame.width, 48u);
  EXPECT_EQ(frame.height, 32u);
  EXPECT_EQ(pixel(frame, 10, 20), *static_cast<uint32_t *>(restored.fb.pixelAt(10, 20)) & 0xffffff);
  rig.capture->setPictureSource(&rig.picture.source);  // before the restored source goes
  rig.capture->recordingStop();
}
