#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "base/Sync.h"
#include "sim/mobile/MobileCommandReader.h"
#include "sim/mobile/MobileDeviceData.h"
#include "sim/mobile/MobileMessageWriter.h"

class DataInputStream;
class RfbOutputGate;

// How the customer answers the requests that need consent on the phone.
struct CustomerAnswers {
  bool fileTransfer = true;
  bool screenCapture = true;
  bool screenShare = true;
  bool recording = true;
  bool resumeScreenShare = true;  // unfreeze request
  bool captureService = true;     // start of the screen-capture service
  bool applicationDelete = true;
};

// The phone's own side of the app's state changes, run before the viewer is
// told (so the phone is frozen by the time the viewer hears of it).
struct PhoneHooks {
  std::function<void(bool)> frozenChanged;
  std::function<void(bool)> backlightChanged;
};

// The support app on the simulated phone, as far as the mobile extension
// goes: it sends the device facts first, answers every device command with
// the reports a real phone sends, and plays device events (screen freeze,
// backlight, orientation, display and storage changes) on request.
//
// The device's channel-1 reader hands it every client message of type 200
// to 204; replies go out through the channel-1 output gate, each message
// whole under the gate's lock. Safe to call from several threads.
class MobileAgent {
public:
  explicit MobileAgent(RfbOutputGate &output, MobileDeviceData data = MobileDeviceData());

  // The session-start message (device facts); send it before anything else.
  void sendDeviceFacts();
  // Replaces the facts (screen size, device name, ...) before they are sent;
  // the orientation follows their default orientation.
  void setDeviceFacts(const DeviceFacts &facts);
  DeviceFacts deviceFacts() const;

  // For the device's channel-1 loop: when type is 200 to 204, reads the rest
  // of the message, answers it and returns true; otherwise reads nothing and
  // returns false. Stream failures throw IOException.
  bool handleClientMessage(uint8_t type, DataInputStream &input);
  // Answers one message already read.
  void handle(const ClientMobileMessage &message);

  // Device events.
  void playScreenFreeze(bool frozen);
  void playBacklight(bool off);
  void playOrientation(uint8_t orientation);  // 1 portrait .. 4 landscape the other way
  void playDisplayChange(int displayCount, int currentDisplayId);
  void playStorageChange(int storageCount);
  void playShortMessage(const std::string &text);
  void playSessionEnd();  // server message 201

  void setAnswers(const CustomerAnswers &answers);
  // Records per report part of the process, application and log lists.
  void setPartSize(size_t records);
  // Called after each client message has been answered (outside the agent's
  // lock); the simulated device reacts to keys, refreshes, display switches.
  void setObserver(std::function<void(const ClientMobileMessage &)> observer);
  // Called under the agent's lock; must not call back into the agent.
  void setPhoneHooks(PhoneHooks hooks);

  bool isFrozen() const;
  bool isBacklightOff() const;
  bool isSpeakerphoneOn() const;
  uint8_t orientation() const;
  int currentDisplay() const;
  MobileDeviceData data() const;
  // The last client messages received (keep-alives are only counted).
  std::vector<ClientMobileMessage> history() const;
  uint32_t keepAliveCount() const;
  uint32_t settingsAppliedCount() const;
  bool sessionEndReceived() const;

private:
  void answerCommand(const ClientMobileMessage &m);
  void remember(const ClientMobileMessage &m);
  // Tool reports go out through the fault switch of ToolReportFaults.h.
  void sendToolReport(mobile::MobileMessage kind, const std::vector<uint8_t> &fixedFields, const std::string &json);
  void sendToolParts(mobile::MobileMessage kind, const std::vector<std::string> &parts);
  void setFrozen(bool frozen);
  void setBacklightOff(bool off);

  static constexpr size_t kHistorySize = 256;

  mutable LocalMutex m_lock;
  MobileMessageWriter m_writer;
  MobileDeviceData m_data;
  CustomerAnswers m_answers;
  size_t m_partSize = 8;
  bool m_frozen = false;
  bool m_backlightOff = false;
  uint8_t m_orientation = 1;
  std::deque<ClientMobileMessage> m_history;
  uint32_t m_keepAlives = 0;
  uint32_t m_settingsApplied = 0;
  bool m_sessionEnd = false;
  std::function<void(const ClientMobileMessage &)> m_observer;
  PhoneHooks m_hooks;
};
