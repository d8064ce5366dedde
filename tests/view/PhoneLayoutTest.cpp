/*
 * Checks the geometry of the phone drawing with plain numbers and no window. A device size is
 * first turned to suit the frame kind, then fitted to the client area or scaled by a fixed zoom;
 * the resulting screen rectangle is what the buttons, labels and outer frame are placed from.
 * Further tests cover the choice of frame by orientation, the zoom limits and the scroll ranges.
 * The expected rectangles are given as left, top, right and bottom edges, so a size is the
 * difference of two of them.
 */
#include <gtest/gtest.h>

#include "view/PhoneLayout.h"

// Readable rectangles in failure messages.
static void PrintTo(const Rect &r, std::ostream *os) {
  *os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

namespace {

struct FitCase {
  const char *name;
  PhoneFrameKind kind;
  Rect client;
  int width, height;  // as the device reports them
  Rect screen;
};

// In the first row the height limits leave 648 - 36 = 612 px, the width is 612 * 9 / 16 = 344, and
// (400 - 344) / 2 = 28 px remain on each side. The offset row is the same result moved by 100 and
// 50. An unknown device size must give an empty rectangle.
TEST(PhoneLayout, FitKeepsTheDeviceRatioInsideTheLimits) {
  const FitCase cases[] = {
      // 1080 x 1920 portrait in 400 x 700: height-bound, 9:16 kept
      {"portrait tall client", PhoneFrameKind::Portrait, Rect(0, 0, 400, 700), 1080, 1920, Rect(28, 36, 372, 648)},
      {"portrait wide client", PhoneFrameKind::Portrait, Rect(0, 0, 1000, 500), 1080, 1920, Rect(385, 36, 615, 448)},
      // the reported orientation of the numbers does not matter
      {"portrait swapped report", PhoneFrameKind::Portrait, Rect(0, 0, 400, 700), 1920, 1080, Rect(28, 36, 372, 648)},
      {"landscape width-bound", PhoneFrameKind::Landscape, Rect(0, 0, 800, 500), 1080, 1920, Rect(52, 50, 764, 450)},
      // height-bound landscape moves 8 px towards the thin edge
      {"landscape height-bound", PhoneFrameKind::Landscape, Rect(0, 0, 800, 300), 1080, 1920, Rect(178, 16, 654, 284)},
      {"reverse height-bound", PhoneFrameKind::LandscapeReverse, Rect(0, 0, 800, 300), 1080, 1920,
       Rect(154, 16, 630, 284)},
      {"offset client", PhoneFrameKind::Portrait, Rect(100, 50, 500, 750), 1080, 1920, Rect(128, 86, 472, 698)},
      {"unknown device size", PhoneFrameKind::Portrait, Rect(0, 0, 400, 700), 0, 0, Rect()},
  };
  for (const auto &c : cases) {
    // Width and height are ordered for the frame kind first, so a device reported as 1080 x 1920
    // is 1920 wide in a landscape frame.
    const int w = deviceWidthFor(c.kind, c.width, c.height);
    const int h = deviceHeightFor(c.kind, c.width, c.height);
    EXPECT_EQ(layoutScreenFit(c.kind, c.client, w, h), c.screen) << c.name;
  }
}

// At 50 % the portrait screen is 540 x 960. It is centred horizontally at (400 - 540) / 2 = -70
// and sits 8 px above the vertical centre of -130, at -138; negative edges are kept because the
// panel may scroll. At 30 % the landscape screen is 576 wide and its centred left edge of 112
// moves to 120, or to 104 in the reverse frame.
TEST(PhoneLayout, FixedZoomCentresAwayFromTheThickEdge) {
  struct Case {
    PhoneFrameKind kind;
    Rect client;
    int zoom;
    Rect screen;
  } cases[] = {
      {PhoneFrameKind::Portrait, Rect(0, 0, 400, 700), 50, Rect(-70, -138, 470, 822)},
      {PhoneFrameKind::Landscape, Rect(0, 0, 800, 600), 30, Rect(120, 138, 696, 462)},
      {PhoneFrameKind::LandscapeReverse, Rect(0, 0, 800, 600), 30, Rect(104, 138, 680, 462)},
  };
  for (const auto &c : cases) {
    const int w = deviceWidthFor(c.kind, 1080, 1920);
    const int h = deviceHeightFor(c.kind, 1080, 1920);
    EXPECT_EQ(layoutScreenFixed(c.kind, c.client, w, h, c.zoom), c.screen) << int(c.kind);
  }
}

TEST(PhoneLayout, ControlsSitAroundTheScreen) {
  // portrait: buttons 3 px below the screen, 70 px apart, centred as a 180 px group
  PhoneRects p = rectsForScreen(PhoneFrameKind::Portrait, Rect(28, 36, 372, 648));
  // The screen's centre is at x = 200, so the 180 px group starts at 110. Each button is 40 x 32.
  EXPECT_EQ(p.list, Rect(110, 651, 150, 683));
  EXPECT_EQ(p.home, Rect(180, 651, 220, 683));
  EXPECT_EQ(p.back, Rect(250, 651, 290, 683));
  EXPECT_EQ(p.outer, Rect(22, 10, 378, 690));
  EXPECT_EQ(p.centre, Rect(164, 272, 236, 412));
  EXPECT_EQ(p.labelA, Rect(28, 322, 372, 362));
  EXPECT_EQ(p.labelB, Rect(28, 422, 372, 462));

  // landscape: a column left of the screen, Back at the top
  PhoneRects l = rectsForScreen(PhoneFrameKind::Landscape, Rect(52, 50, 764, 450));
  // The three buttons are 62 px apart and 2 * 62 + 32 = 156 px high together, centred on y = 250,
  // which puts the top one at 172.
  EXPECT_EQ(l.back, Rect(12, 172, 52, 204));
  EXPECT_EQ(l.home, Rect(12, 234, 52, 266));
  EXPECT_EQ(l.list, Rect(12, 296, 52, 328));
  EXPECT_EQ(l.labelA, Rect(52, 230, 764, 270));

  // reverse landscape: the column on the right, a 200 px label A
  PhoneRects r = rectsForScreen(PhoneFrameKind::LandscapeReverse, Rect(154, 16, 630, 284));
  EXPECT_EQ(r.back.left, 630);
  // The column starts (268 - 156) / 2 = 56 px below the screen's top at 16, and the third button
  // is another 2 * 62 = 124 px down.
  EXPECT_EQ(r.list, Rect(630, 16 + 56 + 124, 670, 16 + 56 + 156));
  EXPECT_EQ(r.labelA, Rect(292, 130, 492, 170));
  EXPECT_EQ(r.outer, Rect(128, 10, 672, 290));
}

// Only 2 and 4 choose a landscape frame. The other values tried, including 0 and 200, fall back to
// portrait.
TEST(PhoneLayout, OrientationChoosesTheFrame) {
  EXPECT_EQ(frameKindForOrientation(1), PhoneFrameKind::Portrait);
  EXPECT_EQ(frameKindForOrientation(2), PhoneFrameKind::Landscape);
  EXPECT_EQ(frameKindForOrientation(3), PhoneFrameKind::Portrait);
  EXPECT_EQ(frameKindForOrientation(4), PhoneFrameKind::LandscapeReverse);
  EXPECT_EQ(frameKindForOrientation(0), PhoneFrameKind::Portrait);
  EXPECT_EQ(frameKindForOrientation(200), PhoneFrameKind::Portrait);
}

// Swapping width and height must not change the minimum, and a zero or negative size gives 20.
TEST(PhoneLayout, ZoomLimits) {
  struct Case {
    int width, height, minimum;
  } cases[] = {
      {1080, 1920, 20}, {1920, 1080, 20}, {480, 800, 40}, {800, 480, 40}, {230, 400, 100},
      {200, 400, 110}, {100, 100, 220},  // above 100 %: nothing to offer but "Auto"
      {0, 0, 20},       {-5, 800, 20},
  };
  for (const auto &c : cases) EXPECT_EQ(minimumZoom(c.width, c.height), c.minimum) << c.width << "x" << c.height;

  // 344 of 1080 px is 31.8 %, shown as the step of ten below it.
  EXPECT_EQ(currentZoom(344, 1080, 20), 30);
  EXPECT_EQ(currentZoom(1080, 1080, 20), 100);
  EXPECT_EQ(currentZoom(150, 1080, 20), 20);  // 13 % shows as the minimum
  EXPECT_EQ(currentZoom(100, 480, 40), 20);   // below the device's minimum: 20
  // A device width of zero must not be divided by; the result is 20.
  EXPECT_EQ(currentZoom(300, 0, 20), 20);
}

TEST(PhoneLayout, PreferredSizeAndScrolling) {
  // The zoomed screen of 540 x 960 plus 32 px across and 88 px along the phone for the frame
  // around it.
  EXPECT_EQ(preferredSize(PhoneFrameKind::Portrait, 1080, 1920, 50), Dimension(572, 1048));
  EXPECT_EQ(preferredSize(PhoneFrameKind::Landscape, 1920, 1080, 50), Dimension(1048, 572));

  // automatic zoom: no bars, positions reset
  ScrollLayout a = computeScrollLayout(Rect(0, 0, 400, 700), Dimension(572, 1048), 0, 30, 40);
  EXPECT_FALSE(a.horizontal.shown);
  EXPECT_FALSE(a.vertical.shown);
  EXPECT_EQ(a.vertical.pos, 0);
  EXPECT_EQ(a.content, Rect(0, 0, 400, 700));

  // larger than the client in both directions: content grows, positions clamp
  ScrollLayout s = computeScrollLayout(Rect(0, 0, 400, 700), Dimension(572, 1048), 50, 500, 100);
  EXPECT_TRUE(s.horizontal.shown);
  EXPECT_TRUE(s.vertical.shown);
  EXPECT_EQ(s.content, Rect(0, 0, 572, 1048));
  // The horizontal range is 572 - 400 = 172, so the requested 500 is cut to that. The vertical 100
  // lies within 1048 - 700 = 348 and stays.
  EXPECT_EQ(s.horizontal.pos, 172);
  EXPECT_EQ(s.vertical.pos, 100);
  // A line is a twentieth of the range and a page a tenth, both rounded down: 348 gives 17 and 34.
  EXPECT_EQ(s.vertical.lineStep(), 17);
  EXPECT_EQ(s.vertical.pageStep(), 34);
  EXPECT_EQ(s.horizontal.lineStep(), 8);

  // fits one way only
  ScrollLayout v = computeScrollLayout(Rect(0, 0, 800, 700), Dimension(572, 1048), 50, 10, 0);
  EXPECT_FALSE(v.horizontal.shown);
  EXPECT_EQ(v.horizontal.pos, 0);
  // The content is never narrower than the client, so the width stays 800 although only 572 is
  // needed.
  EXPECT_EQ(v.content, Rect(0, 0, 800, 1048));

  ScrollAxis axis = s.vertical;
  axis.scrollBy(-1000);
  EXPECT_EQ(axis.pos, 0);
  axis.scrollBy(5000);
  EXPECT_EQ(axis.pos, 348);
  ScrollAxis tiny{true, 102, 100, 0};
  // A range of 2 px would give steps of zero; both steps have a floor of 5 so that scrolling still
  // moves.
  EXPECT_EQ(tiny.lineStep(), 5);
  EXPECT_EQ(tiny.pageStep(), 5);
}

}  // namespace
