/*
 * Fills a simulated phone with default data and turns that data into the JSON texts the device
 * reports. The constructor builds the tables, and the report methods read them afresh on each
 * call, so nothing is cached. List reports first pick pointers to the matching records and then go
 * through arrayParts, which splits them into several JSON arrays. applySetting writes to the table
 * quickSettingJson reads, so an accepted change shows in the next report.
 */
#include "sim/mobile/MobileDeviceData.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "sim/mobile/DeviceJson.h"
#include "sim/mobile/PngImage.h"

// Two keys are spelled unlike their fields, curentDisplayId and useAskRecoding. The receiver sees
// these strings, so renaming a field must leave them alone; displayJson writes the first one with
// the same spelling.
std::string DeviceFacts::toJson() const {
  DeviceJson j;
  j["multipleDisplaySupported"] = multipleDisplaySupported;
  j["displayCount"] = displayCount;
  j["curentDisplayId"] = currentDisplayId;
  j["useFileTransferComplete"] = useFileTransferComplete;
  j["useAskRecoding"] = useAskRecording;
  j["useRotateByAgent"] = useRotateByAgent;
  j["useUSBfileTransfer"] = useUSBfileTransfer;
  j["deviceName"] = deviceName;
  j["speakerphoneon"] = speakerphoneon;
  j["width"] = width;
  j["height"] = height;
  j["networktype"] = networktype;
  j["lollipopScreenshotSupported"] = lollipopScreenshotSupported;
  j["lollipopScreenControl"] = lollipopScreenControl;
  j["lollipopScreenCaptureStarted"] = lollipopScreenCaptureStarted;
  j["multitouchEnable"] = multitouchEnable;
  j["addonSupported"] = addonSupported;
  j["FTRootFolder"] = ftRootFolder;
  j["SDCardFolder"] = sdCardFolder;
  j["mainAppVersion"] = mainAppVersion;
  j["androidSDKVersion"] = androidSDKVersion;
  j["speakerPhoneEnable"] = speakerPhoneEnable;
  j["defaultOrientation"] = defaultOrientation;
  return deviceJsonText(j);
}

namespace {

// A switch has no options and stores its state as 0 or 1, which quickSettingJson turns back into a
// JSON boolean. sw(4, "nfc", 1, true, 405) is changeable, on, and set through code 405.
SimSetting sw(uint32_t type, const char *key, int32_t enable, bool on, uint32_t code) {
  return SimSetting{type, key, false, enable, on ? 1 : 0, {}, code};
}

// For a list, value is a zero-based index into options: alarm_list with value 2 stands at "Morning
// Flower".
SimSetting list(uint32_t type, const char *key, int32_t enable, int32_t value, std::vector<std::string> options,
                uint32_t code) {
  return SimSetting{type, key, true, enable, value, std::move(options), code};
}

// The size test must come first, because this form of std::equal reads as many characters from b
// as a has. The casts matter because std::tolower is undefined for the negative values a plain
// char can hold.
bool sameNoCase(const std::string &a, const std::string &b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The items as JSON arrays of at most perPart entries each (one empty array
// when there are none).
template <class T, class Write>
std::vector<std::string> arrayParts(const std::vector<const T *> &items, size_t perPart, Write write) {
  // i runs on across the parts while k counts within one: twelve items with perPart 5 give arrays
  // of 5, 5 and 2.
  std::vector<std::string> parts;
  // With 0 the inner loop would never advance i, and the outer one would never end.
  if (perPart == 0) perPart = 1;
  size_t i = 0;
  // Testing at the end makes an empty list still yield one part, so a caller sending one message
  // per part has something to send.
  do {
    DeviceJson array = DeviceJson::array();
    for (size_t k = 0; k < perPart && i < items.size(); ++k, ++i) array.push_back(write(*items[i]));
    parts.push_back(deviceJsonText(array));
  } while (i < items.size());
  return parts;
}

}  // namespace

// The tables agree with one another in places: Chrome is process 3015 here and in the log, its uid
// 10112 is the log's u0a112, and the log's battery level 85 equals batteryLevel. When changing one
// value, look for its twins.
MobileDeviceData::MobileDeviceData() {
  systemInfo = {
      {"PhoneNumber", "+82 10-5555-0142"},
      {"NetworkOperator", "Varel Mobile"},
      {"ModelNumber", "VP-2040"},
      {"SerialNumber", "R5CT40QZK1M"},
      {"NetworkType", "WIFI"},
      {"IP", "192.168.0.23"},
      {"Roaming", "false"},
      {"AndVer", "13"},
      {"OsVer", "TP1A.220624.014"},
      {"Processor", "Octa-core 2.84 GHz (arm64-v8a)"},
      {"MemUsage", "4.6 GB / 7.5 GB"},
      {"InStorage", "48.7 GB / 116 GB"},
      {"ExStorage", "12.1 GB / 59.5 GB"},
      {"Resolution", "1080 x 2340"},
      {"Lang", "ko_KR"},
      {"IMEI", "356789104561237"},
  };

  processes = {
      {1342, "System UI", "184 MB", "3%", "com.android.systemui"},
      {1877, "Plovernest Support", "96 MB", "11%", "com.varel.plovernest.support"},
      {2011, "Google Play\nservices", "142 MB", "1%", "com.google.android.gms"},
      {2240, "Launcher", "121 MB", "0%", "com.android.launcher3"},
      {2468, "Phone", "58 MB", "0%", "com.android.phone"},
      {2731, "Messages", "64 MB", "0%", "com.google.android.apps.messaging"},
      {3015, "Chrome", "233 MB", "4%", "com.android.chrome"},
      {3122, "Settings", "71 MB", "1%", "com.android.settings"},
      {3390, "메모", "38 MB", "0%", "com.varel.memo"},
      {3517, "Camera", "88 MB", "0%", "com.android.camera2"},
      {3804, "Bluetooth", "29 MB", "0%", "com.android.bluetooth"},
      {4120, "Keyboard", "52 MB", "0%", "com.google.android.inputmethod.latin"},
  };

  // The two integers after the permission are the SDK version and the uid; the last flag decides
  // which of the two application reports lists the entry.
  auto app = [](const char *name, const char *version, int32_t status, bool removable, const char *cls,
                const char *pkg, const char *perm, int32_t sdk, int32_t uid, uint32_t rgb, bool system) {
    return SimApplication{name, version, status, removable, cls, pkg, perm, sdk, uid, rgb, system};
  };
  applications = {
      app("Chrome", "119.0.6045.163", 1, true, "com.google.android.apps.chrome.Main", "com.android.chrome",
          "android.permission.INTERNET", 33, 10112, 0x4285F4, false),
      app("메모", "2.4.0", 1, true, "com.varel.memo.MainActivity", "com.varel.memo", "android.permission.INTERNET", 33,
          10201, 0xF4B400, false),
      app("Plovernest Support", "5.2.1", 1, false, "com.varel.plovernest.support.StartActivity",
          "com.varel.plovernest.support", "android.permission.SYSTEM_ALERT_WINDOW", 33, 10187, 0x3399FF, false),
      app("Banking\nPlus", "8.12.3", 0, true, "kr.example.banking.Launcher", "kr.example.banking",
          "android.permission.CAMERA", 31, 10233, 0x0F9D58, false),
      app("Weather", "1.9.7", 0, true, "com.example.weather.ui.Home", "com.example.weather",
          "android.permission.ACCESS_FINE_LOCATION", 30, 10240, 0x00ACC1, false),
      app("Podcasts", "3.0.2", 0, true, "com.example.podcasts.Main", "com.example.podcasts",
          "android.permission.FOREGROUND_SERVICE", 33, 10251, 0x7E57C2, false),
      app("Settings", "13", 1, false, "com.android.settings.Settings", "com.android.settings",
          "android.permission.WRITE_SETTINGS", 33, 1000, 0x607D8B, true),
      app("Phone", "13", 1, false, "com.android.dialer.DialtactsActivity", "com.android.phone",
          "android.permission.CALL_PHONE", 33, 1001, 0x34A853, true),
      app("System UI", "13", 1, false, "com.android.systemui.SystemUIService", "com.android.systemui",
          "android.permission.STATUS_BAR", 33, 10063, 0x263238, true),
      app("Camera", "13", 0, false, "com.android.camera.CameraLauncher", "com.android.camera2",
          "android.permission.CAMERA", 33, 10081, 0x424242, true),
      app("Bluetooth", "13", 1, false, "com.android.bluetooth.btservice.AdapterService", "com.android.bluetooth",
          "android.permission.BLUETOOTH_CONNECT", 33, 1002, 0x1976D2, true),
      app("Files", "13", 0, true, "com.android.documentsui.LauncherActivity", "com.android.documentsui",
          "android.permission.MANAGE_DOCUMENTS", 33, 10045, 0xFFA000, true),
  };

  // A morning of a phone's log, oldest first.
  static const char *const kMessages[] = {
      "ActivityManager: Start proc 3015:com.android.chrome/u0a112 for activity",
      "WifiStateMachine: CONNECTED to \"Office-5G\" rssi=-54",
      "BatteryService: level 85, plugged 0, temperature 31.2",
      "PackageManager: Verification timed out for com.example.weather",
      "InputDispatcher: Window 'StatusBar' dropped a touch event",
      "AndroidRuntime: FATAL EXCEPTION: main in kr.example.banking",
      "libc: Fatal signal 6 (SIGABRT) in tid 4411 (RenderThread)",
      "ConnectivityService: NetworkAgentInfo [WIFI () - 101] validation passed",
      "PlovernestSupport: remote session started, screen share requested",
      "AudioService: setSpeakerphoneOn(false) from u0a187",
  };
  // Runs parallel to kMessages: index 5 pairs level 16 with the FATAL EXCEPTION text. Both arrays
  // need ten elements, since the loop takes i % 10 of each.
  static const uint32_t kLevels[] = {4, 4, 2, 8, 1, 16, 32, 4, 2, 1};
  for (int i = 0; i < 120; ++i) {
    char time[32];
    // Two entries share each minute, so 120 entries span 09:00 to 09:59. For i = 61 the parts are
    // 61 / 2 = 30, 1769 % 60 = 29 and 8357 % 1000 = 357, giving "09:30:29.357".
    snprintf(time, sizeof(time), "09:%02d:%02d.%03d", i / 2, (i * 29) % 60, (i * 137) % 1000);
    log.push_back({kLevels[i % 10], "2026-12-13", time, kMessages[i % 10]});
  }

  // Each row starts with its report type and ends with its change code. Keys must be unique within
  // a type, since quickSettingJson writes them into one object. A third argument other than 1, as
  // for beam, makes applySetting refuse the change.
  settings = {
      sw(1, "wifi_status", 1, true, 101),
      sw(1, "network_noti", 1, false, 102),
      sw(2, "bluetooth_status", 1, true, 201),
      list(2, "search_time", 1, 1, {"2 minutes", "5 minutes", "1 hour", "No timeout"}, 202),
      sw(3, "mobile_data", 1, true, 301),
      sw(4, "airplean_mode", 1, false, 401),
      sw(4, "usb_tether", 0, false, 0),
      sw(4, "wifi_hotspot", 1, false, 403),
      sw(4, "bluetooth_tether", 1, false, 404),
      sw(4, "nfc", 1, true, 405),
      sw(4, "beam", 2, false, 406),
      sw(4, "mobile_use", 1, true, 408),
      sw(4, "roaming", 1, false, 407),
      list(5, "ringtone_list", 1, 0, {"Over the Horizon", "Galaxy Bells", "Beep Once", "Silent"}, 501),
      list(5, "alarm_list", 1, 2, {"Chime", "Tickle", "Morning Flower", "Spaceline"}, 502),
      sw(5, "dtmf_sound", 1, true, 503),
      sw(5, "touch_sound", 1, false, 504),
      sw(5, "Keyguard_sound", 1, true, 505),
      sw(5, "touch_vibrate", 1, true, 506),
      sw(6, "display_brigtness", 1, true, 601),
      sw(6, "display_rotate", 1, false, 602),
      list(6, "display_turnoff", 1, 2, {"15 seconds", "30 seconds", "1 minute", "2 minutes", "5 minutes", "10 minutes"},
           603),
      list(6, "typeface_size", 1, 1, {"Small", "Normal", "Large", "Huge"}, 604),
      sw(7, "google_location", 1, true, 701),
      sw(7, "gps_sensor", 1, true, 702),
      sw(7, "location_search", 0, false, 703),
      sw(8, "show_password", 1, true, 801),
      sw(8, "unknown_source", 1, false, 802),
      list(9, "language_list", 1, 0, {"한국어", "English (United States)", "日本語"}, 901),
      sw(9, "Spelling_check", 1, true, 902),
      sw(10, "datetime_auto", 1, true, 1001),
      sw(10, "hour_type", 1, true, 1002),
      list(10, "date_type", 1, 0, {"Regional (2026-12-31)", "12/31/2026", "31/12/2026", "2026/12/31"}, 1003),
      sw(11, "talk_back", 1, false, 801),
      sw(12, "stay_display", 1, false, 1201),
      sw(12, "strick_mode", 1, false, 1202),
      sw(12, "show_pointer", 1, false, 1203),
      sw(12, "touch_exploration", 1, false, 1204),
      sw(12, "usage_cpu", 1, false, 1205),
      sw(12, "develop_option", 1, true, 1206),
      sw(12, "usb_debug", 1, false, 1207),
      sw(12, "mock_location", 0, false, 1208),
      sw(12, "force_gpu", 1, false, 1209),
      list(12, "window_animation", 1, 2, {"Animation off", "Animation scale .5x", "Animation scale 1x",
                                          "Animation scale 1.5x", "Animation scale 2x"},
           1214),
      list(12, "transfer_animation", 1, 2, {"Animation off", "Animation scale .5x", "Animation scale 1x",
                                            "Animation scale 1.5x", "Animation scale 2x"},
           1215),
      list(12, "background_process", 1, 0, {"Standard limit", "No background processes", "At most 1 process",
                                             "At most 2 processes", "At most 3 processes", "At most 4 processes"},
           1216),
      list(12, "hdcp_list", 2, 0, {}, 1217),
      sw(12, "finish_activity", 1, false, 1210),
      sw(12, "show_layout", 1, false, 1211),
      sw(12, "update_gpu", 1, false, 1212),
      sw(12, "profile_gpu", 1, false, 1213),
  };
}

// The text pairs go in first, so a pair named BattLevel would be replaced by the number below. An
// empty manufacturer or app version leaves its key out instead of sending an empty text.
std::string MobileDeviceData::systemInfoJson() const {
  DeviceJson j = DeviceJson::object();
  for (const auto &[key, value] : systemInfo) j[key] = value;
  j["BattLevel"] = batteryLevel;
  if (!manufacturer.empty()) j["Manufacturer"] = manufacturer;
  if (!appVersion.empty()) j["AppVersionInfo"] = appVersion;
  if (hasAppSignature) {
    j["AppSignatureInfo"] = {{"osSha1Hash", "3A:8F:21:C4:9B:55:E0:12:7D:AA:4C:68:F1:09:BE:33:90:5D:72:C6"},
                             {"addonSha1Hash", "C1:04:7E:9A:22:D8:5B:F3:60:8E:17:4A:C9:B2:05:EE:31:7F:96:AD"}};
  }
  return deviceJsonText(j);
}

std::string MobileDeviceData::memoryJson() const {
  DeviceJson j;
  j["CPUPercentage"] = cpuPercentage;
  j["MemoryPercentage"] = memoryPercentage;
  j["DiskPercentage"] = diskPercentage;
  return deviceJsonText(j);
}

// The pointers spare a copy of each record and are used only within this call, while the vector
// stays unchanged.
std::vector<std::string> MobileDeviceData::processJsonParts(size_t perPart) const {
  std::vector<const SimProcess *> items;
  for (const auto &p : processes) items.push_back(&p);
  return arrayParts(items, perPart, [](const SimProcess &p) {
    return DeviceJson{{"pid", p.pid}, {"label", p.label}, {"mem", p.mem}, {"cpu", p.cpu}, {"name", p.name}};
  });
}

// Only mode 2 selects the system applications; any other value, 0 included, gives the user ones.
// The default data has six of each, so perPart 4 yields parts of 4 and 2.
std::vector<std::string> MobileDeviceData::applicationJsonParts(uint32_t mode, size_t perPart) const {
  std::vector<const SimApplication *> items;
  for (const auto &a : applications)
    if (a.system == (mode == 2)) items.push_back(&a);
  return arrayParts(items, perPart, [](const SimApplication &a) {
    std::string dataDir = "/data/user/0/" + a.packageName;
    // Both paths are built from the package name: com.varel.memo, a user application, gets
    // "/data/app/com.varel.memo-1/base.apk".
    std::string sourceDir = a.system ? "/system/priv-app/" + a.packageName + "/" + a.packageName + ".apk"
                                     : "/data/app/" + a.packageName + "-1/base.apk";
    // The icon is made anew for each record and sent as base64 text. The mask clears the top bit
    // of each colour channel, so 0x4285F4 is paired with 0x420574.
    return DeviceJson{
        {"ApplicationName", a.name},
        {"Version", a.version},
        {"Status", a.status},
        {"IsRemoveOk", a.removable},
        {"ClassName", a.className},
        {"DataDir", dataDir},
        {"PackageName", a.packageName},
        {"Permission", a.permission},
        {"SourceDir", sourceDir},
        {"SDKVersion", a.sdkVersion},
        {"UID", a.uid},
        {"Icon", simpng::base64Encode(simpng::makeGradientPng(24, 24, a.iconRgb, a.iconRgb & 0x7F7F7F))},
    };
  });
}

// Filters by level before counting, so lineCount applies to matching entries only. Mask 48 (error
// and fatal) matches 24 of the 120 default entries; lineCount 10 drops the first 14, and perPart 4
// splits the rest into 4, 4 and 2.
std::vector<std::string> MobileDeviceData::logJsonParts(uint32_t levelMask, uint32_t lineCount,
                                                        size_t perPart) const {
  std::vector<const SimLogEntry *> items;
  for (const auto &e : log)
    if (e.level & levelMask) items.push_back(&e);
  // Drops from the front, so the entries added last stay, in their order. The size test keeps
  // end() - lineCount from pointing before begin().
  if (items.size() > lineCount) items.erase(items.begin(), items.end() - lineCount);
  return arrayParts(items, perPart, [](const SimLogEntry &e) {
    return DeviceJson{{"LogType", e.level}, {"Date", e.date}, {"Time", e.time}, {"Message", e.message}};
  });
}

// Switches report value as a boolean, lists as a number with their options beside it. Type 2 gives
// bluetooth_status with true and search_time with 1 and four options. Type 13, which no default
// setting has, gives an empty string rather than an empty object.
std::string MobileDeviceData::quickSettingJson(uint32_t reportType) const {
  DeviceJson j = DeviceJson::object();
  for (const auto &s : settings) {
    if (s.reportType != reportType) continue;
    DeviceJson &entry = j[s.key];
    entry["enable"] = s.enable;
    if (s.isList) {
      entry["value"] = s.value;
      entry["list"] = s.options;
    } else {
      entry["value"] = s.value != 0;
    }
  }
  return j.empty() ? std::string() : deviceJsonText(j);
}

// Takes both values from facts, so this report and a fresh DeviceFacts::toJson agree.
std::string MobileDeviceData::displayJson() const {
  DeviceJson j;
  j["displayCount"] = facts.displayCount;
  j["curentDisplayId"] = facts.currentDisplayId;
  return deviceJsonText(j);
}

std::string MobileDeviceData::storageJson() const {
  DeviceJson j;
  j["storageCount"] = storageCount;
  return deviceJsonText(j);
}

// Checks everything before it writes, so a refused change leaves the table as it was. For code
// 603, a list of six options, value 4 selects "5 minutes" and 6 is refused; a switch takes any
// non-zero value as on.
bool MobileDeviceData::applySetting(uint32_t changeCode, uint32_t value) {
  // Without this test the search would stop at usb_tether, whose code 0 means display only.
  if (changeCode == 0) return false;
  // The first setting with the code wins (the accessibility switch shares
  // the code of "Show Password").
  auto it = std::find_if(settings.begin(), settings.end(), [&](const SimSetting &s) { return s.changeCode == changeCode; });
  if (it == settings.end() || it->enable != 1) return false;
  if (it->isList) {
    if (value >= it->options.size()) return false;
    it->value = static_cast<int32_t>(value);
  } else {
    it->value = value != 0 ? 1 : 0;
  }
  // Mobile data is one Android setting shown in two categories.
  if (it->key == "mobile_data" || it->key == "mobile_use") {
    // One of the two writes repeats the value just stored; the other brings the twin into line,
    // whether the change came by code 301 or 408.
    for (const char *k : {"mobile_data", "mobile_use"})
      if (SimSetting *s = findSetting(k)) s->value = it->value;
  }
  return true;
}

// The pointer leads straight into the vector: writes through it show in later reports, and adding
// or erasing settings can leave it dangling. The same holds for findProcess and findApplication
// with their vectors.
SimSetting *MobileDeviceData::findSetting(const std::string &key) {
  for (auto &s : settings)
    if (s.key == key) return &s;
  return nullptr;
}

SimProcess *MobileDeviceData::findProcess(int32_t pid) {
  for (auto &p : processes)
    if (p.pid == pid) return &p;
  return nullptr;
}

// Searches user and system applications alike; null means no package matched.
SimApplication *MobileDeviceData::findApplication(const std::string &packageName) {
  for (auto &a : applications)
    if (sameNoCase(a.packageName, packageName)) return &a;
  return nullptr;
}
