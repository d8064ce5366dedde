/*
 * Checks how a source picture is fitted into a window, and how rectangles go to the window and
 * points come back. Each test sets the source size and the window through scaler() and then
 * compares whole-pixel results, so the rounding is part of what is fixed here.
 */
#include <gtest/gtest.h>

#include "view/ViewScaler.h"

// Readable rectangles in failure messages.
static void PrintTo(const Rect &r, std::ostream *os) {
  *os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

namespace {

ViewScaler scaler(Dimension source, Dimension window) {
  ViewScaler s;
  s.setSourceSize(source);
  s.setWindow(window.getRect());
  return s;
}

TEST(ViewScaler, FitsAndCentres) {
  // a tall phone picture in a window that is relatively wider: height-bound
  ViewScaler s = scaler(Dimension(1084, 2340), Dimension(344, 612));
  // The height limits the scale: 612 / 2340 = 0.2615, which makes the picture about 283.5 wide and
  // leaves 30 on the left. pictureRect cuts the right edge to 313, while scaleRect rounds it
  // outwards to 314.
  EXPECT_EQ(s.offsetX(), 30);
  EXPECT_EQ(s.offsetY(), 0);
  EXPECT_EQ(s.pictureRect(), Rect(30, 0, 313, 612));
  EXPECT_EQ(s.scaleRect(Rect(0, 0, 1084, 2340)), Rect(30, 0, 314, 612));

  // a wide picture in a square window: width-bound, centred vertically
  ViewScaler w = scaler(Dimension(200, 100), Dimension(100, 100));
  EXPECT_EQ(w.offsetX(), 0);
  EXPECT_EQ(w.offsetY(), 25);
  EXPECT_EQ(w.scaleRect(Rect(10, 10, 11, 11)), Rect(5, 30, 6, 31));  // rounded outwards
  EXPECT_EQ(w.scaleRect(Rect(-50, -50, 400, 400)), Rect(0, 25, 100, 75));  // clipped to the source
  EXPECT_TRUE(w.scaleRect(Rect(300, 300, 310, 310)).isEmpty());
}

TEST(ViewScaler, WindowPointsMapBack) {
  ViewScaler s = scaler(Dimension(1084, 2340), Dimension(344, 612));
  // The right edge is exclusive: 312 is the last column inside, and (312 - 30) / 0.2615 gives
  // 1078. Points outside give (-1, -1) and are not clamped to the border.
  struct Case {
    Point window, source;
  } cases[] = {
      {Point(30, 0), Point(0, 0)},
      {Point(29, 0), Point(-1, -1)},       // left of the picture
      {Point(313, 100), Point(-1, -1)},    // right of it
      {Point(312, 611), Point(1078, 2336)},
      {Point(171, 306), Point(539, 1170)},
      {Point(100, 700), Point(-1, -1)},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(s.toSource(c.window), c.source) << c.window.x << "," << c.window.y;
  }
}

TEST(ViewScaler, FixedScaleAndEmptySizes) {
  ViewScaler s = scaler(Dimension(400, 400), Dimension(100, 100));
  // Half of 400 is 200, twice the window, and the picture then starts at 0 instead of a negative
  // offset.
  s.setScale(50);
  EXPECT_EQ(s.pictureRect(), Rect(0, 0, 200, 200));
  EXPECT_EQ(s.toSource(Point(10, 10)), Point(20, 20));

  // An empty source or window has no usable scale, so the results are empty or (-1, -1).
  ViewScaler e = scaler(Dimension(0, 0), Dimension(100, 100));
  EXPECT_TRUE(e.pictureRect().isEmpty());
  EXPECT_EQ(e.toSource(Point(5, 5)), Point(-1, -1));
  EXPECT_TRUE(e.scaleRect(Rect(0, 0, 10, 10)).isEmpty());
  ViewScaler z = scaler(Dimension(100, 100), Dimension(0, 50));
  EXPECT_TRUE(z.pictureRect().isEmpty());
}

}  // namespace
