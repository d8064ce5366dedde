/*
 * Checks how the facts about a session are reduced to one access state for the device screen. Each
 * row starts from a connected device that can be controlled, changes a few inputs and names the
 * state expected. Rows that set several conflicting inputs fix which of them wins: recovering
 * comes before offline and suspended, and suspended comes before view only. A last test pins the
 * numeric values of the states.
 */
#include <gtest/gtest.h>

#include <functional>

#include "view/ScreenAccess.h"

namespace {

// The inputs not set here keep their defaults, and with those the device counts as controllable,
// as the first row confirms.
ScreenAccessInputs connectedAddon() {
  ScreenAccessInputs in;
  in.hasCore = true;
  in.connected = true;
  return in;
}

TEST(ScreenAccess, TableInPriorityOrder) {
  struct Case {
    const char *what;
    std::function<void(ScreenAccessInputs &)> change;
    ScreenAccess expected;
  } cases[] = {
      {"connected addon device", [](ScreenAccessInputs &) {}, ScreenAccess::Controllable},
      {"recovering wins over everything",
       [](ScreenAccessInputs &i) {
         // Sets the inputs for offline and suspended as well, so the row fails if either is tested
         // before recovery.
         i.abnormallyDisconnected = true;
         i.connected = false;
         i.screenFrozen = true;
       },
       ScreenAccess::Recovering},
      {"no core", [](ScreenAccessInputs &i) { i.hasCore = false; }, ScreenAccess::Offline},
      {"not connected", [](ScreenAccessInputs &i) { i.connected = false; }, ScreenAccess::Offline},
      {"frozen", [](ScreenAccessInputs &i) { i.screenFrozen = true; }, ScreenAccess::Suspended},
      {"backlight off", [](ScreenAccessInputs &i) { i.backlightOff = true; }, ScreenAccess::Suspended},
      {"updates paused", [](ScreenAccessInputs &i) { i.updatesPaused = true; }, ScreenAccess::Suspended},
      {"suspended wins over view only",
       [](ScreenAccessInputs &i) {
         i.screenFrozen = true;
         // The lowest bit of the mode flags means view only: 7 has it and gives ViewOnly below, 6
         // lacks it and stays Controllable.
         i.modeFlags = 1;
       },
       ScreenAccess::Suspended},
      {"capture service not started",
       [](ScreenAccessInputs &i) {
         // Turning the addon off leaves the capture service as the only way to share. Control
         // being available is not enough until the capture has started.
         i.addonSupported = false;
         i.lollipopScreenshotSupported = true;
         i.lollipopScreenControl = true;
       },
       ScreenAccess::ViewOnly},
      {"capture service started with control",
       [](ScreenAccessInputs &i) {
         i.addonSupported = false;
         i.lollipopScreenshotSupported = true;
         i.lollipopScreenControl = true;
         i.lollipopScreenCaptureStarted = true;
       },
       ScreenAccess::Controllable},
      {"capture service started without control",
       [](ScreenAccessInputs &i) {
         // The opposite half: the capture runs but the device offers no control, so the picture
         // can only be watched.
         i.addonSupported = false;
         i.lollipopScreenshotSupported = true;
         i.lollipopScreenCaptureStarted = true;
       },
       ScreenAccess::ViewOnly},
      {"shares nothing", [](ScreenAccessInputs &i) { i.addonSupported = false; }, ScreenAccess::ViewOnly},
      {"secondary display",
       [](ScreenAccessInputs &i) {
         // All three inputs are needed for a secondary display. The next two rows take away the
         // multi-display support and then the display id, and both return to Controllable.
         i.multipleDisplaySupported = true;
         i.displayCount = 2;
         i.currentDisplayId = 1;
       },
       ScreenAccess::ViewOnly},
      {"display id without multi-display support",
       [](ScreenAccessInputs &i) {
         i.displayCount = 2;
         i.currentDisplayId = 1;
       },
       ScreenAccess::Controllable},
      {"primary of two displays",
       [](ScreenAccessInputs &i) {
         i.multipleDisplaySupported = true;
         i.displayCount = 2;
       },
       ScreenAccess::Controllable},
      {"view-only mode flag", [](ScreenAccessInputs &i) { i.modeFlags = 7; }, ScreenAccess::ViewOnly},
      {"default mode flags", [](ScreenAccessInputs &i) { i.modeFlags = 6; }, ScreenAccess::Controllable},
      {"view-only option", [](ScreenAccessInputs &i) { i.viewOnlyOption = true; }, ScreenAccess::ViewOnly},
  };
  for (const auto &c : cases) {
    // Fresh inputs for each row, so that no change carries over into the next.
    ScreenAccessInputs in = connectedAddon();
    c.change(in);
    EXPECT_EQ(computeScreenAccess(in), c.expected) << c.what << ": got " << screenAccessName(computeScreenAccess(in));
  }
}

// Pins the integer behind each state. A new state put between the existing ones would shift the
// later numbers and fail here.
TEST(ScreenAccess, NumbersAreStable) {
  EXPECT_EQ(int(ScreenAccess::Offline), 0);
  EXPECT_EQ(int(ScreenAccess::Recovering), 1);
  EXPECT_EQ(int(ScreenAccess::Controllable), 2);
  EXPECT_EQ(int(ScreenAccess::ViewOnly), 3);
  EXPECT_EQ(int(ScreenAccess::Suspended), 4);
}

}  // namespace
