// The pointer path: clicks, repeats, drags out of the view, the wheel,
// swapped buttons, view-only, the laser pointer and the cases that send
// nothing, as a table over one scaler.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "view/PointerInput.h"

namespace {

// Writes both kinds of event into one list, P for pointer and L for laser, followed by the mask or
// action and the position. One list also shows the order between the two kinds.
class Sink : public PointerSink {
public:
  void sendPointerEvent(uint8_t mask, const Point &p) override { add('P', mask, p.x, p.y); }
  void sendLaserEvent(uint8_t action, uint16_t x, uint16_t y) override { add('L', action, x, y); }
  void add(char kind, int v, int x, int y) {
    // Three integers of up to eleven characters, the letter, two separators and the terminator
    // take 37 bytes at most.
    char buf[40];
    std::snprintf(buf, sizeof(buf), "%c%d@%d,%d", kind, v, x, y);
    sent.push_back(buf);
  }
  std::vector<std::string> sent;
};

// One mouse message in window coordinates. The mask is the set of buttons held at that moment, and
// notches counts the wheel steps the message carries.
struct Event {
  uint8_t mask;
  int x, y;
  int notches = 0;
};

struct Case {
  const char *name;
  std::vector<Event> events;
  std::vector<std::string> expected;
  void (*adjust)(PointerConditions &) = nullptr;
  int windowWidth = 200;  // the picture is 200 x 400 (source 400 x 800 at half size)
};

// The state in which input is sent. A case then changes only the condition it is about.
PointerConditions live() {
  PointerConditions c;
  c.hasCore = c.connected = c.viewConnected = true;
  return c;
}

std::vector<Case> cases() {
  // Positions double on the way out because the picture is shown at half size. A drag that leaves
  // the view is released at the last picture column, 199 * 2 = 398, and later moves outside send
  // nothing. Each wheel notch is a press followed by a return to the buttons still held, so 9 goes
  // back to 1. With a server scale of 50 the laser position doubles once more, from 100 to 400.
  return {
      {"ClickAndRelease", {{1, 100, 200}, {0, 100, 200}}, {"P1@200,400", "P0@200,400"}},
      {"RepeatSkipped", {{0, 10, 10}, {0, 10, 10}, {0, 11, 10}}, {"P0@20,20", "P0@22,20"}},
      {"DragOutOfTheViewReleasesAtTheBorder",
       {{1, 150, 200}, {1, 250, 200}, {1, 260, 200}},
       {"P1@300,400", "P0@398,400"}},
      {"ThreeWheelNotchesDown",
       {{16, 50, 50, 3}},
       {"P16@100,100", "P0@100,100", "P16@100,100", "P0@100,100", "P16@100,100", "P0@100,100"}},
      {"WheelKeepsHeldButton", {{1, 50, 50}, {1 | 8, 50, 50, 1}}, {"P1@100,100", "P9@100,100", "P1@100,100"}},
      {"SwappedButtonsExchangeMiddleAndRight",
       {{4, 50, 50}, {2, 50, 50}},
       {"P2@100,100", "P4@100,100"},
       [](PointerConditions &c) { c.swapButtons = true; }},
      {"ViewOnlySendsNothing", {{1, 50, 50}, {0, 50, 50}}, {}, [](PointerConditions &c) { c.viewOnly = true; }},
      {"DrawingSendsNothing", {{1, 50, 50}}, {}, [](PointerConditions &c) { c.drawing = true; }},
      {"SecondaryDisplaySendsNothing", {{1, 50, 50}}, {}, [](PointerConditions &c) { c.secondaryDisplay = true; }},
      {"NotConnectedSendsNothing", {{1, 50, 50}}, {}, [](PointerConditions &c) { c.viewConnected = false; }},
      {"BesideTheCentredPictureIgnored", {{1, 10, 100}}, {}, nullptr, 300},
      {"LaserMovesWithLeftButtonInDeviceCoordinates",
       {{0, 10, 10}, {1, 100, 200}, {1, 101, 200}, {0, 101, 200}, {0, 90, 90}},
       {"L2@400,800", "L2@404,800", "L3@0,0"},
       [](PointerConditions &c) {
         c.laserOn = true;
         c.serverScaleEnabled = true;
         c.serverScale = 50;
       }},
      {"LaserWorksInViewOnly",
       {{1, 100, 200}, {0, 100, 200}},
       {"L2@200,400", "L3@0,0"},
       [](PointerConditions &c) {
         c.laserOn = true;
         c.viewOnly = true;
       }},
  };
}

class PointerCase : public ::testing::TestWithParam<Case> {};

TEST_P(PointerCase, Sends) {
  const Case &c = GetParam();
  ViewScaler scaler;
  scaler.setSourceSize(Dimension(400, 800));
  // A window 300 wide leaves 50 px beside the centred picture on each side, which is why x = 10
  // misses it in that case.
  scaler.setWindow(Rect(0, 0, c.windowWidth, 400));
  PointerConditions cond = live();
  if (c.adjust) c.adjust(cond);
  Sink sink;
  // One object handles all events of a case, since skipping repeats and ending a drag depend on
  // what came before.
  PointerInput input(&sink);
  for (const Event &e : c.events)
    input.onPointerEvent(e.mask, Point(e.x, e.y), e.notches, Rect(0, 0, c.windowWidth, 400), scaler, cond);
  EXPECT_EQ(sink.sent, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Pointer, PointerCase, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

}  // namespace
