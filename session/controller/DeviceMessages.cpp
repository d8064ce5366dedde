/*
 * Turns the device's messages into stored session state and window updates. Handlers run on the
 * core's threads, so they write lasting state to the properties at once and post most window work
 * through m_ui with its data captured by value. JSON is parsed in full before anything is stored,
 * so an unreadable message leaves the known facts as they were. The core and the options are asked
 * for at the moment of use and may be null. Results of kill and stop requests go to the session
 * report too, and a refusal opens a box.
 */
#include "session/controller/DeviceMessages.h"

#include <memory>
#include <vector>

#include "session/controller/SessionWindow.h"
#include "base/Exception.h"
#include "base/log/AppLog.h"
#include "core/RemoteViewerCore.h"
#include "core/mobile/MobileCommandWriter.h"
#include "resources/strings/StringTable.h"
#include "session/PlovernestProperties.h"
#include "session/controller/DeviceFacts.h"
#include "session/controller/Permissions.h"
#include "session/controller/SessionRules.h"
#include "session/ViewerSessionOptions.h"
#include "session/report/SessionReport.h"

using namespace sessionrules;
using permissions::Feature;
using permissions::permits;

namespace {
// Laser action that takes the laser pointer off the device screen.
constexpr uint8_t kLaserHide = 3;
}  // namespace

DeviceMessages::DeviceMessages(CPlovernestProperties &props, SessionWindow &window)
    : m_props(props), m_window(window), m_ui(window) {}

// The text is captured by value because the box opens later on the window's thread, when the
// caller's string may be gone. The calling thread does not wait for an answer;
// onShortMessageReceived does.
void DeviceMessages::postMessageBox(int textNumber, const std::string &extraText, int extraValue) {
  m_ui.post([this, textNumber, extraText, extraValue] { m_window.showMessageBox(textNumber, extraText, extraValue); });
}

void DeviceMessages::addChatSystemLine(const std::string &line) {
  // the chat panel takes these lines (on the window's thread) once it exists
  writeAppLog("[Chat] %s", line.c_str());
  m_ui.post([this, line] { m_window.chatSystemLine(line); });
}

// --- the device facts ----------------------------------------------------------------------

void DeviceMessages::applyMobileInitFacts(const MobileInitFacts &f) {
  // Called only with facts that parsed completely. A plain field is stored even when its key was
  // missing, so a message without a display count puts displayCount back to 1 although an earlier
  // one said 2.
  CPlovernestProperties &p = m_props;
  p.multipleDisplaySupported = f.multipleDisplaySupported;
  p.displayCount = f.displayCount;
  // The optional facts are applied only when reported: a message without a display id leaves the
  // last known one in place.
  if (f.currentDisplayId) p.currentDisplayId = *f.currentDisplayId;
  writeAppLog("[RemoteConnection] onMobileInit <displayCount : %d><changedDisplayId : %d>", p.displayCount.load(),
              p.currentDisplayId.load());
  p.useFileTransferComplete = f.useFileTransferComplete;
  p.useAskRecording = f.useAskRecording;
  p.useRotateByAgent = f.useRotateByAgent;
  p.useUSBfileTransfer = f.useUSBfileTransfer;
  if (f.speakerphoneOn) m_speakerOn = *f.speakerphoneOn;
  p.width = f.width;
  p.height = f.height;
  p.networktype = f.networktype;
  p.lollipopScreenshotSupported = f.lollipopScreenshotSupported;
  p.lollipopScreenControl = f.lollipopScreenControl;
  p.lollipopScreenCaptureStarted = f.lollipopScreenCaptureStarted;
  p.multitouchEnable = f.multitouchEnable;
  p.addonSupported = f.addonSupported;
  p.FTRootFolder = f.FTRootFolder;
  p.SDCardFolder = f.SDCardFolder;
  p.mainAppVersion = f.mainAppVersion;
  p.androidSDKVersion = f.androidSDKVersion;
  p.speakerPhoneEnable = f.speakerPhoneEnable;
  sessionreport::deviceFacts({f.deviceName, f.width, f.height, f.androidSDKVersion, f.mainAppVersion, f.networktype});
  ViewerSessionOptions *options = currentOptions();
  // The orientation lives in the viewer options, not in the properties, so without options, or
  // without a reported value, nothing is changed.
  if (f.defaultOrientation && options) options->setOrientation(*f.defaultOrientation);
  writeAppLog("[RemoteConnection] onMobileInit [speakerphoneon : %d][width : %d][height : %d][ftRootFolder : %s]"
              "[speakerphoneEnable : %d]",
              m_speakerOn.load() ? 1 : 0, f.width, f.height, f.FTRootFolder.c_str(), f.speakerPhoneEnable ? 1 : 0);
}

void DeviceMessages::onMobileInit(const std::string &json) {
  writeAppLog("[RemoteConnection] onMobileInit");
  // Parsing fills a local copy first. When it throws, this copy still holds defaults, and the
  // parsed flag keeps those from being passed on as facts the device reported.
  MobileInitFacts f;
  bool parsed = true;
  try {
    f = devicefacts::parseMobileInit(json);
  } catch (const std::exception &) {
    // A broken message keeps what is known: the facts of an earlier message
    // of this session (or the defaults), never a reset halfway through.
    writeAppLog("[RemoteConnection] onMobileInit Exception");
    parsed = false;
  }
  if (parsed) applyMobileInitFacts(f);
  // Permissions do not depend on the message, so they are worked out and enforced after a broken
  // one as well. One load of the flags serves both answers, which therefore cannot disagree about
  // the mode.
  const int mode = m_props.modeFlags.load();
  SessionWindow::DeviceFacts shown;
  shown.remoteControl = permits(Feature::RemoteControl, m_props.invitedSession.load(), mode);
  shown.laserAndDrawing = permits(Feature::LaserAndDrawing, m_props.invitedSession.load(), mode);
  ViewerSessionOptions *options = currentOptions();
  // View only is switched on here but not off: a session with remote control keeps what its
  // options already say.
  if (!shown.remoteControl && options) options->setViewOnly(true);
  if (parsed) shown.deviceName = f.deviceName;
  // -1 tells the window that no display was reported, because the text was unreadable or the key
  // was missing. 0 cannot be the marker, since it is a possible display id.
  shown.reportedDisplay = parsed && f.currentDisplayId ? *f.currentDisplayId : -1;
  m_window.toolFactsReceived();
  m_ui.post([this, shown] { m_window.deviceFactsReceived(shown); });
}

void DeviceMessages::onDisplayChanged(const std::string &json) {
  writeAppLog("[RemoteConnection] onDisplayChanged");
  int reportedDisplay = -1;
  try {
    // Both values are parsed before either is stored, so a bad message changes neither and
    // reportedDisplay stays -1.
    const devicefacts::DisplayChange d = devicefacts::parseDisplayChanged(json);
    m_props.displayCount = d.displayCount;
    m_props.currentDisplayId = d.currentDisplayId;
    reportedDisplay = d.currentDisplayId;
    writeAppLog("[RemoteConnection] onDisplayChanged <displayCnt : %d><changedDisplayId : %d>", d.displayCount,
                d.currentDisplayId);
  } catch (const std::exception &) {
    writeAppLog("[RemoteConnection] onDisplayChanged Exception");
  }
  ViewerSessionOptions *options = currentOptions();
  // The laser pointer is ended even when the message could not be read. The option is cleared
  // before the command is sent, so a failed send still leaves the pointer off on this side.
  if (options && options->isLaserPointerOn()) {
    options->setLaserPointerOn(false);
    try {
      RemoteViewerCore *core = currentCore();
      if (MobileCommandWriter *w = core ? core->getMobileCommands() : nullptr) w->sendLaserPointer(kLaserHide, 0, 0);
    } catch (const Exception &e) {
      writeAppLog("[RemoteConnection] laser pointer not ended: %s", e.getMessage());
    }
  }
  m_ui.post([this, reportedDisplay] { m_window.displayChanged(reportedDisplay); });
}

// --- chat and system lines -----------------------------------------------------------------

void DeviceMessages::addSystemMessageLine(uint32_t type) {
  // A type without a text gives number 0 and so an empty line, which is still logged and posted;
  // loadString is not asked for text 0.
  const int textNumber = systemMessageText(type);
  addChatSystemLine(textNumber ? loadString(textNumber) : std::string());
}

void DeviceMessages::onSystemMessage(uint32_t type) {
  writeAppLog("[onSystemMessage] onTextChatMessage [messageType : %d]", static_cast<int>(type));
  addSystemMessageLine(type);
}

void DeviceMessages::onSystemMessageWithParam(uint32_t type, const std::string &json) {
  writeAppLog("[onSystemMessage] onTextChatMessage [messageType : %d]", static_cast<int>(type));
  // Text number 0 means the type has no text with placeholders. It is then handled like a message
  // without parameters, and the JSON is not read.
  const SystemMessageWithParam m = systemMessageWithParam(type);
  if (m.textNumber == 0) {
    addSystemMessageLine(type);
    return;
  }
  try {
    std::vector<std::string> values;
    // Values are collected in the order of the keys. An absent key adds an empty string, so the
    // values after it keep their places; bad JSON leads to the catch and adds no chat line.
    for (const char *key : m.keys) values.push_back(devicefacts::readKey(json, key));
    addChatSystemLine(fillPlaceholders(loadString(m.textNumber), values));
  } catch (const std::exception &) {
    writeAppLog("onSystemMessage parsing error [param : %s]", json.c_str());
  }
}

void DeviceMessages::onTextChatMessage(const std::string &message) {
  writeAppLog("[RemoteConnection] onTextChatMessage [message : %s]", message.c_str());
  // The report gets the bare message. The window gets it twice, bare and with the label of text
  // 422 in front, so "hello" also arrives as "[label] hello".
  sessionreport::chat(sessionreport::ChatSide::Customer, message);
  const std::string line = "[" + loadString(422) + "] " + message;
  m_ui.post([this, message, line] { m_window.chatMessage(message, line); });
}

void DeviceMessages::onTextChatMessageKind1(const std::string &message) {
  writeAppLog("[RemoteConnection] onTextChatMessageKind1");
  // Goes out as a system line, so it has no sender label and is not entered in the report as
  // customer chat.
  addChatSystemLine(message);
}

void DeviceMessages::onShortMessageReceived(const std::string &message) {
  writeAppLog("[RemoteConnection] onShortMessageReceived");
  // the core thread waits for the technician, unless its core is stopped
  RemoteViewerCore *caller = currentCore();
  // stopCore requests the stop, wakes this wait so the condition is tested again, and only then
  // waits for the core's threads. Without the condition, that last wait could hang on a box nobody
  // answers. With no core the condition stays false.
  m_ui.postAndWait([this, message] { m_window.showMessageBox(0, message, 0); },
                   [caller] { return caller && caller->isStopRequested(); });
}

// --- the screen ----------------------------------------------------------------------------

void DeviceMessages::onScreenFreezeOnOffReceived(bool on) {
  writeAppLog("[RemoteConnection] onScreenFreezeOnOffReceived");
  // onConnected clears this flag for a new session, so a freeze counts only when it is reported
  // after that.
  m_props.screenFrozen = on;
  m_ui.post([this, on] { m_window.screenFrozen(on); });
}

void DeviceMessages::onScreenFreezeOffRequestResultReceived(bool result) {
  writeAppLog("[RemoteConnection] onScreenFreezeOffRequestResultReceived");
  // A refusal leaves screenFrozen as the last notice set it. An acceptance clears it right here,
  // without waiting for a separate freeze notice.
  if (!result) {
    postMessageBox(TextScreenShareRejected);
    return;
  }
  m_props.screenFrozen = false;
  m_ui.post([this] { m_window.screenFrozen(false); });
}

void DeviceMessages::onScreenOrientationChanged(uint8_t orientation) {
  writeAppLog("[RemoteConnection] onScreenOrientationChanged");
  m_ui.post([this, orientation] { m_window.orientationChanged(orientation); });
}

void DeviceMessages::onScreenPowerOff(bool off) {
  writeAppLog("[RemoteConnection] onScreenPowerOff");
  m_props.backlightOff = off;
  m_ui.post([this, off] { m_window.backlightOff(off); });
}

void DeviceMessages::onSpeakerPhoneStateChanged(bool on) {
  writeAppLog("[RemoteConnection] onSpeakerPhoneStateChnaged");
  // Atomic, because speakerOn() may read it on another thread than the one that delivers this
  // message.
  m_speakerOn = on;
  m_ui.post([this, on] { m_window.speakerPhoneChanged(on); });
}

void DeviceMessages::onScreenCaptureConsent(uint32_t value) {
  // 0 is a refusal and opens the box, 1 is consent. Another value, such as 2, opens no box but
  // still reaches the window as not consented.
  if (value == 0) postMessageBox(TextScreenCaptureRejected);
  m_ui.post([this, value] { m_window.screenCaptureConsent(value == 1); });
}

void DeviceMessages::onScreenImageReceived(const uint8_t *bytes, size_t length) {
  if (bytes == nullptr || length == 0) return;
  // The task runs after this call has returned, so it needs its own copy of the bytes. The shared
  // pointer lets the task be copied without copying the image again.
  auto copy = std::make_shared<const std::vector<uint8_t>>(bytes, bytes + length);
  m_ui.post([this, copy] { m_window.stillImage(copy); });
}

void DeviceMessages::onLollipopScreenCaptureResult(bool result) {
  m_ui.post([this, result] { m_window.lollipopScreenCaptureResult(result); });
}

void DeviceMessages::onScreenMoveResult(uint32_t value, uint32_t flag) {
  // The flag alone decides: nonzero shows nothing, while 0 opens the box with the value as its
  // extra number.
  if (flag == 0) postMessageBox(TextUnableToMoveScreen, std::string(), static_cast<int>(value));
}

void DeviceMessages::onCutText(const std::string &cutText) {
  // Checked before the log line, so a refused clipboard leaves no entry. Flags 0x02 have no bit in
  // common with 0xFFC and pass; flags 0x06 leave 0x04 and are refused.
  if (!permits(Feature::Clipboard, m_props.invitedSession.load(), m_props.modeFlags.load())) return;
  writeAppLog("[RemoteConnection] onCutText");
  m_ui.post([this, cutText] { m_window.cutText(cutText); });
}

// --- answers and the rest --------------------------------------------------------------------

void DeviceMessages::onFileTransferResultReceived(bool flag) {
  writeAppLog("[RemoteConnection] onFiletransferResultReceived");
  // A refusal is posted as a box, but an acceptance calls the window directly, so
  // fileTransferAccepted must not count on running on the window's thread.
  if (!flag)
    postMessageBox(TextFileTransferRejected);
  else
    m_window.fileTransferAccepted();
}

void DeviceMessages::onConsentResult(uint32_t a, uint32_t b) {
  writeAppLog("[RemoteConnection] onConsentResult");
  // Also a direct call on the calling thread, not a posted one.
  m_window.consentResult(a, b);
}

void DeviceMessages::onProcessKillResult(bool success, const std::string &) {
  // Both outcomes are reported, but only a refusal is shown to the technician.
  sessionreport::toolResult("Kill process", success ? "done" : "refused");
  if (!success) postMessageBox(TextFailedToKillProcess);
}

void DeviceMessages::onApplicationStopResult(const std::string &, bool flag) {
  // The report entry is made for both outcomes; the box for a refusal uses the same text as a
  // refused kill.
  sessionreport::toolResult("Stop application", flag ? "done" : "refused");
  // a refused stop is the technician's to see; the page keeps its list
  if (!flag) postMessageBox(TextFailedToKillProcess);
}

void DeviceMessages::onInputMethodResult(uint32_t value) {
  // Only logged: the value changes no state and does not reach the window.
  writeAppLog("onInputMethodResult : %d", static_cast<int>(value));
}

void DeviceMessages::onInputMethodOption(uint32_t value) {
  writeAppLog("onInputMethodOption : %d", static_cast<int>(value));
}

void DeviceMessages::onBell() { writeAppLog("[RemoteConnection] onBell"); }
