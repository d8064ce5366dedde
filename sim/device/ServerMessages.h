#pragma once

#include <cstdint>
#include <string>

#include "sim/rfb/PixelFormat.h"

namespace devsim {

// Server-to-viewer messages besides frame-buffer updates (all on channel 1).
namespace servermsg {

// Mobile extension message: 200, subtype, reserved u16, length u32, payload.
simrfb::Bytes mobile(uint8_t subtype, const simrfb::Bytes &payload);
// Texts the device sends: UTF-16LE without terminator.
simrfb::Bytes utf16(const std::string &utf8);
simrfb::Bytes bell();
// 3, three zero bytes, length u32, UTF-16LE text.
simrfb::Bytes cutText(const std::string &utf8);
// 15, kind u8, two zero bytes, length s32, UTF-16LE text.
simrfb::Bytes textChat(uint8_t kind, const std::string &utf8);
// 201: the device app ended the session.
simrfb::Bytes serverEnd();

}  // namespace servermsg

}  // namespace devsim
