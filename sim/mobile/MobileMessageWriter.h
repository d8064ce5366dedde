#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/mobile/MobileProtocol.h"

class RfbOutputGate;

// The device's side of server message 200: writes one report per call to the
// device's channel-1 output, whole under the gate's lock, and flushes. Texts
// are UTF-16LE without a terminator and fill the rest of the payload. Flag
// arguments are the raw byte on the wire, so tests can send values other
// than 0 and 1.
class MobileMessageWriter {
public:
  explicit MobileMessageWriter(RfbOutputGate &gate);

  void sendMessage(mobile::MobileMessage subtype, const std::vector<uint8_t> &payload);
  // Any subtype number, used or not, with a raw payload and a chosen length
  // field (tests of malformed and unknown messages).
  void sendRaw(uint8_t subtype, const std::vector<uint8_t> &payload, uint16_t reserved = 0);

  void sendInit(const std::string &json);                                      // 0
  void sendScreenFreezeOnOff(uint8_t on);                                      // 1
  void sendScreenFreezeOffResult(uint8_t result);                              // 2
  void sendFileTransferResult(uint8_t result);                                 // 3
  void sendShortMessage(const std::string &text);                              // 4
  void sendScreenOrientation(uint8_t orientation);                             // 5
  void sendSpeakerPhoneState(uint8_t on);                                      // 6
  void sendProcessInfo(uint8_t lastPart, const std::string &json);             // 7
  void sendSystemInfo(const std::string &json);                                // 8
  void sendScreenPowerOff(uint8_t off);                                        // 9
  void sendProcessKillResult(uint8_t success, const std::string &name);        // 10
  void sendApplicationList(uint8_t lastPart, const std::string &json);         // 14
  void sendApplicationDeleted(const std::string &packageName);                 // 15
  void sendApplicationStopResult(uint8_t success, const std::string &packageName);  // 16
  void sendLogInfo(uint8_t lastPart, const std::string &json);                 // 17
  void sendQuickSettingReport(uint32_t reportType, uint8_t lastPart, const std::string &json);  // 18, list form
  void sendQuickSettingAck(uint32_t settingType, uint8_t result);              // 18, single form
  void sendMemoryInfo(const std::string &json);                                // 19
  void sendScreenCaptureConsent(uint32_t value);                               // 20
  void sendScreenImage(const std::vector<uint8_t> &image);                     // 21
  void sendInputMethodResult(uint32_t value);                                  // 22
  void sendInputMethodOption(uint32_t value);                                  // 23
  void sendScreenShareConsent(uint8_t value);                                  // 24
  void sendScreenMoveResult(uint32_t value, uint32_t flag);                    // 25
  void sendSystemMessage(uint32_t type);                                       // 26 without text
  void sendSystemMessageWithParam(uint32_t type, const std::string &json);     // 26 with text
  void sendLollipopScreenCaptureResult(uint8_t started);                       // 27
  void sendConsentResult(uint32_t value, uint32_t value2);                     // 30
  void sendDisplayChanged(const std::string &json);                            // 31
  void sendStorageChanged(const std::string &json);                            // 32

  // Server message 201: the device app ended the session (type byte alone).
  void sendMobileServerEnd();

private:
  RfbOutputGate &m_gate;
};

// Payload building blocks shared by the device's writer and its tests.
namespace mobilepayload {
void putText(std::vector<uint8_t> &out, const std::string &utf8);  // UTF-16LE, no terminator
}  // namespace mobilepayload
