#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/Streams.h"
#include "sim/rfb/PixelFormat.h"

namespace devsim {

class EventLog;
class SimDevice;

// A device event to announce to the viewer (mobile-extension messages of
// the device, or the device app ending the session).
struct DeviceEvent {
  enum Kind {
    Freeze,        // value 1 frozen, 0 live again (message 1)
    Backlight,     // value 1 screen off, 0 on (message 9)
    Orientation,   // value 1..4 (message 5)
    Display,       // value display count, value2 current display id (message 31)
    Storage,       // value storage count (message 32)
    ShortMessage,  // text (message 4)
    ServerEnd,     // server message 201
  };
  Kind kind = Freeze;
  int value = 0;
  int value2 = 0;
  std::string text;
};

// What a mobile-command handler may use of the session it serves.
class MobileSessionContext {
public:
  virtual ~MobileSessionContext() = default;
  // Channel 1's output: write each message whole under the gate's lock,
  // then flush (AutoLock l(gate); ...; gate.flush()).
  virtual RfbOutputGate &channel1() = 0;
  // The simulated phone; nullptr when the session fronts an upstream RFB
  // server.
  virtual SimDevice *device() = 0;
  // Screen size as the viewer knows it.
  virtual int screenWidth() const = 0;
  virtual int screenHeight() const = 0;
  // The next update carries the whole screen.
  virtual void requestFullRefresh() = 0;
  virtual EventLog &events() = 0;
  virtual int sessionId() const = 0;
  // Writes a complete server message (built with servermsg) to channel 1.
  virtual void sendToViewer(const simrfb::Bytes &message) = 0;
};

// The device's handler of the vendor client messages 200 to 204 and of the
// device's own mobile messages. One handler per session, made by the
// server's MobileHandlerFactory; called on the session's channel-1 thread
// (handleClientMessage) and on the thread that raises a device event.
class MobileCommandHandler {
public:
  virtual ~MobileCommandHandler() = default;
  // The handshake is done: send the device facts (the first mobile
  // message) here.
  virtual void onSessionStarted() = 0;
  // A vendor message whose type byte (200 to 204) was read from channel 1:
  // read its rest from `in`, act on it and return true. Return false
  // without reading anything to let the session skip it.
  virtual bool handleClientMessage(uint8_t type, DataInputStream &in) = 0;
  // Announce a device event to the viewer.
  virtual void onDeviceEvent(const DeviceEvent &event) = 0;
  // The session ended (channels closed).
  virtual void onSessionEnded() {}
};

using MobileHandlerFactory = std::function<std::unique_ptr<MobileCommandHandler>(MobileSessionContext &)>;

// One vendor client message as read: a device command (type 200 with its
// subtype and payload), the drawing message 201 (its 15 bytes as payload)
// or one of the bare messages 202 to 204.
struct MobileCommand {
  uint8_t type = 200;
  uint8_t subtype = 0;
  uint16_t marker = 0;
  simrfb::Bytes payload;

  uint32_t u32At(size_t offset) const;  // 0 beyond the payload
  uint16_t u16At(size_t offset) const;
  std::string text(size_t offset = 0) const;  // UTF-16LE up to a terminator
};

// Longest device-command payload accepted; longer ones end the session.
constexpr uint32_t kMaxMobilePayload = 1024 * 1024;
// Reads the rest of a vendor message whose type byte was read. Throws
// Exception for an oversized length, IOException when the stream breaks.
MobileCommand readMobileCommand(uint8_t type, DataInputStream &in);

// Per-subtype functions for the basic handler; the last one registered for
// a subtype wins. Thread-safe.
class MobileCommandRegistry {
public:
  using Fn = std::function<void(MobileSessionContext &, const MobileCommand &)>;
  void add(uint8_t subtype, Fn fn);
  void remove(uint8_t subtype);
  // Copy of the function for a subtype (empty when none).
  Fn find(uint8_t subtype) const;

private:
  mutable std::mutex m_mutex;
  std::map<uint8_t, Fn> m_fns;
};

// The device facts of the session-start message.
struct DeviceFactsJson {
  std::string deviceName = "Tirvale Phone 7";
  int width = 1080, height = 2340;
  int displayCount = 1, currentDisplayId = 0;
  int orientation = 1;
  std::string toJson() const;
};

// The handler used unless another factory is installed: sends the device
// facts, logs every vendor message, shows device keys on the screen,
// answers refresh requests with a full update, runs registered subtype
// functions, and writes the device events' messages.
class BasicMobileHandler : public MobileCommandHandler {
public:
  BasicMobileHandler(MobileSessionContext &ctx, const MobileCommandRegistry *registry, std::string deviceName);
  void onSessionStarted() override;
  bool handleClientMessage(uint8_t type, DataInputStream &in) override;
  void onDeviceEvent(const DeviceEvent &event) override;

  static simrfb::Bytes eventMessage(const DeviceEvent &event);

private:
  MobileSessionContext &m_ctx;
  const MobileCommandRegistry *m_registry;
  std::string m_deviceName;
};

}  // namespace devsim
