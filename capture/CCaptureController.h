#pragma once

#include <QImage>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "capture/FrameShm.h"
#include "capture/RecordManager.h"
#include "capture/ScreenShotUploadThread.h"
#include "decoding/FbUpdateListener.h"
#include "decoding/FrameBuffer.h"
#include "session/controller/Permissions.h"
#include "session/supporter/SupporterProtocol.h"

class CPlovernestProperties;
class MenuCommands;
class MessageSender;
class MobileCommandWriter;
class PictureSource;
class ViewerSessionOptions;

// What the capture, recording and upload features need from the main
// window; the controller fills it in.
struct CaptureHost {
  MenuCommands *commands = nullptr;
  CPlovernestProperties *props = nullptr;
  std::function<ViewerSessionOptions *()> options;
  // The device command writer of the current core; null without a core.
  std::function<MobileCommandWriter *()> device;
  std::function<void(const std::string &)> notice;
  std::function<void()> scheduleAutomaticRecording;
  // Sends copy-data 1237 to the supporter program (on the worker).
  std::function<void(const std::string &)> sendThumbnailAnswer;
  int64_t mainWindow = 0;
  MessageSender *sender = nullptr;  // the recorder's channel; null: the local channel
};

// The session's evidence: "Save Screen" (32814), "Recording Start" (32815),
// "Pause" (32819) and "Recording Stop" (32820) with their item states, the
// recording consent and automatic recording, the supporter program's
// thumbnails (1236/1237) and screenshot uploads (1240), and the recorder's
// picture in shared memory. Every picture is copied from the session's
// picture source (setPictureSource) when it is needed, at the reader's pace.
//
// Lives on the window's thread; onConsentResult, stopUploads and
// takeScreenShot may be called from other threads.
class CCaptureController : public QObject, public ScreenShotUploadThreadListener {
  Q_OBJECT
public:
  // Environment switch for tests and headless runs: folders are not opened.
  static constexpr const char *kNoOpenFoldersEnv = "TIRVALESCOPE_NO_OPEN_FOLDERS";

  explicit CCaptureController(const CaptureHost &host, QObject *parent = nullptr);
  ~CCaptureController() override;

  // The menu commands.
  void saveScreen();
  void recordingStart();
  void pauseRecording();
  void recordingStop();

  // Any thread: the device's answer to the recording consent request.
  void onConsentResult(uint32_t a, uint32_t b);
  // The device facts arrived / the screen-capture service started.
  void onDeviceFactsReceived();
  void onScreenCaptureServiceStarted();
  // 8889.
  void onRecorderRegistered(int64_t recorderWindow);
  // 8889 with its payload: a registration, or the recorder's word that the
  // recording stopped by itself (full or read-only disk): one notice, one
  // log line, the items back to "Recording Start".
  void onRecorderStatus(int64_t recorderWindow, const std::vector<uint8_t> &payload);
  // 1236: writes the thumbnail and answers 1237 from the worker.
  void onThumbnailRequest();
  // 1240.
  void startUploads(const supporter::UploadScreenshotsParams &params);
  // Any thread: the session ended or broke.
  void stopUploads();
  // The program closes: a running recording is stopped, the recorder ended.
  void endSession();

  // The current session's picture; null before it goes. Waits for a copy
  // under way (the recorder's feed), so the old source may go afterwards.
  void setPictureSource(PictureSource *source);

  // Writes the picture as PNG (or JPEG by the name); false when
  // there is no picture or it could not be written.
  // error: the errno of a picture that could not be written (0 otherwise).
  bool capture(const std::string &path, int *error = nullptr) const;
  // ScreenShotUploadThreadListener (the upload thread).
  std::string takeScreenShot() override;

  // Replaces the opening of folders (tests); by default the desktop's file
  // manager shows them, unless TIRVALESCOPE_NO_OPEN_FOLDERS is set.
  void setFolderOpener(std::function<void(const std::string &)> opener) { m_openFolder = std::move(opener); }
  // Replaces the start of the recorder program (tests).
  void setRecorderLauncher(RecordManager::Launcher launcher);

  RecordManager &recordManager() { return m_record; }
  ScreenShotUploadThread &uploadThread() { return m_upload; }
  int64_t screenPanelHandle() const { return m_screenPanel; }
  std::string recordingStateText() const;
  // "img_%.4ld%.2ld%.2ld_%.2ld%.2ld%.2ld.png" in folder, local time t.
  static std::string captureFileName(const std::string &folder, std::time_t t);
  // The thumbnail: written and reported at the same path.
  std::string thumbnailPath() const;
  std::string uploadPicturePath() const;

signals:
  void recordingStateChanged();

private:
  bool sessionUsable() const;
  // The session grants the feature (its "-M" bits and "-transfer").
  bool permitted(permissions::Feature feature) const;
  void startRecording();
  void sendNotice(uint32_t value);
  void setItemStates(bool startEnabled, bool pauseEnabled, bool stopEnabled);
  void openFolder(const std::string &folder);
  void startFrameFeed();
  void stopFrameFeed();
  void feedOnce();
  void runOnWorker(std::function<void()> job);

  CaptureHost m_host;
  int64_t m_screenPanel = 0;
  RecordManager m_record;
  ScreenShotUploadThread m_upload;
  std::function<void(const std::string &)> m_openFolder;

  // Copies the current picture as the screen view shows it (width and
  // height rounded up to multiples of 4); null without one.
  QImage picture() const;

  mutable std::mutex m_pictureMutex;  // held while the source is read
  PictureSource *m_picture = nullptr;

  // Hears every change of the source's picture (any thread) so that the
  // recorder's picture is published only when it changed: a still screen
  // then costs neither side a copy or a conversion per frame, and the
  // recorder repeats the last picture to follow its clock.
  class PictureChanges : public FbUpdateListener {
  public:
    void onFrameBufferRectUpdated(const FrameBuffer *, const Rect *) override { m_changed = true; }
    void onFrameBufferResized(const FrameBuffer *) override { m_changed = true; }
    void mark() { m_changed = true; }
    // True once per change (or mark); cleared before the picture is read, so
    // a change that comes during the copy is published with the next one.
    bool take() { return m_changed.exchange(false); }

  private:
    std::atomic<bool> m_changed{true};
  };
  PictureChanges m_changes;

  // The recorder's picture: copied from the picture source at the
  // recorder's pace when it changed.
  frameshm::Writer m_shm;
  // The feed's copy of the picture, kept between ticks (feed thread only).
  FrameBuffer m_feedCopy;
  std::thread m_feed;
  std::mutex m_feedMutex;
  std::condition_variable m_feedWake;
  bool m_feedStop = false;

  // Sends that must not block the window's thread (the supporter program
  // may be waiting for our reply to its own message).
  std::thread m_worker;
  std::mutex m_workerMutex;
  std::condition_variable m_workerWake;
  std::deque<std::function<void()>> m_jobs;
  bool m_workerStop = false;
};
