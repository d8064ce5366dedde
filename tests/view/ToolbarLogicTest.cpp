/*
 * Checks the toolbar's rules without a window: where the buttons go, which look greyed and which
 * commands are accepted. The three tests share the button order of the enum, which indexes the
 * rectangles, the greyed flags and the captions. Greying and permission come from separate
 * functions and are tested separately, because they do not always agree.
 */
#include <gtest/gtest.h>

#include <string>

#include "view/ToolbarLogic.h"

namespace {

using namespace toolbar;

TEST(ToolbarLogic, LayoutCentresTheRow) {
  std::array<Dimension, kButtonCount> sizes;
  sizes.fill(Dimension(22, 33));
  const auto r = layout(1000, sizes);
  EXPECT_EQ(r[List].left, 276);
  EXPECT_EQ(r[List].top, 1);
  // gaps after the previous button: 10 10 20 10 10 10 10 20 10 20 20 20
  const int gaps[kButtonCount] = {0, 10, 10, 20, 10, 10, 10, 10, 20, 10, 20, 20, 20};
  // The loop starts at 1 because gaps[i] is the space before button i, and gaps[0] is only a
  // filler. List, Home and Back sit lower than the rest, and List has its own top, checked above.
  for (int i = 1; i < kButtonCount; ++i) {
    EXPECT_EQ(r[i].left, r[i - 1].right + gaps[i]) << caption(static_cast<Button>(i));
    EXPECT_EQ(r[i].top, i <= Back ? 3 : 0) << caption(static_cast<Button>(i));
    EXPECT_EQ(r[i].getWidth(), 22);
  }
  // The buttons and gaps take 13 * 22 + 170 = 456, more than 447, so the row starts at 0 and not
  // at a negative position.
  EXPECT_EQ(layout(447, sizes)[List].left, 0);
}

// The greyed buttons as a string of their initials in layout order
// ("-" for a normal one).
std::string greyedText(const StateInput &in) {
  // Some initials occur twice, such as V and C, so it is the position in the string that tells
  // which button is greyed.
  const auto g = greyed(in);
  std::string out;
  for (int i = 0; i < kButtonCount; ++i) out += g[i] ? caption(static_cast<Button>(i))[0] : '-';
  return out;
}

TEST(ToolbarLogic, GreyedLookFollowsTheAccessState) {
  struct Case {
    const char *what;
    StateInput in;
    const char *greyed;  // List Home Back Speaker VolDown VolUp LSwipe RSwipe Camera Config Upload Download Refresh
  } cases[] = {
      {"offline", {ScreenAccess::Offline, true, false, 1, 0}, "LHBSVVLRCCUDR"},
      {"recovering", {ScreenAccess::Recovering, true, false, 1, 0}, "LHBSVVLRCCUDR"},
      {"suspended", {ScreenAccess::Suspended, true, false, 1, 0}, "LHBSVVLRCCUDR"},
      {"controllable", {ScreenAccess::Controllable, true, false, 1, 0}, "-------------"},
      {"no speakerphone", {ScreenAccess::Controllable, false, false, 1, 0}, "---S---------"},
      {"view only", {ScreenAccess::ViewOnly, true, false, 1, 0}, "LHB-VVLR-----"},
      {"external display", {ScreenAccess::ViewOnly, true, true, 2, 1}, "LHB-VVLRCCUD-"},
      {"primary of two displays", {ScreenAccess::Controllable, true, true, 2, 0}, "-------------"},
  };
  for (const Case &c : cases) EXPECT_EQ(greyedText(c.in), c.greyed) << c.what;
}

// In view only mode Upload and Download look normal above, yet their commands are refused, so the
// look cannot stand in for this check. Camera and Config are the reverse on the external display:
// greyed, though view only access allows the commands.
TEST(ToolbarLogic, CommandsTestTheAccessState) {
  struct Case {
    Button button;
    bool controllable, viewOnly;
  } cases[] = {
      {Home, true, false},    {Back, true, false},     {List, true, false},   {VolumeUp, true, false},
      {VolumeDown, true, false}, {Speaker, true, true}, {Camera, true, true},  {Config, true, true},
      {Upload, true, false},  {Download, true, false}, {LeftSwipe, true, false}, {RightSwipe, true, false},
      {Refresh, true, true},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(commandAllowed(c.button, ScreenAccess::Controllable), c.controllable) << caption(c.button);
    EXPECT_EQ(commandAllowed(c.button, ScreenAccess::ViewOnly), c.viewOnly) << caption(c.button);
    for (ScreenAccess a : {ScreenAccess::Offline, ScreenAccess::Recovering, ScreenAccess::Suspended})
      EXPECT_FALSE(commandAllowed(c.button, a)) << caption(c.button);
  }
}

}  // namespace
