#pragma once

#include <cstdint>

#include "decoding/Rect.h"
#include "view/ViewScaler.h"

// Where the pointer path sends what it decided.
class PointerSink {
public:
  virtual ~PointerSink() = default;
  virtual void sendPointerEvent(uint8_t buttonMask, const Point &position) = 0;
  // Laser actions: 1 on, 2 move (device coordinates), 3 off.
  virtual void sendLaserEvent(uint8_t action, uint16_t x, uint16_t y) = 0;
};

// The session facts the pointer path checks before it sends.
struct PointerConditions {
  bool viewOnly = false;
  bool hasCore = false;
  bool connected = false;
  bool viewConnected = false;
  bool drawing = false;
  bool secondaryDisplay = false;
  bool laserOn = false;
  bool swapButtons = false;
  // Laser and drawing coordinates are frame-buffer coordinates x 100 /
  // serverScale while the device app scales its screen.
  bool serverScaleEnabled = false;
  int serverScale = 100;
};

// The pointer state of the remote screen view: turns a button mask and a
// position in view pixels into pointer events (or laser moves) in
// frame-buffer coordinates, skipping repeats. No toolkit.
class PointerInput {
public:
  static constexpr uint8_t kLeft = 1, kMiddle = 2, kRight = 4, kWheelUp = 8, kWheelDown = 16;
  static constexpr uint8_t kLaserOn = 1, kLaserMove = 2, kLaserOff = 3;

  explicit PointerInput(PointerSink *sink) : m_sink(sink) {}

  // One mouse event. client: the view's client rectangle; notches: wheel
  // notches (with a wheel bit in mask). False when the event was ignored.
  bool onPointerEvent(uint8_t mask, Point position, int notches, const Rect &client, const ViewScaler &scaler,
                      const PointerConditions &c);

  // Device coordinate of a frame-buffer coordinate for laser and drawing.
  static uint16_t toDeviceCoordinate(int fb, const PointerConditions &c);

  uint8_t lastMask() const { return m_lastMask; }
  Point lastPosition() const { return m_lastPosition; }
  bool isLaserShowing() const { return m_laserShowing; }
  void resetLaser() { m_laserShowing = false; }

private:
  PointerSink *m_sink;
  uint8_t m_lastMask = 0;
  Point m_lastPosition{-1, -1};
  bool m_laserShowing = false;
};
