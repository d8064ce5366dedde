/*
 * Turns the bytes after a client message's type into a ClientMobileMessage, taking just what that
 * type carries so the stream stands at the next message. The accessors then read payload fields by
 * offset.
 */
#include "sim/mobile/MobileCommandReader.h"

#include "base/ByteOrder.h"
#include "base/Exception.h"
#include "base/Streams.h"
#include "base/TextCodec.h"
#include "core/mobile/MobileProtocol.h"

// A field that runs past the payload reads as 0; has() tells it from a real zero.
uint16_t ClientMobileMessage::u16At(size_t offset) const {
  if (offset + 2 > payload.size()) return 0;
  return loadBe16(payload.data() + offset);
}

uint32_t ClientMobileMessage::u32At(size_t offset) const {
  if (offset + 4 > payload.size()) return 0;
  return loadBe32(payload.data() + offset);
}

std::string ClientMobileMessage::textFrom(size_t offset) const {
  if (offset >= payload.size()) return std::string();
  return textcodec::utf16leToUtf8(payload.data() + offset, payload.size() - offset);
}

bool isMobileClientMessageType(uint8_t type) {
  return type >= mobile::kMobileExtensionType && type <= mobile::kSettingsAppliedMessageType;
}

ClientMobileMessage readClientMobileMessage(uint8_t type, DataInputStream &in) {
  ClientMobileMessage m;
  m.type = type;
  if (type == mobile::kMobileExtensionType) {
    m.subtype = in.readByte();
    m.marker = in.readU16();
    m.length = in.readU32();
    // Tested before the resize, so the sent length can't force a huge allocation. Skipping the
    // bytes keeps the stream aligned.
    if (m.length > kMaxCommandPayload) {
      m.oversized = true;
      in.skip(m.length);
    } else {
      m.payload.resize(m.length);
      if (m.length > 0) in.readExact(m.payload.data(), m.length);
    }
  } else if (type == mobile::kDrawingMessageType) {
    m.length = mobile::kDrawingMessageSize - 1;
    m.payload.resize(m.length);
    in.readExact(m.payload.data(), m.length);
  } else if (!isMobileClientMessageType(type)) {
    throw Exception("Client message %u is not a mobile message", type);
  }
  // Types 202 to 204 arrive here with nothing more read.
  return m;
}
