// The window's side of the session: what SessionController reports, shown
// by the screen panel, the menus, the toolbar, the tabs, the chat and the
// capture. Each operation only passes the news on; the decisions were made
// window-free before.
#include "app/viewer/CTirvalescopeDlg.h"

#include <QApplication>
#include <QTimer>

#include "base/HeapRelease.h"
#include "capture/CCaptureController.h"
#include "session/PlovernestProperties.h"
#include "session/commands/CommandIds.h"
#include "view/CMainViewDlg.h"
#include "view/DesktopInput.h"

namespace {
// Long enough for the restored session's first picture to reach the view.
constexpr int kSettleAfterRestoreMs = 5000;
}  // namespace

// --- any thread ----------------------------------------------------------------------------

// The session may be under way while initialise() still builds the
// capture and the tab panel: until they exist, news from another thread
// waits on the window's thread, which runs it once initialise() is done.
bool CTirvalescopeDlg::windowObjectsReady() const {
  return isWindowThread() || m_windowObjectsReady.load(std::memory_order_acquire);
}

void CTirvalescopeDlg::endCapture() {
  if (!windowObjectsReady()) return post([this] { endCapture(); });
  if (m_capture) m_capture->endSession();
}

void CTirvalescopeDlg::stopUploads() {
  // no uploads before the capture exists
  if (!windowObjectsReady()) return;
  if (m_capture) m_capture->stopUploads();
}

void CTirvalescopeDlg::consentResult(uint32_t value, uint32_t value2) {
  if (!windowObjectsReady()) return post([this, value, value2] { consentResult(value, value2); });
  if (m_capture) m_capture->onConsentResult(value, value2);
}

void CTirvalescopeDlg::toolFactsReceived() {
  if (!windowObjectsReady()) return post([this] { toolFactsReceived(); });
  if (m_tabDlg) m_tabDlg->onDeviceFactsReceived();
}

void CTirvalescopeDlg::fileTransferAccepted() {
  if (!windowObjectsReady()) return post([this] { fileTransferAccepted(); });
  if (m_tabDlg) m_tabDlg->onFileTransferStart();
}

// --- the session's state -------------------------------------------------------------------

void CTirvalescopeDlg::coreChanged(RemoteViewerCore *core, PictureSource *picture) {
  // Without a screen panel nothing is handed on at all: the input and the capture keep the core
  // and picture they had.
  if (m_mainView == nullptr) return;
  // the picture's sinks leave the old picture before the new one comes
  m_mainView->setPictureSource(nullptr);
  if (m_capture) m_capture->setPictureSource(nullptr);
  // The core is exchanged while neither sink holds a picture, so the screen panel never has the
  // new core together with the old picture.
  m_mainView->setCore(core);
  if (m_input) m_input->setCore(core);
  m_mainView->setPictureSource(picture);
  if (m_capture) m_capture->setPictureSource(picture);
}

void CTirvalescopeDlg::sessionConnected(bool recovered) {
  if (recovered) {
    m_mainView->onRecovered();
    emit menusNeedRefresh();
    // The broken session's last picture and the view's old screen buffer go
    // once the restored session shows its own: their pages go back to the
    // system then, or every restore leaves a screen's worth or two behind.
    QTimer::singleShot(kSettleAfterRestoreMs, this, [] { heaprelease::releaseFreeMemory(); });
  }
  m_statusTimer.start();
  onStatusTimer();
  m_mainView->onConnected();
  m_mainView->applyAccessState();
}

void CTirvalescopeDlg::sessionRecovering() {
  m_statusTimer.stop();
  m_mainView->onRecovering();
  emit menusNeedRefresh();
  // A running transfer would otherwise wait on a relay that may have stopped
  // reading, and hold the File page past the restore. From the event loop:
  // the page waits for its worker, and the break's own steps (the recovery
  // timer) come first.
  post([this] {
    if (m_tabDlg) m_tabDlg->onSessionInterrupted();
  });
}

// --- the device's reports ------------------------------------------------------------------

void CTirvalescopeDlg::deviceFactsReceived(const DeviceFacts &facts) {
  // An empty name leaves the device name shown so far.
  if (!facts.deviceName.empty()) setDeviceName(QString::fromStdString(facts.deviceName));
  // A refusal takes two steps: the signal clears the menu's check mark through the connection made
  // in createPanels(), and the command itself is disabled. A device that allows remote control
  // changes neither here.
  if (!facts.remoteControl) {
    emit remoteControlChanged(false);
    m_commands.setEnabled(command::kRemoteControl, false);
  }
  if (m_menuDlg) m_menuDlg->updateDisplays(facts.reportedDisplay);
  if (m_toolbarDlg) m_toolbarDlg->setSpeakerPhoneOn(m_session->speakerOn());
  if (!facts.laserAndDrawing) emit menusNeedRefresh();
  m_mainView->onDeviceFactsReceived();
  if (m_capture) m_capture->onDeviceFactsReceived();
  // the zoom list starts from this device's minimum
  applyZoom(ZoomControl::choose(m_props->zoomPercent.load(), std::max(20, m_mainView->minimumZoom())));
}

void CTirvalescopeDlg::displayChanged(int reportedDisplay) {
  m_input->onDisplayChanged();
  // The menu bar's refreshItems() is connected to this signal. Emitted in the window's own thread,
  // it has finished before updateDisplays() runs on the next line.
  emit menusNeedRefresh();
  if (m_menuDlg) m_menuDlg->updateDisplays(reportedDisplay);
  m_mainView->applyAccessState();
}

void CTirvalescopeDlg::screenFrozen(bool on) { m_mainView->onScreenFrozen(on); }
void CTirvalescopeDlg::orientationChanged(uint8_t orientation) { m_mainView->onScreenOrientationChanged(orientation); }
void CTirvalescopeDlg::backlightOff(bool off) { m_mainView->onBacklightOff(off); }
void CTirvalescopeDlg::screenCaptureConsent(bool granted) { m_mainView->onScreenCaptureConsent(granted); }
void CTirvalescopeDlg::cutText(const std::string &text) { m_mainView->onCutText(text); }

// The toolbar gets its speaker state from two places: once from the session when the device's
// facts arrive, and from here at each later change.
void CTirvalescopeDlg::speakerPhoneChanged(bool on) {
  if (m_toolbarDlg) m_toolbarDlg->setSpeakerPhoneOn(on);
}

void CTirvalescopeDlg::stillImage(std::shared_ptr<const std::vector<uint8_t>> bytes) {
  // The panel gets a bare pointer and a length. The shared pointer held by this call keeps the
  // bytes alive until the method returns, and it must not be null.
  m_mainView->onStillImage(bytes->data(), bytes->size());
}

void CTirvalescopeDlg::lollipopScreenCaptureResult(bool result) {
  m_mainView->onLollipopScreenCaptureResult(result);
  // The screen panel hears of both outcomes, the capture only of success.
  if (result && m_capture) m_capture->onScreenCaptureServiceStarted();
}

void CTirvalescopeDlg::chatMessage(const std::string &message, const std::string &noticeLine) {
  // The flag tells the two kinds of chat line apart: false for a message, true for the lines from
  // chatSystemLine().
  emit chatLine(QString::fromStdString(message), false);
  showNotice(QString::fromStdString(noticeLine));
  // Qt's alert has an effect only while the window is not the active one; with the chat panel in
  // view it is not even asked for.
  if (!panel(Panel::ChatPanel)->isVisible()) QApplication::alert(this);
}

void CTirvalescopeDlg::chatSystemLine(const std::string &line) { emit chatLine(QString::fromStdString(line), true); }

// --- properties as the screen panel sees them ----------------------------------------------

ScreenFacts CTirvalescopeDlg::screenFacts() const {
  const CPlovernestProperties &p = *m_props;
  // The caller gets its own copy, loaded value by value with no lock around the set. It does not
  // follow later changes, so fresh facts need a new call.
  ScreenFacts f;
  f.width = p.width.load();
  f.height = p.height.load();
  f.addonSupported = p.addonSupported.load();
  f.lollipopScreenshotSupported = p.lollipopScreenshotSupported.load();
  f.lollipopScreenControl = p.lollipopScreenControl.load();
  f.lollipopScreenCaptureStarted = p.lollipopScreenCaptureStarted.load();
  f.connected = p.connected.load();
  f.abnormallyDisconnected = p.abnormallyDisconnected.load();
  f.screenFrozen = p.screenFrozen.load();
  f.backlightOff = p.backlightOff.load();
  f.zoomPercent = p.zoomPercent.load();
  f.serverScaleSwitch = p.serverScaleSwitch.load();
  // This is the one fact that comes from a method of the properties instead of a stored value.
  f.serverScaleEnabled = p.serverScaleEnabled();
  f.invitedSession = p.invitedSession.load();
  f.modeFlags = p.modeFlags.load();
  f.multipleDisplaySupported = p.multipleDisplaySupported.load();
  f.displayCount = p.displayCount.load();
  f.currentDisplayId = p.currentDisplayId.load();
  f.speakerPhoneEnable = p.speakerPhoneEnable.load();
  f.useRotateByAgent = p.useRotateByAgent.load();
  return f;
}

// This writes to the shared properties, so the next screenFacts() shows the new value while copies
// handed out earlier keep the old one.
void CTirvalescopeDlg::setLollipopScreenCaptureStarted(bool started) { m_props->lollipopScreenCaptureStarted = started; }
