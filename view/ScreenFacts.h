#pragma once

// The device facts and session flags the screen panel reads, as one copy.
// The session controller fills it from the properties; the panel never
// reaches for the properties itself, so it can be shown without a session.
struct ScreenFacts {
  int width = 800;
  int height = 1280;
  bool addonSupported = true;
  bool lollipopScreenshotSupported = false;
  bool lollipopScreenControl = false;
  bool lollipopScreenCaptureStarted = false;
  bool connected = false;
  bool abnormallyDisconnected = false;
  bool screenFrozen = false;
  bool backlightOff = false;
  int zoomPercent = 0;
  bool serverScaleSwitch = true;
  bool serverScaleEnabled = true;
  bool invitedSession = false;
  int modeFlags = 6;
  bool multipleDisplaySupported = false;
  int displayCount = 1;
  int currentDisplayId = 0;
  bool speakerPhoneEnable = false;
  bool useRotateByAgent = false;

  bool sharesScreen() const { return addonSupported || lollipopScreenshotSupported || lollipopScreenControl; }
  bool waitsForCaptureService() const { return lollipopScreenshotSupported && !lollipopScreenCaptureStarted; }
};

// Where the panel reads the facts and writes the one it changes itself.
class ScreenFactsSource {
public:
  virtual ~ScreenFactsSource() = default;
  virtual ScreenFacts screenFacts() const = 0;
  virtual void setLollipopScreenCaptureStarted(bool started) = 0;
};
