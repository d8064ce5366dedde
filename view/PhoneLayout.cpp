/*
 * Pure geometry of the phone body: from the client area, device size and zoom it works out the
 * screen rectangle, and from that the body, buttons and labels around it. layoutScreenFit or
 * layoutScreenFixed gives the screen, and rectsForScreen derives the rest. For a fixed zoom,
 * preferredSize feeds computeScrollLayout, which decides on the scroll bars.
 */
#include "view/PhoneLayout.h"

#include <algorithm>

namespace {
// The thick edge of a landscape frame is 42 pixels, the thin one 26: the
// fitted picture sits this much towards the thin side.
constexpr int kLandscapeFitShift = (42 - 26) / 2;
// Half the difference between the 42 and 26 pixel edges. Moving the screen by it towards the thin
// edge puts the whole body, not the screen, in the client's centre.
constexpr int kFixedCentreShift = 8;
}  // namespace

PhoneFrameKind frameKindForOrientation(int orientation) {
  switch (orientation) {
  case 2: return PhoneFrameKind::Landscape;
  case 4: return PhoneFrameKind::LandscapeReverse;
  default: return PhoneFrameKind::Portrait;
  }
}

// The 42 pixel edge is the one that carries the navigation buttons: below the screen in portrait,
// on the left in landscape, on the right in reverse landscape. rectsForScreen depends on this.
EdgeThickness edgeThickness(PhoneFrameKind kind) {
  switch (kind) {
  case PhoneFrameKind::Portrait: return {6, 26, 6, 42};
  case PhoneFrameKind::Landscape: return {42, 6, 26, 6};
  case PhoneFrameKind::LandscapeReverse: return {26, 6, 42, 6};
  }
  return {};
}

// Corner sizes go with edgeThickness: a corner on the thick edge is 42 pixels along that edge's
// thickness. Change both together.
FrameCorners frameCorners(PhoneFrameKind kind) {
  switch (kind) {
  case PhoneFrameKind::Portrait: return {{26, 26}, {26, 26}, {26, 42}, {26, 42}};
  case PhoneFrameKind::Landscape: return {{42, 26}, {26, 26}, {42, 26}, {26, 26}};
  case PhoneFrameKind::LandscapeReverse: return {{26, 26}, {42, 26}, {26, 26}, {42, 26}};
  }
  return {};
}

int deviceWidthFor(PhoneFrameKind kind, int width, int height) {
  return kind == PhoneFrameKind::Portrait ? std::min(width, height) : std::max(width, height);
}

int deviceHeightFor(PhoneFrameKind kind, int width, int height) {
  return kind == PhoneFrameKind::Portrait ? std::max(width, height) : std::min(width, height);
}

void PhoneRects::shift(int dx, int dy) {
  // A rectangle added to PhoneRects must be listed here too, or it stays behind when the body
  // scrolls.
  for (Rect *r : {&screen, &outer, &list, &home, &back, &centre, &labelA, &labelB}) r->move(dx, dy);
}

// Leaves 10 pixels free around the body and uses the full width or the full height, whichever
// limits first. A portrait client of 400 x 800 and a device of 800 x 1280 leave 368 x 712; the
// full width needs a height of 588, which fits, so the screen is (16, 98, 384, 686).
Rect layoutScreenFit(PhoneFrameKind kind, const Rect &client, int deviceWidth, int deviceHeight) {
  if (deviceWidth <= 0 || deviceHeight <= 0) return Rect();
  const EdgeThickness e = edgeThickness(kind);
  const int leftLimit = client.left + e.left + 10;
  const int rightLimit = client.right - e.right - 10;
  const int topLimit = client.top + e.top + 10;
  const int bottomLimit = client.bottom - e.bottom - 10;
  const int availW = rightLimit - leftLimit;
  const int availH = bottomLimit - topLimit;
  // The product is formed in 64 bits so that large sizes do not overflow int before the division.
  const int needH = static_cast<int>(int64_t(availW) * deviceHeight / deviceWidth);

  if (needH < availH) {
    const int centreY = topLimit + availH / 2;
    return Rect(leftLimit, centreY - needH / 2, rightLimit, centreY + needH / 2);
  }
  // Here the height limits. With 512 pixels of height, an 800 x 1280 device gets 320 of width, so
  // the screen reaches 160 to each side of the centre.
  const int halfW = static_cast<int>(int64_t(availH) * deviceWidth / deviceHeight) / 2;
  int centreX = leftLimit + availW / 2;
  if (kind == PhoneFrameKind::Landscape) centreX += kLandscapeFitShift;
  return Rect(centreX - halfW, topLimit, centreX + halfW, bottomLimit);
}

Rect layoutScreenFixed(PhoneFrameKind kind, const Rect &client, int deviceWidth, int deviceHeight, int zoom) {
  if (deviceWidth <= 0 || deviceHeight <= 0) return Rect();
  // Dividing by 200 gives half the size at zoom percent: 800 at 50 % is 200 to each side. The
  // result may be larger than the client, which is what the scroll bars are for.
  const int halfW = static_cast<int>(int64_t(deviceWidth) * zoom / 200);
  const int halfH = static_cast<int>(int64_t(deviceHeight) * zoom / 200);
  int centreX = (client.left + client.right) / 2;
  int centreY = (client.top + client.bottom) / 2;
  switch (kind) {
  case PhoneFrameKind::Portrait: centreY -= kFixedCentreShift; break;
  case PhoneFrameKind::Landscape: centreX += kFixedCentreShift; break;
  case PhoneFrameKind::LandscapeReverse: centreX -= kFixedCentreShift; break;
  }
  return Rect(centreX - halfW, centreY - halfH, centreX + halfW, centreY + halfH);
}

PhoneRects rectsForScreen(PhoneFrameKind kind, const Rect &s) {
  PhoneRects r;
  r.screen = s;
  const EdgeThickness e = edgeThickness(kind);
  r.outer = Rect(s.left - e.left, s.top - e.top, s.right + e.right, s.bottom + e.bottom);

  const int sw = s.getWidth();
  const int sh = s.getHeight();
  switch (kind) {
  case PhoneFrameKind::Portrait: {
    // Centres a 180 pixel wide row of buttons placed 70 apart. On a 400 wide screen it starts 110
    // from the left, so the buttons are at 110, 180 and 250.
    const int f = s.left + (sw - 180) / 2;
    const int y = s.bottom + 3;
    r.list = Rect::fromXYWH(f, y, kNavButtonWidth, kNavButtonHeight);
    r.home = Rect::fromXYWH(f + 70, y, kNavButtonWidth, kNavButtonHeight);
    r.back = Rect::fromXYWH(f + 140, y, kNavButtonWidth, kNavButtonHeight);
    break;
  }
  case PhoneFrameKind::Landscape:
  case PhoneFrameKind::LandscapeReverse: {
    // The column sits directly against the screen, on the side of the thick edge. It is 156 high
    // with steps of 62, and list is the lowest button in both landscape kinds.
    const int x = kind == PhoneFrameKind::Landscape ? s.left - kNavButtonWidth : s.right;
    const int top = s.top + (sh - 156) / 2;
    r.list = Rect::fromXYWH(x, top + 124, kNavButtonWidth, kNavButtonHeight);
    r.home = Rect::fromXYWH(x, top + 62, kNavButtonWidth, kNavButtonHeight);
    r.back = Rect::fromXYWH(x, top, kNavButtonWidth, kNavButtonHeight);
    break;
  }
  }

  r.centre = Rect::fromXYWH(s.left + (sw - kCentreButtonWidth) / 2, s.top + (sh - kCentreButtonHeight) / 2,
                            kCentreButtonWidth, kCentreButtonHeight);
  const int labelTop = s.top + (sh - kLabelHeight) / 2;
  if (kind == PhoneFrameKind::LandscapeReverse)
    r.labelA = Rect::fromXYWH(s.left + (sw - 200) / 2, labelTop, 200, kLabelHeight);
  else
    r.labelA = Rect(s.left, labelTop, s.right, labelTop + kLabelHeight);
  // Placed from the centre button, so r.centre has to be set before this.
  r.labelB = Rect(s.left, r.centre.bottom + 10, s.right, r.centre.bottom + 10 + kLabelHeight);
  return r;
}

Dimension preferredSize(PhoneFrameKind kind, int deviceWidth, int deviceHeight, int zoom) {
  const EdgeThickness e = edgeThickness(kind);
  // The 20 is the 10 pixel margin on both sides, as in layoutScreenFit. A portrait 800 x 1280
  // device at 50 % needs 432 x 728.
  return Dimension(e.left + e.right + static_cast<int>(int64_t(deviceWidth) * zoom / 100) + 20,
                   e.top + e.bottom + static_cast<int>(int64_t(deviceHeight) * zoom / 100) + 20);
}

int minimumZoom(int width, int height) {
  const int shorter = std::min(width, height);
  if (shorter <= 0) return 20;
  // Percentage at which the shorter side shows 230 pixels, cut down to tens: 480 gives 47 and so
  // 40 %, while 800 gives 28 and so 20 %, which is also the least returned.
  const int a = static_cast<int>(230.0 / shorter * 100) / 10;
  // A screen narrower than 230 pixels asks for more than 100 %: the menus
  // and the zoom list then offer nothing above "Auto".
  return a < 2 ? 20 : a * 10;
}

int currentZoom(int screenWidth, int deviceWidth, int minZoom) {
  if (deviceWidth <= 0 || screenWidth <= 0) return 20;
  // The integer division rounds down to tens: 368 pixels for an 800 wide device are 46 % and count
  // as 40.
  const int a = static_cast<int>(double(screenWidth) / deviceWidth * 100) / 10 * 10;
  return a < minZoom ? 20 : a;
}

// range - page is the distance that can be scrolled. For a range of 1000 and a page of 600 a line
// is 20 and a page step 40; the floor of 5 keeps short distances moving.
int ScrollAxis::lineStep() const { return std::max(5, (range - page) / 20); }
int ScrollAxis::pageStep() const { return std::max(5, (range - page) / 10); }

void ScrollAxis::scrollTo(int position) {
  // The inner max keeps the upper bound from falling below 0 when everything fits.
  pos = std::clamp(position, 0, std::max(0, range - page));
}

void ScrollAxis::scrollBy(int delta) { scrollTo(pos + delta); }

static ScrollAxis axisFor(int client, int preferred, int pos) {
  ScrollAxis a;
  if (preferred > client) {
    a.shown = true;
    a.range = preferred;
    a.page = client;
    // The old position is clamped to the new range, so enlarging the window cannot leave the view
    // past the end.
    a.scrollTo(pos);
  }
  return a;
}

ScrollLayout computeScrollLayout(const Rect &client, const Dimension &preferred, int zoom, int hPos, int vPos) {
  ScrollLayout s;
  s.content = client;
  // A fitted layout follows the client's size, so neither axis gets a bar.
  if (zoom == 0) return s;
  s.horizontal = axisFor(client.getWidth(), preferred.width, hPos);
  s.vertical = axisFor(client.getHeight(), preferred.height, vPos);
  // The content grows from the client's left and top. The scroll position is only held in the axes
  // and is not applied to the rectangle.
  if (s.horizontal.shown) s.content.right = s.content.left + preferred.width;
  if (s.vertical.shown) s.content.bottom = s.content.top + preferred.height;
  return s;
}
