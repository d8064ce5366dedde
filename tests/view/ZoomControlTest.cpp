/*
 * Checks the zoom commands as functions that take a state and return the next one, with no window
 * involved. A state joins the zoom, the automatic flag and whether enlarge and squeeze are
 * enabled, and the tests compare all four so that the buttons cannot drift from the zoom. The
 * device's minimum is passed to each command, since it moves both the lower limit and the start of
 * the list.
 */
#include <gtest/gtest.h>

#include "session/commands/ZoomControl.h"

namespace {

// Zoom 0 stands for automatic mode, so autoChecked is derived from it and the two cannot
// contradict each other in an expected state.
ZoomState state(int zoom, bool enlarge, bool squeeze) { return ZoomState{zoom, zoom == 0, enlarge, squeeze}; }

void expectState(const ZoomState &got, const ZoomState &want, const char *what) {
  EXPECT_EQ(got.zoom, want.zoom) << what;
  EXPECT_EQ(got.autoChecked, want.autoChecked) << what;
  EXPECT_EQ(got.enlargeEnabled, want.enlargeEnabled) << what;
  EXPECT_EQ(got.squeezeEnabled, want.squeezeEnabled) << what;
}

// A step is 10 and stays between minZoom and 100. A button is disabled as soon as its limit is
// reached, so 90 enlarges to 100 with enlarge off, and leaving the limit enables it again. In
// automatic mode both are off and the state comes back unchanged.
TEST(ZoomControl, EnlargeAndSqueeze) {
  struct Case {
    const char *what;
    bool enlarge;  // else squeeze
    ZoomState before;
    int minZoom;
    ZoomState after;
  } cases[] = {
      {"enlarge 50", true, state(50, true, true), 20, state(60, true, true)},
      {"enlarge to 100 disables it", true, state(90, true, true), 20, state(100, false, true)},
      {"enlarge at 100 stays", true, state(100, false, true), 20, state(100, false, true)},
      {"enlarge from the minimum enables squeeze", true, state(40, true, false), 40, state(50, true, true)},
      {"squeeze 50", false, state(50, true, true), 20, state(40, true, true)},
      {"squeeze to the minimum disables it", false, state(30, true, true), 20, state(20, true, false)},
      {"squeeze stops at the device minimum", false, state(50, true, true), 40, state(40, true, false)},
      {"squeeze from 100 enables enlarge", false, state(100, false, true), 20, state(90, true, true)},
      {"commands do nothing in automatic mode", true, state(0, false, false), 20, state(0, false, false)},
      {"squeeze in automatic mode", false, state(0, false, false), 20, state(0, false, false)},
  };
  for (const auto &c : cases) {
    ZoomState got = c.enlarge ? ZoomControl::enlarge(c.before, c.minZoom) : ZoomControl::squeeze(c.before, c.minZoom);
    expectState(got, c.after, c.what);
  }
}

TEST(ZoomControl, SqueezeNeverGoesBelowTheMinimum) {
  for (int minZoom : {20, 40, 70, 100}) {
    ZoomState s = ZoomControl::choose(100, minZoom);
    // Twenty steps are more than the eight that lead from 100 to 20, so the later ones press
    // against the limit.
    for (int i = 0; i < 20; ++i) s = ZoomControl::squeeze(s, minZoom);
    EXPECT_EQ(s.zoom, minZoom);
    EXPECT_FALSE(s.squeezeEnabled);
  }
}

TEST(ZoomControl, AutoAndList) {
  // switching automatic off picks the fitted zoom, capped at 100
  expectState(ZoomControl::toggleAuto(state(0, false, false), 20, 30), state(30, true, true), "auto off at 30");
  expectState(ZoomControl::toggleAuto(state(0, false, false), 20, 130), state(100, false, true), "auto off capped");
  expectState(ZoomControl::toggleAuto(state(0, false, false), 40, 40), state(40, true, false), "auto off at minimum");
  expectState(ZoomControl::toggleAuto(state(60, true, true), 20, 30), state(0, false, false), "auto on");

  expectState(ZoomControl::choose(0, 20), state(0, false, false), "list auto");
  expectState(ZoomControl::choose(70, 20), state(70, true, true), "list 70");
  expectState(ZoomControl::choose(100, 20), state(100, false, true), "list 100");
  expectState(ZoomControl::choose(40, 40), state(40, true, false), "list minimum");

  EXPECT_EQ(ZoomControl::listValues(20), (std::vector<int>{0, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
  EXPECT_EQ(ZoomControl::listValues(40), (std::vector<int>{0, 40, 50, 60, 70, 80, 90, 100}));
  EXPECT_EQ(ZoomControl::listValues(100), (std::vector<int>{0, 100}));
  // For a minimum of 40 the list runs 0, 40, 50, 60, so 60 is at index 3. Index 0 is the automatic
  // entry and doubles as the answer for a value that is not listed.
  EXPECT_EQ(ZoomControl::listIndexFor(60, 40), 3);
  EXPECT_EQ(ZoomControl::listIndexFor(0, 40), 0);
  EXPECT_EQ(ZoomControl::listIndexFor(30, 40), 0);  // not in the list: "Auto"
  EXPECT_EQ(ZoomControl::listText(70), "70%");
}

}  // namespace
