#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What the simulated phone knows about itself, and the JSON reports the
// support app builds from it. The defaults describe a plausible Android 13
// phone; tests change fields freely before handing the data to the agent.

// The session-start facts (first mobile message).
struct DeviceFacts {
  std::string deviceName = "Varel VP-2040";
  int width = 1080;
  int height = 2340;
  bool multipleDisplaySupported = true;
  int displayCount = 1;
  int currentDisplayId = 0;
  bool useFileTransferComplete = true;
  bool useAskRecording = true;
  bool useRotateByAgent = true;
  bool useUSBfileTransfer = false;
  bool speakerphoneon = false;
  bool speakerPhoneEnable = true;
  std::string networktype = "wifi";
  bool lollipopScreenshotSupported = false;
  bool lollipopScreenControl = true;
  bool lollipopScreenCaptureStarted = false;
  bool multitouchEnable = true;
  bool addonSupported = true;
  std::string ftRootFolder = "/storage/emulated/0/";
  std::string sdCardFolder = "/storage/emulated/0/";
  int mainAppVersion = 1850;
  int androidSDKVersion = 33;
  int defaultOrientation = 1;

  std::string toJson() const;
};

struct SimProcess {
  int32_t pid;
  std::string label;
  std::string mem;
  std::string cpu;
  std::string name;
};

struct SimApplication {
  std::string name;
  std::string version;
  int32_t status;  // non-zero: running
  bool removable;
  std::string className;
  std::string packageName;
  std::string permission;
  int32_t sdkVersion;
  int32_t uid;
  uint32_t iconRgb;
  bool system;
};

struct SimLogEntry {
  uint32_t level;  // 1 verbose, 2 debug, 4 info, 8 warning, 16 error, 32 fatal
  std::string date;
  std::string time;
  std::string message;
};

// One quick setting: a switch (value 0/1) or a list (value = option index).
struct SimSetting {
  uint32_t reportType;
  std::string key;
  bool isList;
  int32_t enable;  // 1 changeable, 2 not supported, other: shown, not changeable
  int32_t value;
  std::vector<std::string> options;
  uint32_t changeCode;  // 0: display only
};

class MobileDeviceData {
public:
  MobileDeviceData();

  DeviceFacts facts;
  // System information: the text keys in report order; the battery level is
  // sent as a JSON number.
  std::vector<std::pair<std::string, std::string>> systemInfo;
  int batteryLevel = 85;
  std::string manufacturer = "Varel";
  std::string appVersion = "5.2.1";
  bool hasAppSignature = true;
  int cpuPercentage = 23;
  int memoryPercentage = 61;
  int diskPercentage = 42;
  std::vector<SimProcess> processes;
  std::vector<SimApplication> applications;
  std::vector<SimLogEntry> log;
  std::vector<SimSetting> settings;  // in report order within each type
  int storageCount = 1;

  std::string systemInfoJson() const;
  std::string memoryJson() const;
  // Arrays of at most perPart records each; always at least one part.
  std::vector<std::string> processJsonParts(size_t perPart) const;
  // mode 1: user applications, 2: system applications.
  std::vector<std::string> applicationJsonParts(uint32_t mode, size_t perPart) const;
  // The last lineCount entries whose level bit is in levelMask.
  std::vector<std::string> logJsonParts(uint32_t levelMask, uint32_t lineCount, size_t perPart) const;
  // One report type's settings as one object; empty for a type without
  // settings.
  std::string quickSettingJson(uint32_t reportType) const;
  std::string displayJson() const;
  std::string storageJson() const;

  // Setting change by change code; false when no setting has the code, it is
  // not changeable, or the value is out of range.
  bool applySetting(uint32_t changeCode, uint32_t value);
  SimSetting *findSetting(const std::string &key);
  SimProcess *findProcess(int32_t pid);
  // Case-insensitive package-name lookup.
  SimApplication *findApplication(const std::string &packageName);
};
