/*
 * Checks the menu bar's pure logic: which items each menu gets from the session flags, how those
 * items set the starting command states, where the bar's parts are placed, and which display
 * buttons show. Most tests walk a table of inputs and expected results, and each check carries the
 * row's name so a failure points to its row. The menu trees are flattened to text by a helper, so
 * one string comparison covers order, nesting, greying and check marks together.
 */
#include <gtest/gtest.h>

#include <string>

#include "session/commands/MenuCommands.h"
#include "tools/menu/MenuModel.h"
#include "session/commands/CommandIds.h"

// googletest finds this by the argument's type, so it stands outside the anonymous namespace;
// failed Rect comparisons then print left, top, right, bottom.
static void PrintTo(const Rect &r, std::ostream *os) {
  *os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

namespace {

using namespace menubar;

// A menu as text: command numbers, "!" disabled, "*" checked, "|" a
// separator, "[text: items]" a submenu.
std::string describe(const std::vector<MenuItem> &items) {
  std::string out;
  for (const MenuItem &i : items) {
    // The space goes only between items, so a separator that comes first still shows: the 0xE06
    // row expects "| 32821 ...".
    if (!out.empty()) out += ' ';
    switch (i.kind) {
    case MenuItem::Kind::Separator: out += '|'; break;
    case MenuItem::Kind::Command:
      out += std::to_string(i.command);
      // "!" is written before "*", so a disabled and checked item reads "32809!*"; the expected
      // strings rely on this order.
      if (!i.enabled) out += '!';
      if (i.checked) out += '*';
      break;
    case MenuItem::Kind::Submenu:
      // A submenu has no command number, so its text id stands in for one, and the children come
      // from the same function, as in "[272!: 32808! 32809!* 32810!]".
      out += "[" + std::to_string(i.textId) + (i.enabled ? "" : "!") + ": " + describe(i.children) + "]";
      break;
    }
  }
  return out;
}

TEST(MenuModel, InitialItemsFollowTheSessionFlags) {
  struct Case {
    const char *what;
    // In order: the session flags, whether the session is invited, and the zoom, where 0 is
    // automatic. 0x16 is the base value 6 with 0x10 added.
    MenuFacts facts;
    MenuId menu;
    const char *items;
  } cases[] = {
      {"control", {6, false, 0}, MenuId::Control, "32796* 32797 32774 32801 | 32798"},
      {"invited session has no invite item", {6, true, 0}, MenuId::Control, "32796* 32797 32801 | 32798"},
      {"0x10 disables the laser", {0x16, false, 0}, MenuId::Control, "32796* 32797! 32774 32801 | 32798"},
      {"view, automatic zoom", {6, false, 0}, MenuId::View, "32799! 32800! 32772* | 32801"},
      {"view, fixed zoom", {6, false, 60}, MenuId::View, "32799 32800 32772 | 32801"},
      {"draw", {6, false, 0}, MenuId::Draw,
       "32802! | 32803 32804 32805 32806 32807 | [272!: 32808! 32809!* 32810!] [273!: 32811!* 32812! 32813!]"},
      {"0x10 disables every draw command", {0x16, false, 0}, MenuId::Draw,
       "32802! | 32803! 32804! 32805! 32806! 32807! | [272!: 32808! 32809!* 32810!] [273!: 32811!* 32812! 32813!]"},
      {"tools", {6, false, 0}, MenuId::Tools, "32814 32818 | 32815 32819! 32820! | 32821 32830 32831"},
      {"0x200: no recording", {0x206, false, 0}, MenuId::Tools, "32814 32818 | 32821 32830 32831"},
      {"0x200 0x400 0x800", {0xE06, false, 0}, MenuId::Tools, "| 32821 32830 32831"},
      {"0x400: no save screen", {0x406, false, 0}, MenuId::Tools, "32818 | 32815 32819! 32820! | 32821 32830 32831"},
      {"0x800: no URL", {0x806, false, 0}, MenuId::Tools, "32814 | 32815 32819! 32820! | 32821 32830 32831"},
  };
  for (const Case &c : cases) {
    const std::vector<Menu> menus = buildMenus(c.facts);
    // An assertion that stops the test, because the next line indexes the vector by the menu id's
    // numeric value.
    ASSERT_EQ(menus.size(), 4u);
    const Menu &m = menus[static_cast<int>(c.menu)];
    EXPECT_EQ(m.id, c.menu) << c.what;
    EXPECT_EQ(describe(m.items), c.items) << c.what;
  }
}

TEST(MenuModel, SeededStatesGreyUnhandledCommands) {
  MenuCommands commands;
  const std::vector<Menu> menus = buildMenus({0x16, false, 0});
  // Seeding copies the model's enabled and checked states into the commands; the handlers are
  // added afterwards, and a command needs both an enabled state and a handler to be effectively
  // enabled.
  seedCommandStates(menus, commands);
  commands.setHandler(command::kLaserPointer, [] {});
  commands.setHandler(command::kRefresh, [] {});
  // disabled by the flags although handled
  EXPECT_FALSE(commands.isEffectivelyEnabled(command::kLaserPointer));
  // Having a handler is not enough: run reports false while the flags keep the command disabled.
  EXPECT_FALSE(commands.run(command::kLaserPointer));
  // enabled but nobody handles it yet
  EXPECT_TRUE(commands.state(command::kSettings).enabled);
  EXPECT_FALSE(commands.isEffectivelyEnabled(command::kSettings));
  EXPECT_TRUE(commands.isEffectivelyEnabled(command::kRefresh));
  // Check marks are seeded too, and they hold although no handler was set for these commands.
  EXPECT_TRUE(commands.state(command::kRemoteControl).checked);
  EXPECT_TRUE(commands.state(command::kRed).checked);
  // Stops the test on a null result, since the next line dereferences it.
  ASSERT_NE(findItem(menus, command::kThicker), nullptr);
  EXPECT_EQ(findItem(menus, command::kThicker)->textId, 262);
  // The menus here are a temporary, so the result is only compared with null and never kept.
  EXPECT_EQ(findItem(buildMenus({6, true, 0}), command::kInvite), nullptr);
}

TEST(MenuBarLayout, ButtonsDisplayButtonsAndZoomList) {
  struct Case {
    const char *what;
    int buttonWidth;
    Rect m1, m2, label;
  } cases[] = {
      // narrow buttons never put M1 left of 380
      {"narrow buttons", 40, Rect(380, 3, 412, 35), Rect(412, 3, 444, 35), Rect(454, 3, 704, 35)},
      // 15 + 5 * 80 + 4 * 20 + 10 = 505
      {"wide buttons", 80, Rect(505, 3, 537, 35), Rect(537, 3, 569, 35), Rect(579, 3, 829, 35)},
  };
  for (const Case &c : cases) {
    BarLayoutInput in;
    in.barWidth = 1014;
    // All five buttons get the same size, so each left edge follows from the one before plus a gap
    // of 20.
    in.control = in.view = in.draw = in.chat = in.tools = Dimension(c.buttonWidth, 26);
    const BarLayout l = layoutBar(in);
    EXPECT_EQ(l.control, Rect(15, 5, 15 + c.buttonWidth, 31)) << c.what;
    EXPECT_EQ(l.view.left, l.control.right + 20) << c.what;
    EXPECT_EQ(l.draw.left, l.view.right + 20) << c.what;
    EXPECT_EQ(l.chat.left, l.draw.right + 20) << c.what;
    EXPECT_EQ(l.tools.left, l.chat.right + 20) << c.what;
    // M1 starts 10 past the tools button but not before 380: with width 40 the buttons end at 295,
    // and 305 is raised to 380.
    EXPECT_EQ(l.m1, c.m1) << c.what;
    EXPECT_EQ(l.m2, c.m2) << c.what;
    EXPECT_EQ(l.label, c.label) << c.what;
    // Placed from the right edge, 1014 - 10 = 1004, so it is the same for both button widths.
    EXPECT_EQ(l.zoomList, Rect(944, 7, 1004, 39)) << c.what;
  }
}

TEST(MenuBarDisplays, UpdateAfterFactsAndDisplayChanges) {
  struct Case {
    const char *what;
    // In order: whether displays are supported, the display count, the stored current display, and
    // the reported one, where -1 means none was reported. A reported id wins over the stored one.
    DisplayInput in;
    // "changed" is true in every supported row, even where count and current stay 2 and 1;
    // "second" means any display but the primary, so id 2 of three sets it as well.
    bool changed, shown, second, label;
    int count, current;
    // Set when an id outside the count falls back to 0, such as 7 of 2. With a single display the
    // stored 1 also becomes 0, but without this flag.
    bool clamped;
  } cases[] = {
      {"not supported: nothing changes", {false, 2, 1, 1}, false, false, false, false, 2, 1, false},
      {"one display: no buttons", {true, 1, 1, -1}, true, false, false, false, 1, 0, false},
      {"two displays, display 1 current", {true, 2, 0, 1}, true, true, true, true, 2, 1, false},
      {"two displays, display 0 reported", {true, 2, 1, 0}, true, true, false, false, 2, 0, false},
      {"no display reported keeps the current one", {true, 2, 1, -1}, true, true, true, true, 2, 1, false},
      {"id beyond the count is the primary", {true, 2, 0, 7}, true, true, false, false, 2, 0, true},
      {"negative id is the primary", {true, 2, 0, -5}, true, true, false, false, 2, 0, true},
      {"stored impossible id is the primary", {true, 2, 9, -1}, true, true, false, false, 2, 0, true},
      {"no displays at all count as one", {true, -3, 0, -1}, true, false, false, false, 1, 0, false},
      {"three displays, third current", {true, 3, 0, 2}, true, true, true, true, 3, 2, false},
  };
  for (const Case &c : cases) {
    const DisplayUpdate u = updateDisplays(c.in);
    EXPECT_EQ(u.changed, c.changed) << c.what;
    EXPECT_EQ(u.buttonsShown, c.shown) << c.what;
    EXPECT_EQ(u.secondSelected, c.second) << c.what;
    EXPECT_EQ(u.labelShown, c.label) << c.what;
    EXPECT_EQ(u.displayCount, c.count) << c.what;
    EXPECT_EQ(u.currentDisplayId, c.current) << c.what;
    EXPECT_EQ(u.clampedDisplay, c.clamped) << c.what;
  }
  // A count below one is raised to one and reported by its own flag, apart from the one for
  // display ids.
  EXPECT_TRUE(updateDisplays({true, 0, 0, -1}).clampedCount);
}

}  // namespace
