/*
 * Keeps the toolbar's rules in one table and three functions, all indexed or switched by the
 * Button enum. Positions chain from left to right, so one button's size moves those after it. The
 * greyed look and the permission to send are worked out separately from the same access state.
 */
#include "view/ToolbarLogic.h"

namespace toolbar {

namespace {
struct Spec {
  int control;
  const char *caption;
  int gap;  // from the previous button's right edge
  int top;
};
// Rows are indexed by Button, so their order must follow the enum exactly; a swapped row would
// give a button another one's control number and caption.
constexpr Spec kSpecs[kButtonCount] = {
    {1019, "List", 0, 1},        {1018, "Home", 10, 3},        {1020, "Back", 10, 3},
    {1015, "Speaker", 20, 0},    {1016, "Vol Down", 10, 0},    {1017, "Vol Up", 10, 0},
    {1031, "LeftSwipe", 10, 0},  {1312, "RightSwipe", 10, 0},  {1022, "Camera", 20, 0},
    {1023, "Config", 10, 0},     {1024, "Upload", 20, 0},      {1025, "Download", 20, 0},
    {1304, "Refresh", 20, 0},
};
// The width the centring assumes for the whole row.
constexpr int kRowWidth = 447;
}  // namespace

int controlId(Button b) { return kSpecs[b].control; }
const char *caption(Button b) { return kSpecs[b].caption; }

std::array<Rect, kButtonCount> layout(int toolbarWidth, const std::array<Dimension, kButtonCount> &sizes) {
  std::array<Rect, kButtonCount> r{};
  int x = (toolbarWidth - kRowWidth) / 2;
  for (int i = 0; i < kButtonCount; ++i) {
    // The first row's gap is never read. A toolbar 1000 wide starts the row at (1000 - 447) / 2 =
    // 276, and one narrower than 447 starts it left of zero.
    if (i > 0) x = r[i - 1].right + kSpecs[i].gap;
    r[i] = Rect::fromXYWH(x, kSpecs[i].top, sizes[i].width, sizes[i].height);
  }
  return r;
}

std::array<bool, kButtonCount> greyed(const StateInput &in) {
  std::array<bool, kButtonCount> g{};
  if (in.access == ScreenAccess::Offline || in.access == ScreenAccess::Recovering ||
      in.access == ScreenAccess::Suspended) {
    g.fill(true);
    return g;
  }
  const bool viewOnly = in.access == ScreenAccess::ViewOnly;
  // Only Controllable and ViewOnly get this far.
  for (Button b : {List, Home, Back, VolumeDown, VolumeUp, LeftSwipe, RightSwipe}) g[b] = viewOnly;
  g[Speaker] = !in.speakerPhoneEnable;
  const bool external = secondaryDisplaySelected(in.multipleDisplaySupported, in.displayCount, in.currentDisplayId);
  for (Button b : {Camera, Config, Upload, Download}) g[b] = external;
  g[Refresh] = false;
  return g;
}

bool commandAllowed(Button b, ScreenAccess access) {
  switch (b) {
  case Speaker:
  case Camera:
  case Config:
  case Refresh: return access == ScreenAccess::Controllable || access == ScreenAccess::ViewOnly;
  // A button added to the enum without a case lands here, under the stricter rule.
  default: return access == ScreenAccess::Controllable;
  }
}

}  // namespace toolbar
