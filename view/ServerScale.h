#pragma once

// How the device is told the size the agent sees: devices whose app scales
// on request get a scale (50 or 100) when it changes; older ones get the
// displayed size of the picture.
struct ServerScaleInputs {
  bool started = false;  // device facts received
  bool invitedSession = false;
  bool serverScaleSwitch = true;
  bool connected = false;
  bool hasCore = false;
  bool serverScaleEnabled = true;
  int deviceWidth = 0;   // `width` as the device reported it
  int screenWidth = 0;   // the displayed picture
  int screenHeight = 0;
  int currentScale = 100;
};

struct ServerScaleDecision {
  enum class Action { None, SetScale, ViewerSize };
  Action action = Action::None;
  int newScale = 0;        // computed with serverScaleEnabled (also when unchanged)
  bool computed = false;   // newScale was computed (for the log line)
  int viewerWidth = 0;
  int viewerHeight = 0;
};

ServerScaleDecision decideServerScale(const ServerScaleInputs &in);

// Laser and drawing coordinates while the device scales its screen: the
// frame-buffer coordinate * 100 / scale, truncated.
int toDeviceCoordinate(int frameBufferCoordinate, int scale);
