/*
 * Reads the vendor messages of a viewer from the stream, acts on them, and builds the JSON and
 * binary messages that go back. handleClientMessage() reads the message body first, logs it, and
 * then looks for a registered function; the built-in actions run only when there is none. Device
 * events take the other direction: eventMessage() turns one into bytes and the session context
 * sends them. The registry has its own mutex, since functions may be added while sessions look
 * them up.
 */
#include "sim/device/MobileHooks.h"

#include <nlohmann/json.hpp>

#include "base/ByteOrder.h"
#include "base/Exception.h"
#include "base/TextCodec.h"
#include "sim/device/EventLog.h"
#include "sim/device/ServerMessages.h"
#include "sim/device/SimDevice.h"

namespace devsim {

uint32_t MobileCommand::u32At(size_t o) const {
  // A payload that is too short gives 0 instead of an error: reading at offset 2 needs 6 bytes. A
  // handler can't tell this from a real 0 unless it checks the payload size.
  if (payload.size() < o + 4) return 0;
  return loadBe32(payload.data() + o);
}

uint16_t MobileCommand::u16At(size_t o) const {
  if (payload.size() < o + 2) return 0;
  return loadBe16(payload.data() + o);
}

std::string MobileCommand::text(size_t o) const {
  if (payload.size() <= o) return std::string();
  return textcodec::utf16leToUtf8(payload.data() + o, payload.size() - o);
}

MobileCommand readMobileCommand(uint8_t type, DataInputStream &in) {
  MobileCommand c;
  c.type = type;
  if (type == 200) {
    c.subtype = in.readByte();
    c.marker = in.readU16();
    uint32_t len = in.readU32();
    // Checked before the resize, so an announced length can't cause a huge allocation; exactly
    // 1048576 bytes still pass. The payload stays unread when this throws, so the stream no longer
    // stands at the start of a message.
    if (len > kMaxMobilePayload)
      throw Exception("device command %d announces %u payload bytes (more than %u)", c.subtype, len,
                      kMaxMobilePayload);
    c.payload.resize(len);
    if (len) in.readExact(c.payload.data(), len);
  } else if (type == 201) {
    // This type carries no length field: its body is a fixed 15 bytes. The types other than 200
    // and 201 have no body, and nothing more is read for them.
    c.payload.resize(15);
    in.readExact(c.payload.data(), 15);
  }
  return c;
}

void MobileCommandRegistry::add(uint8_t subtype, Fn fn) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_fns[subtype] = std::move(fn);
}

void MobileCommandRegistry::remove(uint8_t subtype) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_fns.erase(subtype);
}

MobileCommandRegistry::Fn MobileCommandRegistry::find(uint8_t subtype) const {
  std::lock_guard<std::mutex> g(m_mutex);
  auto it = m_fns.find(subtype);
  // The caller gets a copy and runs it outside the lock, so a registered function may itself call
  // add() or remove().
  return it == m_fns.end() ? Fn() : it->second;
}

namespace {

// Keys in the order the device app writes them; a name that is not valid
// UTF-8 gets U+FFFD rather than failing the message.
using Json = nlohmann::ordered_json;

std::string jsonText(const Json &json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::string DeviceFactsJson::toJson() const {
  Json j;
  j["deviceName"] = deviceName;
  j["width"] = width;
  j["height"] = height;
  j["multipleDisplaySupported"] = displayCount > 1;
  j["displayCount"] = displayCount;
  // The key has a single r here and in the Display event of eventMessage(), so both messages name
  // this value alike.
  j["curentDisplayId"] = currentDisplayId;
  j["useFileTransferComplete"] = true;
  j["useAskRecoding"] = false;
  j["useRotateByAgent"] = true;
  j["useUSBfileTransfer"] = false;
  j["speakerphoneon"] = false;
  j["speakerPhoneEnable"] = true;
  j["networktype"] = "wifi";
  j["lollipopScreenshotSupported"] = false;
  j["lollipopScreenControl"] = true;
  j["lollipopScreenCaptureStarted"] = false;
  j["multitouchEnable"] = true;
  j["addonSupported"] = true;
  j["FTRootFolder"] = "/storage/emulated/0/";
  j["SDCardFolder"] = "/storage/emulated/0/";
  j["mainAppVersion"] = 1850;
  j["androidSDKVersion"] = 33;
  j["defaultOrientation"] = orientation;
  return jsonText(j);
}

BasicMobileHandler::BasicMobileHandler(MobileSessionContext &ctx, const MobileCommandRegistry *registry,
                                       std::string deviceName)
    : m_ctx(ctx), m_registry(registry), m_deviceName(std::move(deviceName)) {}

void BasicMobileHandler::onSessionStarted() {
  DeviceFactsJson facts;
  facts.deviceName = m_deviceName;
  facts.width = m_ctx.screenWidth();
  facts.height = m_ctx.screenHeight();
  // Without a simulated phone the orientation keeps its default of 1.
  if (SimDevice *d = m_ctx.device()) facts.orientation = d->orientation();
  m_ctx.sendToViewer(servermsg::mobile(0, servermsg::utf16(facts.toJson())));
  m_ctx.events().writef("session %d: device facts sent", m_ctx.sessionId());
}

bool BasicMobileHandler::handleClientMessage(uint8_t type, DataInputStream &in) {
  // The body is consumed before any decision, so the stream stands at the next message even when
  // this one is ignored.
  MobileCommand c = readMobileCommand(type, in);
  EventLog &log = m_ctx.events();
  switch (type) {
  case 200:
    log.writef("mobile command subtype=%d length=%zu", c.subtype, c.payload.size());
    break;
  case 201:
    log.writef("client message 201 (drawing) mode=%d", c.payload.empty() ? 0 : c.payload[0]);
    return true;
  case 202:
    log.write("client message 202 (session end)");
    return true;
  case 203:
    return true;  // keep-alive, once a second: not worth a line
  default:
    log.writef("client message %d", type);
    return true;
  }
  // A registered function replaces the built-in action, also for subtypes 0, 34 and 37. The log
  // line for the command has been written by then.
  if (MobileCommandRegistry::Fn fn = m_registry ? m_registry->find(c.subtype) : MobileCommandRegistry::Fn()) {
    fn(m_ctx, c);
    return true;
  }
  switch (c.subtype) {
  case 0: {
    // A payload under two bytes is handled as device key 0.
    int code = c.u16At(0);
    if (SimDevice *d = m_ctx.device()) d->deviceKey(code);
    log.writef("device key %d (%s)", code, SimDevice::deviceKeyName(code).c_str());
    break;
  }
  case 34:
  case 37:
    m_ctx.requestFullRefresh();
    log.write("refresh requested");
    break;
  default:
    break;
  }
  return true;
}

// Needs no session, as it is static. The one-byte values keep only the low 8 bits of `value`,
// enough for the 0, 1 and 1 to 4 in use.
simrfb::Bytes BasicMobileHandler::eventMessage(const DeviceEvent &e) {
  using namespace servermsg;
  switch (e.kind) {
  case DeviceEvent::Freeze: return mobile(1, simrfb::Bytes{static_cast<uint8_t>(e.value)});
  case DeviceEvent::Backlight: return mobile(9, simrfb::Bytes{static_cast<uint8_t>(e.value)});
  case DeviceEvent::Orientation: return mobile(5, simrfb::Bytes{static_cast<uint8_t>(e.value)});
  case DeviceEvent::Display:
    return mobile(31, utf16(jsonText(Json{{"displayCount", e.value}, {"curentDisplayId", e.value2}})));
  case DeviceEvent::Storage: return mobile(32, utf16(jsonText(Json{{"storageCount", e.value}})));
  case DeviceEvent::ShortMessage: return mobile(4, utf16(e.text));
  case DeviceEvent::ServerEnd: return serverEnd();
  }
  // Reached only for a kind outside the enum; the result is an empty message.
  return simrfb::Bytes();
}

void BasicMobileHandler::onDeviceEvent(const DeviceEvent &event) { m_ctx.sendToViewer(eventMessage(event)); }

}  // namespace devsim
