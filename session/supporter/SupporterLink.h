#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "session/supporter/SupporterProtocol.h"

class MessageSender;
struct ChannelMessage;

// The viewer's side of the talk with the supporter program. The main window
// owns it, tells it `supporterWindow` ("-H"; 0 = send nothing) and
// `sessionIndex` ("-A"), calls the send operations and hands it every
// copy-data message its endpoint receives. Decoded messages come out as the
// callbacks below; payloads that do not parse are logged and dropped.
// Everything runs on the main window's UI thread.
class SupporterLink {
public:
  // sender: the channel to use; nullptr = the local message channel.
  explicit SupporterLink(MessageSender *sender = nullptr);

  void setSupporterWindow(int64_t handle) { m_supporterWindow = handle; }
  int64_t supporterWindow() const { return m_supporterWindow; }
  void setSessionIndex(int32_t index) { m_sessionIndex = index; }
  int32_t sessionIndex() const { return m_sessionIndex; }

  // Window message 1133 (sessionIndex, viewerHandle) once the session is
  // connected, with its log lines. True when the supporter program took it.
  bool notifyConnected(int64_t viewerHandle);
  // Window message 1128 (sessionIndex, the invitation dialog's handle).
  bool requestAgentList(int64_t dialogHandle);
  // Copy-data 1130 for the agent, sender parameter 0; nothing without a
  // supporter window or with an empty identifier.
  bool sendInvitation(const std::string &agentId);
  // Copy-data 1237 answering a thumbnail request: the thumbnail's path, or
  // supporter::kNoScreenText; sender parameter the viewer's main window.
  bool sendThumbnailAnswer(int64_t viewerHandle, const std::string &text);

  // Takes a copy-data message. Returns 1 when it was one of ours and went to
  // its callback, 0 otherwise (not ours, did not parse, or nobody listens);
  // the value suits the endpoint's reply.
  int64_t handleCopyData(int64_t senderHandle, uint32_t code, const uint8_t *data, size_t size);
  int64_t handleCopyData(const ChannelMessage &message);

  // 32769: a new session ticket (already logged masked).
  std::function<void(const std::string &ticket)> onSessionRestored;
  // 1240 (already logged).
  std::function<void(const supporter::UploadScreenshotsParams &)> onStartUploadScreenshots;
  // 1242 (already logged); `raw` holds the whole payload.
  std::function<void(const supporter::FileHistoryParams &)> onStartUpdateFileHistory;
  // 1236: write the thumbnail, then call sendThumbnailAnswer.
  std::function<void()> onThumbnailRequest;
  // 1129: for the invitation dialog when it is open (leave unset, or ignore,
  // when it is closed).
  std::function<void(const std::vector<supporter::AgentEntry> &)> onAgentList;
  // 1131: result 0..3 and the agent's name.
  std::function<void(int32_t result, const std::string &agentName)> onInviteAnswer;
  // 8889 from the recorder: its window handle and the payload.
  std::function<void(int64_t recorderHandle, const std::vector<uint8_t> &data)> onRecorderStatus;

private:
  MessageSender &m_sender;
  int64_t m_supporterWindow = 0;
  int32_t m_sessionIndex = 0;
};
