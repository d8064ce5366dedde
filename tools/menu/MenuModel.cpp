#include "tools/menu/MenuModel.h"

#include <algorithm>

#include "session/controller/Permissions.h"
#include "session/commands/MenuCommands.h"
#include "session/commands/CommandIds.h"

namespace menubar {

namespace {

MenuItem command(uint32_t number, int textId, bool enabled = true, bool checked = false) {
  MenuItem i;
  i.kind = MenuItem::Kind::Command;
  i.command = number;
  i.textId = textId;
  i.enabled = enabled;
  i.checked = checked;
  return i;
}

MenuItem separator() {
  MenuItem i;
  i.kind = MenuItem::Kind::Separator;
  return i;
}

// The entry itself starts greyed and keeps command number 0. seedItems passes only the children's
// states to the registry, so this flag has to be read from the item.
MenuItem submenu(int textId, std::vector<MenuItem> children) {
  MenuItem i;
  i.kind = MenuItem::Kind::Submenu;
  i.textId = textId;
  i.enabled = false;
  i.children = std::move(children);
  return i;
}

// Searches depth first and returns the first match. The kind is tested before the number because
// separators and submenus also carry a command field, left at 0.
const MenuItem *findIn(const std::vector<MenuItem> &items, uint32_t number) {
  for (const MenuItem &i : items) {
    if (i.kind == MenuItem::Kind::Command && i.command == number) return &i;
    if (i.kind == MenuItem::Kind::Submenu)
      if (const MenuItem *c = findIn(i.children, number)) return c;
  }
  return nullptr;
}

// A command that stands in two menus is written twice and the later item wins, so both of its
// items must start with the same state, as the two Refresh items do.
void seedItems(const std::vector<MenuItem> &items, MenuCommands &commands) {
  for (const MenuItem &i : items) {
    if (i.kind == MenuItem::Kind::Command) {
      commands.setEnabled(i.command, i.enabled);
      commands.setChecked(i.command, i.checked);
    } else if (i.kind == MenuItem::Kind::Submenu) {
      seedItems(i.children, commands);
    }
  }
}

}  // namespace

std::vector<Menu> buildMenus(const MenuFacts &facts) {
  using permissions::Feature;
  auto permits = [&facts](Feature f) { return permissions::permits(f, facts.invitedSession, facts.modeFlags); };
  const bool noLaserOrDrawing = !permits(Feature::LaserAndDrawing);
  const bool autoZoom = facts.zoomPercent == 0;
  std::vector<Menu> menus;

  Menu control{MenuId::Control, {}};
  // a view-only session starts with remote control off, and keeps it off
  const bool remoteControl = permits(Feature::RemoteControl);
  control.items.push_back(command(command::kRemoteControl, 247, remoteControl, remoteControl));
  control.items.push_back(command(command::kLaserPointer, 248, !noLaserOrDrawing));
  if (permits(Feature::InviteAgent)) control.items.push_back(command(command::kInvite, 275));
  control.items.push_back(command(command::kRefresh, 252));
  control.items.push_back(separator());
  control.items.push_back(command(command::kCloseApplication, 249));
  menus.push_back(std::move(control));

  Menu view{MenuId::View, {}};
  view.items.push_back(command(command::kEnlarge, 250, !autoZoom));
  view.items.push_back(command(command::kSqueeze, 251, !autoZoom));
  view.items.push_back(command(command::kAutoZoom, 274, true, autoZoom));
  view.items.push_back(separator());
  view.items.push_back(command(command::kRefresh, 252));
  menus.push_back(std::move(view));

  // Drawing starts off: only the modes can be chosen; ending, thickness and
  // colour wait until a drawing mode is on.
  const bool draw = !noLaserOrDrawing;
  Menu drawMenu{MenuId::Draw, {}};
  drawMenu.items.push_back(command(command::kEndDraw, 254, false));
  drawMenu.items.push_back(separator());
  drawMenu.items.push_back(command(command::kFreeLine, 255, draw));
  drawMenu.items.push_back(command(command::kLine, 256, draw));
  drawMenu.items.push_back(command(command::kCircle, 257, draw));
  drawMenu.items.push_back(command(command::kRectangle, 258, draw));
  drawMenu.items.push_back(command(command::kDeleteDrawing, 259, draw));
  drawMenu.items.push_back(separator());
  drawMenu.items.push_back(submenu(272, {command(command::kThinner, 260, false), command(command::kNormalThickness, 261, false, true),
                                         command(command::kThicker, 262, false)}));
  drawMenu.items.push_back(
      submenu(273, {command(command::kRed, 263, false, true), command(command::kYellow, 264, false), command(command::kBlue, 265, false)}));
  menus.push_back(std::move(drawMenu));

  Menu tools{MenuId::Tools, {}};
  if (permits(Feature::SaveScreen)) tools.items.push_back(command(command::kSaveScreen, 266));
  if (permits(Feature::UrlPush)) tools.items.push_back(command(command::kUrl, 267));
  tools.items.push_back(separator());
  if (permits(Feature::Recording)) {
    tools.items.push_back(command(command::kRecordingStart, 268));
    tools.items.push_back(command(command::kRecordingPause, 269, false));
    tools.items.push_back(command(command::kRecordingStop, 270, false));
    tools.items.push_back(separator());
  }
  tools.items.push_back(command(command::kSettings, 271));
  tools.items.push_back(command(command::kSessionNote, 62059));
  tools.items.push_back(command(command::kSessionHealth, 62100));
  menus.push_back(std::move(tools));
  return menus;
}

void seedCommandStates(const std::vector<Menu> &menus, MenuCommands &commands) {
  for (const Menu &m : menus) seedItems(m.items, commands);
}

// The result points into the given list, so it is valid only while that list lives and is not
// changed. For Refresh it is the Control menu's item.
const MenuItem *findItem(const std::vector<Menu> &menus, uint32_t number) {
  for (const Menu &m : menus)
    if (const MenuItem *i = findIn(m.items, number)) return i;
  return nullptr;
}

namespace {
constexpr int kButtonTop = 5;
constexpr int kFirstButtonLeft = 15;
constexpr int kButtonGap = 20;
constexpr int kDisplayButtonsMinLeft = 380;
constexpr int kDisplayButtonSize = 32;
constexpr int kLabelWidth = 250;
constexpr int kZoomWidth = 60;
constexpr int kZoomHeight = 32;
constexpr int kZoomTop = 7;
constexpr int kZoomFromRight = 70;
}  // namespace

// The list keeps its distance from the right edge: a bar 1000 wide puts its left side at 930 and,
// being 60 wide, leaves 10 free.
Rect zoomListRect(int barWidth) { return Rect::fromXYWH(barWidth - kZoomFromRight, kZoomTop, kZoomWidth, kZoomHeight); }

// Each button starts 20 after the right edge of the one before, so a wider text pushes all later
// buttons along. Chat sits between Draw and Tools.
BarLayout layoutBar(const BarLayoutInput &in) {
  BarLayout l;
  auto place = [](int x, const Dimension &d) { return Rect::fromXYWH(x, kButtonTop, d.width, d.height); };
  l.control = place(kFirstButtonLeft, in.control);
  l.view = place(l.control.right + kButtonGap, in.view);
  l.draw = place(l.view.right + kButtonGap, in.draw);
  l.chat = place(l.draw.right + kButtonGap, in.chat);
  l.tools = place(l.chat.right + kButtonGap, in.tools);
  // The display buttons do not move left of 380: a Tools button ending at 300 gives 380, one
  // ending at 420 gives 430.
  const int x = std::max(l.tools.right + 10, kDisplayButtonsMinLeft);
  l.m1 = Rect::fromXYWH(x, 3, kDisplayButtonSize, kDisplayButtonSize);
  l.m2 = Rect::fromXYWH(x + kDisplayButtonSize, 3, kDisplayButtonSize, kDisplayButtonSize);
  // 74 is the two 32-wide buttons plus a gap of 10.
  l.label = Rect::fromXYWH(x + 74, 3, kLabelWidth, kDisplayButtonSize);
  l.zoomList = zoomListRect(in.barWidth);
  return l;
}

DisplayUpdate updateDisplays(const DisplayInput &in) {
  DisplayUpdate u;
  u.displayCount = in.displayCount;
  u.currentDisplayId = in.currentDisplayId;
  // Here changed is still false, and the count and id are the caller's own, unclamped.
  if (!in.multipleDisplaySupported) return u;
  u.changed = true;
  if (u.displayCount < 1) {
    // no device has no display: take it as one
    u.clampedCount = true;
    u.displayCount = 1;
  }
  // With a single display the id is forced to 0, the buttons stay hidden and any reported display
  // is ignored.
  if (u.displayCount < 2) {
    u.currentDisplayId = 0;
    return u;
  }
  u.buttonsShown = true;
  // A report overrides the stored id; without one the stored id is kept but must pass the same
  // range test. With two displays, a report of 5 gives display 0 and sets clampedDisplay.
  if (in.reportedDisplay != -1) {
    int id = in.reportedDisplay;
    if (id < 0 || id >= u.displayCount) {
      // a display the device does not have: show the primary one
      u.clampedDisplay = true;
      id = 0;
    }
    u.currentDisplayId = id;
  } else if (u.currentDisplayId < 0 || u.currentDisplayId >= u.displayCount) {
    u.clampedDisplay = true;
    u.currentDisplayId = 0;
  }
  // Every display but the first selects M2, so with three displays id 2 does so too.
  u.secondSelected = u.currentDisplayId != 0;
  u.labelShown = u.currentDisplayId != 0;
  return u;
}

}  // namespace menubar
