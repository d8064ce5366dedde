#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class PictureSource;
class RemoteViewerCore;

// What the session tells its window. The session logic has no window of its
// own: it decides, keeps the properties and hands the window only what it
// has to show.
//
// post() may be called on any thread. The capture and tab-panel operations
// are called on the thread that has the news (they hand over themselves);
// every other operation is called on the window's thread only.
class SessionWindow {
public:
  virtual ~SessionWindow() = default;

  // --- any thread ---
  // Runs f on the window's thread, later.
  virtual void post(std::function<void()> f) = 0;
  virtual bool isWindowThread() const = 0;
  // The capture: end the recording and uploads, stop the uploads, a consent answer.
  virtual void endCapture() = 0;
  virtual void stopUploads() = 0;
  virtual void consentResult(uint32_t value, uint32_t value2) = 0;
  // The tab panel: the device facts are known; the device accepted file transfer.
  virtual void toolFactsReceived() = 0;
  virtual void fileTransferAccepted() = 0;

  // --- window thread ---
  // Message 1031: a string-table text (or extraText when 0) and what follows it.
  virtual void showMessageBox(int textNumber, const std::string &extraText, int extraValue) = 0;
  // The recovery failed: shown, then the program ends.
  virtual void recoveryFailed() = 0;
  virtual void startRecoveryTimer(int milliseconds) = 0;
  virtual void stopRecoveryTimer() = 0;

  // A core was made or went (null): the view, the input and the picture's
  // sinks follow it.
  virtual void coreChanged(RemoteViewerCore *core, PictureSource *picture) = 0;
  // The handshake finished (recovered: after a broken session).
  virtual void sessionConnected(bool recovered) = 0;
  // The session broke and waits for its recovery.
  virtual void sessionRecovering() = 0;
  // The supporter program restores the session with a new ticket.
  virtual void sessionRestarting() = 0;

  // The device's reports the window shows.
  struct DeviceFacts {
    std::string deviceName;  // empty: unknown
    bool remoteControl = true;
    bool laserAndDrawing = true;
    int reportedDisplay = -1;
  };
  virtual void deviceFactsReceived(const DeviceFacts &facts) = 0;
  virtual void displayChanged(int reportedDisplay) = 0;
  virtual void screenFrozen(bool on) = 0;
  virtual void orientationChanged(uint8_t orientation) = 0;
  virtual void backlightOff(bool off) = 0;
  virtual void speakerPhoneChanged(bool on) = 0;
  virtual void screenCaptureConsent(bool granted) = 0;
  virtual void stillImage(std::shared_ptr<const std::vector<uint8_t>> bytes) = 0;
  virtual void cutText(const std::string &text) = 0;
  virtual void lollipopScreenCaptureResult(bool result) = 0;
  // A chat line of the customer (and its notice line).
  virtual void chatMessage(const std::string &message, const std::string &noticeLine) = 0;
  // A system line of the chat.
  virtual void chatSystemLine(const std::string &line) = 0;
};
