#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/logic/ToolJson.h"

// The quick-settings page: 19 categories of Android settings, the device's
// reports of their values, the flattened tree of rows the lower list shows,
// and the commands a click sends.
namespace quicksettings {

constexpr int kCategoryCount = 19;

// What asks the technician before a change is sent.
enum class Confirm { None, Wifi, Data };

enum class Shape { Switch, List, Group };

// One entry of the settings vocabulary, in reading and display order.
struct SettingDef {
  uint32_t reportType;
  const char *key;      // JSON key; for a group its label
  Shape shape;
  int labelText;        // string-table number of its label
  bool indented;        // child of the group above
  uint32_t changeType;  // report type the change is sent with
  uint32_t changeCode;  // 0: display only
  Confirm confirm;
};

const std::vector<SettingDef> &vocabulary();
const SettingDef *findDef(const std::string &key);

struct Category {
  const char *gridName;  // when the table lacks the grid name (texts 329 on)
  int titleText;         // string-table numbers of the lower list's title
  uint32_t reportType;   // 0: a link category
  int linkText;          // and of the link row of a link category (else 0)
};
const Category &category(int index);

// The held state of one setting (or the fold state of a group).
struct SettingValue {
  int32_t enable = 0;  // 2 not supported, 1 changeable, else shown but not changeable
  int32_t value = 0;   // switch 0/1, list: option index
  std::vector<std::string> options;
  bool unfolded = true;
};

// Most options a list keeps.
constexpr size_t kMaxOptions = 1000;

// The values one report carries, in reading order, stopped at the first
// missing key.
struct Report {
  uint32_t reportType = 0;
  std::vector<std::pair<std::string, SettingValue>> values;
  std::string missingKey;  // empty when every key was there
};
Report read(uint32_t reportType, const tooljson::Tree &tree);

// The bluetooth report's trace lines.
std::vector<std::string> traceLines(const Report &report);

enum class RowKind { Switch, List, Option, Group, Link };

struct Row {
  RowKind kind;
  std::string text;
  bool indented = false;
  const SettingDef *def = nullptr;  // switch, list, option, group
  int option = -1;                  // option rows: the index
  bool checked = false;             // switch value, or the option is selected
  bool changeable = true;           // enable == 1 (group, list and link rows: always)
  bool unfolded = false;            // group and list rows
};

// What a click asks of the page.
struct Command {
  enum Kind { None, Rebuild, Send, OpenScreen } kind = None;
  uint32_t type = 0, code = 0, value = 0;  // Send
  uint16_t screen = 0;                     // OpenScreen
  Confirm confirm = Confirm::None;         // Send: ask first
};

class Store {
public:
  Store();

  int currentCategory() const { return m_current; }
  void setCurrentCategory(int index);

  // Takes a report's values (keeping the fold states).
  void apply(const Report &report);
  const SettingValue &value(const std::string &key) const;

  std::vector<Row> rows() const;

  // The query a category click sends; None for a link category.
  Command selectCategory(int index);
  // Double click: the open-screen request as well.
  static Command openScreen(int index);

  // Clicks on a row of rows(). A switch click flips the held value at once
  // unless it needs confirmation: then the command carries the new value
  // and confirmSwitch() applies that same value after the technician agreed
  // (a report may have changed the held one while the question was open;
  // the box then shows what the device is sent).
  Command clickCheckBox(const Row &row);
  void confirmSwitch(const Row &row, const Command &confirmed);
  Command clickOption(const Row &row);
  Command clickFold(const Row &row);
  Command clickLink() const;

private:
  bool supported(const std::string &key) const;
  bool groupSupported(size_t groupIndex) const;
  void setSwitch(const SettingDef &def, int32_t value);

  int m_current = 0;
  std::map<std::string, SettingValue> m_values;
  std::map<std::string, bool> m_groupUnfolded;
};

}  // namespace quicksettings
