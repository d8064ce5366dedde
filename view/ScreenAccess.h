#pragma once

// What the agent may do with the device screen right now. Tested by the
// toolbar, the screen panel and the main window before device commands go out.
enum class ScreenAccess : int {
  Offline = 0,
  Recovering = 1,
  Controllable = 2,
  ViewOnly = 3,
  Suspended = 4,
};

// The facts the access state is derived from; the caller fills them from the
// properties, the core and the session options.
struct ScreenAccessInputs {
  bool abnormallyDisconnected = false;
  bool hasCore = false;
  bool connected = false;
  bool screenFrozen = false;
  bool backlightOff = false;
  bool updatesPaused = false;
  bool addonSupported = true;
  bool lollipopScreenshotSupported = false;
  bool lollipopScreenControl = false;
  bool lollipopScreenCaptureStarted = false;
  bool multipleDisplaySupported = false;
  int displayCount = 1;
  int currentDisplayId = 0;
  int modeFlags = 6;
  bool viewOnlyOption = false;
};

ScreenAccess computeScreenAccess(const ScreenAccessInputs &in);

// True when the device shows a display other than the primary one.
inline bool secondaryDisplaySelected(bool multipleDisplaySupported, int displayCount, int currentDisplayId) {
  return multipleDisplaySupported && displayCount > 1 && currentDisplayId != 0;
}

// "Offline", "Recovering", ... for log lines and test names.
const char *screenAccessName(ScreenAccess access);
