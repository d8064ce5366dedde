#pragma once

#include <optional>
#include <string>

// The device facts of the session-start message, read from its JSON text.
// Every scalar is read as its text; a missing or unreadable key keeps the
// default below.
struct MobileInitFacts {
  bool multipleDisplaySupported = false;
  int displayCount = 1;
  std::optional<int> currentDisplayId;  // "curentDisplayId"
  bool useFileTransferComplete = false;
  bool useAskRecording = false;
  bool useRotateByAgent = false;
  bool useUSBfileTransfer = false;
  std::string deviceName;
  std::optional<bool> speakerphoneOn;   // "speakerphoneon"
  int width = 800;
  int height = 1280;
  std::string networktype = "wifi";
  bool lollipopScreenshotSupported = false;
  bool lollipopScreenControl = false;
  bool lollipopScreenCaptureStarted = false;
  bool multitouchEnable = true;
  bool addonSupported = true;
  std::string FTRootFolder = "/mnt/sdcard/";
  std::string SDCardFolder = "/mnt/sdcard/";
  int mainAppVersion = 1;
  int androidSDKVersion = 0;
  bool speakerPhoneEnable = false;
  std::optional<int> defaultOrientation;
};

namespace devicefacts {

// Throws std::runtime_error when the text is not a JSON object.
MobileInitFacts parseMobileInit(const std::string &json);

// "displayCount" and "curentDisplayId" of a display change; throws on bad JSON.
struct DisplayChange {
  int displayCount = 1;
  int currentDisplayId = 0;
};
DisplayChange parseDisplayChanged(const std::string &json);

// "storageCount" of a storage change; throws on bad JSON.
int parseStorageCount(const std::string &json);

// The text of one key of a JSON object ("" when absent); throws on bad JSON.
std::string readKey(const std::string &json, const char *key);

}  // namespace devicefacts
