#pragma once

#include <cstdint>

// Numbers of the vendor message family between the device's support app and
// the viewer. Server message 200 carries device facts and tool reports by
// subtype; client message 200 carries the viewer's device commands by
// subtype; client messages 201 to 204 are single-purpose.
namespace mobile {

constexpr uint8_t kMobileExtensionType = 200;
constexpr uint8_t kDrawingMessageType = 201;      // client: drawing overlay and laser pointer
constexpr uint8_t kMobileServerEndType = 201;     // server: the device app ended the session
constexpr uint8_t kSessionEndMessageType = 202;   // client: the technician quit the session
constexpr uint8_t kKeepAliveMessageType = 203;    // client: once a second while connected
constexpr uint8_t kSettingsAppliedMessageType = 204;  // client: the settings dialog applied changes

// Header sizes: type, subtype, two reserved/marker bytes, u32 length.
constexpr uint32_t kHeaderSize = 8;
// Client message 201: type, drawing type, five u16, one u32.
constexpr uint32_t kDrawingMessageSize = 16;

// A payload larger than this is skipped unread rather than buffered. Large
// enough for a full-resolution still image or an application list part with
// its icons.
constexpr uint32_t kMaxPayloadSize = 32u * 1024 * 1024;

// Server subtypes (device -> viewer).
enum class MobileMessage : uint8_t {
  Init = 0,                       // text: device facts
  ScreenFreezeOnOff = 1,          // flag
  ScreenFreezeOffResult = 2,      // flag
  FileTransferResult = 3,         // flag
  ShortMessage = 4,               // text
  ScreenOrientation = 5,          // byte
  SpeakerPhoneState = 6,          // flag
  ProcessInfo = 7,                // byte, text
  SystemInfo = 8,                 // text
  ScreenPowerOff = 9,             // flag
  ProcessKillResult = 10,         // flag, text
  ApplicationList = 14,           // flag, text
  ApplicationDeleted = 15,        // text
  ApplicationStopResult = 16,     // flag, text
  LogInfo = 17,                   // flag, text
  QuickSettingResult = 18,        // u32 A; A != 0: flag, text; A == 0: u32 B, byte
  MemoryInfo = 19,                // text
  ScreenCaptureConsent = 20,      // u32
  ScreenImage = 21,               // bytes
  InputMethodResult = 22,         // u32
  InputMethodOption = 23,         // u32
  ScreenShareConsent = 24,        // byte
  ScreenMoveResult = 25,          // u32, u32
  SystemMessage = 26,             // u32 [, text]
  LollipopScreenCaptureResult = 27,  // flag
  ConsentResult = 30,             // u32, u32
  DisplayChanged = 31,            // text
  StorageChanged = 32,            // text
};
constexpr uint8_t kLastMobileMessage = 32;

// Client subtypes (viewer -> device).
enum class MobileCommand : uint8_t {
  DeviceKey = 0,                  // u16 key
  FileTransferStart = 1,          // -
  ScreenFreezeToggle = 3,         // -
  LaserPointer = 4,               // byte mode, u16 x, u16 y
  SpeakerPhone = 6,               // byte on/off
  PushUrl = 7,                    // text
  ProcessInfoRequest = 8,         // -
  ProcessKill = 9,                // u32 process id
  SystemInfoRequest = 10,         // -
  MoveToSettingScreen = 11,       // u16 category
  FileTransferDirection = 14,     // u32: 2 upload, 1 download
  Camera = 15,                    // -
  Paste = 16,                     // -
  ApplicationListRequest = 17,    // u32 mode: 1 user, 2 system
  ApplicationDelete = 18,         // text package name
  ApplicationStop = 19,           // text package name
  LogInfoRequest = 20,            // u32 level mask, u32 0, u32 line count
  Swipe = 21,                     // u32: 3 left, 4 right
  QuickSetting = 22,              // u32 report type, u32 change code, u32 value
  ShortMessage = 23,              // text
  ScreenCaptureRequest = 24,      // u32 width, u32 height
  MultiLanguageInput = 29,        // text
  ScreenShareRequest = 30,        // -
  AgentNotice = 31,               // u32 notice
  StartScreenCaptureService = 32, // -
  ViewerSize = 33,                // u32 width, u32 height
  RotateRefresh = 34,             // u32 4, u32 0
  RecordingConsentRequest = 35,   // u32 1
  ChangeDisplay = 36,             // u32 display id
  RefreshEnd = 37,                // u32 0, u32 0
};

// Values of the device-key command.
enum DeviceKey : uint16_t {
  kDeviceKeyHome = 1,
  kDeviceKeyBack = 2,
  kDeviceKeyList = 3,
  kDeviceKeyVolumeUp = 4,
  kDeviceKeyVolumeDown = 5,
  kDeviceKeyWake = 7,  // the screen panel's centre button while the backlight is off
};

// Values of the file-transfer direction command.
constexpr uint32_t kFileTransferDownload = 1;
constexpr uint32_t kFileTransferUpload = 2;

// Values of the swipe command.
constexpr uint32_t kSwipeLeft = 3;
constexpr uint32_t kSwipeRight = 4;

// Values of the agent-notice command.
enum AgentNotice : uint32_t {
  kNoticeCaptureRequest = 16,
  kNoticeDrawEnd = 17,
  kNoticeDrawStart = 18,
  kNoticeCaptured = 19,
  kNoticeRecordStart = 20,
  kNoticeRecordEnd = 21,
};

// True for the commands that are not sent while the device has frozen the
// screen (updates paused).
constexpr bool isPausableCommand(MobileCommand c) {
  switch (c) {
    case MobileCommand::DeviceKey:
    case MobileCommand::LaserPointer:
    case MobileCommand::FileTransferDirection:
    case MobileCommand::Camera:
    case MobileCommand::Paste:
    case MobileCommand::Swipe:
      return true;
    default:
      return false;
  }
}

}  // namespace mobile
