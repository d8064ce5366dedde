#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "sim/device/CustomerChat.h"
#include "sim/device/Region.h"
#include "sim/device/RelaySession.h"
#include "sim/device/SimDevice.h"
#include "sim/device/UpdateEncoder.h"

namespace devsim {

// A viewer session on the simulated phone's own screen. Tracks per viewer
// what changed since the last update (with the list's scroll as a pending
// CopyRect), answers update requests on channel 2 from its own sender
// thread, and turns key and pointer events into device input.
class DeviceSession : public RelaySession, public ScreenObserver {
public:
  DeviceSession(int id, SessionEnv env, std::unique_ptr<PeerSocket> channel1, std::unique_ptr<PeerSocket> channel2);
  ~DeviceSession() override;

  // MobileSessionContext
  int screenWidth() const override;
  int screenHeight() const override;
  void requestFullRefresh() override;
  void sendCorruptRectangle() override;

  // ScreenObserver (called under the device's frame lock)
  void onScreenChange(const ScreenChange &change) override;
  void onPointerMoved(int x, int y) override;

  // Number of updates sent so far.
  uint64_t updatesSent() const;
  // When each update (in order) started to leave, steady-clock nanoseconds.
  std::vector<int64_t> sendTimes() const override;

protected:
  int initWidth() override { return m_clientW; }
  int initHeight() override { return m_clientH; }
  simrfb::PixelFormat initPixelFormat() override { return simrfb::PixelFormat::rgb888(); }
  std::string initName() override { return m_env.rfb.desktopName; }
  void onEstablished() override;
  void onClientMessage(const ClientMessage &m, int channel) override;
  void onEnding() override;
  void joinExtra() override;

private:
  void runSender();
  bool hasWorkLocked() const;
  // Pieces the encoder has stored for the loop picture carry no pixels.
  bool buildPlanLocked(UpdatePlan &plan, const simrfb::OwnedImage &frame, int64_t loopPicture);
  // Logs the first update sent in a pixel format other than the last one's.
  void notePixelFormatSent(const simrfb::PixelFormat &pf);

  SimDevice &m_device;
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_stop = false;
  // Viewer state, under m_mutex.
  simrfb::PixelFormat m_pf;
  EncodingPrefs m_prefs;
  bool m_prefsChanged = false;
  int m_clientW = 0, m_clientH = 0;
  Region m_changed;
  bool m_copyPending = false;
  Rect m_copyDest;
  int m_copySrcX = 0, m_copySrcY = 0;
  bool m_sizePending = false;
  bool m_cursorPending = true;
  bool m_pointerPending = true;
  static constexpr int kMaxRequestsQueued = 4;
  int m_requestsPending = 0;
  bool m_corruptPending = false;
  Rect m_requestArea;
  uint8_t m_lastButtons = 0;
  uint64_t m_updatesSent = 0;
  std::vector<int64_t> m_sendTimes;
  bool m_observing = false;

  UpdateEncoder m_encoder;  // sender thread only
  simrfb::PixelFormat m_pfSent;  // sender thread only
  bool m_anySent = false;        // sender thread only
  std::unique_ptr<CustomerChat> m_customerChat;
  std::thread m_sender;
};

}  // namespace devsim
