/*
 * Filters a mouse event against the session state, maps it from view pixels to the source picture
 * through the ViewScaler, and sends it to the sink as a pointer or laser event. The last mask and
 * position are stored for both paths, so a repeat is dropped before it reaches the sink. A false
 * result means nothing was sent and the stored state is unchanged.
 */
#include "view/PointerInput.h"

#include <algorithm>

// At serverScale 50 a coordinate of 300 becomes 600. Clamping comes before the cast because an
// out-of-range double has no defined uint16_t value.
uint16_t PointerInput::toDeviceCoordinate(int fb, const PointerConditions &c) {
  double v = fb;
  if (c.serverScaleEnabled && c.serverScale > 0) v = static_cast<double>(fb) * 100.0 / c.serverScale;
  return static_cast<uint16_t>(std::clamp(v, 0.0, 65535.0));
}

bool PointerInput::onPointerEvent(uint8_t mask, Point position, int notches, const Rect &client,
                                  const ViewScaler &scaler, const PointerConditions &c) {
  if (c.viewOnly && !c.laserOn) return false;
  if (!c.hasCore || !c.connected || !c.viewConnected || c.drawing || c.secondaryDisplay) return false;

  if (c.swapButtons && (mask & (kLeft | kMiddle | kRight)) != 0) {
    const uint8_t middle = mask & kMiddle, right = mask & kRight;
    mask = static_cast<uint8_t>((mask & ~(kMiddle | kRight)) | (middle ? kRight : 0) | (right ? kMiddle : 0));
  }

  bool clamped = false;
  if (position.x < client.left) position.x = client.left + 1, clamped = true;
  else if (position.x >= client.right) position.x = client.right - 1, clamped = true;
  if (position.y < client.top) position.y = client.top + 1, clamped = true;
  else if (position.y >= client.bottom) position.y = client.bottom - 1, clamped = true;
  // Outside the client the buttons count as released, so a drag does not stay pressed on the
  // device after leaving the view.
  if (clamped) mask = 0;

  Point fb = scaler.toSource(position);
  if (fb.x < 0 && clamped) {
    // A drag that leaves the view must end on the device even where the
    // view's border lies beside the centred picture: release at the
    // picture's nearest edge.
    const Rect pic = scaler.pictureRect();
    if (!pic.isEmpty()) {
      const Point edge(std::clamp(position.x, pic.left, pic.right - 1), std::clamp(position.y, pic.top, pic.bottom - 1));
      fb = scaler.toSource(edge);
    }
  }
  if (fb.x < 0 || fb.y < 0) return false;

  const uint8_t wheelBits = mask & (kWheelUp | kWheelDown);
  if (c.laserOn) {
    // The laser moves with the left button and hides when it is let go.
    if (mask & kLeft) {
      if (m_lastMask == mask && m_lastPosition.x == fb.x && m_lastPosition.y == fb.y) return false;
      m_lastMask = mask;
      m_lastPosition = fb;
      m_laserShowing = true;
      m_sink->sendLaserEvent(kLaserMove, toDeviceCoordinate(fb.x, c), toDeviceCoordinate(fb.y, c));
    } else if (m_laserShowing) {
      m_laserShowing = false;
      m_lastMask = 0;
      m_lastPosition = fb;
      m_sink->sendLaserEvent(kLaserOff, 0, 0);
    }
    return true;
  }

  if (wheelBits == 0 && m_lastMask == mask && m_lastPosition.x == fb.x && m_lastPosition.y == fb.y) return false;
  // Wheel bits are not stored, since a notch is sent as a press and a release: with mask 9 and two
  // notches the sink gets 9, 1, 9, 1.
  m_lastMask = static_cast<uint8_t>(mask & ~(kWheelUp | kWheelDown));
  m_lastPosition = fb;
  if (wheelBits != 0) {
    for (int i = 0; i < notches; ++i) {
      m_sink->sendPointerEvent(mask, fb);
      m_sink->sendPointerEvent(m_lastMask, fb);
    }
  } else {
    m_sink->sendPointerEvent(mask, fb);
  }
  return true;
}
