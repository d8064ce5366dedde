// The quick-settings tree: reports into held values, the flattened rows with
// fold and unfold, and the commands the clicks send.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resources/strings/StringTable.h"
#include "tools/logic/QuickSettingsLogic.h"

using namespace quicksettings;

namespace {

// Runs the quick-settings logic with no device and no window. JSON text is parsed and read into a
// Report, a Store applies the report to its held values, and rows() flattens the current category
// and those values into a list. A click takes a row from that list and returns a Command, which
// the tests inspect instead of sending. The category has to be set before its rows can be found. A
// switch that asks first keeps its held value until confirmSwitch gets the row and the command.
// The constants are category numbers, which differ from the report types passed to report().
constexpr int kBluetooth = 1, kNetwork = 2, kBattery = 4, kWifi = 10, kData = 11, kSound = 12, kDeveloper = 18;

// The type decides which keys are read, and it is not the category number: the network category 2
// is filled by type 4, Wi-Fi 10 by type 1. A parse error is recorded with EXPECT because ASSERT
// cannot be used in a function that returns a value, so the tree is still read after a failure.
Report report(uint32_t type, const std::string &json) {
  tooljson::Tree t;
  std::string error;
  EXPECT_TRUE(tooljson::parse(json, t, error)) << error;
  return read(type, t);
}

// "text" for top-level rows, ">text" indented; switches and options add
// [x] or [ ], greyed rows a trailing "~", folded rows a leading "+".
std::vector<std::string> describe(const std::vector<Row> &rows) {
  std::vector<std::string> out;
  for (const auto &r : rows) {
    std::string s = r.indented ? ">" : "";
    // Only groups and lists can fold, so other kinds never get the "+", whatever their unfolded
    // flag says.
    if ((r.kind == RowKind::Group || r.kind == RowKind::List) && !r.unfolded) s += "+";
    s += r.text;
    if (r.kind == RowKind::Switch || r.kind == RowKind::Option) s += r.checked ? " [x]" : " [ ]";
    if (!r.changeable) s += "~";
    out.push_back(s);
  }
  return out;
}

// The first row with this text wins. The result refers into the vector passed in, so a caller that
// passes the temporary from store.rows() must use or copy the row within the same statement.
const Row &rowNamed(const std::vector<Row> &rows, const std::string &text) {
  for (const auto &r : rows)
    if (r.text == text) return r;
  // Static, so that the returned reference stays valid after the call. The test is marked as
  // failed but runs on with this harmless link row.
  static Row none{RowKind::Link, ""};
  ADD_FAILURE() << "no row " << text;
  return none;
}

// Covers the enable values side by side: 1 gives a row that can be changed, 0 and 3 give greyed
// rows, and 2 gives no row, which is why "beam" appears in no expected list. Values come both as
// booleans and as 0 or 1, and both forms must read the same.
const char kNetworkJson[] = R"({
  "airplean_mode": {"enable": 1, "value": false},
  "usb_tether": {"enable": 0, "value": true},
  "wifi_hotspot": {"enable": 1, "value": 0},
  "bluetooth_tether": {"enable": 1, "value": 1},
  "nfc": {"enable": 1, "value": true},
  "beam": {"enable": 2, "value": false},
  "mobile_use": {"enable": 1, "value": true},
  "roaming": {"enable": 3, "value": false}})";

}  // namespace

TEST(QuickSettings, ReportsToRows) {
  struct Case {
    const char *name;
    // The category selects which rows are shown, the type which keys the report carries. Type 0
    // means that no report is applied.
    int category;
    uint32_t type;
    std::string json;
    std::vector<std::string> rows;
  };
  // A list's value is the index of its checked option: 1 in "2 minutes, 5 minutes, 1 hour" checks
  // "5 minutes". A group disappears once none of its children is shown, so three tethering keys
  // with enable 2 remove their heading, while "Mobile Network" stays for roaming alone. Text is
  // accepted for numbers: value "1" is on, "yes" is off, and enable "7" is greyed like 3. A list
  // with no options still shows its heading.
  const std::vector<Case> cases = {
      {"network", kNetwork, 4, kNetworkJson,
       {"Flight Mode [ ]", "Tethering and portable hotspot", ">USB Tethering [x]~", ">Portable Wi-Fi hotspot [ ]",
        ">Bluetooth Tethering [x]", "NFC [x]", "Mobile Network", ">Data Enabled [x]", ">Data Roaming [ ]~"}},
      {"tethering unsupported", kNetwork, 4,
       R"({"airplean_mode":{"enable":1,"value":true},"usb_tether":{"enable":2},"wifi_hotspot":{"enable":2},
           "bluetooth_tether":{"enable":2},"nfc":{"enable":2},"beam":{"enable":2},"mobile_use":{"enable":2},
           "roaming":{"enable":1,"value":true}})",
       {"Flight Mode [x]", "Mobile Network", ">Data Roaming [x]"}},
      {"bluetooth list", kBluetooth, 2,
       R"({"bluetooth_status":{"enable":1,"value":true},
           "search_time":{"enable":1,"value":1,"list":["2 minutes","5 minutes","1 hour"]}})",
       {"Bliuetooth [x]", "Limit search enabled time", ">2 minutes [ ]", ">5 minutes [x]", ">1 hour [ ]"}},
      {"sound keys each from its own", kSound, 5,
       R"({"ringtone_list":{"enable":1,"value":0,"list":[]},"alarm_list":{"enable":1,"value":0,"list":[]},
           "dtmf_sound":{"enable":1,"value":false},"touch_sound":{"enable":1,"value":true},
           "Keyguard_sound":{"enable":1,"value":false},"touch_vibrate":{"enable":1,"value":false}})",
       {"Bell Sound", "Default notifications", "Dialpad Touch Sound [ ]", "Touch Sound [x]", "Screen Lock Sound [ ]",
        "Vibration on Touch [ ]"}},
      {"wifi without the alert", kWifi, 1, R"({"wifi_status":{"enable":1,"value":"1"},"network_noti":{"enable":2}})",
       {"Wi-Fi [x]"}},
      {"unknown enable value shows greyed, unknown keys ignored", kWifi, 1,
       R"({"wifi_status":{"enable":"7","value":"yes"},"network_noti":{"enable":1,"value":true},"extra":{}})",
       {"Wi-Fi [ ]~", "Advanced(Option)", ">Data usage Alert [x]"}},
      {"not reported yet: greyed", kData, 3, R"({})", {"Data Enabled [ ]~"}},
      {"link category", kBattery, 0, "{}", {"Move to battery configuration screen"}},
  };
  // A new Store for each case, so no value held from an earlier report can supply a row.
  for (const auto &c : cases) {
    Store store;
    store.setCurrentCategory(c.category);
    if (c.type) store.apply(report(c.type, c.json));
    EXPECT_EQ(describe(store.rows()), c.rows) << c.name;
  }
}

// Keys are read in the fixed order of the report type, and reading ends at the first one missing.
// What was read before it is still applied.
TEST(QuickSettings, AMissingKeyStopsTheReport) {
  Store store;
  store.setCurrentCategory(kSound);
  // Every switch starts as on, so a later "false" that was wrongly applied would show up in the
  // rows.
  store.apply(report(5, R"({"ringtone_list":{"enable":1,"value":1,"list":["a","b"]},
                            "alarm_list":{"enable":1,"value":0,"list":["c"]},
                            "dtmf_sound":{"enable":1,"value":true},"touch_sound":{"enable":1,"value":true},
                            "Keyguard_sound":{"enable":1,"value":true},"touch_vibrate":{"enable":1,"value":true}})"));
  // the second key is missing: the first takes its new value, the rest keep theirs
  Report r = report(5, R"({"ringtone_list":{"enable":1,"value":0,"list":["x"]},"dtmf_sound":{"enable":1,"value":false}})");
  // "dtmf_sound" is present in this report but comes after the missing "alarm_list", so it is not
  // read and only the ringtone list is in the values.
  EXPECT_EQ(r.missingKey, "alarm_list");
  ASSERT_EQ(r.values.size(), 1u);
  store.apply(r);
  // The ringtone list is replaced as a whole: options "a" and "b" give way to "x", and value 0 now
  // checks "x". The dialpad switch stays on although the report said false.
  EXPECT_EQ(describe(store.rows()),
            (std::vector<std::string>{"Bell Sound", ">x [x]", "Default notifications", ">c [x]",
                                      "Dialpad Touch Sound [x]", "Touch Sound [x]", "Screen Lock Sound [x]",
                                      "Vibration on Touch [x]"}));
  // a list without its "list" member counts as missing
  EXPECT_EQ(report(2, R"({"bluetooth_status":{"enable":1},"search_time":{"enable":1}})").missingKey, "search_time");
}

// The fold state belongs to the Store and not to the row that was clicked, so it lasts across
// reports.
TEST(QuickSettings, FoldAndUnfold) {
  Store store;
  store.setCurrentCategory(kBluetooth);
  store.apply(report(2, R"({"bluetooth_status":{"enable":1,"value":true},
                            "search_time":{"enable":1,"value":1,"list":["a","b","c"]}})"));
  // Rebuild tells the caller that the rows it holds are out of date and that rows() must be called
  // again.
  Command c = store.clickFold(rowNamed(store.rows(), "Limit search enabled time"));
  EXPECT_EQ(c.kind, Command::Rebuild);
  EXPECT_EQ(describe(store.rows()), (std::vector<std::string>{"Bliuetooth [x]", "+Limit search enabled time"}));
  // a new report keeps the fold state
  store.apply(report(2, R"({"bluetooth_status":{"enable":1,"value":false},
                            "search_time":{"enable":1,"value":0,"list":["a"]}})"));
  // The switch went from on to off, which proves that the report was applied while the list stayed
  // folded.
  EXPECT_EQ(describe(store.rows()), (std::vector<std::string>{"Bliuetooth [ ]", "+Limit search enabled time"}));

  // a list without options cannot unfold
  store.apply(report(2, R"({"bluetooth_status":{"enable":1},"search_time":{"enable":1,"value":0,"list":[]}})"));
  // With no options there is nothing to show or hide, so the click must not ask for a rebuild.
  EXPECT_EQ(store.clickFold(rowNamed(store.rows(), "Limit search enabled time")).kind, Command::None);

  // a group folds its children away
  store.setCurrentCategory(kNetwork);
  store.apply(report(4, kNetworkJson));
  store.clickFold(rowNamed(store.rows(), "Mobile Network"));
  std::vector<std::string> rows = describe(store.rows());
  EXPECT_EQ(rows.back(), "+Mobile Network");
  // The network report gives nine rows. Folding "Mobile Network" hides its two children and keeps
  // the heading, which leaves seven.
  EXPECT_EQ(rows.size(), 7u);
}

// All cases share one Store and run in order, so each click meets the values left by the earlier
// ones. The reports are applied before any category is set: apply() fills the held values whatever
// page is shown.
TEST(QuickSettings, ClicksSendTheirChanges) {
  Store store;
  store.apply(report(4, kNetworkJson));
  store.apply(report(12, R"({"stay_display":{"enable":1,"value":false}})"));
  store.apply(report(8, R"({"show_password":{"enable":1,"value":true},"unknown_source":{"enable":0,"value":true}})"));
  store.apply(report(3, R"({"mobile_data":{"enable":1,"value":true}})"));
  store.apply(report(1, R"({"wifi_status":{"enable":1,"value":true},"network_noti":{"enable":1,"value":true}})"));
  store.apply(report(6, R"({"display_brigtness":{"enable":1,"value":true},"display_rotate":{"enable":1,"value":true},
                            "display_turnoff":{"enable":1,"value":2,"list":["15 s","30 s","1 min"]},
                            "typeface_size":{"enable":0,"value":0,"list":["S","M"]}})"));

  struct Case {
    const char *name;
    int category;
    std::string row;
    int option;  // -1: the check box
    Command::Kind kind;
    uint32_t type, code, value;
    Confirm confirm;
  };
  // A check box sends the opposite of the held value: Flight Mode is held as false and sends 1,
  // Wi-Fi is held as true and sends 0. "Data Enabled" exists in two categories, and the current
  // one decides between code 408 of type 4 and code 301 of type 3. "Show Password" is reported as
  // type 8 but sent as type 4.
  const Case cases[] = {
      {"flight mode on", kNetwork, "Flight Mode", -1, Command::Send, 4, 401, 1, Confirm::None},
      {"usb tethering is display only", kNetwork, "USB Tethering", -1, Command::None, 0, 0, 0, Confirm::None},
      {"greyed roaming ignores clicks", kNetwork, "Data Roaming", -1, Command::None, 0, 0, 0, Confirm::None},
      {"network data asks first", kNetwork, "Data Enabled", -1, Command::Send, 4, 408, 0, Confirm::Data},
      {"wifi off asks first", kWifi, "Wi-Fi", -1, Command::Send, 1, 101, 0, Confirm::Wifi},
      {"data off asks first", kData, "Data Enabled", -1, Command::Send, 3, 301, 0, Confirm::Data},
      {"security goes as type 4", 6, "Show Password", -1, Command::Send, 4, 801, 0, Confirm::None},
      {"enable 0 sends nothing", 6, "Unreliable Source", -1, Command::None, 0, 0, 0, Confirm::None},
      {"developer switch", kDeveloper, "Stay awake", -1, Command::Send, 12, 1201, 1, Confirm::None},
      {"option index", 3, "Power-saving mode", 0, Command::Send, 6, 603, 0, Confirm::None},
      {"already selected option is sent again", 3, "Power-saving mode", 0, Command::Send, 6, 603, 0, Confirm::None},
  };
  for (const auto &c : cases) {
    store.setCurrentCategory(c.category);
    // Kept in a local vector because the row that is clicked is a reference or a pointer into it.
    std::vector<Row> rows = store.rows();
    Command cmd;
    if (c.option < 0) {
      cmd = store.clickCheckBox(rowNamed(rows, c.row));
    } else {
      const Row *opt = nullptr;
      bool after = false;
      // Option numbers start at 0 in each list, so the search begins only after the list's
      // heading. For "Power-saving mode" and option 0 it stops at "15 s".
      for (const auto &r : rows) {
        if (r.text == c.row) after = true;
        else if (after && r.kind == RowKind::Option && r.option == c.option) {
          opt = &r;
          break;
        }
      }
      // Ends the whole test, as the next line dereferences the pointer.
      ASSERT_NE(opt, nullptr) << c.name;
      cmd = store.clickOption(*opt);
    }
    EXPECT_EQ(cmd.kind, c.kind) << c.name;
    // The zeros in the table's None cases are only fillers and are not compared.
    if (cmd.kind != Command::Send) continue;
    EXPECT_EQ(cmd.type, c.type) << c.name;
    EXPECT_EQ(cmd.code, c.code) << c.name;
    EXPECT_EQ(cmd.value, c.value) << c.name;
    EXPECT_EQ(cmd.confirm, c.confirm) << c.name;
  }
  // flight mode flipped at once; Wi-Fi waits for the confirmation
  EXPECT_EQ(store.value("airplean_mode").value, 1);
  EXPECT_EQ(store.value("wifi_status").value, 1);
  // An option needs no confirmation, so the click itself moved the held index from 2 to 0.
  EXPECT_EQ(store.value("display_turnoff").value, 0);
}

TEST(QuickSettings, ConfirmedDataSwitchCarriesTheNetworkOne) {
  Store store;
  store.apply(report(3, R"({"mobile_data":{"enable":1,"value":true}})"));
  store.setCurrentCategory(kData);
  // Copied, because the row is needed again for confirmSwitch after the list it came from is gone.
  Row row = rowNamed(store.rows(), "Data Enabled");
  Command c = store.clickCheckBox(row);
  EXPECT_EQ(c.confirm, Confirm::Data);
  EXPECT_EQ(store.value("mobile_data").value, 1);  // nothing yet: the technician may cancel
  // Only this call stores the switch: the held 1 becomes the 0 carried by the command.
  store.confirmSwitch(row, c);
  EXPECT_EQ(store.value("mobile_data").value, 0);
  EXPECT_EQ(store.value("mobile_use").value, 0);
}

// A report that comes in while the Wi-Fi question is open (its value has
// already changed on the device) must not make the box and the device part:
// the box shows the value that was sent.
TEST(QuickSettings, AReportDuringTheQuestionLeavesBoxAndDeviceAgreeing) {
  struct Case {
    const char *name;
    bool heldAtQuestion;
    bool reportedMeanwhile;
  };
  const Case cases[] = {
      {"on, reported off meanwhile", true, false},
      {"off, reported on meanwhile", false, true},
      {"on, nothing changed", true, true},
  };
  // Both keys of report type 1 are given, so the report is complete and only the Wi-Fi value
  // varies.
  auto wifi = [](bool on) {
    return report(1, std::string(R"({"wifi_status":{"enable":1,"value":)") + (on ? "true" : "false") +
                         R"(},"network_noti":{"enable":1,"value":true}})");
  };
  for (const Case &k : cases) {
    Store store;
    store.apply(wifi(k.heldAtQuestion));
    store.setCurrentCategory(kWifi);
    // A copy from before the second report, as the dialog's caller would hold it: its checked
    // state may be out of date when the answer comes.
    const Row row = rowNamed(store.rows(), "Wi-Fi");
    const Command sent = store.clickCheckBox(row);
    ASSERT_EQ(sent.kind, Command::Send) << k.name;
    EXPECT_EQ(sent.confirm, Confirm::Wifi) << k.name;
    EXPECT_EQ(sent.value, k.heldAtQuestion ? 0u : 1u) << k.name << ": the flip of the value asked about";
    store.apply(wifi(k.reportedMeanwhile));
    store.confirmSwitch(row, sent);
    // Take Wi-Fi held as on: the click yields 0, then a report says off. Flipping the held value
    // at confirmation would give 1 while the command says 0, so the command's value has to be
    // stored.
    EXPECT_EQ(store.value("wifi_status").value, static_cast<int32_t>(sent.value)) << k.name;
  }
}

TEST(QuickSettings, CategoriesQueriesAndScreens) {
  Store store;
  EXPECT_EQ(describe(store.rows()), (std::vector<std::string>{"Move to Settings screen"}));
  // Unlike setCurrentCategory, this also returns the query to send for the page: the report type,
  // with code and value 0.
  Command q = store.selectCategory(kBluetooth);
  EXPECT_EQ(q.kind, Command::Send);
  EXPECT_EQ(q.type, 2u);
  EXPECT_EQ(q.code, 0u);
  EXPECT_EQ(q.value, 0u);
  // The battery page has only a link and so nothing to query, yet it still becomes the current
  // category.
  EXPECT_EQ(store.selectCategory(kBattery).kind, Command::None);
  EXPECT_EQ(store.currentCategory(), kBattery);
  // The link takes its screen from the current category, here 4 from the selection above.
  Command link = store.clickLink();
  EXPECT_EQ(link.kind, Command::OpenScreen);
  EXPECT_EQ(link.screen, 4);
  EXPECT_EQ(Store::openScreen(18).screen, 18);
  // 18 is the last valid number. 19 gives no command, and selecting it leaves the current category
  // as it was.
  EXPECT_EQ(Store::openScreen(19).kind, Command::None);
  EXPECT_EQ(store.selectCategory(19).kind, Command::None);
  EXPECT_EQ(store.currentCategory(), kBattery);
  EXPECT_EQ(loadString(category(8).titleText, UiLanguage::English), "  Accessibility");
  // gridName is a C string, so STREQ is needed to compare the characters and not the pointers.
  EXPECT_STREQ(category(1).gridName, "Bliuetooth");
}

// A switch is traced as true or false, a list as its selected index followed by one line per
// option, counted from 0.
TEST(QuickSettings, BluetoothTraceLines) {
  Report r = report(2, R"({"bluetooth_status":{"enable":1,"value":true},
                           "search_time":{"enable":1,"value":1,"list":["2 minutes","5 minutes"]}})");
  EXPECT_EQ(traceLines(r), (std::vector<std::string>{
                               "[QuickSetting] bluetooth_status [enable : 1][value : true]",
                               "[QuickSetting] m_bluetoothData.m_search_time [enable : 1][value : 1]",
                               "[QuickSetting] m_bluetoothData.m_search_time[0] : 2 minutes",
                               "[QuickSetting] m_bluetoothData.m_search_time[1] : 5 minutes"}));
}
