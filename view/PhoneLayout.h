#pragma once

#include "decoding/Rect.h"

// Geometry of the drawn phone body around the device picture. No toolkit
// here: the screen panel feeds it client rectangles and device sizes and
// places its controls on the rectangles it gets back.

enum class PhoneFrameKind { Portrait, Landscape, LandscapeReverse };

// Orientations 1 and 3 (and anything unknown) use the portrait frame, 2 the
// landscape frame, 4 the reverse-landscape frame.
PhoneFrameKind frameKindForOrientation(int orientation);

// Pixels of phone body drawn on each side of the screen.
struct EdgeThickness {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};
EdgeThickness edgeThickness(PhoneFrameKind kind);

// Sizes of the four corner pieces (width, height).
struct FrameCorners {
  Dimension topLeft, topRight, bottomLeft, bottomRight;
};
FrameCorners frameCorners(PhoneFrameKind kind);

// The device's width and height as this frame shows them: portrait puts the
// shorter side across, both landscape frames the longer one.
int deviceWidthFor(PhoneFrameKind kind, int width, int height);
int deviceHeightFor(PhoneFrameKind kind, int width, int height);

// Everything the panel places around and over the device picture.
struct PhoneRects {
  Rect screen;
  Rect outer;
  Rect list, home, back;
  Rect centre;
  Rect labelA;
  Rect labelB;

  void shift(int dx, int dy);
};

constexpr int kNavButtonWidth = 40;
constexpr int kNavButtonHeight = 32;
constexpr int kCentreButtonWidth = 72;
constexpr int kCentreButtonHeight = 140;
constexpr int kLabelHeight = 40;

// The screen rectangle that fits the device picture into `client` with the
// frame around it (automatic zoom). Empty when the device size is unknown.
Rect layoutScreenFit(PhoneFrameKind kind, const Rect &client, int deviceWidth, int deviceHeight);
// The screen rectangle at a fixed zoom (percent), centred on the client with
// the centre moved 8 pixels away from the thick edge.
Rect layoutScreenFixed(PhoneFrameKind kind, const Rect &client, int deviceWidth, int deviceHeight, int zoom);
// The body, navigation buttons, centre button and labels for a screen rectangle.
PhoneRects rectsForScreen(PhoneFrameKind kind, const Rect &screen);

// Size the phone needs at a zoom, with a 10 pixel margin on each side.
Dimension preferredSize(PhoneFrameKind kind, int deviceWidth, int deviceHeight, int zoom);

// Smallest zoom the menus offer for a device of this size (20 at least).
int minimumZoom(int width, int height);
// The zoom, in steps of 10, that a fitted picture of this width shows; never
// below the minimum zoom.
int currentZoom(int screenWidth, int deviceWidth, int minZoom);

// Scroll bars of the panel for one direction.
struct ScrollAxis {
  bool shown = false;
  int range = 0;  // content size
  int page = 0;   // client size
  int pos = 0;

  int lineStep() const;
  int pageStep() const;
  // Moves by delta and keeps the position within 0 .. range - page.
  void scrollBy(int delta);
  void scrollTo(int position);
};

struct ScrollLayout {
  Rect content;  // the client, enlarged where the phone is larger
  ScrollAxis horizontal;
  ScrollAxis vertical;
};

// Recomputes the panel's scrolling: with automatic zoom both bars go away;
// otherwise a bar shows wherever the preferred size exceeds the client.
ScrollLayout computeScrollLayout(const Rect &client, const Dimension &preferred, int zoom, int hPos, int vPos);
