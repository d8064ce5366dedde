/*
 * Plays the support app of a simulated phone: it turns each viewer command into the replies a
 * phone would send and keeps the state those replies change. A message is read from the stream,
 * checked for length and answered under one lock, and then passed to the observer with the lock
 * released. Processes, applications and display facts live in m_data, so a killed process or a
 * deleted application is missing from the next report. The play methods send the same kinds of
 * message without a viewer command, and take the same lock.
 */
#include "sim/mobile/MobileAgent.h"

#include "base/ByteOrder.h"
#include "base/Streams.h"
#include "core/mobile/MobileProtocol.h"
#include "base/log/AppLog.h"
#include "sim/mobile/DeviceJson.h"
#include "sim/mobile/PngImage.h"
#include "sim/mobile/ToolReportFaults.h"

using mobile::MobileCommand;

namespace {

// Notices the phone raises for the agent's actions (shown in the viewer's
// chat as system lines).
enum SystemNotice : uint32_t {
  kNoticeSystemInfo = 1,
  kNoticeAppStarted = 2,
  kNoticeLogInfo = 4,
  kNoticeProcessInfo = 5,
  kNoticeApplicationInfo = 6,
  kNoticeSettingsChanged = 15,
  kNoticeAppTerminated = 22,
};

// Fixed payload sizes of the commands that carry fields.
size_t fieldsOf(MobileCommand c) {
  switch (c) {
    case MobileCommand::DeviceKey:
    case MobileCommand::MoveToSettingScreen:
      return 2;
    case MobileCommand::LaserPointer:
      return 5;
    case MobileCommand::SpeakerPhone:
      return 1;
    case MobileCommand::ProcessKill:
    case MobileCommand::FileTransferDirection:
    case MobileCommand::ApplicationListRequest:
    case MobileCommand::Swipe:
    case MobileCommand::AgentNotice:
    case MobileCommand::RecordingConsentRequest:
    case MobileCommand::ChangeDisplay:
      return 4;
    case MobileCommand::ScreenCaptureRequest:
    case MobileCommand::ViewerSize:
    case MobileCommand::RotateRefresh:
    case MobileCommand::RefreshEnd:
      return 8;
    case MobileCommand::LogInfoRequest:
    case MobileCommand::QuickSetting:
      return 12;
    // Zero sets no minimum length. It covers commands without fields and those that carry only
    // text, such as ApplicationDelete, whose package name may have any length.
    default:
      return 0;
  }
}

std::string appParam(const std::string &name) {
  return deviceJsonText(DeviceJson{{"app_name", name}});
}

}  // namespace

// The orientation is read from m_data, because the parameter has already been moved from when the
// body runs.
MobileAgent::MobileAgent(RfbOutputGate &output, MobileDeviceData data)
    : m_writer(output), m_data(std::move(data)) {
  m_orientation = static_cast<uint8_t>(m_data.facts.defaultOrientation);
}

void MobileAgent::sendDeviceFacts() {
  AutoLock l(m_lock);
  m_writer.sendInit(m_data.facts.toJson());
}

void MobileAgent::setDeviceFacts(const DeviceFacts &facts) {
  AutoLock l(m_lock);
  m_data.facts = facts;
  m_orientation = static_cast<uint8_t>(facts.defaultOrientation);
}

DeviceFacts MobileAgent::deviceFacts() const {
  AutoLock l(m_lock);
  return m_data.facts;
}

// The message is read before handle() takes the lock, so a slow stream does not hold up other
// callers of the agent.
bool MobileAgent::handleClientMessage(uint8_t type, DataInputStream &input) {
  if (!isMobileClientMessageType(type)) return false;
  handle(readClientMobileMessage(type, input));
  return true;
}

// The observer is copied under the lock and called after its release. It can therefore call the
// agent's own methods, and setObserver() may replace it on another thread while the copy is still
// running.
void MobileAgent::handle(const ClientMobileMessage &m) {
  std::function<void(const ClientMobileMessage &)> observer;
  {
    AutoLock l(m_lock);
    switch (m.type) {
      case mobile::kMobileExtensionType:
        remember(m);
        // An oversized or short command still enters the history and still reaches the observer;
        // only its answer is dropped. The length check is what lets answerCommand() read fixed
        // fields without testing again: QuickSetting reads four bytes at offsets 0, 4 and 8, which
        // is the 12 that fieldsOf() asks for. A command that gains a field needs its size raised
        // there too.
        if (m.oversized) {
          writeAppLog("[MobileAgent] command %u ignored: payload of %u bytes is too long", m.subtype, m.length);
        } else if (!m.has(fieldsOf(static_cast<MobileCommand>(m.subtype)))) {
          writeAppLog("[MobileAgent] command %u ignored: payload of %u bytes is too short", m.subtype, m.length);
        } else {
          answerCommand(m);
        }
        break;
      case mobile::kDrawingMessageType:
        remember(m);
        break;
      case mobile::kSessionEndMessageType:
        remember(m);
        m_sessionEnd = true;
        break;
      // Keep-alives stay out of the history, where they would push out the commands worth looking
      // at.
      case mobile::kKeepAliveMessageType:
        ++m_keepAlives;
        break;
      case mobile::kSettingsAppliedMessageType:
        remember(m);
        ++m_settingsApplied;
        break;
      default:
        break;
    }
    observer = m_observer;
  }
  if (observer) observer(m);
}

// Message 257 pushes out the first one, so the history keeps the newest kHistorySize messages in
// the order they came.
void MobileAgent::remember(const ClientMobileMessage &m) {
  m_history.push_back(m);
  if (m_history.size() > kHistorySize) m_history.pop_front();
}

void MobileAgent::sendToolReport(mobile::MobileMessage kind, const std::vector<uint8_t> &fixedFields,
                                 const std::string &json) {
  m_writer.sendMessage(kind, spoiledToolReport(fixedFields, json));
}

// Each part starts with one byte that is 1 on the last part and 0 before it, so three parts carry
// 0, 0, 1. An empty list sends nothing, not even a closing part.
void MobileAgent::sendToolParts(mobile::MobileMessage kind, const std::vector<std::string> &parts) {
  for (size_t i = 0; i < parts.size(); ++i)
    sendToolReport(kind, {static_cast<uint8_t>(i + 1 == parts.size() ? 1 : 0)}, parts[i]);
}

// Runs with m_lock held by handle(). That is why it uses setFrozen() and setBacklightOff() with
// the writer, and not the play methods, which take the lock themselves.
void MobileAgent::answerCommand(const ClientMobileMessage &m) {
  switch (static_cast<MobileCommand>(m.subtype)) {
    case MobileCommand::DeviceKey:
      // The wake key switches the screen back on.
      if (m.u16At(0) == mobile::kDeviceKeyWake && m_backlightOff) {
        setBacklightOff(false);
        m_writer.sendScreenPowerOff(0);
      }
      break;
    case MobileCommand::FileTransferStart:
      m_writer.sendFileTransferResult(m_answers.fileTransfer ? 1 : 0);
      break;
    // Freezing needs no consent, while unfreezing depends on the customer's answer. A refusal
    // sends result 0 and leaves m_frozen set, so the next toggle asks again.
    case MobileCommand::ScreenFreezeToggle:
      if (!m_frozen) {
        setFrozen(true);
        m_writer.sendScreenFreezeOnOff(1);
      } else if (m_answers.resumeScreenShare) {
        setFrozen(false);
        m_writer.sendScreenFreezeOffResult(1);
      } else {
        m_writer.sendScreenFreezeOffResult(0);
      }
      break;
    case MobileCommand::SpeakerPhone:
      // Any nonzero byte means on. The state is kept in the facts, where isSpeakerphoneOn() and a
      // later sendDeviceFacts() find it.
      m_data.facts.speakerphoneon = m.payload[0] != 0;
      m_writer.sendSpeakerPhoneState(m_data.facts.speakerphoneon ? 1 : 0);
      break;
    case MobileCommand::PushUrl:
      m_writer.sendSystemMessageWithParam(kNoticeAppStarted, appParam("Chrome"));
      break;
    case MobileCommand::ProcessInfoRequest:
      sendToolParts(mobile::MobileMessage::ProcessInfo, m_data.processJsonParts(m_partSize));
      sendToolReport(mobile::MobileMessage::MemoryInfo, {}, m_data.memoryJson());
      m_writer.sendSystemMessage(kNoticeProcessInfo);
      break;
    case MobileCommand::ProcessKill: {
      int32_t pid = static_cast<int32_t>(m.u32At(0));
      if (SimProcess *p = m_data.findProcess(pid)) {
        // The name is copied first, because p points at an entry that the erase removes.
        std::string name = p->name;
        std::erase_if(m_data.processes, [pid](const SimProcess &x) { return x.pid == pid; });
        m_writer.sendProcessKillResult(1, name);
      } else {
        m_writer.sendProcessKillResult(0, "");
      }
      break;
    }
    case MobileCommand::SystemInfoRequest:
      sendToolReport(mobile::MobileMessage::SystemInfo, {}, m_data.systemInfoJson());
      m_writer.sendSystemMessage(kNoticeSystemInfo);
      break;
    case MobileCommand::MoveToSettingScreen: {
      uint16_t category = m.u16At(0);
      // Categories 0 to 18 report success; 19 and above report 0 with the category echoed back.
      m_writer.sendScreenMoveResult(category, category <= 18 ? 1 : 0);
      break;
    }
    case MobileCommand::Camera:
      m_writer.sendScreenImage(simpng::makeGradientPng(320, 240, 0x87CEEB, 0x2E7D32));
      break;
    case MobileCommand::ApplicationListRequest: {
      // Only 2 selects mode 2; any other number, 0 included, is treated as 1.
      uint32_t mode = m.u32At(0) == 2 ? 2 : 1;
      sendToolParts(mobile::MobileMessage::ApplicationList, m_data.applicationJsonParts(mode, m_partSize));
      m_writer.sendSystemMessage(kNoticeApplicationInfo);
      break;
    }
    case MobileCommand::ApplicationDelete: {
      std::string package = m.textFrom(0);
      SimApplication *a = m_data.findApplication(package);
      // The customer approves or refuses on the phone; a refusal or a
      // protected application leaves no answer.
      if (a && a->removable && m_answers.applicationDelete && deleteConsent()) {
        // The erase compares against a copy, since a points into the list being rearranged and its
        // text could change halfway through.
        std::string sent = a->packageName;
        std::erase_if(m_data.applications, [&](const SimApplication &x) { return x.packageName == sent; });
        m_writer.sendApplicationDeleted(sent);
      }
      break;
    }
    case MobileCommand::ApplicationStop: {
      std::string package = m.textFrom(0);
      SimApplication *a = m_data.findApplication(package);
      // Stopping keeps the application in the list with status 0. A second stop of the same
      // package therefore counts as a failure, as does an unknown package, and the reply then
      // carries the name as requested.
      if (a && a->status != 0) {
        a->status = 0;
        m_writer.sendApplicationStopResult(1, a->packageName);
        m_writer.sendSystemMessageWithParam(kNoticeAppTerminated, appParam(a->name));
      } else {
        m_writer.sendApplicationStopResult(0, package);
      }
      break;
    }
    case MobileCommand::LogInfoRequest:
      sendToolParts(mobile::MobileMessage::LogInfo, m_data.logJsonParts(m.u32At(0), m.u32At(8), 50));
      m_writer.sendSystemMessage(kNoticeLogInfo);
      break;
    case MobileCommand::QuickSetting: {
      uint32_t type = m.u32At(0), code = m.u32At(4), value = m.u32At(8);
      // Code 0 asks for the current settings of a type; any other code changes one. A query
      // answers with the type in big-endian order, a byte 1 and the JSON, so type 3 starts 00 00
      // 00 03 01, and it stays unanswered when there is no JSON. A change is acknowledged either
      // way, but the notice follows only a success.
      if (code == 0) {
        std::string json = m_data.quickSettingJson(type);
        if (!json.empty()) {
          std::vector<uint8_t> fields;
          appendBe32(fields, type);
          fields.push_back(1);
          sendToolReport(mobile::MobileMessage::QuickSettingResult, fields, json);
        }
      } else {
        bool ok = m_data.applySetting(code, value);
        m_writer.sendQuickSettingAck(code, ok ? 1 : 0);
        if (ok) m_writer.sendSystemMessage(kNoticeSettingsChanged);
      }
      break;
    }
    case MobileCommand::ScreenCaptureRequest:
      m_writer.sendScreenCaptureConsent(m_answers.screenCapture ? 1 : 0);
      break;
    case MobileCommand::MultiLanguageInput:
      m_writer.sendInputMethodResult(1);
      break;
    case MobileCommand::ScreenShareRequest:
      m_writer.sendScreenShareConsent(m_answers.screenShare ? 1 : 0);
      break;
    case MobileCommand::StartScreenCaptureService:
      // Consent sets the fact, but a refusal does not clear one set earlier.
      if (m_answers.captureService) m_data.facts.lollipopScreenCaptureStarted = true;
      m_writer.sendLollipopScreenCaptureResult(m_answers.captureService ? 1 : 0);
      break;
    case MobileCommand::RecordingConsentRequest:
      // A refusal is 2 here, not the 0 used by the other consent replies.
      m_writer.sendConsentResult(1, m_answers.recording ? 1 : 2);
      break;
    case MobileCommand::ChangeDisplay: {
      uint32_t id = m.u32At(0);
      // With a displayCount of 2, ids 0 and 1 are accepted. An id outside the range changes
      // nothing and gets no reply.
      if (id < static_cast<uint32_t>(m_data.facts.displayCount)) {
        m_data.facts.currentDisplayId = static_cast<int>(id);
        m_writer.sendDisplayChanged(m_data.displayJson());
      }
      break;
    }
    // Commands the phone acts on without an answer: laser pointer, upload
    // and download buttons, paste, swipes, short messages (shown to the
    // customer), agent notices, the viewer's size and the refresh pair.
    default:
      break;
  }
}

// Call with m_lock held, and send the viewer's message only after this returns, so that the hook
// has already run. An unset hook is skipped.
void MobileAgent::setFrozen(bool frozen) {
  m_frozen = frozen;
  if (m_hooks.frozenChanged) m_hooks.frozenChanged(frozen);
}

void MobileAgent::setBacklightOff(bool off) {
  m_backlightOff = off;
  if (m_hooks.backlightChanged) m_hooks.backlightChanged(off);
}

void MobileAgent::playScreenFreeze(bool frozen) {
  AutoLock l(m_lock);
  setFrozen(frozen);
  m_writer.sendScreenFreezeOnOff(frozen ? 1 : 0);
}

void MobileAgent::playBacklight(bool off) {
  AutoLock l(m_lock);
  setBacklightOff(off);
  m_writer.sendScreenPowerOff(off ? 1 : 0);
}

// Only m_orientation changes; the default orientation in the facts stays, and setDeviceFacts()
// would set m_orientation back to the default it is given.
void MobileAgent::playOrientation(uint8_t orientation) {
  AutoLock l(m_lock);
  m_orientation = orientation;
  m_writer.sendScreenOrientation(orientation);
}

// The facts must be updated before displayJson() is called, because the report is built from them.
void MobileAgent::playDisplayChange(int displayCount, int currentDisplayId) {
  AutoLock l(m_lock);
  m_data.facts.displayCount = displayCount;
  m_data.facts.currentDisplayId = currentDisplayId;
  m_writer.sendDisplayChanged(m_data.displayJson());
}

void MobileAgent::playStorageChange(int storageCount) {
  AutoLock l(m_lock);
  m_data.storageCount = storageCount;
  m_writer.sendStorageChanged(m_data.storageJson());
}

void MobileAgent::playShortMessage(const std::string &text) {
  AutoLock l(m_lock);
  m_writer.sendShortMessage(text);
}

// Leaves m_sessionEnd alone, since that flag records only the end message received from the
// viewer.
void MobileAgent::playSessionEnd() {
  AutoLock l(m_lock);
  m_writer.sendMobileServerEnd();
}

void MobileAgent::setAnswers(const CustomerAnswers &answers) {
  AutoLock l(m_lock);
  m_answers = answers;
}

void MobileAgent::setPartSize(size_t records) {
  AutoLock l(m_lock);
  // Zero is raised to 1 so that a part always has room for a record.
  m_partSize = records == 0 ? 1 : records;
}

void MobileAgent::setObserver(std::function<void(const ClientMobileMessage &)> observer) {
  AutoLock l(m_lock);
  m_observer = std::move(observer);
}

void MobileAgent::setPhoneHooks(PhoneHooks hooks) {
  AutoLock l(m_lock);
  m_hooks = std::move(hooks);
}

bool MobileAgent::isFrozen() const {
  AutoLock l(m_lock);
  return m_frozen;
}

bool MobileAgent::isBacklightOff() const {
  AutoLock l(m_lock);
  return m_backlightOff;
}

bool MobileAgent::isSpeakerphoneOn() const {
  AutoLock l(m_lock);
  return m_data.facts.speakerphoneon;
}

uint8_t MobileAgent::orientation() const {
  AutoLock l(m_lock);
  return m_orientation;
}

int MobileAgent::currentDisplay() const {
  AutoLock l(m_lock);
  return m_data.facts.currentDisplayId;
}

// Returns a copy taken under the lock, so the caller can read it at leisure while commands go on
// changing the agent's data.
MobileDeviceData MobileAgent::data() const {
  AutoLock l(m_lock);
  return m_data;
}

std::vector<ClientMobileMessage> MobileAgent::history() const {
  AutoLock l(m_lock);
  return std::vector<ClientMobileMessage>(m_history.begin(), m_history.end());
}

uint32_t MobileAgent::keepAliveCount() const {
  AutoLock l(m_lock);
  return m_keepAlives;
}

uint32_t MobileAgent::settingsAppliedCount() const {
  AutoLock l(m_lock);
  return m_settingsApplied;
}

bool MobileAgent::sessionEndReceived() const {
  AutoLock l(m_lock);
  return m_sessionEnd;
}
