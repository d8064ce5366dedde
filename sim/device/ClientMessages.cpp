/*
 * Reads one client message into its raw bytes and its decoded fields at once. The cases fetch the
 * fixed part first and, where it holds a count or length, the rest after it. The type byte is at
 * index 0 of raw, so the offsets used here count from it.
 */
#include "sim/device/ClientMessages.h"

#include "base/ByteOrder.h"
#include "base/Exception.h"
#include "base/TextCodec.h"

namespace devsim {

bool isStandardClientMessage(uint8_t t) {
  return t == 0 || t == 2 || t == 3 || t == 4 || t == 5 || t == 6 || t == 8 || t == 15;
}

namespace {

// Appends n bytes to raw. The resize may move the buffer, so pointers into it are good only until
// the next call.
void take(DataInputStream &in, simrfb::Bytes &raw, size_t n) {
  size_t at = raw.size();
  raw.resize(at + n);
  in.readExact(raw.data() + at, n);
}


}  // namespace

ClientMessage readClientMessage(uint8_t type, DataInputStream &in) {
  ClientMessage m;
  m.type = type;
  m.raw.push_back(type);
  switch (type) {
  case ClientMessage::SetPixelFormat:
    take(in, m.raw, 19);
    // The 19 bytes are three of padding and the 16-byte pixel format, which thus starts at offset
    // 4.
    m.pixelFormat = simrfb::PixelFormat::fromWire(m.raw.data() + 4);
    break;
  case ClientMessage::SetEncodings: {
    take(in, m.raw, 3);
    // A count of 2 fetches 8 more bytes, with the encodings at offsets 4 and 8; a count of 0
    // fetches none.
    uint16_t count = loadBe16(m.raw.data() + 2);
    take(in, m.raw, size_t(count) * 4);
    for (uint16_t i = 0; i < count; ++i) m.encodings.push_back(static_cast<int32_t>(loadBe32(m.raw.data() + 4 + 4 * i)));
    break;
  }
  case ClientMessage::FramebufferUpdateRequest: {
    take(in, m.raw, 9);
    const uint8_t *p = m.raw.data();
    m.incremental = p[1] != 0;
    m.area = simrfb::Rect(loadBe16(p + 2), loadBe16(p + 4), loadBe16(p + 6), loadBe16(p + 8));
    break;
  }
  case ClientMessage::KeyEvent:
    take(in, m.raw, 7);
    m.down = m.raw[1] != 0;
    m.key = loadBe32(m.raw.data() + 4);
    break;
  case ClientMessage::PointerEvent:
    take(in, m.raw, 5);
    m.buttons = m.raw[1];
    m.x = loadBe16(m.raw.data() + 2);
    m.y = loadBe16(m.raw.data() + 4);
    break;
  case ClientMessage::ClientCutText:
  case ClientMessage::TextChat: {
    take(in, m.raw, 7);
    uint32_t len = loadBe32(m.raw.data() + 4);
    // Checked before take() allocates, since the length is whatever the peer announced.
    if (len > kMaxClientText)
      throw Exception("client message %d announces %u text bytes (more than %u)", type, len, kMaxClientText);
    take(in, m.raw, len);
    m.text = textcodec::utf16leToUtf8(m.raw.data() + 8, len);
    break;
  }
  case ClientMessage::SetScale:
    take(in, m.raw, 3);
    m.scale = m.raw[1];
    break;
  default:
    throw Exception("unknown client message type %d", type);
  }
  return m;
}

}  // namespace devsim
