#pragma once

#include <cstdint>
#include <vector>

#include "decoding/Rect.h"

class MenuCommands;

// The menu bar's popup menus as data: which items exist, in which order, and
// the state each command starts with. Built once when the bar is created,
// from the session's flags as the command line set them.
namespace menubar {

enum class MenuId { Control, View, Draw, Tools };

struct MenuItem {
  enum class Kind { Command, Separator, Submenu };
  Kind kind = Kind::Command;
  uint32_t command = 0;  // Command items
  int textId = 0;        // string-table text of commands and submenus
  bool enabled = true;   // initial state
  bool checked = false;  // initial state
  std::vector<MenuItem> children;  // Submenu items
};

struct Menu {
  MenuId id;
  std::vector<MenuItem> items;
};

// What the initial states are read from.
struct MenuFacts {
  int modeFlags = 6;
  bool invitedSession = false;
  int zoomPercent = 0;
};

// The Control, View, Draw and Tools menus in that order; Draw holds the
// "Line Thickness" and "Line Color" submenus.
std::vector<Menu> buildMenus(const MenuFacts &facts);

// Sets every command's initial enabled and checked state in the registry.
void seedCommandStates(const std::vector<Menu> &menus, MenuCommands &commands);

// The item of a command in a menu list (searching submenus), or nullptr.
const MenuItem *findItem(const std::vector<Menu> &menus, uint32_t command);

// The bar's controls, placed for its width and the menu buttons' sizes.
struct BarLayoutInput {
  int barWidth = 0;
  Dimension control, view, draw, chat, tools;
};
struct BarLayout {
  Rect control, view, draw, chat, tools;
  Rect m1, m2, label, zoomList;
};
BarLayout layoutBar(const BarLayoutInput &in);
// The zoom list alone (later size changes move only it).
Rect zoomListRect(int barWidth);

// The display buttons after the device facts or a display change.
struct DisplayInput {
  bool multipleDisplaySupported = false;
  int displayCount = 1;
  int currentDisplayId = 0;
  int reportedDisplay = -1;  // -1: none reported
};
struct DisplayUpdate {
  bool changed = false;       // false: leave everything as it is
  bool buttonsShown = false;  // M1 and M2
  bool secondSelected = false;  // M2 selected (else M1)
  bool labelShown = false;
  int displayCount = 1;       // count to keep (impossible counts clamped)
  int currentDisplayId = 0;   // id to store
  bool clampedCount = false;  // the device's count was impossible
  bool clampedDisplay = false;  // the reported id was impossible
};
DisplayUpdate updateDisplays(const DisplayInput &in);

}  // namespace menubar
