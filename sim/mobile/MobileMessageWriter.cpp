/*
 * Packs each device report into one message and writes it to the gate. Most send methods only
 * shape a payload from bytes, big-endian numbers and UTF-16LE text, then pass it through
 * sendMessage to sendRaw, which adds the header, takes the gate's lock, writes and flushes.
 * sendMobileServerEnd instead writes its single byte to the gate itself. The class keeps no state
 * besides the gate reference.
 */
#include "sim/mobile/MobileMessageWriter.h"

#include "base/ByteOrder.h"
#include "base/Streams.h"
#include "base/TextCodec.h"

using mobile::MobileMessage;

namespace mobilepayload {

// Appends to out, so callers put the fixed fields in first. "wifi" adds eight bytes, 77 00 69 00
// 66 00 69 00; the receiver finds the end from the message length.
void putText(std::vector<uint8_t> &out, const std::string &utf8) {
  std::vector<uint8_t> t = textcodec::utf8ToUtf16le(utf8, false);
  out.insert(out.end(), t.begin(), t.end());
}

}  // namespace mobilepayload

using namespace mobilepayload;

namespace {

std::vector<uint8_t> textPayload(const std::string &text) {
  std::vector<uint8_t> p;
  putText(p, text);
  return p;
}

// The text starts at byte 1, after the flag; an empty text leaves a payload of one byte.
std::vector<uint8_t> flagTextPayload(uint8_t flag, const std::string &text) {
  std::vector<uint8_t> p{flag};
  putText(p, text);
  return p;
}

std::vector<uint8_t> u32Payload(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> p;
  for (uint32_t v : values) appendBe32(p, v);
  return p;
}

}  // namespace

// Keeps only a reference, so the gate must outlive the writer.
MobileMessageWriter::MobileMessageWriter(RfbOutputGate &gate) : m_gate(gate) {}

void MobileMessageWriter::sendMessage(MobileMessage subtype, const std::vector<uint8_t> &payload) {
  sendRaw(static_cast<uint8_t>(subtype), payload);
}

// The length field comes from the payload's size and leaves out the eight header bytes; the caller
// chooses only the two bytes before it. sendScreenOrientation(1) goes out as C8 05 00 00 00 00 00
// 01 01.
void MobileMessageWriter::sendRaw(uint8_t subtype, const std::vector<uint8_t> &payload, uint16_t reserved) {
  std::vector<uint8_t> message{mobile::kMobileExtensionType, subtype};
  message.reserve(mobile::kHeaderSize + payload.size());
  appendBe16(message, reserved);
  appendBe32(message, static_cast<uint32_t>(payload.size()));
  message.insert(message.end(), payload.begin(), payload.end());
  // Taken once the message is complete, so the lock covers just the write and the flush, and no
  // other holder of it can cut in between.
  AutoLock lock(m_gate);
  m_gate.writeExact(message.data(), message.size());
  m_gate.flush();
}

void MobileMessageWriter::sendInit(const std::string &json) { sendMessage(MobileMessage::Init, textPayload(json)); }

// The braces make a payload of one byte with this value, not a vector of that size.
void MobileMessageWriter::sendScreenFreezeOnOff(uint8_t on) { sendMessage(MobileMessage::ScreenFreezeOnOff, {on}); }

void MobileMessageWriter::sendScreenFreezeOffResult(uint8_t result) {
  sendMessage(MobileMessage::ScreenFreezeOffResult, {result});
}

void MobileMessageWriter::sendFileTransferResult(uint8_t result) {
  sendMessage(MobileMessage::FileTransferResult, {result});
}

void MobileMessageWriter::sendShortMessage(const std::string &text) {
  sendMessage(MobileMessage::ShortMessage, textPayload(text));
}

void MobileMessageWriter::sendScreenOrientation(uint8_t orientation) {
  sendMessage(MobileMessage::ScreenOrientation, {orientation});
}

void MobileMessageWriter::sendSpeakerPhoneState(uint8_t on) { sendMessage(MobileMessage::SpeakerPhoneState, {on}); }

// One call sends one part, so a list from processJsonParts takes as many calls as it has parts.
void MobileMessageWriter::sendProcessInfo(uint8_t lastPart, const std::string &json) {
  sendMessage(MobileMessage::ProcessInfo, flagTextPayload(lastPart, json));
}

void MobileMessageWriter::sendSystemInfo(const std::string &json) {
  sendMessage(MobileMessage::SystemInfo, textPayload(json));
}

void MobileMessageWriter::sendScreenPowerOff(uint8_t off) { sendMessage(MobileMessage::ScreenPowerOff, {off}); }

void MobileMessageWriter::sendProcessKillResult(uint8_t success, const std::string &name) {
  sendMessage(MobileMessage::ProcessKillResult, flagTextPayload(success, name));
}

void MobileMessageWriter::sendApplicationList(uint8_t lastPart, const std::string &json) {
  sendMessage(MobileMessage::ApplicationList, flagTextPayload(lastPart, json));
}

void MobileMessageWriter::sendApplicationDeleted(const std::string &packageName) {
  sendMessage(MobileMessage::ApplicationDeleted, textPayload(packageName));
}

void MobileMessageWriter::sendApplicationStopResult(uint8_t success, const std::string &packageName) {
  sendMessage(MobileMessage::ApplicationStopResult, flagTextPayload(success, packageName));
}

void MobileMessageWriter::sendLogInfo(uint8_t lastPart, const std::string &json) {
  sendMessage(MobileMessage::LogInfo, flagTextPayload(lastPart, json));
}

// The type fills bytes 0 to 3, the flag is byte 4 and the text starts at byte 5.
// sendQuickSettingAck uses the same subtype with 0 in the type's place, so reportType must not be
// 0 here.
void MobileMessageWriter::sendQuickSettingReport(uint32_t reportType, uint8_t lastPart, const std::string &json) {
  std::vector<uint8_t> p;
  appendBe32(p, reportType);
  p.push_back(lastPart);
  putText(p, json);
  sendMessage(MobileMessage::QuickSettingResult, p);
}

// The leading zero marks this form. For settingType 5 and result 1 the payload is 00 00 00 00 00
// 00 00 05 01.
void MobileMessageWriter::sendQuickSettingAck(uint32_t settingType, uint8_t result) {
  std::vector<uint8_t> p = u32Payload({0, settingType});
  p.push_back(result);
  sendMessage(MobileMessage::QuickSettingResult, p);
}

void MobileMessageWriter::sendMemoryInfo(const std::string &json) {
  sendMessage(MobileMessage::MemoryInfo, textPayload(json));
}

void MobileMessageWriter::sendScreenCaptureConsent(uint32_t value) {
  sendMessage(MobileMessage::ScreenCaptureConsent, u32Payload({value}));
}

// The image bytes go out unchanged, and only the message length tells their size.
void MobileMessageWriter::sendScreenImage(const std::vector<uint8_t> &image) {
  sendMessage(MobileMessage::ScreenImage, image);
}

void MobileMessageWriter::sendInputMethodResult(uint32_t value) {
  sendMessage(MobileMessage::InputMethodResult, u32Payload({value}));
}

void MobileMessageWriter::sendInputMethodOption(uint32_t value) {
  sendMessage(MobileMessage::InputMethodOption, u32Payload({value}));
}

void MobileMessageWriter::sendScreenShareConsent(uint8_t value) {
  sendMessage(MobileMessage::ScreenShareConsent, {value});
}

void MobileMessageWriter::sendScreenMoveResult(uint32_t value, uint32_t flag) {
  sendMessage(MobileMessage::ScreenMoveResult, u32Payload({value, flag}));
}

void MobileMessageWriter::sendSystemMessage(uint32_t type) {
  sendMessage(MobileMessage::SystemMessage, u32Payload({type}));
}

// An empty json gives the same four-byte payload as sendSystemMessage.
void MobileMessageWriter::sendSystemMessageWithParam(uint32_t type, const std::string &json) {
  std::vector<uint8_t> p = u32Payload({type});
  putText(p, json);
  sendMessage(MobileMessage::SystemMessage, p);
}

void MobileMessageWriter::sendLollipopScreenCaptureResult(uint8_t started) {
  sendMessage(MobileMessage::LollipopScreenCaptureResult, {started});
}

void MobileMessageWriter::sendConsentResult(uint32_t value, uint32_t value2) {
  sendMessage(MobileMessage::ConsentResult, u32Payload({value, value2}));
}

void MobileMessageWriter::sendDisplayChanged(const std::string &json) {
  sendMessage(MobileMessage::DisplayChanged, textPayload(json));
}

void MobileMessageWriter::sendStorageChanged(const std::string &json) {
  sendMessage(MobileMessage::StorageChanged, textPayload(json));
}

// Can't go through sendRaw, which would put type 200 and a full header in front. Taking the same
// lock keeps this byte from landing inside a report.
void MobileMessageWriter::sendMobileServerEnd() {
  AutoLock lock(m_gate);
  m_gate.writeByte(mobile::kMobileServerEndType);
  m_gate.flush();
}
