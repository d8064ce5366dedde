#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One message of the local message channel, as it travels in a record:
//
//   0  u32 length of the rest (24 + payload size)
//   4  u16 kind
//   6  u16 zero
//   8  u32 window message number, or the copy-data code
//  12  i64 first parameter; for copy-data the sender's handle
//  20  i64 second parameter; for a reply the handler's result
//  28  payload (copy-data only)
//
// All integers little-endian.

enum class ChannelKind : uint16_t {
  Posted = 1,    // no reply
  Sent = 2,      // the sender waits for a reply
  CopyData = 3,  // a data block; the sender waits for a reply
  Reply = 4,     // the answer to kinds 2 and 3
};

struct ChannelMessage {
  ChannelKind kind = ChannelKind::Posted;
  uint32_t message = 0;  // window message number or copy-data code
  int64_t wParam = 0;    // copy-data: the sender's handle
  int64_t lParam = 0;    // reply: the handler's result
  std::vector<uint8_t> payload;

  int64_t senderHandle() const { return wParam; }
  int64_t result() const { return lParam; }
};

constexpr size_t kChannelLengthFieldSize = 4;
constexpr size_t kChannelHeaderSize = 24;  // after the length field
constexpr size_t kChannelMaxPayload = 1024 * 1024;
constexpr size_t kChannelMaxRecord = kChannelLengthFieldSize + kChannelHeaderSize + kChannelMaxPayload;

const char *channelKindName(ChannelKind kind);

// The record bytes of a message. Throws Exception when the payload is larger
// than the channel carries or a non-copy-data message has a payload.
std::vector<uint8_t> encodeChannelRecord(const ChannelMessage &message);

// Checks the value of the length field before anything is allocated for the
// rest. Returns an empty string when acceptable, else why not.
std::string checkChannelRecordLength(uint32_t length);

enum class ChannelParse {
  Ok,          // one whole record taken; `consumed` says how many bytes
  Incomplete,  // the bytes so far are a valid beginning; more are needed
  Malformed,   // never a valid record; `error` says why
};

// Parses the record at the start of data[0..size). Nothing beyond the record
// is looked at. Bounds every length before allocating.
ChannelParse parseChannelRecord(const uint8_t *data, size_t size, ChannelMessage &out, size_t &consumed,
                                std::string &error);
