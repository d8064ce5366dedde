/*
 * Checks the layout arithmetic of the tool tab strip without a window: a StripInput goes into
 * layoutStrip, and the resulting rectangles and flags are compared with literal pixels. The cases
 * share one base input, so a row differs only in panel width, invited flag, mode flags and first
 * visible tab. The arrow test feeds the first tab from each press into the next. The scrolling
 * test asks openingScrolls about finished layouts.
 */
#include <gtest/gtest.h>

#include <string>

#include "tools/tab/TabStrip.h"

// gtest finds this through Rect's own namespace, so it has to stay outside the anonymous one; a
// failed comparison then prints the four edges.
static void PrintTo(const Rect &r, std::ostream *os) {
  *os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

namespace {

using namespace tabstrip;

StripInput input(int width, bool invited, int mode, ToolTab first) {
  StripInput in;
  in.panelWidth = width;
  in.panelHeight = 500;
  in.invitedSession = invited;
  in.modeFlags = mode;
  in.firstVisible = first;
  in.tabSizes.fill(Dimension(60, 31));
  in.leftArrow = Dimension(22, 25);
  in.rightArrow = Dimension(22, 25);
  return in;
}

// The shown tabs as "Caption:left-right" in strip order.
std::string shownTabs(const StripLayout &l) {
  std::string out;
  for (int i = 0; i < kToolTabCount; ++i) {
    if (!l.shown[i]) continue;
    if (!out.empty()) out += ' ';
    out += std::string(tabCaption(static_cast<ToolTab>(i))) + ":" + std::to_string(l.tabs[i].left) + "-" +
           std::to_string(l.tabs[i].right);
  }
  return out;
}

// Tabs start at 5 and stand 2 apart, so 60 wide gives 5-65, 67-127 and so on. At width 250 the
// strip ends at 250 - 53 = 197: File, due at 191-251, is cut to 197, and App, due at 253, is left
// out.
TEST(TabStrip, WhichTabsAreShownWhere) {
  struct Case {
    const char *what;
    StripInput in;
    const char *tabs;
    bool arrows;
  } cases[] = {
      // strip right end: 380 - 22 - 22 - 9 = 327; the last fitting tab is narrowed
      {"all tabs", input(380, false, 6, ToolTab::System),
       "System:5-65 Process:67-127 Favorite:129-189 File:191-251 App:253-313 Log:315-327", true},
      {"invited session", input(380, true, 6, ToolTab::System), "System:5-65 Process:67-127 App:129-189 Log:191-251",
       false},
      {"invited session ignores the scroll position", input(380, true, 6, ToolTab::Favorite),
       "System:5-65 Process:67-127 App:129-189 Log:191-251", false},
      {"no file-transfer permission", input(380, false, 4, ToolTab::System),
       "System:5-65 Process:67-127 Favorite:129-189 App:191-251 Log:253-313", true},
      {"narrow panel", input(250, false, 6, ToolTab::System),
       "System:5-65 Process:67-127 Favorite:129-189 File:191-197", true},
      {"narrow panel scrolled twice", input(250, false, 6, ToolTab::Favorite),
       "Favorite:5-65 File:67-127 App:129-189 Log:191-197", true},
      {"no room at all", input(50, false, 6, ToolTab::System), "", true},
  };
  for (const Case &c : cases) {
    const StripLayout l = layoutStrip(c.in);
    EXPECT_EQ(shownTabs(l), c.tabs) << c.what;
    EXPECT_EQ(l.arrowsShown, c.arrows) << c.what;
    for (int i = 0; i < kToolTabCount; ++i) {
      if (l.shown[i]) {
        EXPECT_EQ(l.tabs[i].top, 4) << c.what;
      }
    }
  }
  // Right arrow: 380 - 5 = 375, less its width 22 gives 353. The left one ends 2 before that, at
  // 351.
  const StripLayout l = layoutStrip(input(380, false, 6, ToolTab::System));
  EXPECT_EQ(l.right, Rect(353, 4, 375, 29));
  EXPECT_EQ(l.left, Rect(329, 4, 351, 29));
  EXPECT_EQ(l.pages, Rect(2, 36, 378, 498));
}

TEST(TabStrip, ArrowsStepTheFirstVisibleTab) {
  ArrowState s{ToolTab::System, false, true};
  const struct {
    bool right;
    ToolTab first;
    bool leftEnabled, rightEnabled;
  } presses[] = {
      {true, ToolTab::Process, true, true},   {true, ToolTab::Favorite, true, false},
      {true, ToolTab::Favorite, true, false}, {false, ToolTab::Process, true, true},
      {false, ToolTab::System, false, true},  {false, ToolTab::System, false, true},
  };
  int n = 0;
  for (const auto &p : presses) {
    // Only the first visible tab is carried over; the press works out both enabled flags from it.
    // Favorite is the last stop to the right.
    s = p.right ? pressRight(s.firstVisible) : pressLeft(s.firstVisible);
    EXPECT_EQ(s.firstVisible, p.first) << "press " << n;
    EXPECT_EQ(s.leftEnabled, p.leftEnabled) << "press " << n;
    EXPECT_EQ(s.rightEnabled, p.rightEnabled) << "press " << n;
    ++n;
  }
}

TEST(TabStrip, OpeningATabBeyondTheStripScrolls) {
  const StripLayout narrow = layoutStrip(input(250, false, 6, ToolTab::System));
  EXPECT_FALSE(openingScrolls(narrow, ToolTab::System, false));
  EXPECT_FALSE(openingScrolls(narrow, ToolTab::Favorite, false));
  EXPECT_TRUE(openingScrolls(narrow, ToolTab::File, false));  // narrowed: its own right edge lies beyond
  EXPECT_FALSE(openingScrolls(narrow, ToolTab::File, true));
  // 500 - 53 = 447, and Log ends at 375, so it is shown whole.
  const StripLayout wide = layoutStrip(input(500, false, 6, ToolTab::System));
  EXPECT_FALSE(openingScrolls(wide, ToolTab::Log, false));
}

}  // namespace
