#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/Streams.h"
#include "sim/rfb/Image.h"
#include "sim/rfb/PixelFormat.h"

namespace devsim {

// The viewer's RFB client messages as the device reads them. `raw` keeps
// the bytes as they arrived (type included) for forwarding.
struct ClientMessage {
  enum Type : uint8_t {
    SetPixelFormat = 0,
    SetEncodings = 2,
    FramebufferUpdateRequest = 3,
    KeyEvent = 4,
    PointerEvent = 5,
    ClientCutText = 6,
    SetScale = 8,
    TextChat = 15,
  };
  uint8_t type = 0;
  simrfb::PixelFormat pixelFormat;
  std::vector<int32_t> encodings;
  bool incremental = false;
  simrfb::Rect area;
  bool down = false;
  uint32_t key = 0;
  uint8_t buttons = 0;
  int x = 0, y = 0;
  std::string text;  // cut text and chat, UTF-8
  uint8_t scale = 0;
  simrfb::Bytes raw;
};

// Longest cut text or chat text accepted; longer ones end the session.
constexpr uint32_t kMaxClientText = 1024 * 1024;

bool isStandardClientMessage(uint8_t type);
// Reads the rest of a message whose type byte was read. Throws Exception
// for an unknown type or an oversized text, IOException when the stream
// breaks. Texts are UTF-16LE on the wire (ending at their terminator).
ClientMessage readClientMessage(uint8_t type, DataInputStream &in);

}  // namespace devsim
