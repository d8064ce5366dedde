#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "core/mobile/MobileProtocol.h"

class LogWriter;
class MobilePauseControl;
class RfbOutputGate;

// Removes every space, line feed and TAB; puts "http://" in front unless the
// text begins with "http" in any letter case.
std::string normalizePushUrl(const std::string &url);

// Writes the viewer's device commands (client message 200 by subtype) and
// the vendor client messages 201 to 204 to channel 1. Each message is written
// whole under the gate's lock and flushed. The commands that the device's
// screen freeze holds back return false, without writing, while updates are
// paused; every other command returns nothing. A broken channel throws
// IOException to the caller.
class MobileCommandWriter {
public:
  // log may be null; it receives the laser pointer's trace line.
  MobileCommandWriter(RfbOutputGate &gate, MobilePauseControl &pause, LogWriter *log = nullptr);

  // Any subtype with a ready payload; pausable subtypes honour the pause.
  bool sendCommand(mobile::MobileCommand command, const uint8_t *payload, uint32_t length);

  bool sendDeviceKey(uint16_t key);                                  // 0
  void sendFileTransferStart();                                      // 1
  void sendScreenFreezeToggle();                                     // 3
  bool sendLaserPointer(uint8_t mode, uint16_t x, uint16_t y);       // 4
  void sendSpeakerPhone(bool on);                                    // 6
  void sendPushUrl(const std::string &url);                          // 7 (normalised here)
  void sendProcessInfoRequest();                                     // 8
  void sendProcessKill(uint32_t processId);                          // 9
  void sendSystemInfoRequest();                                      // 10
  void sendMoveToSettingScreen(uint16_t category);                   // 11
  bool sendFileTransferDirection(uint32_t direction);                // 14
  bool sendCamera();                                                 // 15
  bool sendPaste();                                                  // 16
  void sendApplicationListRequest(uint32_t mode);                    // 17
  void sendApplicationDelete(const std::string &packageName);        // 18
  void sendApplicationStop(const std::string &packageName);          // 19
  void sendLogInfoRequest(uint32_t levelMask, uint32_t lineCount);   // 20
  bool sendSwipe(uint32_t direction);                                // 21
  void sendQuickSetting(uint32_t reportType, uint32_t code, uint32_t value);  // 22
  void sendShortMessage(const std::string &text);                    // 23
  void sendScreenCaptureRequest(uint32_t width, uint32_t height);    // 24
  void sendMultiLanguageInput(const std::string &text);              // 29
  void sendScreenShareRequest();                                     // 30
  void sendAgentNotice(uint32_t notice);                             // 31
  void sendStartScreenCaptureService();                              // 32
  void sendViewerSize(uint32_t width, uint32_t height);              // 33
  void sendRotateRefresh();                                          // 34
  void sendRecordingConsentRequest();                                // 35
  void sendChangeDisplay(uint32_t displayId);                        // 36
  void sendRefreshEnd();                                             // 37

  // Client message 201: drawing type, five u16 values, one u32.
  void sendDrawing(uint8_t type, uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint16_t width,
                   uint32_t colour);
  void sendSessionEnd();      // 202
  void sendKeepAlive();       // 203
  void sendSettingsApplied(); // 204

private:
  bool sendText(mobile::MobileCommand command, const std::string &text);
  bool sendU32s(mobile::MobileCommand command, std::initializer_list<uint32_t> values);
  void sendTypeOnly(uint8_t type);

  RfbOutputGate &m_gate;
  MobilePauseControl &m_pause;
  LogWriter *m_log;
};
