/*
 * Computes the tab strip as plain rectangles and flags from the panel's size, the session's rights
 * and the first visible tab. layoutStrip places the tabs from left to right and also records where
 * each would end uncut. openingScrolls compares that edge with the strip's end, and pressLeft and
 * pressRight give the next first tab. Nothing is stored here, so the caller keeps the first
 * visible tab between calls.
 */
#include "tools/tab/TabStrip.h"

#include <algorithm>

#include "session/controller/Permissions.h"

namespace tabstrip {

namespace {
constexpr int kStripLeft = 5;
constexpr int kTabGap = 2;
constexpr int kTabTop = 4;
constexpr int kArrowTop = 4;
constexpr int kArrowFromRight = 5;
constexpr int kArrowGap = 2;
constexpr int kStripSlack = 9;
constexpr int kPagesBelowArrows = 7;
constexpr int kPagesInset = 2;

// The first visible tab stops at System on the left and at Favorite on the right, so the arrow on
// that side is off there.
ArrowState arrowsFor(ToolTab first) {
  ArrowState s;
  s.firstVisible = first;
  s.leftEnabled = first != ToolTab::System;
  s.rightEnabled = first != ToolTab::Favorite;
  return s;
}
}  // namespace

bool tabExists(ToolTab tab, bool invitedSession, int modeFlags) {
  using permissions::Feature;
  switch (tab) {
  case ToolTab::Favorite: return permissions::permits(Feature::QuickSettings, invitedSession, modeFlags);
  case ToolTab::File: return permissions::permits(Feature::FileTransfer, invitedSession, modeFlags);
  default: return true;
  }
}

StripLayout layoutStrip(const StripInput &in) {
  StripLayout l;
  const int W = in.panelWidth;
  l.arrowsShown = !in.invitedSession;
  l.right = Rect::fromXYWH(W - kArrowFromRight - in.rightArrow.width, kArrowTop, in.rightArrow.width,
                           in.rightArrow.height);
  l.left = Rect::fromXYWH(l.right.left - kArrowGap - in.leftArrow.width, kArrowTop, in.leftArrow.width,
                          in.leftArrow.height);
  // The slack is the sum of the right margin and both gaps: with a width of 300 and two arrows of
  // 16, the left arrow starts at 261 and the strip ends at 259.
  l.stripRight = W - in.leftArrow.width - in.rightArrow.width - kStripSlack;
  const int arrowBottom = std::max(l.left.bottom, l.right.bottom);
  l.pages = Rect(kPagesInset, arrowBottom + kPagesBelowArrows, W - kPagesInset, in.panelHeight - kPagesInset);

  // an invited session has no arrows, so its strip always starts at System
  const int first = in.invitedSession ? 0 : static_cast<int>(in.firstVisible);
  int x = kStripLeft;
  // Runs on past the strip's end, unlike x, so tabs that no longer fit still get a natural right
  // edge.
  int natural = kStripLeft;
  bool full = false;
  for (int i = 0; i < kToolTabCount; ++i) {
    l.exists[i] = tabExists(static_cast<ToolTab>(i), in.invitedSession, in.modeFlags);
    if (!l.exists[i] || i < first) continue;
    const Dimension d = in.tabSizes[i];
    natural += d.width;
    l.naturalRight[i] = natural;
    natural += kTabGap;
    if (full) continue;
    const int space = l.stripRight - x;
    if (space <= 0) {
      full = true;
      continue;
    }
    // The last tab that fits only partly is cut. With the strip ending at 259 and six tabs of 60,
    // the fifth starts at 253 and gets 6 pixels, while its natural edge is 313.
    const int w = std::min(d.width, space);
    l.tabs[i] = Rect::fromXYWH(x, kTabTop, w, d.height);
    l.shown[i] = true;
    if (w < d.width) full = true;
    x += w + kTabGap;
  }
  return l;
}

// Moves one tab per press and stays at Favorite once there.
ArrowState pressRight(ToolTab first) {
  if (first == ToolTab::System) return arrowsFor(ToolTab::Process);
  return arrowsFor(ToolTab::Favorite);
}

ArrowState pressLeft(ToolTab first) {
  if (first == ToolTab::Favorite) return arrowsFor(ToolTab::Process);
  return arrowsFor(ToolTab::System);
}

bool openingScrolls(const StripLayout &layout, ToolTab tab, bool invitedSession) {
  if (invitedSession) return false;
  const int i = static_cast<int>(tab);
  // Tabs before the first visible one keep a natural edge of 0, so they do not scroll a strip of
  // positive width.
  return layout.exists[i] && layout.naturalRight[i] > layout.stripRight;
}

const char *tabCaption(ToolTab tab) {
  switch (tab) {
  case ToolTab::System: return "System";
  case ToolTab::Process: return "Process";
  case ToolTab::Favorite: return "Favorite";
  case ToolTab::File: return "File";
  case ToolTab::App: return "App";
  case ToolTab::Log: return "Log";
  }
  return "";
}

}  // namespace tabstrip
