#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Messages between the viewer and the supporter program (the agent's main
// program that starts the viewer), both directions. Numbers little-endian;
// texts UTF-16LE unless called ANSI (ANSI fields carry the UTF-8 bytes of the
// text here); fixed text fields zero-padded.
//
// Every decoder bounds what it reads by the payload size and by the field:
// a fixed UTF-16 field of N bytes yields at most N/2 - 1 characters, an ANSI
// field ends at its zero byte or at the field's end. A payload shorter than
// its layout is refused with a reason (the caller logs it and drops it).
namespace supporter {

enum Code : uint32_t {
  RequestAgentList = 1128,      // window message, viewer -> supporter: sessionIndex, invitation dialog's handle
  AgentListAck = 1129,          // copy-data, supporter -> viewer: agent list
  InviteAgent = 1130,           // copy-data, viewer -> supporter: 68 bytes
  InviteAgentAck = 1131,        // copy-data, supporter -> viewer: 68 bytes
  ViewerConnected = 1133,       // window message, viewer -> supporter: sessionIndex, viewer's handle
  ThumbnailRequest = 1236,      // copy-data, supporter -> viewer: no payload
  ThumbnailAnswer = 1237,       // copy-data, viewer -> supporter: ANSI path or "Mobile No Screen"
  StartUploadScreenshots = 1240,  // copy-data, supporter -> viewer: 3084 bytes
  StartUpdateFileHistory = 1242,  // copy-data, supporter -> viewer: 5648 bytes
  RecorderStatus = 8889,        // copy-data, recorder -> viewer: any payload
  SessionRestore = 32769,       // copy-data, supporter -> viewer: new ticket, UTF-16LE
};

constexpr size_t kInvitePayloadSize = 68;
constexpr size_t kInviteAgentIdOffset = 19;
constexpr size_t kInviteAgentIdMax = 12;  // bytes; byte 31 stays zero
constexpr size_t kInviteAnswerNameOffset = 23;
constexpr size_t kInviteAnswerNameMax = 44;  // bytes; byte 67 stays zero
constexpr size_t kAgentRecordSize = 43;
constexpr size_t kAgentIdField = 13;
constexpr size_t kAgentNameField = 30;
constexpr size_t kUploadScreenshotsSize = 3084;
constexpr size_t kFileHistorySize = 5648;
constexpr const char *kNoScreenText = "Mobile No Screen";

// Whether the code is one the viewer takes from the supporter program or the
// recorder.
bool isIncomingCode(uint32_t code);

struct InviteRequest {  // 1130
  int32_t sessionIndex = 0;
  std::string agentId;
};

struct InviteAnswer {  // 1131
  int32_t result = 0;        // 0 accepting, 1 rejecting, 2 not available, 3 failed
  int32_t sessionIndex = 0;  // echo of the invitation's (bytes 6..9)
  std::string agentName;
};

struct AgentEntry {  // one 43-byte record of 1129
  std::string id;
  std::string name;
  bool operator==(const AgentEntry &) const = default;
};

struct UploadScreenshotsParams {  // 1240
  std::string serverUrl;
  int32_t uploadInterval = 0;
  std::string sptid;
  int32_t reportnum = 0;
  int32_t accesscode = 0;
  std::string starttime;
};

struct FileHistoryParams {  // 1242
  std::string webIP;
  int32_t webPort = 0;
  int32_t useHttps = 0;
  std::string fullUrl;
  std::string subUrl;
  std::string sptid;
  int32_t reportnum = 0;
  int32_t accesscode = 0;
  std::string starttime;
  std::vector<uint8_t> raw;  // the whole 5648 bytes, kept for the report
};

// 1130. The identifier is cut to 12 bytes (at a character boundary).
std::vector<uint8_t> encodeInviteRequest(const InviteRequest &request);
bool decodeInviteRequest(const uint8_t *data, size_t size, InviteRequest &out, std::string &error);

// 1131: bytes 0..1 1131, 2..5 result, 6..9 sessionIndex, from 23 the name
// (at most 44 bytes, byte 67 zero), all else zero.
std::vector<uint8_t> encodeInviteAnswer(const InviteAnswer &answer);
bool decodeInviteAnswer(const uint8_t *data, size_t size, InviteAnswer &out, std::string &error);

// 1129: u32 count, then count records of 43 bytes (id 13, name 30, ANSI).
std::vector<uint8_t> encodeAgentList(const std::vector<AgentEntry> &agents);
bool decodeAgentList(const uint8_t *data, size_t size, std::vector<AgentEntry> &out, std::string &error);

// 1237: ANSI text with its terminating zero; decoding ends at the first zero
// or the payload's end.
std::vector<uint8_t> encodeThumbnailAnswer(const std::string &text);
std::string decodeThumbnailAnswer(const uint8_t *data, size_t size);

std::vector<uint8_t> encodeUploadScreenshots(const UploadScreenshotsParams &params);
bool decodeUploadScreenshots(const uint8_t *data, size_t size, UploadScreenshotsParams &out, std::string &error);

std::vector<uint8_t> encodeFileHistory(const FileHistoryParams &params);
bool decodeFileHistory(const uint8_t *data, size_t size, FileHistoryParams &out, std::string &error);

// 32769: UTF-16LE with a terminating zero. Decoding forces the payload's last
// character to zero (a ticket without one loses its last character), ends at
// the first zero, and refuses a payload that leaves no text.
std::vector<uint8_t> encodeRestoreTicket(const std::string &ticket);
bool decodeRestoreTicket(const uint8_t *data, size_t size, std::string &out, std::string &error);

// The app log lines of 1240 and 1242.
std::string describeUploadScreenshots(const UploadScreenshotsParams &params);
std::string describeFileHistory(const FileHistoryParams &params);

// A ticket as it may appear in a log (maskedSecret of the app log: its first
// four characters and "****").
std::string maskTicket(const std::string &ticket);

}  // namespace supporter
