#include "sim/device/MobileHooks.h"

#include "base/ByteOrder.h"
#include "base/Exception.h"
#include "base/TextCodec.h"
#include "sim/device/EventLog.h"
#include "sim/device/ServerMessages.h"
#include "sim/device/SimDevice.h"

namespace devsim {

uint32_t MobileCommand::u32At(size_t o) const {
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
    if (len > kMaxMobilePayload)
      throw Exception("device command %d announces %u payload bytes (more than %u)", c.subtype, len,
                      kMaxMobilePayload);
    c.payload.resize(len);
    if (len) in.readExact(c.payload.data(), len);
  } else if (type == 201) {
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
  return it == m_fns.end() ? Fn() : it->second;
}

static std::string jsonEscape(const std::string &s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\', out += c;
    else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof(buf), "\\u%04x", c);
      out += buf;
    } else out += c;
  }
  return out;
}

std::string DeviceFactsJson::toJson() const {
  return formatString(
      "{\"deviceName\":\"%s\",\"width\":%d,\"height\":%d,\"multipleDisplaySupported\":%s,\"displayCount\":%d,"
      "\"curentDisplayId\":%d,\"useFileTransferComplete\":true,\"useAskRecoding\":false,\"useRotateByAgent\":true,"
      "\"useUSBfileTransfer\":false,\"speakerphoneon\":false,\"speakerPhoneEnable\":true,\"networktype\":\"wifi\","
      "\"lollipopScreenshotSupported\":false,\"lollipopScreenControl\":true,\"lollipopScreenCaptureStarted\":false,"
      "\"multitouchEnable\":true,\"addonSupported\":true,\"FTRootFolder\":\"/storage/emulated/0/\","
      "\"SDCardFolder\":\"/storage/emulated/0/\",\"mainAppVersion\":1850,\"androidSDKVersion\":33,"
      "\"defaultOrientation\":%d}",
      jsonEscape(deviceName).c_str(), width, height, displayCount > 1 ? "true" : "false", displayCount,
      currentDisplayId, orientation);
}

BasicMobileHandler::BasicMobileHandler(MobileSessionContext &ctx, const MobileCommandRegistry *registry,
                                       std::string deviceName)
    : m_ctx(ctx), m_registry(registry), m_deviceName(std::move(deviceName)) {}

void BasicMobileHandler::onSessionStarted() {
  DeviceFactsJson facts;
  facts.deviceName = m_deviceName;
  facts.width = m_ctx.screenWidth();
  facts.height = m_ctx.screenHeight();
  if (SimDevice *d = m_ctx.device()) facts.orientation = d->orientation();
  m_ctx.sendToViewer(servermsg::mobile(0, servermsg::utf16(facts.toJson())));
  m_ctx.events().writef("session %d: device facts sent", m_ctx.sessionId());
}

bool BasicMobileHandler::handleClientMessage(uint8_t type, DataInputStream &in) {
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
  if (MobileCommandRegistry::Fn fn = m_registry ? m_registry->find(c.subtype) : MobileCommandRegistry::Fn()) {
    fn(m_ctx, c);
    return true;
  }
  switch (c.subtype) {
  case 0: {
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

simrfb::Bytes BasicMobileHandler::eventMessage(const DeviceEvent &e) {
  using namespace servermsg;
  switch (e.kind) {
  case DeviceEvent::Freeze: return mobile(1, simrfb::Bytes{static_cast<uint8_t>(e.value)});
  case DeviceEvent::Backlight: return mobile(9, simrfb::Bytes{static_cast<uint8_t>(e.value)});
  case DeviceEvent::Orientation: return mobile(5, simrfb::Bytes{static_cast<uint8_t>(e.value)});
  case DeviceEvent::Display:
    return mobile(31, utf16(formatString("{\"displayCount\":%d,\"curentDisplayId\":%d}", e.value, e.value2)));
  case DeviceEvent::Storage: return mobile(32, utf16(formatString("{\"storageCount\":%d}", e.value)));
  case DeviceEvent::ShortMessage: return mobile(4, utf16(e.text));
  case DeviceEvent::ServerEnd: return serverEnd();
  }
  return simrfb::Bytes();
}

void BasicMobileHandler::onDeviceEvent(const DeviceEvent &event) { m_ctx.sendToViewer(eventMessage(event)); }

}  // namespace devsim
