/*
 * Turns the device's settings reports into display rows, and clicks on those rows into commands.
 * The table in vocabulary() drives both directions: read() picks a report's keys from it,
 * Store::apply() merges the values into the held state, and Store::rows() walks it again to lay
 * out the current category. The click methods update the held state where needed and return a
 * Command that the caller must carry out, whether that means sending, asking for confirmation,
 * opening a screen or rebuilding the rows. Rows point into the static table, so they remain usable
 * after the store changes.
 */
#include "tools/logic/QuickSettingsLogic.h"

#include <cstdio>

#include "resources/strings/PageTexts.h"
#include "resources/strings/StringTable.h"

namespace quicksettings {

namespace {

constexpr Shape S = Shape::Switch;
constexpr Shape L = Shape::List;
constexpr Shape G = Shape::Group;

// A changeType of 0 means that changes go out under the report's own type. "show_password", for
// instance, is reported under type 8 but changed under type 4. A code of 0 marks an entry that has
// no change code, and clickCheckBox() refuses such a switch.
SettingDef def(uint32_t type, const char *key, Shape shape, int label, bool indented, uint32_t code,
               Confirm confirm = Confirm::None, uint32_t changeType = 0) {
  return SettingDef{type, key, shape, label, indented, changeType ? changeType : type, code, confirm};
}

// The position in this table is the category index, and openScreen() also sends it as the screen
// number, so reordering entries changes what the device is asked to open. A report type of 0 marks
// a category without settings of its own, which shows a single link row with the given text.
const Category kCategories[kCategoryCount] = {
    {"Settings", pagetext::kQuickTitleSetting, 0, pagetext::kQuickLinkSettings},
    {"Bliuetooth", pagetext::kQuickTitleBluetooth, 2, 0},
    {"Network Setting", pagetext::kQuickTitleNetwork, 4, 0},
    {"Screen Settings", pagetext::kQuickTitleScreen, 6, 0},
    {"Battery", pagetext::kQuickTitleBattery, 0, pagetext::kQuickLinkBattery},
    {"Sync Setting", pagetext::kQuickTitleSync, 0, pagetext::kQuickLinkSync},
    {"Security", pagetext::kQuickTitleSecurity, 8, 0},
    {"Backup", pagetext::kQuickTitleBackup, 0, pagetext::kQuickLinkBackup},
    {"Accesibility", pagetext::kQuickTitleAccessibility, 11, 0},
    {"DeviceInfo", pagetext::kQuickTitleDeviceInfo, 0, pagetext::kQuickLinkDeviceInfo},
    {"Wifi", pagetext::kQuickTitleWifi, 1, 0},
    {"Data Enabled", pagetext::kQuickTitleData, 3, 0},
    {"Sound", pagetext::kQuickTitleSound, 5, 0},
    {"Storage Settings", pagetext::kQuickTitleStorage, 0, pagetext::kQuickLinkStorage},
    {"Application Management", pagetext::kQuickTitleApplications, 0, pagetext::kQuickLinkApplications},
    {"Location Service", pagetext::kQuickTitleLocation, 7, 0},
    {"Language & Input", pagetext::kQuickTitleLanguage, 9, 0},
    {"Date and time", pagetext::kQuickTitleDateTime, 10, 0},
    {"Developer Option", pagetext::kQuickTitleDeveloper, 12, 0},
};

// Gives value() something to return by reference for a key that no report has delivered.
const SettingValue kUnknown{};

}  // namespace

// Order matters here: rows appear in table order, and the indented entries after a group belong to
// it until the next entry that is not indented. "Mobile Network" thus owns "mobile_use" and
// "roaming". Keys are matched literally against the report, so their spelling must stay as the
// device sends it. The vector is built once and never changed, which keeps the pointers held in
// rows valid.
const std::vector<SettingDef> &vocabulary() {
  static const std::vector<SettingDef> v = {
      def(1, "wifi_status", S, pagetext::kQuickWifi, false, 101, Confirm::Wifi),
      def(1, "Advanced(Option)", G, pagetext::kQuickAdvanced, false, 0),
      def(1, "network_noti", S, pagetext::kQuickDataUsageAlert, true, 102),
      def(2, "bluetooth_status", S, pagetext::kQuickBluetooth, false, 201),
      def(2, "search_time", L, pagetext::kQuickSearchTime, false, 202),
      def(3, "mobile_data", S, pagetext::kQuickDataEnabled, false, 301, Confirm::Data),
      def(4, "airplean_mode", S, pagetext::kQuickFlightMode, false, 401),
      def(4, "Tethering and portable hotspot", G, pagetext::kQuickTethering, false, 0),
      def(4, "usb_tether", S, pagetext::kQuickUsbTethering, true, 0),
      def(4, "wifi_hotspot", S, pagetext::kQuickWifiHotspot, true, 403),
      def(4, "bluetooth_tether", S, pagetext::kQuickBluetoothTethering, true, 404),
      def(4, "nfc", S, pagetext::kQuickNfc, false, 405),
      def(4, "beam", S, pagetext::kQuickBeam, false, 406),
      def(4, "Mobile Network", G, pagetext::kQuickMobileNetwork, false, 0),
      def(4, "mobile_use", S, pagetext::kQuickDataEnabled, true, 408, Confirm::Data),
      def(4, "roaming", S, pagetext::kQuickDataRoaming, true, 407),
      def(5, "ringtone_list", L, pagetext::kQuickBellSound, false, 501),
      def(5, "alarm_list", L, pagetext::kQuickNotifications, false, 502),
      def(5, "dtmf_sound", S, pagetext::kQuickDialpadSound, false, 503),
      def(5, "touch_sound", S, pagetext::kQuickTouchSound, false, 504),
      def(5, "Keyguard_sound", S, pagetext::kQuickScreenLockSound, false, 505),
      def(5, "touch_vibrate", S, pagetext::kQuickTouchVibration, false, 506),
      def(6, "Bright", G, pagetext::kQuickBright, false, 0),
      def(6, "display_brigtness", S, pagetext::kQuickAutoBrightness, true, 601),
      def(6, "display_rotate", S, pagetext::kQuickAutoRotation, false, 602),
      def(6, "display_turnoff", L, pagetext::kQuickPowerSaving, false, 603),
      def(6, "typeface_size", L, pagetext::kQuickFontSize, false, 604),
      def(7, "google_location", S, pagetext::kQuickGoogleLocation, false, 701),
      def(7, "gps_sensor", S, pagetext::kQuickGps, false, 702),
      def(7, "location_search", S, pagetext::kQuickLocationSearch, false, 703),
      def(8, "show_password", S, pagetext::kQuickShowPassword, false, 801, Confirm::None, 4),
      def(8, "unknown_source", S, pagetext::kQuickUnknownSource, false, 802, Confirm::None, 4),
      def(9, "language_list", L, pagetext::kQuickLanguage, false, 901),
      def(9, "Spelling_check", S, pagetext::kQuickSpelling, false, 902),
      def(10, "datetime_auto", S, pagetext::kQuickAutoDateTime, false, 1001),
      def(10, "hour_type", S, pagetext::kQuickHourType, false, 1002),
      def(10, "date_type", L, pagetext::kQuickDateType, false, 1003),
      def(11, "talk_back", S, pagetext::kQuickTalkBack, false, 801, Confirm::None, 4),
      def(12, "stay_display", S, pagetext::kQuickStayAwake, false, 1201),
      def(12, "strick_mode", S, pagetext::kQuickStrictMode, false, 1202),
      def(12, "show_pointer", S, pagetext::kQuickPointerLocation, false, 1203),
      def(12, "touch_exploration", S, pagetext::kQuickShowTouches, false, 1204),
      def(12, "usage_cpu", S, pagetext::kQuickShowUsage, false, 1205),
      def(12, "develop_option", S, pagetext::kQuickDeveloperOption, false, 1206),
      def(12, "usb_debug", S, pagetext::kQuickUsbDebugging, false, 1207),
      def(12, "mock_location", S, pagetext::kQuickMockLocation, false, 1208),
      def(12, "force_gpu", S, pagetext::kQuickForceGpu, false, 1209),
      def(12, "window_animation", L, pagetext::kQuickWindowAnimation, false, 1214),
      def(12, "transfer_animation", L, pagetext::kQuickTransitionAnimation, false, 1215),
      def(12, "background_process", L, pagetext::kQuickBackgroundProcesses, false, 1216),
      def(12, "hdcp_list", L, pagetext::kQuickHdcp, false, 1217),
      def(12, "finish_activity", S, pagetext::kQuickNoActivities, false, 1210),
      def(12, "show_layout", S, pagetext::kQuickLayoutBounds, false, 1211),
      def(12, "update_gpu", S, pagetext::kQuickGpuUpdates, false, 1212),
      def(12, "profile_gpu", S, pagetext::kQuickProfileGpu, false, 1213),
  };
  return v;
}

const SettingDef *findDef(const std::string &key) {
  for (const auto &d : vocabulary())
    if (d.shape != Shape::Group && key == d.key) return &d;
  return nullptr;
}

const Category &category(int index) {
  // An index out of range falls back to the first category, so the returned reference is always
  // valid.
  if (index < 0 || index >= kCategoryCount) index = 0;
  return kCategories[index];
}

// Walks the table rather than the message, so keys the table does not know are ignored. Reading
// stops at the first expected key that is absent; missingKey names it, and the values read before
// it stay in the report.
Report read(uint32_t reportType, const tooljson::Tree &tree) {
  Report r;
  r.reportType = reportType;
  for (const auto &d : vocabulary()) {
    if (d.reportType != reportType || d.shape == Shape::Group) continue;
    const tooljson::Tree *o = tooljson::child(tree, d.key);
    const tooljson::Tree *list = o && d.shape == Shape::List ? tooljson::child(*o, "list") : nullptr;
    // A list setting without its "list" child counts as missing too, since there would be no
    // options to show.
    if (!o || (d.shape == Shape::List && !list)) {
      r.missingKey = d.key;
      break;
    }
    SettingValue v;
    // The fallback 2 means unsupported, which hides the row. A value of 1 allows changes, and
    // other values show the setting without letting it be changed.
    v.enable = tooljson::integer(*o, "enable", 2);
    if (d.shape == Shape::Switch) {
      v.value = tooljson::boolean(*o, "value", false) ? 1 : 0;
    } else {
      v.value = tooljson::integer(*o, "value", 0);
      for (const tooljson::Tree &item : tooljson::items(*list)) {
        // Options beyond the limit are dropped, while the value is kept as sent. If it points past
        // the kept options, no option row is checked.
        if (v.options.size() >= kMaxOptions) break;
        v.options.push_back(tooljson::itemText(item));
      }
    }
    r.values.emplace_back(d.key, std::move(v));
  }
  return r;
}

std::vector<std::string> traceLines(const Report &report) {
  std::vector<std::string> lines;
  // Only the Bluetooth report, type 2, is traced.
  if (report.reportType != 2) return lines;
  char buf[160];
  for (const auto &[key, v] : report.values) {
    if (key == "bluetooth_status") {
      snprintf(buf, sizeof(buf), "[QuickSetting] bluetooth_status [enable : %d][value : %s]", v.enable,
               v.value ? "true" : "false");
      lines.push_back(buf);
    } else if (key == "search_time") {
      snprintf(buf, sizeof(buf), "[QuickSetting] m_bluetoothData.m_search_time [enable : %d][value : %d]", v.enable,
               v.value);
      lines.push_back(buf);
      // One further line per option, so a search time with three options adds four lines in all.
      for (size_t i = 0; i < v.options.size(); ++i)
        lines.push_back("[QuickSetting] m_bluetoothData.m_search_time[" + std::to_string(i) + "] : " + v.options[i]);
    }
  }
  return lines;
}

// Groups start unfolded. Every group key needs its entry here, because rows() reads the map with
// at(), which throws for an absent key.
Store::Store() {
  for (const auto &d : vocabulary())
    if (d.shape == Shape::Group) m_groupUnfolded[d.key] = true;
}

// Changes the current category without producing a command, unlike selectCategory(); an invalid
// index leaves it as it was.
void Store::setCurrentCategory(int index) {
  if (index >= 0 && index < kCategoryCount) m_current = index;
}

void Store::apply(const Report &report) {
  for (const auto &[key, v] : report.values) {
    SettingValue &held = m_values[key];
    // Whether a list is unfolded is view state that the report does not carry, so it is saved
    // across the overwrite. Otherwise each new report would reset it. Keys absent from the report
    // keep their earlier values.
    bool unfolded = held.unfolded;
    held = v;
    held.unfolded = unfolded;
  }
}

const SettingValue &Store::value(const std::string &key) const {
  // Uses find() rather than operator[], so asking about an unknown key does not create an entry.
  auto it = m_values.find(key);
  return it == m_values.end() ? kUnknown : it->second;
}

bool Store::supported(const std::string &key) const { return value(key).enable != 2; }

// A group is worth showing if at least one of its indented entries is supported. For the tethering
// group the loop checks the USB, Wi-Fi and Bluetooth entries and stops at "nfc", which is not
// indented.
bool Store::groupSupported(size_t groupIndex) const {
  const auto &v = vocabulary();
  for (size_t i = groupIndex + 1; i < v.size() && v[i].indented; ++i)
    if (supported(v[i].key)) return true;
  return false;
}

// Builds the visible rows of the current category from scratch out of the held state. Folding or a
// changed value therefore shows up only when the caller asks for the rows again.
std::vector<Row> Store::rows() const {
  std::vector<Row> rows;
  const Category &c = category(m_current);
  if (c.reportType == 0) {
    Row r{RowKind::Link, loadString(c.linkText)};
    rows.push_back(r);
    return rows;
  }
  const auto &v = vocabulary();
  // True while the entries under the latest group must be left out, either because the group is
  // folded or because none of them is supported.
  bool hiddenByGroup = false;
  for (size_t i = 0; i < v.size(); ++i) {
    const SettingDef &d = v[i];
    if (d.reportType != c.reportType) continue;
    if (!d.indented) hiddenByGroup = false;
    if (d.shape == Shape::Group) {
      if (!groupSupported(i)) {
        hiddenByGroup = true;
        continue;
      }
      Row r{RowKind::Group, loadString(d.labelText)};
      r.def = &d;
      r.unfolded = m_groupUnfolded.at(d.key);
      hiddenByGroup = !r.unfolded;
      rows.push_back(r);
      continue;
    }
    if (d.indented && hiddenByGroup) continue;
    const SettingValue &held = value(d.key);
    // Unsupported settings get no row at all, unlike those that are merely locked.
    if (held.enable == 2) continue;
    Row r{d.shape == Shape::Switch ? RowKind::Switch : RowKind::List, loadString(d.labelText)};
    r.def = &d;
    r.indented = d.indented;
    r.changeable = held.enable == 1;
    if (d.shape == Shape::Switch) {
      r.checked = held.value != 0;
      rows.push_back(r);
      continue;
    }
    r.unfolded = held.unfolded;
    r.changeable = true;  // list rows use the normal colour; their options follow enable
    rows.push_back(r);
    if (!held.unfolded) continue;
    for (size_t o = 0; o < held.options.size(); ++o) {
      Row opt{RowKind::Option, held.options[o]};
      opt.def = &d;
      opt.indented = true;
      opt.option = static_cast<int>(o);
      // A list's value is the index of the chosen option: with value 2, the third option row is
      // checked.
      opt.checked = static_cast<int32_t>(o) == held.value;
      opt.changeable = held.enable == 1;
      rows.push_back(opt);
    }
  }
  return rows;
}

// Makes the category current at once, before its report arrives, so rows() shows the values held
// from earlier until then. Index 10, for example, is the Wi-Fi category and gives a Send command
// with type 1. A link category becomes current too, but has nothing to request.
Command Store::selectCategory(int index) {
  Command c;
  if (index < 0 || index >= kCategoryCount) return c;
  m_current = index;
  uint32_t type = category(index).reportType;
  if (type != 0) {
    c.kind = Command::Send;
    c.type = type;
  }
  return c;
}

// Opens a screen by category index and leaves the current category alone.
Command Store::openScreen(int index) {
  Command c;
  if (index < 0 || index >= kCategoryCount) return c;
  c.kind = Command::OpenScreen;
  c.screen = static_cast<uint16_t>(index);
  return c;
}

void Store::setSwitch(const SettingDef &d, int32_t value) {
  // Only the value changes; enable and the other fields keep what the last report set.
  m_values[d.key].value = value;
  // Mobile data is one setting shown in two categories: the data
  // category's switch carries the network category's along.
  if (std::string(d.key) == "mobile_data") m_values["mobile_use"].value = value;
}

// Toggles a switch. A switch that needs no confirmation is updated in the store right away,
// without waiting for the device. One that does is left unchanged until confirmSwitch(): clicking
// "wifi_status" while it is on returns type 1, code 101, value 0 and Confirm::Wifi, and the row
// still shows on.
Command Store::clickCheckBox(const Row &row) {
  Command c;
  if (row.kind != RowKind::Switch || !row.def) return c;
  const SettingValue &held = value(row.def->key);
  // Only a changeable setting (enable 1) takes clicks.
  if (held.enable != 1 || row.def->changeCode == 0) return c;
  int32_t next = held.value ? 0 : 1;
  c.kind = Command::Send;
  c.type = row.def->changeType;
  c.code = row.def->changeCode;
  c.value = static_cast<uint32_t>(next);
  c.confirm = row.def->confirm;
  if (c.confirm == Confirm::None) setSwitch(*row.def, next);
  return c;
}

// Call this once the user has agreed to the command from clickCheckBox(). The value comes from
// that command instead of toggling again, so a report that arrived in between cannot turn the
// result around.
void Store::confirmSwitch(const Row &row, const Command &confirmed) {
  if (row.kind != RowKind::Switch || !row.def || confirmed.kind != Command::Send) return;
  setSwitch(*row.def, confirmed.value ? 1 : 0);
}

// The option's index is both the new held value and the value sent. Picking the third entry of
// "language_list" gives type 9, code 901 and value 2. Options carry no confirmation, so the store
// is updated immediately.
Command Store::clickOption(const Row &row) {
  Command c;
  if (row.kind != RowKind::Option || !row.def) return c;
  SettingValue &held = m_values[row.def->key];
  if (held.enable != 1) return c;
  held.value = row.option;
  c.kind = Command::Send;
  c.type = row.def->changeType;
  c.code = row.def->changeCode;
  c.value = static_cast<uint32_t>(row.option);
  return c;
}

// Folding is local and sends nothing to the device. Groups keep their state in m_groupUnfolded and
// lists in their held value, and Rebuild tells the caller to fetch the rows again.
Command Store::clickFold(const Row &row) {
  Command c;
  if (!row.def) return c;
  if (row.kind == RowKind::Group) {
    bool &u = m_groupUnfolded[row.def->key];
    u = !u;
  } else if (row.kind == RowKind::List) {
    SettingValue &held = m_values[row.def->key];
    // Without options there is nothing to unfold, so no rebuild is asked for.
    if (held.options.empty()) return c;
    held.unfolded = !held.unfolded;
  } else {
    return c;
  }
  c.kind = Command::Rebuild;
  return c;
}

Command Store::clickLink() const {
  // Categories with a report type show settings instead of a link, so they give an empty command.
  // With Battery current, index 4, the command opens screen 4.
  if (category(m_current).reportType != 0) return Command();
  return openScreen(m_current);
}

}  // namespace quicksettings
