/*
 * Converts channel messages to and from little-endian records made of a length, a fixed header and
 * an optional payload. The length counts header and payload but not its own four bytes. The
 * encoder throws on a message it can't represent, while the parser reports its outcome as a result
 * with an error text. The parser accepts a partial buffer and judges what has arrived, so a bad
 * length or header is refused without waiting for the payload.
 */
#include "platform/ChannelRecord.h"

#include <algorithm>

#include "base/ByteOrder.h"
#include "base/Exception.h"

const char *channelKindName(ChannelKind kind) {
  switch (kind) {
    case ChannelKind::Posted: return "post";
    case ChannelKind::Sent: return "send";
    case ChannelKind::CopyData: return "copydata";
    case ChannelKind::Reply: return "reply";
  }
  // Reached only by a value outside the enumerators, which a cast from an integer can produce.
  return "unknown";
}

std::vector<uint8_t> encodeChannelRecord(const ChannelMessage &m) {
  if (m.payload.size() > kChannelMaxPayload)
    throw Exception("channel payload of %zu bytes exceeds the limit of %zu", m.payload.size(), kChannelMaxPayload);
  if (!m.payload.empty() && m.kind != ChannelKind::CopyData)
    throw Exception("only copy-data messages carry a payload (kind %u)", static_cast<unsigned>(m.kind));
  std::vector<uint8_t> out(kChannelLengthFieldSize + kChannelHeaderSize + m.payload.size());
  uint8_t *p = out.data();
  // Three payload bytes give a length of 27 and a record of 31 bytes.
  storeLe32(p, static_cast<uint32_t>(kChannelHeaderSize + m.payload.size()));
  storeLe16(p + 4, static_cast<uint16_t>(m.kind));
  storeLe16(p + 6, 0);
  storeLe32(p + 8, m.message);
  storeLeS64(p + 12, m.wParam);
  storeLeS64(p + 20, m.lParam);
  if (!m.payload.empty()) std::copy(m.payload.begin(), m.payload.end(), out.begin() + 28);
  return out;
}

std::string checkChannelRecordLength(uint32_t length) {
  if (length < kChannelHeaderSize) return formatString("record length %u is shorter than the header", length);
  if (length > kChannelHeaderSize + kChannelMaxPayload)
    return formatString("record length %u exceeds the limit of %zu", length, kChannelHeaderSize + kChannelMaxPayload);
  return std::string();
}

ChannelParse parseChannelRecord(const uint8_t *data, size_t size, ChannelMessage &out, size_t &consumed,
                                std::string &error) {
  // Stays 0 unless the result is Ok, and out is untouched until then, so a caller can retry with
  // more bytes.
  consumed = 0;
  if (size < kChannelLengthFieldSize) return ChannelParse::Incomplete;
  uint32_t length = loadLe32(data);
  // An empty text means the length is acceptable. The assignment also clears any error left from
  // an earlier call.
  error = checkChannelRecordLength(length);
  if (!error.empty()) return ChannelParse::Malformed;
  // The header can be judged before the payload has arrived.
  if (size >= 8) {
    uint16_t kind = loadLe16(data + 4);
    if (kind < 1 || kind > 4) {
      error = formatString("unknown record kind %u", kind);
      return ChannelParse::Malformed;
    }
    if (loadLe16(data + 6) != 0) {
      error = "reserved field is not zero";
      return ChannelParse::Malformed;
    }
    if (kind != static_cast<uint16_t>(ChannelKind::CopyData) && length != kChannelHeaderSize) {
      error = formatString("a %s record carries %u payload bytes", channelKindName(static_cast<ChannelKind>(kind)),
                           static_cast<unsigned>(length - kChannelHeaderSize));
      return ChannelParse::Malformed;
    }
  }
  // With only 4 to 7 bytes the kind check was skipped, but a valid length makes the total larger
  // than that, so such input stops here as Incomplete.
  size_t total = kChannelLengthFieldSize + length;
  if (size < total) return ChannelParse::Incomplete;

  out.kind = static_cast<ChannelKind>(loadLe16(data + 4));
  out.message = loadLe32(data + 8);
  out.wParam = loadLeS64(data + 12);
  out.lParam = loadLeS64(data + 20);
  // A length equal to the header size gives an empty range; the minimum length check keeps the end
  // from falling before the start.
  out.payload.assign(data + 28, data + total);
  consumed = total;
  return ChannelParse::Ok;
}
