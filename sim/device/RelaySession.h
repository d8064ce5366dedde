#pragma once

#include <atomic>
#include <memory>
#include <vector>
#include <mutex>
#include <string>
#include <thread>

#include "sim/device/ClientMessages.h"
#include "sim/device/MobileHooks.h"
#include "sim/device/RfbServerHandshake.h"
#include "sim/device/ServerChannel.h"

namespace devsim {

class EventLog;
class SimDevice;

// What every session gets from the server.
struct SessionEnv {
  EventLog *events = nullptr;
  SimDevice *device = nullptr;  // nullptr when fronting an upstream server
  RfbServerOptions rfb;
  MobileHandlerFactory mobileFactory;
  std::string deviceName;
};

// One viewer session over the relay's two channels, from the second key
// exchange to the end: the RFB handshake on channel 1, the mobile handler,
// and one reader thread per channel that hands every client message to the
// subclass. Channel 2 carries frame-buffer updates to the viewer and its
// key and pointer events; everything else travels on channel 1.
class RelaySession : public MobileSessionContext {
public:
  RelaySession(int id, SessionEnv env, std::unique_ptr<PeerSocket> channel1, std::unique_ptr<PeerSocket> channel2);
  ~RelaySession() override;

  // Starts the session's threads (returns at once).
  void start();
  // Ends the session and joins its threads; never from a session thread.
  void stop();
  bool finished() const { return m_finished; }
  // The handshake is done and the mobile handler runs.
  bool established() const { return m_established; }

  // A device event for the viewer (ignored until the session is established).
  void deliverEvent(const DeviceEvent &event);
  // The relay drops both channels, as a dying relay does.
  void cut() { end("the relay dropped the session"); }
  // The session ran and then ended without the viewer saying goodbye
  // (message 202) or the device ending it: the viewer lost it. Meaningful
  // once finished().
  bool broke() const { return m_established && !m_viewerEnded && !m_deviceEnded; }
  // The next screen update is a corrupt rectangle (a Tight control byte no
  // decoder accepts), to show how a viewer takes a broken screen channel.
  virtual void sendCorruptRectangle() {}
  // When each screen update started to leave (steady clock, ns); empty when
  // the session does not keep them.
  virtual std::vector<int64_t> sendTimes() const { return {}; }

  // MobileSessionContext
  RfbOutputGate &channel1() override { return m_ch1.out(); }
  SimDevice *device() override { return m_env.device; }
  EventLog &events() override { return *m_env.events; }
  int sessionId() const override { return m_id; }
  void sendToViewer(const simrfb::Bytes &message) override;

protected:
  // After the channels are set up, before the handshake: a fronting
  // session connects to its server here. Throws to end the session.
  virtual void prepare() {}
  // The server initialisation's content.
  virtual int initWidth() = 0;
  virtual int initHeight() = 0;
  virtual simrfb::PixelFormat initPixelFormat() = 0;
  virtual std::string initName() = 0;
  // After the handshake and the device facts: start extra threads.
  virtual void onEstablished() {}
  virtual void onClientMessage(const ClientMessage &m, int channel) = 0;
  // The session is ending: wake and unblock the subclass's threads.
  virtual void onEnding() {}
  // Join the subclass's threads (called by stop after the readers ended).
  virtual void joinExtra() {}

  // Ends the session from any thread (once): logs the reason, closes both
  // channels so every reader wakes up.
  void end(const std::string &reason);
  bool ending() const { return m_ending; }
  ServerChannel &ch1() { return m_ch1; }
  ServerChannel &ch2() { return m_ch2; }
  std::shared_ptr<MobileCommandHandler> mobile();

  const int m_id;
  SessionEnv m_env;

private:
  void runChannel1();
  void readLoop(ServerChannel &channel, int number);

  ServerChannel m_ch1, m_ch2;
  std::shared_ptr<MobileCommandHandler> m_mobile;
  std::mutex m_threadMutex;
  std::mutex m_mobileMutex;  // guards the pointer; handlers are called outside it
  bool m_stopping = false;
  std::thread m_ch1Thread, m_ch2Thread;
  std::atomic<bool> m_finished{false};
  std::atomic<bool> m_established{false};
  std::atomic<bool> m_ending{false};
  std::atomic<bool> m_viewerEnded{false};
  std::atomic<bool> m_deviceEnded{false};
};

}  // namespace devsim
