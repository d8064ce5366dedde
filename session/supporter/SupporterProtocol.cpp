/*
 * Converts the messages between viewer and supporter program to and from their fixed byte layouts.
 * Encoders start from a zero-filled buffer and write fields at set offsets, so padding and
 * terminators are zeros nobody wrote. Decoders check the payload's size before reading a field and
 * report a refusal through `error`. Both directions share the same offsets and the same ANSI and
 * UTF-16 field helpers, so a layout change has to be made in both.
 */
#include "session/supporter/SupporterProtocol.h"

#include <algorithm>
#include <cstring>

#include "base/ByteOrder.h"
#include "base/Exception.h"
#include "base/TextCodec.h"
#include "base/log/AppLog.h"

namespace supporter {

namespace {

// The longest prefix of a UTF-8 text that fits in maxBytes without cutting a
// character in two.
std::string cutUtf8(const std::string &text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // Bytes of the form 10xxxxxx continue a character, so the cut moves back until it stands on a
  // first byte. With maxBytes 12 and a two-byte character in bytes 11 and 12, text[12] is a
  // continuation byte, end drops to 11, and 11 bytes are kept. text[end] exists because the text
  // is longer than maxBytes.
  size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// An ANSI field: the text's bytes, cut to maxBytes; the rest of the field
// stays zero.
void putAnsi(uint8_t *field, size_t maxBytes, const std::string &text) {
  std::string cut = cutUtf8(text, maxBytes);
  // Copies no terminator. Callers pass a maxBytes that stops short of the field's last byte, in a
  // buffer already zeroed.
  std::memcpy(field, cut.data(), cut.size());
}

// An ANSI text that ends at its zero byte or at the field's end. Bytes that
// are not valid UTF-8 become U+FFFD.
std::string getAnsi(const uint8_t *field, size_t fieldBytes) {
  // Without a zero byte, find returns the field's end, so a completely filled field is read whole
  // and never past it.
  const uint8_t *end = std::find(field, field + fieldBytes, 0);
  std::string raw(reinterpret_cast<const char *>(field), static_cast<size_t>(end - field));
  return textcodec::utf16ToUtf8(textcodec::utf8ToUtf16(raw));
}

// A UTF-16LE field of fieldBytes: at most fieldBytes/2 - 1 characters so
// that a terminating zero always fits; a surrogate pair is never split.
void putUtf16(uint8_t *field, size_t fieldBytes, const std::string &text) {
  std::u16string s = textcodec::utf8ToUtf16(text);
  // One unit is held back for the terminator: a 512-byte field takes 255 units, or 510 bytes, and
  // its last two bytes stay zero.
  size_t maxUnits = fieldBytes / 2 - 1;
  if (s.size() > maxUnits) {
    size_t keep = maxUnits;
    // A high surrogate in the last kept place would lose its partner to the cut, so it goes too:
    // with 255 units allowed and a high surrogate at index 254, 254 units remain.
    if (keep > 0 && s[keep - 1] >= 0xD800 && s[keep - 1] <= 0xDBFF) --keep;
    s.resize(keep);
  }
  for (size_t i = 0; i < s.size(); ++i) {
    storeLe16(field + 2 * i, static_cast<uint16_t>(s[i]));
  }
}

// Reads a UTF-16LE field as a terminated text of at most fieldBytes/2 - 1
// characters, also when the sender filled the whole field.
std::string getUtf16(const uint8_t *field, size_t fieldBytes) {
  // Leaving out the last two bytes sets the limit: a 2048-byte field is read as at most 2046
  // bytes, or 1023 characters.
  return textcodec::utf16leToUtf8(field, fieldBytes - 2);
}

// True means refused, so a decoder returns false on it. Only the minimum is checked: a longer
// payload passes and its extra bytes are ignored.
bool tooShort(size_t size, size_t needed, std::string &error) {
  if (size >= needed) return false;
  error = formatString("short payload (%zu of %zu bytes)", size, needed);
  return true;
}

// Offsets of the 1240 payload.
constexpr size_t kUpServerUrl = 0, kUpServerUrlSize = 2048;
constexpr size_t kUpInterval = 2048;
constexpr size_t kUpSptid = 2052, kUpSptidSize = 512;
constexpr size_t kUpReportnum = 2564;
constexpr size_t kUpAccesscode = 2568;
// The fields lie end to end, so resizing one moves all that follow. This last one ends at 2572 +
// 512 = 3084, which must equal kUploadScreenshotsSize, the only size the decoder checks.
constexpr size_t kUpStarttime = 2572, kUpStarttimeSize = 512;

// Offsets of the 1242 payload.
constexpr size_t kFhWebIP = 0, kFhWebIPSize = 512;
constexpr size_t kFhWebPort = 512;
constexpr size_t kFhUseHttps = 516;
constexpr size_t kFhFullUrl = 520, kFhFullUrlSize = 2048;
constexpr size_t kFhSubUrl = 2568, kFhSubUrlSize = 2048;
constexpr size_t kFhSptid = 4616, kFhSptidSize = 512;
constexpr size_t kFhReportnum = 5128;
constexpr size_t kFhAccesscode = 5132;
// Ends at 5136 + 512 = 5648, which must stay equal to kFileHistorySize.
constexpr size_t kFhStarttime = 5136, kFhStarttimeSize = 512;

}  // namespace

// Lists the same codes that SupporterLink::handleCopyData has cases for; a new incoming code
// belongs in both places.
bool isIncomingCode(uint32_t code) {
  switch (code) {
    case AgentListAck:
    case InviteAgentAck:
    case ThumbnailRequest:
    case StartUploadScreenshots:
    case StartUpdateFileHistory:
    case RecorderStatus:
    case SessionRestore:
      return true;
    default:
      return false;
  }
}

std::vector<uint8_t> encodeInviteRequest(const InviteRequest &request) {
  std::vector<uint8_t> out(kInvitePayloadSize, 0);
  storeLe16(out.data(), static_cast<uint16_t>(InviteAgent));
  // The 32-bit number starts at byte 2, right after the 16-bit code, so it is not aligned and has
  // to be stored through the byte helper.
  storeLeS32(out.data() + 2, request.sessionIndex);
  putAnsi(out.data() + kInviteAgentIdOffset, kInviteAgentIdMax, request.agentId);
  // Fills bytes 32 and 33, just past the zero byte 31 that ends the identifier.
  // decodeInviteRequest does not read them.
  storeLe16(out.data() + 32, 1);
  return out;
}

bool decodeInviteRequest(const uint8_t *data, size_t size, InviteRequest &out, std::string &error) {
  if (tooShort(size, kInvitePayloadSize, error)) return false;
  out.sessionIndex = loadLeS32(data + 2);
  out.agentId = getAnsi(data + kInviteAgentIdOffset, kInviteAgentIdMax);
  return true;
}

std::vector<uint8_t> encodeInviteAnswer(const InviteAnswer &answer) {
  std::vector<uint8_t> out(kInvitePayloadSize, 0);
  storeLe16(out.data(), static_cast<uint16_t>(InviteAgentAck));
  storeLeS32(out.data() + 2, answer.result);
  storeLeS32(out.data() + 6, answer.sessionIndex);
  putAnsi(out.data() + kInviteAnswerNameOffset, kInviteAnswerNameMax, answer.agentName);
  return out;
}

bool decodeInviteAnswer(const uint8_t *data, size_t size, InviteAnswer &out, std::string &error) {
  if (tooShort(size, kInvitePayloadSize, error)) return false;
  out.result = loadLeS32(data + 2);
  out.sessionIndex = loadLeS32(data + 6);
  // Reads bytes 23 to 67, 45 in all, one more than the encoder fills, so a name that a sender ran
  // up to the payload's end is still taken whole.
  out.agentName = getAnsi(data + kInviteAnswerNameOffset, kInvitePayloadSize - kInviteAnswerNameOffset);
  return true;
}

std::vector<uint8_t> encodeAgentList(const std::vector<AgentEntry> &agents) {
  // Two agents make 4 + 2 * 43 = 90 bytes; the second record starts at byte 47 and its name at
  // byte 60.
  std::vector<uint8_t> out(4 + agents.size() * kAgentRecordSize, 0);
  storeLeS32(out.data(), static_cast<int32_t>(agents.size()));
  for (size_t i = 0; i < agents.size(); ++i) {
    uint8_t *record = out.data() + 4 + i * kAgentRecordSize;
    // One byte less than the field keeps a closing zero: at most 12 bytes of identifier and 29 of
    // name.
    putAnsi(record, kAgentIdField - 1, agents[i].id);
    putAnsi(record + kAgentIdField, kAgentNameField - 1, agents[i].name);
  }
  return out;
}

bool decodeAgentList(const uint8_t *data, size_t size, std::vector<AgentEntry> &out, std::string &error) {
  if (tooShort(size, 4, error)) return false;
  // The count is the sender's word, so the size is worked out in 64 bits, where it cannot wrap: a
  // count of 0xFFFFFFFF needs 184683593689 bytes and is refused. The check must come before
  // reserve(), which would otherwise allocate for whatever count was claimed.
  uint64_t count = loadLe32(data);
  uint64_t needed = 4 + count * kAgentRecordSize;
  if (needed > size) {
    error = formatString("short payload (%llu agents need %llu bytes, %zu received)",
                         static_cast<unsigned long long>(count), static_cast<unsigned long long>(needed), size);
    return false;
  }
  // Cleared only after the size check, so a refused payload leaves the caller's list as it was.
  out.clear();
  out.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t *record = data + 4 + i * kAgentRecordSize;
    out.push_back({getAnsi(record, kAgentIdField), getAnsi(record + kAgentIdField, kAgentNameField)});
  }
  return true;
}

std::vector<uint8_t> encodeThumbnailAnswer(const std::string &text) {
  // The text is not cut, as this message has no fixed size; an empty text gives a single zero
  // byte.
  std::vector<uint8_t> out(text.begin(), text.end());
  out.push_back(0);
  return out;
}

std::string decodeThumbnailAnswer(const uint8_t *data, size_t size) { return getAnsi(data, size); }

std::vector<uint8_t> encodeUploadScreenshots(const UploadScreenshotsParams &p) {
  std::vector<uint8_t> out(kUploadScreenshotsSize, 0);
  uint8_t *d = out.data();
  putUtf16(d + kUpServerUrl, kUpServerUrlSize, p.serverUrl);
  storeLeS32(d + kUpInterval, p.uploadInterval);
  putUtf16(d + kUpSptid, kUpSptidSize, p.sptid);
  storeLeS32(d + kUpReportnum, p.reportnum);
  storeLeS32(d + kUpAccesscode, p.accesscode);
  putUtf16(d + kUpStarttime, kUpStarttimeSize, p.starttime);
  return out;
}

bool decodeUploadScreenshots(const uint8_t *d, size_t size, UploadScreenshotsParams &out, std::string &error) {
  if (tooShort(size, kUploadScreenshotsSize, error)) return false;
  out.serverUrl = getUtf16(d + kUpServerUrl, kUpServerUrlSize);
  out.uploadInterval = loadLeS32(d + kUpInterval);
  out.sptid = getUtf16(d + kUpSptid, kUpSptidSize);
  out.reportnum = loadLeS32(d + kUpReportnum);
  out.accesscode = loadLeS32(d + kUpAccesscode);
  out.starttime = getUtf16(d + kUpStarttime, kUpStarttimeSize);
  return true;
}

std::vector<uint8_t> encodeFileHistory(const FileHistoryParams &p) {
  std::vector<uint8_t> out(kFileHistorySize, 0);
  uint8_t *d = out.data();
  putUtf16(d + kFhWebIP, kFhWebIPSize, p.webIP);
  storeLeS32(d + kFhWebPort, p.webPort);
  storeLeS32(d + kFhUseHttps, p.useHttps);
  putUtf16(d + kFhFullUrl, kFhFullUrlSize, p.fullUrl);
  putUtf16(d + kFhSubUrl, kFhSubUrlSize, p.subUrl);
  putUtf16(d + kFhSptid, kFhSptidSize, p.sptid);
  storeLeS32(d + kFhReportnum, p.reportnum);
  storeLeS32(d + kFhAccesscode, p.accesscode);
  putUtf16(d + kFhStarttime, kFhStarttimeSize, p.starttime);
  return out;
}

bool decodeFileHistory(const uint8_t *d, size_t size, FileHistoryParams &out, std::string &error) {
  if (tooShort(size, kFileHistorySize, error)) return false;
  out.webIP = getUtf16(d + kFhWebIP, kFhWebIPSize);
  out.webPort = loadLeS32(d + kFhWebPort);
  out.useHttps = loadLeS32(d + kFhUseHttps);
  out.fullUrl = getUtf16(d + kFhFullUrl, kFhFullUrlSize);
  out.subUrl = getUtf16(d + kFhSubUrl, kFhSubUrlSize);
  out.sptid = getUtf16(d + kFhSptid, kFhSptidSize);
  out.reportnum = loadLeS32(d + kFhReportnum);
  out.accesscode = loadLeS32(d + kFhAccesscode);
  out.starttime = getUtf16(d + kFhStarttime, kFhStarttimeSize);
  // Copies exactly the layout's bytes, even when the payload is longer.
  out.raw.assign(d, d + kFileHistorySize);
  return true;
}

std::vector<uint8_t> encodeRestoreTicket(const std::string &ticket) {
  return textcodec::utf8ToUtf16le(ticket, true);
}

bool decodeRestoreTicket(const uint8_t *data, size_t size, std::string &out, std::string &error) {
  // Whole characters only: an odd last byte is dropped. A 9-byte payload counts 4 characters, of
  // which the first 3 are read.
  size_t characters = size / 2;
  if (characters == 0) {
    error = formatString("short payload (%zu bytes)", size);
    return false;
  }
  // The last character is the terminator whatever the sender put there.
  out = textcodec::utf16leToUtf8(data, (characters - 1) * 2);
  // Catches a payload holding just a terminator, or one that starts with a zero character. `out`
  // has already been overwritten by then, so callers must go by the return value.
  if (out.empty()) {
    error = "empty ticket";
    return false;
  }
  return true;
}

std::string describeUploadScreenshots(const UploadScreenshotsParams &p) {
  return formatString(
      "WM_LS_START_UPLOAD_SCREENSHOTS [serverUrl :%s][uploadInterval :%d][sptid :%s][reportnum :%d][accesscode :%d]"
      "[starttime :%s]",
      p.serverUrl.c_str(), p.uploadInterval, p.sptid.c_str(), p.reportnum, p.accesscode, p.starttime.c_str());
}

std::string describeFileHistory(const FileHistoryParams &p) {
  return formatString(
      "WM_LS_START_UPDATE_FILEHISTORY [webIP :%s][webPort :%d][useHttps :%d][fullUrl :%s][subUrl :%s][sptid :%s]"
      "[reportnum :%d][accesscode :%d][starttime :%s]",
      p.webIP.c_str(), p.webPort, p.useHttps, p.fullUrl.c_str(), p.subUrl.c_str(), p.sptid.c_str(), p.reportnum,
      p.accesscode, p.starttime.c_str());
}

std::string maskTicket(const std::string &ticket) { return maskedSecret(ticket); }

}  // namespace supporter
