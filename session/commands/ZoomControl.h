#pragma once

#include <string>
#include <vector>

// The zoom of the device picture and the states of the commands that change
// it ("Enlarge Screen", "Squeeze Screen", "Auto" and the zoom list). Zoom 0
// is the automatic fit; otherwise 20..100 in steps of 10.
struct ZoomState {
  int zoom = 0;
  bool autoChecked = true;
  bool enlargeEnabled = false;
  bool squeezeEnabled = false;
};

class ZoomControl {
public:
  // "Enlarge Screen": ten more, at most 100. Does nothing while disabled.
  static ZoomState enlarge(const ZoomState &s, int minZoom);
  // "Squeeze Screen": ten less, never below the minimum. Does nothing while disabled.
  static ZoomState squeeze(const ZoomState &s, int minZoom);
  // "Auto": switches the automatic fit on, or off at the zoom the fitted
  // picture had (capped at 100).
  static ZoomState toggleAuto(const ZoomState &s, int minZoom, int fittedZoom);
  // A value picked in the zoom list (0 = automatic).
  static ZoomState choose(int value, int minZoom);

  // The values of the zoom list: 0, then the minimum up to 100 in steps of 10.
  static std::vector<int> listValues(int minZoom);
  // The index of the list item for a zoom; the first ("Auto") when none matches.
  static int listIndexFor(int zoom, int minZoom);
  // "%d%%" for a value (the caller shows its own "Auto" text for 0).
  static std::string listText(int value);

private:
  static ZoomState withCommandStates(int zoom, int minZoom);
};
