/*
 * Computes the next zoom state from the one passed in and stores nothing itself. enlarge and
 * squeeze step from the given state and rely on its flags, while toggleAuto and choose rebuild all
 * flags through withCommandStates.
 */
#include "session/commands/ZoomControl.h"

#include <algorithm>
#include <cstdio>

ZoomState ZoomControl::withCommandStates(int zoom, int minZoom) {
  ZoomState s;
  s.zoom = zoom;
  s.autoChecked = zoom == 0;
  if (zoom == 0) return s;  // both commands stay disabled in automatic mode
  s.enlargeEnabled = zoom < 100;
  // With a minimum of 30, zoom 30 can only grow, 100 can only shrink and 60 can do both.
  s.squeezeEnabled = minZoom < zoom;
  return s;
}

ZoomState ZoomControl::enlarge(const ZoomState &s, int minZoom) {
  if (!s.enlargeEnabled || s.zoom == 0) return s;
  ZoomState n = s;
  // From 90 the step reaches 100 and disables the command; from 80 it gives 90 and leaves it
  // enabled.
  n.enlargeEnabled = !(s.zoom + 10 >= 100);
  n.zoom = std::min(s.zoom + 10, 100);
  if (minZoom < n.zoom) n.squeezeEnabled = true;
  return n;
}

ZoomState ZoomControl::squeeze(const ZoomState &s, int minZoom) {
  if (!s.squeezeEnabled || s.zoom == 0) return s;
  ZoomState n = s;
  // With a minimum of 50, 60 becomes 50 and the next line disables squeezing.
  n.zoom = std::max(s.zoom - 10, minZoom);
  n.squeezeEnabled = !(minZoom >= n.zoom);
  if (n.zoom < 100) n.enlargeEnabled = true;
  return n;
}

ZoomState ZoomControl::toggleAuto(const ZoomState &s, int minZoom, int fittedZoom) {
  if (s.zoom != 0) return withCommandStates(0, minZoom);
  // std::clamp requires minZoom to be at most 100.
  return withCommandStates(std::clamp(fittedZoom, minZoom, 100), minZoom);
}

ZoomState ZoomControl::choose(int value, int minZoom) {
  // Zero skips the clamp, which would otherwise turn automatic into the minimum zoom.
  if (value != 0) value = std::clamp(value, minZoom, 100);
  return withCommandStates(value, minZoom);
}

std::vector<int> ZoomControl::listValues(int minZoom) {
  std::vector<int> v{0};
  // A minimum of 50 lists 0, 50, 60 and so on to 100; a minimum below 20 still starts at 20.
  for (int z = std::max(20, minZoom); z <= 100; z += 10) v.push_back(z);
  return v;
}

int ZoomControl::listIndexFor(int zoom, int minZoom) {
  const std::vector<int> v = listValues(minZoom);
  auto it = std::find(v.begin(), v.end(), zoom);
  return it == v.end() ? 0 : static_cast<int>(it - v.begin());
}

std::string ZoomControl::listText(int value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d%%", value);
  return buf;
}
