/*
 * Checks the main window's geometry as plain arithmetic, without opening a window. A size and the
 * visibility flags go into computeMainWindowLayout, and the returned rectangles are compared with
 * pixel values worked out by hand. Neighbouring panels share an edge coordinate, so moving one
 * boundary changes the expected values on both sides of it. Hit testing and the minimum size are
 * separate functions, checked on their own.
 */
#include <gtest/gtest.h>

#include "session/controller/MainWindowLayout.h"

// Readable rectangles in failure messages.
static void PrintTo(const Rect &r, std::ostream *os) {
  *os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

namespace {

const Dimension kMark(12, 12);

TEST(MainWindowLayout, TabsAndChatShown) {
  MainWindowLayout l = computeMainWindowLayout(1024, 768, true, true, kMark);
  EXPECT_EQ(l.title, Rect(10, 12, 934, 32));
  // The buttons are 20 wide with gaps of 5, laid out from the right: the last one ends at 1024 -
  // 10 = 1014.
  EXPECT_EQ(l.minButton, Rect(944, 10, 964, 26));
  EXPECT_EQ(l.maxButton, Rect(969, 10, 989, 26));
  EXPECT_EQ(l.closeButton, Rect(994, 10, 1014, 26));
  EXPECT_EQ(l.menuBar, Rect(5, 35, 1019, 72));
  // split = 768 - trunc(666 * 0.25) - 30
  EXPECT_TRUE(l.tabPanelShown);
  EXPECT_TRUE(l.chatPanelShown);
  // The 666 in the split is 768 less the 72 above the column and the 30 of the status row. A
  // quarter of it, 166.5, truncates to 166, so the boundary is 768 - 166 - 30 = 572.
  EXPECT_EQ(l.tabPanel, Rect(5, 72, 385, 572));
  EXPECT_EQ(l.chatPanel, Rect(5, 572, 385, 738));
  EXPECT_EQ(l.toolbar, Rect(385, 72, 1019, 108));
  EXPECT_EQ(l.screenPanel, Rect(385, 108, 1019, 738));
  EXPECT_EQ(l.cornerMark, Rect(1002, 745, 1014, 757));
  EXPECT_EQ(l.statusLine, Rect(10, 738, 942, 768));
  EXPECT_EQ(l.elapsedTime, Rect(942, 738, 992, 768));
}

TEST(MainWindowLayout, ColumnVariants) {
  // The chat needs the tabs: with tabs false and detail true it still stays hidden. In the very
  // low window the quarter is (90 - 102) * 0.25 = -3, which puts the split at 90 + 3 - 30 = 63,
  // above the panel's top at 72. Such inverted rectangles are the expected result and are not
  // clamped.
  struct Case {
    const char *what;
    int w, h;
    bool tabs, detail;
    bool tabShown, chatShown;
    Rect tab, chat, screen;
  } cases[] = {
      {"chat hidden", 1024, 768, true, false, true, false, Rect(5, 72, 385, 738), Rect(), Rect(385, 108, 1019, 738)},
      {"tabs hidden", 1024, 768, false, true, false, false, Rect(), Rect(), Rect(5, 108, 1019, 738)},
      {"tabs and chat hidden", 644, 600, false, false, false, false, Rect(), Rect(), Rect(5, 108, 639, 570)},
      // split of an odd height: (1001 - 102) * 0.25 = 224.75 truncates to 224
      {"odd height", 1280, 1001, true, true, true, true, Rect(5, 72, 385, 747), Rect(5, 747, 385, 971),
       Rect(385, 108, 1275, 971)},
      // a window lower than the fixed rows: truncation towards zero
      {"very low window", 1024, 90, true, true, true, true, Rect(5, 72, 385, 63), Rect(5, 63, 385, 60),
       Rect(385, 108, 1019, 60)},
  };
  for (const auto &c : cases) {
    MainWindowLayout l = computeMainWindowLayout(c.w, c.h, c.tabs, c.detail, kMark);
    EXPECT_EQ(l.tabPanelShown, c.tabShown) << c.what;
    EXPECT_EQ(l.chatPanelShown, c.chatShown) << c.what;
    // The empty Rect in a hidden panel's row is only a filler, so a hidden panel's rectangle is
    // not compared.
    if (c.tabShown) {
      EXPECT_EQ(l.tabPanel, c.tab) << c.what;
    }
    if (c.chatShown) {
      EXPECT_EQ(l.chatPanel, c.chat) << c.what;
    }
    EXPECT_EQ(l.screenPanel, c.screen) << c.what;
    EXPECT_EQ(l.toolbar.left, c.screen.left) << c.what;
  }
}

// The tool column's edge goes where it was dragged, within its bounds: no
// narrower than the default, and the screen no narrower than in a 1024-wide
// window; the splitter strip sits on the edge while the tabs are shown.
TEST(MainWindowLayout, DraggedToolColumn) {
  // At 1600 wide the edge can go no further than 1600 - 5 - 634 = 961, where 634 is the screen's
  // width in a 1024-wide window. At 800 that bound would be 161, and the default of 385 wins.
  struct Case {
    const char *what;
    int w;
    int wanted;
    int right;
  } cases[] = {
      {"default", 1600, kLeftColumnRight, 385},
      {"wider", 1600, 700, 700},
      {"as wide as the screen allows", 1600, 1400, 961},
      {"narrower than the default", 1600, 200, 385},
      {"the smallest window", 1024, 700, 385},
      {"a window narrower than the smallest", 800, 700, 385},
  };
  for (const auto &c : cases) {
    MainWindowLayout l = computeMainWindowLayout(c.w, 900, true, true, kMark, c.wanted);
    EXPECT_EQ(l.tabPanel.right, c.right) << c.what;
    EXPECT_EQ(l.chatPanel.right, c.right) << c.what;
    EXPECT_EQ(l.screenPanel.left, c.right) << c.what;
    EXPECT_EQ(l.toolbar.left, c.right) << c.what;
    EXPECT_EQ((l.columnSplitter.left + l.columnSplitter.right) / 2, c.right) << c.what;
    // Below 1024 the column keeps its default width at the screen's expense, so the minimum screen
    // width holds only from there on.
    if (c.w >= 1024) {
      EXPECT_GE(l.screenPanel.getWidth(), kMinimumScreenWidth) << c.what;
    }
  }
  // With the tabs hidden the wanted edge of 700 has no effect: there is no strip to drag and the
  // screen starts at the left border.
  EXPECT_TRUE(computeMainWindowLayout(1600, 900, false, false, kMark, 700).columnSplitter.isEmpty());
  EXPECT_EQ(computeMainWindowLayout(1600, 900, false, false, kMark, 700).screenPanel.left, 5);
}

TEST(MainWindowLayout, HitTest) {
  // Corners reach 10 pixels in both directions and win over the edges, which are 5 thick: (9, 4)
  // is TopLeft, though it also lies in the top strip. On the far sides the zones start at 1014 and
  // 758 for corners, 1019 and 763 for edges. A maximised window has no resize zones, so even its
  // corners give Caption.
  struct Case {
    Point p;
    bool maximised;
    FramePart part;
  } cases[] = {
      {Point(0, 0), false, FramePart::TopLeft},       {Point(9, 9), false, FramePart::TopLeft},
      {Point(10, 9), false, FramePart::Caption},      {Point(9, 4), false, FramePart::TopLeft},
      {Point(1014, 0), false, FramePart::TopRight},   {Point(1013, 3), false, FramePart::Top},
      {Point(0, 767), false, FramePart::BottomLeft},  {Point(1023, 767), false, FramePart::BottomRight},
      {Point(1019, 758), false, FramePart::BottomRight},
      {Point(4, 300), false, FramePart::Left},        {Point(5, 300), false, FramePart::Caption},
      {Point(300, 4), false, FramePart::Top},         {Point(1019, 300), false, FramePart::Right},
      {Point(1018, 300), false, FramePart::Caption},  {Point(300, 763), false, FramePart::Bottom},
      {Point(300, 300), false, FramePart::Caption},   {Point(0, 0), true, FramePart::Caption},
      {Point(1023, 767), true, FramePart::Caption},
  };
  for (const auto &c : cases)
    EXPECT_EQ(hitTestFrame(c.p, 1024, 768, c.maximised), c.part) << c.p.x << "," << c.p.y << " max " << c.maximised;
}

TEST(MainWindowLayout, MinimumTrackingSize) {
  // The second argument caps the height: 1080 leaves 768, while 700 lowers it to 700. Hiding the
  // column takes 380 off the width, the span from 5 to 385.
  EXPECT_EQ(minimumTrackingSize(true, 1080), Dimension(1024, 768));
  EXPECT_EQ(minimumTrackingSize(false, 1080), Dimension(644, 768));
  EXPECT_EQ(minimumTrackingSize(true, 700), Dimension(1024, 700));
}

}  // namespace
