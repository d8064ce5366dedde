/*
 * Computes the rectangles of the main window's controls and tells which frame part a point hits.
 * Everything follows from the arguments and the header's constants; toolColumnRight fixes the
 * column edge that the panels, splitter and toolbar then share.
 */
#include "session/controller/MainWindowLayout.h"

#include <algorithm>

// At width 1280 the limit is 1280 - 5 - 634 = 641, so a wanted 700 becomes 641. The inner max
// keeps the upper bound from falling below the lower one in narrow windows, which std::clamp
// requires.
int toolColumnRight(int width, int wanted) {
  return std::clamp(wanted, kLeftColumnRight, std::max(kLeftColumnRight, width - 5 - kMinimumScreenWidth));
}

MainWindowLayout computeMainWindowLayout(int W, int H, bool tabsShown, bool tabDetailShown,
                                         const Dimension &cornerMark, int columnRight) {
  MainWindowLayout l;
  l.title = Rect::fromXYWH(10, 12, W - 100, 20);
  l.minButton = Rect::fromXYWH(W - 80, 10, kCaptionButtonWidth, kCaptionButtonHeight);
  l.maxButton = Rect::fromXYWH(W - 55, 10, kCaptionButtonWidth, kCaptionButtonHeight);
  l.closeButton = Rect::fromXYWH(W - 30, 10, kCaptionButtonWidth, kCaptionButtonHeight);
  l.menuBar = Rect(5, 35, W - 5, 72);

  const int bottom = H - kBottomStripHeight;
  const int right = toolColumnRight(W, columnRight);
  if (tabsShown) {
    l.tabPanelShown = true;
    if (tabDetailShown) {
      // The chat gets a quarter of the height between menu bar and bottom strip: for H = 768, 166
      // pixels, from 572 to 738.
      const int split = H - static_cast<int>((H - 102) * 0.25) - 30;
      l.tabPanel = Rect(5, 72, right, split);
      l.chatPanelShown = true;
      l.chatPanel = Rect(5, split, right, bottom);
    } else {
      l.tabPanel = Rect(5, 72, right, bottom);
    }
    l.columnSplitter = Rect(right - kColumnSplitterWidth / 2, 108, right + kColumnSplitterWidth / 2, bottom);
  }
  const int x0 = tabsShown ? right : 5;
  l.toolbar = Rect(x0, 72, W - 5, 108);
  l.screenPanel = Rect(x0, 108, W - 5, bottom);

  // The bottom strip is laid out from the right, so the status line takes the width left over.
  const int p = W - 10 - cornerMark.width;
  l.cornerMark = Rect::fromXYWH(p, H - 23, cornerMark.width, cornerMark.height);
  l.statusLine = Rect(10, bottom, p - 60, H);
  l.elapsedTime = Rect(p - 60, bottom, p - 10, H);
  return l;
}

FramePart hitTestFrame(const Point &p, int W, int H, bool maximised) {
  if (maximised) return FramePart::Caption;
  constexpr int corner = 10;
  constexpr int edge = 5;
  // Corners reach further than edges: (7, 3) is TopLeft, but (7, 300) is Caption.
  const bool nearLeft = p.x < corner, nearRight = p.x >= W - corner;
  const bool nearTop = p.y < corner, nearBottom = p.y >= H - corner;
  if (nearLeft && nearTop) return FramePart::TopLeft;
  if (nearRight && nearTop) return FramePart::TopRight;
  if (nearLeft && nearBottom) return FramePart::BottomLeft;
  if (nearRight && nearBottom) return FramePart::BottomRight;
  if (p.x < edge) return FramePart::Left;
  if (p.y < edge) return FramePart::Top;
  if (p.x >= W - edge) return FramePart::Right;
  if (p.y >= H - edge) return FramePart::Bottom;
  return FramePart::Caption;
}

Dimension minimumTrackingSize(bool tabsShown, int workAreaHeight) {
  return Dimension(tabsShown ? 1024 : 644, std::min(768, workAreaHeight));
}
