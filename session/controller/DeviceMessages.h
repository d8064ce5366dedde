#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "session/controller/UiHandOver.h"
#include "core/CoreEventsAdapter.h"
#include "core/mobile/ToolReportSink.h"

class CPlovernestProperties;
class RemoteViewerCore;
class SessionWindow;
class ViewerSessionOptions;
struct MobileInitFacts;

// The device's messages during a session, apart from the session's own
// start and end: it keeps the device facts in the properties, writes the
// log lines and hands the window what it shows (on the window's thread).
// It also shows the refused kill and stop of the tool reports.
//
// Its operations run on the core's threads.
class DeviceMessages : public CoreEventsAdapter, public ToolReportSink {
public:
  DeviceMessages(CPlovernestProperties &props, SessionWindow &window);
  ~DeviceMessages() override = default;

  // Message 1031 (text number, extra text, extra value), posted.
  void postMessageBox(int textNumber, const std::string &extraText = std::string(), int extraValue = 0);
  // A system line of the chat (logged, shown on the window's thread).
  void addChatSystemLine(const std::string &line);
  bool speakerOn() const { return m_speakerOn.load(); }
  UiHandOver &handOver() { return m_ui; }

  // CoreEventsAdapter
  void onBell() override;
  void onCutText(const std::string &text) override;
  void onMobileInit(const std::string &text) override;
  void onShortMessageReceived(const std::string &text) override;
  void onFileTransferResultReceived(bool flag) override;
  void onScreenFreezeOnOffReceived(bool on) override;
  void onScreenFreezeOffRequestResultReceived(bool result) override;
  void onScreenOrientationChanged(uint8_t orientation) override;
  void onSpeakerPhoneStateChanged(bool on) override;
  void onScreenPowerOff(bool off) override;
  void onTextChatMessage(const std::string &text) override;
  void onTextChatMessageKind1(const std::string &text) override;
  void onScreenCaptureConsent(uint32_t value) override;
  void onScreenImageReceived(const uint8_t *bytes, size_t length) override;
  void onInputMethodResult(uint32_t value) override;
  void onInputMethodOption(uint32_t value) override;
  void onScreenMoveResult(uint32_t value, uint32_t flag) override;
  void onSystemMessageWithParam(uint32_t type, const std::string &text) override;
  void onSystemMessage(uint32_t type) override;
  void onLollipopScreenCaptureResult(bool result) override;
  void onConsentResult(uint32_t value, uint32_t value2) override;
  void onDisplayChanged(const std::string &text) override;

  // ToolReportSink: a refused kill or stop is shown here.
  void onProcessKillResult(bool success, const std::string &text) override;
  void onApplicationStopResult(const std::string &text, bool flag) override;

protected:
  // The chat line of a device system message without parameters.
  void addSystemMessageLine(uint32_t type);
  // The session's current core and options (null when none).
  virtual RemoteViewerCore *currentCore() const = 0;
  virtual ViewerSessionOptions *currentOptions() const = 0;

  CPlovernestProperties &m_props;
  SessionWindow &m_window;
  UiHandOver m_ui;

private:
  // Stores the device facts of a session-start message in the properties.
  void applyMobileInitFacts(const MobileInitFacts &facts);

  std::atomic<bool> m_speakerOn{false};
};
