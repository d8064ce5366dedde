#pragma once

#include "decoding/Rect.h"

// Where the main window's own controls and panels go for a client size.
struct MainWindowLayout {
  Rect title;
  Rect minButton;
  Rect maxButton;  // "Max" and "Restore" share the place
  Rect closeButton;
  Rect menuBar;
  bool tabPanelShown = false;
  Rect tabPanel;
  // The strip between the tool column and the screen that widens the
  // column when dragged; empty while the tab panel is hidden.
  Rect columnSplitter;
  bool chatPanelShown = false;
  Rect chatPanel;
  Rect toolbar;
  Rect screenPanel;
  Rect cornerMark;
  Rect statusLine;
  Rect elapsedTime;
};

constexpr int kCaptionHeight = 35;
constexpr int kBorderWidth = 5;
constexpr int kBottomStripHeight = 30;
constexpr int kLeftColumnRight = 385;
constexpr int kCaptionButtonWidth = 20;
constexpr int kCaptionButtonHeight = 16;
// The screen keeps at least the width it has in the smallest window.
constexpr int kMinimumScreenWidth = 1024 - 5 - kLeftColumnRight;
constexpr int kColumnSplitterWidth = 6;

// The tool column's right edge for a window width: what the user dragged it
// to, but never narrower than its default nor so wide that the screen gets
// narrower than in the smallest window.
int toolColumnRight(int width, int wanted);

// `columnRight` is where the user dragged the tool column's edge to; the
// default keeps the fixed layout.
MainWindowLayout computeMainWindowLayout(int width, int height, bool tabsShown, bool tabDetailShown,
                                         const Dimension &cornerMark, int columnRight = kLeftColumnRight);

// Parts of the frameless window a press can land on.
enum class FramePart { Caption, Left, Top, Right, Bottom, TopLeft, TopRight, BottomLeft, BottomRight };

// Corners within 10 pixels, then edges within 5 (left, top, right, bottom),
// else the caption. A maximised window is all caption.
FramePart hitTestFrame(const Point &p, int width, int height, bool maximised);

// Smallest size the user can drag the window to.
Dimension minimumTrackingSize(bool tabsShown, int workAreaHeight);
