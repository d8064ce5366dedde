/*
 * Encodes viewer commands for a mobile device and writes them to the output gate. Most go through
 * sendCommand(), which adds the extension header and drops commands that the handshake or pause
 * state does not allow; sendText() and sendU32s() only prepare its payload. Single-byte messages
 * and drawings have their own format and check only the handshake. Each message is written and
 * flushed under the gate's lock, so messages from several threads do not mix.
 */
#include "core/mobile/MobileCommandWriter.h"

#include <cctype>
#include <vector>

#include "base/ByteOrder.h"
#include "base/Streams.h"
#include "base/TextCodec.h"
#include "core/mobile/MobilePauseControl.h"
#include "base/log/LogWriter.h"

using mobile::MobileCommand;

// Removes spaces, tabs and line feeds anywhere in the text, then adds the scheme if it is missing:
// "my site" becomes "mysite" with the prefix in front. Empty input gives the bare prefix.
std::string normalizePushUrl(const std::string &url) {
  std::string out;
  out.reserve(url.size() + 7);
  for (char c : url)
    if (c != ' ' && c != '\n' && c != '\t') out.push_back(c);
  // Text shorter than four characters fails here, which also keeps the loop from reading past its
  // end. Only the first four letters are compared, ignoring case, so "HTTPS" counts as having a
  // scheme too.
  bool http = out.size() >= 4;
  for (size_t i = 0; http && i < 4; ++i)
    http = std::tolower(static_cast<unsigned char>(out[i])) == "http"[i];
  if (!http) out.insert(0, "http://");
  return out;
}

MobileCommandWriter::MobileCommandWriter(RfbOutputGate &gate, MobilePauseControl &pause, LogWriter *log)
    : m_gate(gate), m_pause(pause), m_log(log) {}

// Sends the type, the command, the bytes 1 and 0, a big-endian payload length and the payload. A
// 2-byte payload thus has the length bytes 00 00 00 02. False means that nothing was written; true
// means that the message was flushed, not that the device acted on it. A failing write throws from
// the gate.
bool MobileCommandWriter::sendCommand(MobileCommand command, const uint8_t *payload, uint32_t length) {
  if (!m_pause.isHandshakeFinished()) return false;
  // Only commands classed as pausable are held back while updates are paused. They are dropped,
  // not queued, so a caller that needs one must send it again.
  if (mobile::isPausableCommand(command) && m_pause.isUpdatesPaused()) return false;
  // One buffer, one write: the message leaves whole even on an unbuffered gate.
  std::vector<uint8_t> message{mobile::kMobileExtensionType, static_cast<uint8_t>(command), 0x01, 0x00};
  message.reserve(mobile::kHeaderSize + length);
  appendBe32(message, length);
  // Commands without data pass a null payload, which is not touched when the length is 0.
  if (length > 0) message.insert(message.end(), payload, payload + length);
  AutoLock lock(m_gate);
  m_gate.writeExact(message.data(), message.size());
  m_gate.flush();
  return true;
}

bool MobileCommandWriter::sendText(MobileCommand command, const std::string &text) {
  std::vector<uint8_t> bytes = textcodec::utf8ToUtf16le(text, true);
  // The length counts bytes, not characters: each UTF-16 unit takes two.
  return sendCommand(command, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Each value takes four bytes, highest first, in the order given: {258} becomes 00 00 01 02. The
// order in the callers' lists is therefore the wire order.
bool MobileCommandWriter::sendU32s(MobileCommand command, std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> bytes;
  for (uint32_t v : values) appendBe32(bytes, v);
  return sendCommand(command, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// These messages are the type byte alone, without extension header or length. They ignore the
// pause state, so a keep-alive or a session end still goes out while updates are paused.
void MobileCommandWriter::sendTypeOnly(uint8_t type) {
  if (!m_pause.isHandshakeFinished()) return;
  AutoLock lock(m_gate);
  m_gate.writeByte(type);
  m_gate.flush();
}

bool MobileCommandWriter::sendDeviceKey(uint16_t key) {
  std::vector<uint8_t> b;
  appendBe16(b, key);
  return sendCommand(MobileCommand::DeviceKey, b.data(), 2);
}

void MobileCommandWriter::sendFileTransferStart() { sendCommand(MobileCommand::FileTransferStart, nullptr, 0); }

void MobileCommandWriter::sendScreenFreezeToggle() { sendCommand(MobileCommand::ScreenFreezeToggle, nullptr, 0); }

bool MobileCommandWriter::sendLaserPointer(uint8_t mode, uint16_t x, uint16_t y) {
  // One mode byte and two 16-bit coordinates make the 5 bytes passed as the length below.
  std::vector<uint8_t> b{mode};
  appendBe16(b, x);
  appendBe16(b, y);
  if (!sendCommand(MobileCommand::LaserPointer, b.data(), 5)) return false;
  if (m_log) m_log->detail("send LASERPOINTER_EVENT(%d, %d, %d))\n", mode, x, y);
  return true;
}

void MobileCommandWriter::sendSpeakerPhone(bool on) {
  uint8_t b = on ? 1 : 0;
  sendCommand(MobileCommand::SpeakerPhone, &b, 1);
}

// The address is normalised before the conversion to UTF-16, so the device receives it with a
// scheme and without blanks.
void MobileCommandWriter::sendPushUrl(const std::string &url) { sendText(MobileCommand::PushUrl, normalizePushUrl(url)); }

void MobileCommandWriter::sendProcessInfoRequest() { sendCommand(MobileCommand::ProcessInfoRequest, nullptr, 0); }

void MobileCommandWriter::sendProcessKill(uint32_t processId) { sendU32s(MobileCommand::ProcessKill, {processId}); }

void MobileCommandWriter::sendSystemInfoRequest() { sendCommand(MobileCommand::SystemInfoRequest, nullptr, 0); }

void MobileCommandWriter::sendMoveToSettingScreen(uint16_t category) {
  std::vector<uint8_t> b;
  appendBe16(b, category);
  sendCommand(MobileCommand::MoveToSettingScreen, b.data(), 2);
}

bool MobileCommandWriter::sendFileTransferDirection(uint32_t direction) {
  return sendU32s(MobileCommand::FileTransferDirection, {direction});
}

bool MobileCommandWriter::sendCamera() { return sendCommand(MobileCommand::Camera, nullptr, 0); }

bool MobileCommandWriter::sendPaste() { return sendCommand(MobileCommand::Paste, nullptr, 0); }

void MobileCommandWriter::sendApplicationListRequest(uint32_t mode) {
  sendU32s(MobileCommand::ApplicationListRequest, {mode});
}

void MobileCommandWriter::sendApplicationDelete(const std::string &packageName) {
  sendText(MobileCommand::ApplicationDelete, packageName);
}

void MobileCommandWriter::sendApplicationStop(const std::string &packageName) {
  sendText(MobileCommand::ApplicationStop, packageName);
}

void MobileCommandWriter::sendLogInfoRequest(uint32_t levelMask, uint32_t lineCount) {
  // The zero between mask and line count is a fixed field of this message; leaving it out would
  // move the line count into its place.
  sendU32s(MobileCommand::LogInfoRequest, {levelMask, 0, lineCount});
}

bool MobileCommandWriter::sendSwipe(uint32_t direction) { return sendU32s(MobileCommand::Swipe, {direction}); }

void MobileCommandWriter::sendQuickSetting(uint32_t reportType, uint32_t code, uint32_t value) {
  sendU32s(MobileCommand::QuickSetting, {reportType, code, value});
}

void MobileCommandWriter::sendShortMessage(const std::string &text) { sendText(MobileCommand::ShortMessage, text); }

void MobileCommandWriter::sendScreenCaptureRequest(uint32_t width, uint32_t height) {
  sendU32s(MobileCommand::ScreenCaptureRequest, {width, height});
}

void MobileCommandWriter::sendMultiLanguageInput(const std::string &text) {
  sendText(MobileCommand::MultiLanguageInput, text);
}

void MobileCommandWriter::sendScreenShareRequest() { sendCommand(MobileCommand::ScreenShareRequest, nullptr, 0); }

void MobileCommandWriter::sendAgentNotice(uint32_t notice) { sendU32s(MobileCommand::AgentNotice, {notice}); }

void MobileCommandWriter::sendStartScreenCaptureService() {
  sendCommand(MobileCommand::StartScreenCaptureService, nullptr, 0);
}

void MobileCommandWriter::sendViewerSize(uint32_t width, uint32_t height) {
  sendU32s(MobileCommand::ViewerSize, {width, height});
}

void MobileCommandWriter::sendRotateRefresh() { sendU32s(MobileCommand::RotateRefresh, {4, 0}); }

void MobileCommandWriter::sendRecordingConsentRequest() { sendU32s(MobileCommand::RecordingConsentRequest, {1}); }

void MobileCommandWriter::sendChangeDisplay(uint32_t displayId) { sendU32s(MobileCommand::ChangeDisplay, {displayId}); }

void MobileCommandWriter::sendRefreshEnd() { sendU32s(MobileCommand::RefreshEnd, {0, 0}); }

// A drawing is 16 bytes: type and kind, five 16-bit values, and a 32-bit colour. It has no length
// field, so the size must stay fixed for the receiver to find the next message.
void MobileCommandWriter::sendDrawing(uint8_t type, uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2,
                                      uint16_t width, uint32_t colour) {
  std::vector<uint8_t> b{mobile::kDrawingMessageType, type};
  for (uint16_t v : {x1, y1, x2, y2, width}) appendBe16(b, v);
  appendBe32(b, colour);
  // Only the handshake is checked, so drawings are sent during a pause as well.
  if (!m_pause.isHandshakeFinished()) return;
  AutoLock lock(m_gate);
  m_gate.writeExact(b.data(), b.size());
  m_gate.flush();
}

void MobileCommandWriter::sendSessionEnd() { sendTypeOnly(mobile::kSessionEndMessageType); }

void MobileCommandWriter::sendKeepAlive() { sendTypeOnly(mobile::kKeepAliveMessageType); }

void MobileCommandWriter::sendSettingsApplied() { sendTypeOnly(mobile::kSettingsAppliedMessageType); }
