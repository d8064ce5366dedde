/*
 * Chooses how to tell the device the displayed size, and converts frame-buffer coordinates back to
 * device ones. The decision starts as None, so an early return means nothing is to be sent.
 */
#include "view/ServerScale.h"

ServerScaleDecision decideServerScale(const ServerScaleInputs &in) {
  ServerScaleDecision d;
  if (!in.started || in.invitedSession || !in.serverScaleSwitch || !in.connected || !in.hasCore) return d;
  if (in.serverScaleEnabled) {
    if (in.deviceWidth <= 0) return d;
    const double ratio = double(in.screenWidth) / in.deviceWidth;
    // 640 shown of 800 is 0.8 and gives 50; 641 gives 100.
    d.newScale = ratio <= 0.8 ? 50 : 100;
    d.computed = true;
    if (d.newScale != in.currentScale) d.action = ServerScaleDecision::Action::SetScale;
    return d;
  }
  d.action = ServerScaleDecision::Action::ViewerSize;
  d.viewerWidth = in.screenWidth;
  d.viewerHeight = in.screenHeight;
  return d;
}

int toDeviceCoordinate(int frameBufferCoordinate, int scale) {
  // Keeps the division below from meeting zero.
  if (scale <= 0) return frameBufferCoordinate;
  return static_cast<int>(double(frameBufferCoordinate) * 100.0 / scale);
}
