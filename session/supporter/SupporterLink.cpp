/*
 * Sends the viewer's requests to the supporter program and turns the copy-data that comes back
 * into callbacks. The send operations share one target window and one session index, so both must
 * be set first; while the window is 0 they return false and send nothing. Incoming data goes
 * through handleCopyData, which picks a decoder by message code and hands the result to the
 * matching callback. A payload its decoder refuses reaches no callback.
 */
#include "session/supporter/SupporterLink.h"

#include "platform/LocalChannel.h"
#include "base/log/AppLog.h"

using namespace supporter;

// The link keeps a reference, not a copy, so a sender passed in must outlive it.
SupporterLink::SupporterLink(MessageSender *sender)
    : m_sender(sender != nullptr ? *sender : LocalChannelSender::instance()) {}

bool SupporterLink::notifyConnected(int64_t viewerHandle) {
  if (m_supporterWindow == 0) {
    writeAppLog("[RemoteConnection] failed to send Viewer handle");
    return false;
  }
  writeAppLog("[RemoteConnection] send Viewer handle");
  // A result of 0 counts as not delivered, and lastError() is read before anything else is sent.
  if (m_sender.sendMessage(m_supporterWindow, ViewerConnected, m_sessionIndex, viewerHandle) == 0) {
    writeAppLog("[RemoteConnection] failed to send Viewer handle [%d]", m_sender.lastError());
    return false;
  }
  return true;
}

bool SupporterLink::requestAgentList(int64_t dialogHandle) {
  if (m_supporterWindow == 0) return false;
  writeAppLog("[Viewer -> Supporter] request agent list [sessionIndex : %d]", m_sessionIndex);
  return m_sender.sendMessage(m_supporterWindow, RequestAgentList, m_sessionIndex, dialogHandle) != 0;
}

bool SupporterLink::sendInvitation(const std::string &agentId) {
  // An empty identifier is refused before the log line, so the log names only invitations that are
  // really attempted.
  if (m_supporterWindow == 0 || agentId.empty()) return false;
  InviteRequest request;
  request.sessionIndex = m_sessionIndex;
  request.agentId = agentId;
  writeAppLog("[Viewer -> Supporter] invite agent [%s]", agentId.c_str());
  return m_sender.sendCopyData(m_supporterWindow, 0, InviteAgent, encodeInviteRequest(request)) != 0;
}

bool SupporterLink::sendThumbnailAnswer(int64_t viewerHandle, const std::string &text) {
  if (m_supporterWindow == 0) return false;
  return m_sender.sendCopyData(m_supporterWindow, viewerHandle, ThumbnailAnswer, encodeThumbnailAnswer(text)) != 0;
}

int64_t SupporterLink::handleCopyData(const ChannelMessage &message) {
  return handleCopyData(message.senderHandle(), message.message, message.payload.data(), message.payload.size());
}

// Two ways out: a case that decodes returns 1 or 0 itself, while a failed decode breaks out of the
// switch to the shared log line at the end. A new case must keep to this, or its failures go
// unlogged.
int64_t SupporterLink::handleCopyData(int64_t senderHandle, uint32_t code, const uint8_t *data, size_t size) {
  std::string error;
  switch (code) {
    case SessionRestore: {
      std::string ticket;
      if (!decodeRestoreTicket(data, size, ticket, error)) break;
      writeAppLog("[Supporter -> Viewer] onSessinRestored : %s", maskTicket(ticket).c_str());
      // The listener is checked after decoding and logging, so the message leaves its trace even
      // when nobody listens.
      if (!onSessionRestored) return 0;
      onSessionRestored(ticket);
      return 1;
    }
    case StartUploadScreenshots: {
      UploadScreenshotsParams params;
      if (!decodeUploadScreenshots(data, size, params, error)) break;
      // The description is passed as an argument, not as the format: a URL in it may hold percent
      // signs.
      writeAppLog("%s", describeUploadScreenshots(params).c_str());
      if (!onStartUploadScreenshots) return 0;
      onStartUploadScreenshots(params);
      return 1;
    }
    case StartUpdateFileHistory: {
      FileHistoryParams params;
      if (!decodeFileHistory(data, size, params, error)) break;
      writeAppLog("%s", describeFileHistory(params).c_str());
      if (!onStartUpdateFileHistory) return 0;
      onStartUpdateFileHistory(params);
      return 1;
    }
    case ThumbnailRequest:
      writeAppLog("[Supporter -> Viewer] thumbnail request");
      if (!onThumbnailRequest) return 0;
      onThumbnailRequest();
      return 1;
    case AgentListAck: {
      std::vector<AgentEntry> agents;
      if (!decodeAgentList(data, size, agents, error)) break;
      writeAppLog("[Supporter -> Viewer] WM_LS_REQUEST_AGENTLIST_ACK");
      if (!onAgentList) return 0;
      onAgentList(agents);
      return 1;
    }
    case InviteAgentAck: {
      InviteAnswer answer;
      if (!decodeInviteAnswer(data, size, answer, error)) break;
      writeAppLog("[Supporter -> Viewer] WM_LS_INVITEAGENT_ACK [result : %d][name : %s]", answer.result,
                  answer.agentName.c_str());
      if (!onInviteAnswer) return 0;
      onInviteAnswer(answer.result, answer.agentName);
      return 1;
    }
    case RecorderStatus:
      if (!onRecorderStatus) return 0;
      // No decoder here: the payload is copied into a vector of its own, so the listener does not
      // depend on the channel's buffer.
      onRecorderStatus(senderHandle, std::vector<uint8_t>(data, data + size));
      return 1;
    default:
      // Every copy-data message of the window comes here: one nobody knows
      // is a peer's mistake or worse, and leaves a trace.
      writeAppLog("[Supporter -> Viewer] copy-data %u of %zu bytes is not known, dropped", code, size);
      return 0;
  }
  // Reached only by a break, so `error` holds the decoder's reason.
  writeAppLog("[Supporter -> Viewer] copy-data %u dropped: %s", code, error.c_str());
  return 0;
}
