#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class DataInputStream;

// One vendor client message as the device receives it: a device command
// (type 200 with subtype, marker and payload), the drawing message (201, its
// 15 bytes after the type in the payload) or one of the bare messages 202 to
// 204.
struct ClientMobileMessage {
  uint8_t type = 0;
  uint8_t subtype = 0;
  uint16_t marker = 0;
  uint32_t length = 0;  // the length field as sent
  std::vector<uint8_t> payload;
  bool oversized = false;  // length over the bound: payload skipped, left empty

  bool has(size_t bytes) const { return payload.size() >= bytes; }
  uint16_t u16At(size_t offset) const;
  uint32_t u32At(size_t offset) const;
  // The payload from offset as UTF-16LE text; its terminating zero, if any,
  // ends it.
  std::string textFrom(size_t offset = 0) const;
};

// The viewer's commands are short; anything longer is skipped unread.
constexpr uint32_t kMaxCommandPayload = 1024 * 1024;

bool isMobileClientMessageType(uint8_t type);  // 200 to 204

// Reads the rest of a client message whose type byte (200 to 204) has been
// read. Stream failures throw IOException.
ClientMobileMessage readClientMobileMessage(uint8_t type, DataInputStream &in);
