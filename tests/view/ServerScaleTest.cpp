/*
 * Pins down, on plain input structs, when the view asks the device for a half or full size
 * picture, when it reports its own size instead, and how a coordinate in the scaled picture maps
 * back to the device. ready() supplies inputs that lead to a decision, and the tests then vary a
 * few fields of it.
 */
#include <gtest/gtest.h>

#include "view/ServerScale.h"

namespace {

using Action = ServerScaleDecision::Action;

ServerScaleInputs ready(int screenWidth, int currentScale) {
  ServerScaleInputs in;
  in.started = in.connected = in.hasCore = true;
  in.deviceWidth = 1080;
  in.screenWidth = screenWidth;
  in.screenHeight = 1920;
  in.currentScale = currentScale;
  return in;
}

TEST(ServerScale, RatioPicksHalfOrFullAndSendsOnlyChanges) {
  // The device width is 1080, so 864 / 1080 = 0.8 still halves, while 865 lies just above and
  // wants 100. If the wanted scale is already current, the action is None and newScale repeats it.
  struct Case {
    int screenWidth, currentScale;
    Action action;
    int newScale;
  } cases[] = {
      {864, 100, Action::SetScale, 50},  // exactly 0.8
      {865, 100, Action::None, 100},
      {865, 50, Action::SetScale, 100},
      {300, 50, Action::None, 50},
      {1080, 100, Action::None, 100},
  };
  for (const auto &c : cases) {
    ServerScaleDecision d = decideServerScale(ready(c.screenWidth, c.currentScale));
    EXPECT_EQ(d.action, c.action) << c.screenWidth << " from " << c.currentScale;
    EXPECT_EQ(d.newScale, c.newScale) << c.screenWidth;
    EXPECT_TRUE(d.computed);
  }
}

TEST(ServerScale, OlderDevicesGetTheViewerSize) {
  ServerScaleInputs in = ready(500, 100);
  in.serverScaleEnabled = false;
  ServerScaleDecision d = decideServerScale(in);
  EXPECT_EQ(d.action, Action::ViewerSize);
  EXPECT_EQ(d.viewerWidth, 500);
  EXPECT_EQ(d.viewerHeight, 1920);
}

TEST(ServerScale, NothingUnlessStartedConnectedAndOwnSession) {
  // A width of 300 at scale 100 would otherwise give SetScale, so None here comes from the one
  // changed field.
  const auto blocked = [](void (*change)(ServerScaleInputs &)) {
    ServerScaleInputs in = ready(300, 100);
    change(in);
    return decideServerScale(in).action == Action::None;
  };
  EXPECT_TRUE(blocked([](ServerScaleInputs &i) { i.started = false; }));
  EXPECT_TRUE(blocked([](ServerScaleInputs &i) { i.invitedSession = true; }));
  EXPECT_TRUE(blocked([](ServerScaleInputs &i) { i.serverScaleSwitch = false; }));
  EXPECT_TRUE(blocked([](ServerScaleInputs &i) { i.connected = false; }));
  EXPECT_TRUE(blocked([](ServerScaleInputs &i) { i.hasCore = false; }));
  EXPECT_TRUE(blocked([](ServerScaleInputs &i) { i.deviceWidth = 0; }));
}

TEST(ServerScale, DeviceCoordinates) {
  EXPECT_EQ(toDeviceCoordinate(101, 50), 202);
  EXPECT_EQ(toDeviceCoordinate(101, 100), 101);
  EXPECT_EQ(toDeviceCoordinate(7, 30), 23);  // 23.33 truncated
  // A scale of 0 leaves the coordinate unchanged instead of dividing by it.
  EXPECT_EQ(toDeviceCoordinate(7, 0), 7);
}

}  // namespace
