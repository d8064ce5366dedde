/*
 * Takes one device message from the stream, checks it against its size rules and turns it into a
 * single call on the listener or on the tool-report sinks. Control runs from readMessage() through
 * dispatch() to deliver(): the first frames and buffers the payload, the second proves that the
 * fixed fields are present, the third decodes them. deliver() reads at fixed offsets without
 * checking, so it depends on dispatch() having run first. Freeze messages also change the shared
 * pause state before the listener hears of them.
 */
#include "core/mobile/MobileExtensionReader.h"
#include "core/mobile/ToolReportSink.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "core/CoreEventsAdapter.h"
#include "base/ByteOrder.h"
#include "base/Exception.h"
#include "base/Streams.h"
#include "base/TextCodec.h"
#include "core/mobile/MobilePauseControl.h"
#include "base/log/AppLog.h"

namespace {

using mobile::MobileMessage;

// Reads at most this much at a time, so memory follows the bytes that have
// actually arrived rather than the length the peer announced.
constexpr size_t kReadChunk = 64 * 1024;

// Bounds-checked view of one payload. Fixed fields are big-endian; a text
// runs from its offset to the end of the payload as UTF-16LE code units (an
// odd last byte is dropped).
class Payload {
public:
  // Borrows the bytes without copying, so the buffer must outlive the view. A null pointer is fine
  // with size 0, because textFrom() returns before touching it.
  Payload(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}

  bool has(size_t bytes) const { return m_size >= bytes; }
  size_t size() const { return m_size; }
  // Neither this nor u32At() checks the offset; fixedFieldsOf() must cover every offset that
  // deliver() reads unconditionally.
  uint8_t byteAt(size_t offset) const { return m_data[offset]; }
  uint32_t u32At(size_t offset) const { return loadBe32(m_data + offset); }
  std::string textFrom(size_t offset) const {
    // Text may be absent: an offset equal to the size gives an empty string. With offset 1 and 6
    // bytes, 5 remain and 4 are decoded, which is two code units.
    if (offset >= m_size) return std::string();
    return textcodec::utf16leToUtf8(m_data + offset, (m_size - offset) & ~size_t(1));
  }

private:
  const uint8_t *m_data;
  size_t m_size;
};

// Size of the fixed fields in front of a subtype's text, or its whole fixed
// payload.
size_t fixedFieldsOf(uint8_t subtype, const Payload &p) {
  // These sizes must agree with the offsets used in deliver(): a new case there that reads a fixed
  // field needs its size here, or a short payload would be read past its end.
  switch (static_cast<MobileMessage>(subtype)) {
    case MobileMessage::ScreenFreezeOnOff:
    case MobileMessage::ScreenFreezeOffResult:
    case MobileMessage::FileTransferResult:
    case MobileMessage::ScreenOrientation:
    case MobileMessage::SpeakerPhoneState:
    case MobileMessage::ProcessInfo:
    case MobileMessage::ScreenPowerOff:
    case MobileMessage::ProcessKillResult:
    case MobileMessage::ApplicationList:
    case MobileMessage::ApplicationStopResult:
    case MobileMessage::LogInfo:
    case MobileMessage::ScreenShareConsent:
    case MobileMessage::LollipopScreenCaptureResult:
      return 1;
    case MobileMessage::ScreenCaptureConsent:
    case MobileMessage::InputMethodResult:
    case MobileMessage::InputMethodOption:
    case MobileMessage::SystemMessage:
      return 4;
    case MobileMessage::ScreenMoveResult:
    case MobileMessage::ConsentResult:
      return 8;
    case MobileMessage::QuickSettingResult:
      // u32 A, then a flag byte (list form) or u32 B and a result byte.
      if (!p.has(4)) return 4;
      // A = 7 needs 5 bytes: A at 0 to 3, the flag at 4, text from 5. A = 0 needs 9: B at 4 to 7
      // and the result at 8.
      return p.u32At(0) != 0 ? 5 : 9;
    default:
      // Text-only subtypes and the raw image have no minimum, so an empty payload is accepted for
      // them.
      return 0;
  }
}

bool isUsedSubtype(uint8_t subtype) {
  if (subtype > mobile::kLastMobileMessage) return false;
  switch (subtype) {
    case 11: case 12: case 13: case 28: case 29:
      return false;
    default:
      return true;
  }
}

}  // namespace

MobileExtensionReader::MobileExtensionReader(CoreEventsAdapter &listener, MobilePauseControl &pause,
                                             ToolReportSinks *reports)
    : m_listener(listener), m_reports(reports), m_pause(pause) {}

// Runs f before returning, so lambdas may capture the payload view by reference.
// ToolReportSinks::each() holds a non-recursive mutex meanwhile, so a sink must not add or remove
// sinks from inside its callback.
template <class F> void MobileExtensionReader::report(F &&f) {
  if (m_reports) m_reports->each(f);
}

MobileReadResult MobileExtensionReader::readMessage(DataInputStream &input) {
  uint8_t subtype = input.readByte();
  input.readU16();  // reserved
  uint32_t length = input.readU32();

  // Tested before any allocation. A payload of exactly the limit is still accepted.
  if (length > mobile::kMaxPayloadSize) {
    writeAppLog("[MobileExtension] message %u dropped: payload of %u bytes is over the limit of %u", subtype, length,
                mobile::kMaxPayloadSize);
    // The announced bytes must be consumed even when unwanted, or the next read would take payload
    // for a message header.
    input.skip(length);
    return MobileReadResult::Oversized;
  }
  if (!isUsedSubtype(subtype)) {
    input.skip(length);
    return MobileReadResult::Ignored;
  }

  std::vector<uint8_t> payload;
  // For 150000 bytes the rounds read 65536, 65536 and 18928. A zero length skips the loop and
  // dispatches an empty payload.
  while (payload.size() < length) {
    size_t old = payload.size();
    size_t n = std::min(kReadChunk, length - old);
    payload.resize(old + n);
    input.readExact(payload.data() + old, n);
  }
  return dispatch(subtype, payload.data(), payload.size());
}

MobileReadResult MobileExtensionReader::dispatch(uint8_t subtype, const uint8_t *payload, size_t length) {
  // Repeated because dispatch() is public and can be called without readMessage().
  if (!isUsedSubtype(subtype)) return MobileReadResult::Ignored;
  Payload p(payload, length);
  size_t need = fixedFieldsOf(subtype, p);
  if (!p.has(need)) {
    writeAppLog("[MobileExtension] message %u dropped: payload of %zu bytes is shorter than its %zu bytes of fields",
                subtype, length, need);
    return MobileReadResult::Malformed;
  }
  // Errors of the core's own family (a failed send, a closed channel) end the
  // session as usual. Anything else a listener throws, such as a tool's JSON
  // reader refusing the device's text, costs only this message.
  try {
    // Handlers are tried in order, so the core's family is listed ahead of the general one. A
    // pause change made before the listener threw is not rolled back.
    return deliver(subtype, payload, length);
  } catch (const Exception &) {
    throw;
  } catch (const std::exception &e) {
    writeAppLog("[MobileExtension] message %u dropped: %s", subtype, e.what());
    return MobileReadResult::Rejected;
  }
}

MobileReadResult MobileExtensionReader::deliver(uint8_t subtype, const uint8_t *payload, size_t length) {
  Payload p(payload, length);
  CoreEventsAdapter &l = m_listener;
  switch (static_cast<MobileMessage>(subtype)) {
    case MobileMessage::Init:
      l.onMobileInit(p.textFrom(0));
      break;
    case MobileMessage::ScreenFreezeOnOff: {
      // Only 1 means on; any other value lifts the pause.
      bool on = p.byteAt(0) == 1;
      m_pause.setUpdatesPaused(on);
      l.onScreenFreezeOnOffReceived(on);
      break;
    }
    case MobileMessage::ScreenFreezeOffResult: {
      bool ok = p.byteAt(0) == 1;
      // A refusal leaves the pause as it is, and success clears it only if it is set. The listener
      // is told either way.
      if (ok && m_pause.isUpdatesPaused()) m_pause.setUpdatesPaused(false);
      l.onScreenFreezeOffRequestResultReceived(ok);
      break;
    }
    case MobileMessage::FileTransferResult:
      l.onFileTransferResultReceived(p.byteAt(0) == 1);
      break;
    case MobileMessage::ShortMessage:
      l.onShortMessageReceived(p.textFrom(0));
      break;
    case MobileMessage::ScreenOrientation:
      l.onScreenOrientationChanged(p.byteAt(0));
      break;
    case MobileMessage::SpeakerPhoneState:
      l.onSpeakerPhoneStateChanged(p.byteAt(0) == 1);
      break;
    case MobileMessage::ProcessInfo:
      report([&](ToolReportSink &s) { s.onProcessInfoUpdate(p.textFrom(1), p.byteAt(0)); });
      break;
    case MobileMessage::SystemInfo:
      report([&](ToolReportSink &s) { s.onSystemInfoUpdate(p.textFrom(0)); });
      break;
    case MobileMessage::ScreenPowerOff:
      l.onScreenPowerOff(p.byteAt(0) == 1);
      break;
    case MobileMessage::ProcessKillResult:
      // Here any nonzero byte counts as success, unlike the flags compared with 1.
      report([&](ToolReportSink &s) { s.onProcessKillResult(p.byteAt(0) != 0, p.textFrom(1)); });
      break;
    case MobileMessage::ApplicationList:
      report([&](ToolReportSink &s) { s.onApplicationListReceived(p.textFrom(1), p.byteAt(0) == 1); });
      break;
    case MobileMessage::ApplicationDeleted:
      report([&](ToolReportSink &s) { s.onApplicationDeleted(p.textFrom(0)); });
      break;
    case MobileMessage::ApplicationStopResult:
      report([&](ToolReportSink &s) { s.onApplicationStopResult(p.textFrom(1), p.byteAt(0) != 0); });
      break;
    case MobileMessage::LogInfo:
      report([&](ToolReportSink &s) { s.onLogInfoReceived(p.textFrom(1), p.byteAt(0) == 1); });
      break;
    case MobileMessage::QuickSettingResult: {
      uint32_t a = p.u32At(0);
      if (a != 0)
        report([&](ToolReportSink &s) { s.onQuickSettingReport(a, p.byteAt(4) != 0, p.textFrom(5)); });
      else
        report([&](ToolReportSink &s) { s.onQuickSettingAck(p.u32At(4), p.byteAt(8)); });
      break;
    }
    case MobileMessage::MemoryInfo:
      report([&](ToolReportSink &s) { s.onMemoryInfo(p.textFrom(0)); });
      break;
    case MobileMessage::ScreenCaptureConsent:
      l.onScreenCaptureConsent(p.u32At(0));
      break;
    case MobileMessage::ScreenImage:
      // Passed on undecoded. From readMessage() the bytes live only until it returns, so a
      // listener that needs them later must copy them.
      l.onScreenImageReceived(payload, length);
      break;
    case MobileMessage::InputMethodResult:
      l.onInputMethodResult(p.u32At(0));
      break;
    case MobileMessage::InputMethodOption:
      l.onInputMethodOption(p.u32At(0));
      break;
    case MobileMessage::ScreenShareConsent:
      l.onScreenShareConsent(p.byteAt(0));
      break;
    case MobileMessage::ScreenMoveResult:
      l.onScreenMoveResult(p.u32At(0), p.u32At(4));
      break;
    case MobileMessage::SystemMessage:
      // Exactly 4 bytes means no parameter. With 5, the parameter form is called with empty text,
      // since the odd byte is dropped.
      if (p.size() > 4)
        l.onSystemMessageWithParam(p.u32At(0), p.textFrom(4));
      else
        l.onSystemMessage(p.u32At(0));
      break;
    case MobileMessage::LollipopScreenCaptureResult: {
      bool started = p.byteAt(0) == 1;
      // A started capture ends the freeze too; a failed one leaves it alone.
      if (started && m_pause.isUpdatesPaused()) m_pause.setUpdatesPaused(false);
      l.onLollipopScreenCaptureResult(started);
      break;
    }
    case MobileMessage::ConsentResult:
      l.onConsentResult(p.u32At(0), p.u32At(4));
      break;
    case MobileMessage::DisplayChanged:
      l.onDisplayChanged(p.textFrom(0));
      break;
    case MobileMessage::StorageChanged:
      report([&](ToolReportSink &s) { s.onStorageChanged(p.textFrom(0)); });
      break;
    default:
      // Keeps a subtype that isUsedSubtype() admits but no case handles from being counted as
      // delivered.
      return MobileReadResult::Ignored;
  }
  // Also returned for a tool report when no sink is registered.
  return MobileReadResult::Delivered;
}
