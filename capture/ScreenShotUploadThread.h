#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

// Writes the picture to upload and returns its path; an empty path (no
// view, not connected) skips the round. Called on the upload thread.
class ScreenShotUploadThreadListener {
public:
  virtual ~ScreenShotUploadThreadListener() = default;
  virtual std::string takeScreenShot() = 0;
};

// Uploads a JPEG picture of the device screen to the suite's web service
// every uploadInterval seconds while the session runs: one multipart POST
// (fields "accesscode", "reportnum", "sptid", "starttime" and the file
// "file") per round. Failures are logged and the next round follows.
//
// stop() wakes the thread at once, also in the middle of its sleep or of a
// request, and waits for it to end.
class ScreenShotUploadThread {
public:
  struct Settings {
    std::string serverUrl;
    uint32_t uploadInterval = 0;  // seconds
    std::string sptid;
    uint32_t reportnum = 0;
    uint32_t accesscode = 0;
    std::string starttime;
  };

  ScreenShotUploadThread() = default;
  ~ScreenShotUploadThread();
  ScreenShotUploadThread(const ScreenShotUploadThread &) = delete;
  ScreenShotUploadThread &operator=(const ScreenShotUploadThread &) = delete;

  void configure(ScreenShotUploadThreadListener *listener, const Settings &settings);
  // Starts the thread when the settings allow it (a listener, a URL, and
  // reportnum, or accesscode with starttime and sptid); returns whether it
  // runs. Once only.
  bool start();
  void stop();
  bool isStarted() const { return m_started; }
  int uploads() const { return m_uploads; }

  static bool settingsAllowStart(const Settings &s);
  // The request timing out after this long (a stalled web service costs
  // one round, never the thread).
  static constexpr long kRequestTimeoutMs = 30000;

private:
  void run();
  bool upload(const std::string &path);

  ScreenShotUploadThreadListener *m_listener = nullptr;
  Settings m_settings;
  std::thread m_thread;
  std::atomic<bool> m_started{false};
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_uploads{0};
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::string m_lastPicture;
};
