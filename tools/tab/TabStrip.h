#pragma once

#include <array>

#include "decoding/Rect.h"

// The tab panel's strip of six tabs and two scroll arrows as geometry: which
// tabs exist, which are shown where, and what the arrows do. No toolkit, so
// the rules are checked in the sanitizer build as well.
enum class ToolTab { System = 0, Process, Favorite, File, App, Log };
constexpr int kToolTabCount = 6;

namespace tabstrip {

struct StripInput {
  int panelWidth = 0;
  int panelHeight = 0;
  bool invitedSession = false;
  int modeFlags = 6;
  ToolTab firstVisible = ToolTab::System;
  std::array<Dimension, kToolTabCount> tabSizes{};  // natural sizes, strip order
  Dimension leftArrow;
  Dimension rightArrow;
};

struct StripLayout {
  std::array<bool, kToolTabCount> exists{};  // the session allows the tab at all
  std::array<bool, kToolTabCount> shown{};
  std::array<Rect, kToolTabCount> tabs{};    // where shown tabs go
  // Right edge each existing tab from the first visible one would have at
  // its natural width (tells whether opening it should scroll).
  std::array<int, kToolTabCount> naturalRight{};
  int stripRight = 0;
  bool arrowsShown = false;
  Rect left;
  Rect right;
  Rect pages;  // the area of the shown page
};

// Whether the session has the tab at all (its permissions, see
// session/controller/Permissions.h): an invited session has neither
// Favorite nor File, and File needs the file-transfer permission.
bool tabExists(ToolTab tab, bool invitedSession, int modeFlags);
StripLayout layoutStrip(const StripInput &in);

// The arrows: the first visible tab after a press, and which arrow can be
// pressed then. The first visible tab runs System, Process, Favorite.
struct ArrowState {
  ToolTab firstVisible = ToolTab::System;
  bool leftEnabled = false;
  bool rightEnabled = true;
};
ArrowState pressRight(ToolTab firstVisible);
ArrowState pressLeft(ToolTab firstVisible);

// Opening a tab whose right edge lies beyond the strip scrolls once to the
// right (never in an invited session, which has no arrows).
bool openingScrolls(const StripLayout &layout, ToolTab tab, bool invitedSession);

const char *tabCaption(ToolTab tab);

}  // namespace tabstrip
