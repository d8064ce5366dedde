#pragma once

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/viewer/CMainFrame.h"
#include "core/CoreEventsAdapter.h"
#include "platform/LocalEndpoint.h"
#include "session/QRNConnection.h"
#include "session/controller/MainWindowLayout.h"
#include "session/supporter/SupporterLink.h"
#include "session/ToolReports.h"
#include "tools/menu/CMenuDlg.h"
#include "session/commands/MenuCommands.h"
#include "tools/tab/CMainTabDlg.h"
#include "view/CToolbarDlg.h"
#include "view/ScreenFacts.h"
#include "session/commands/ZoomControl.h"

class CCaptureController;
class CImageButton;
class CInviteDlg;
class CSettingDlg;
struct MobileInitFacts;
class CMainViewDlg;
class DesktopInput;
class CNoticePopup;
class CPlovernestProperties;
class QLabel;
class PictureSource;
class RemoteViewerCore;
class ViewerSessionOptions;

// The main window and session controller: the frameless window (CMainFrame
// draws and moves it) that owns every object of a session,
// runs the broker exchange and then the RFB core, hears all of the core's
// events, reports to the supporter program and ends or restores the session.
//
// The core's events arrive on the core's threads. The controller updates the
// properties there and hands everything that touches a window to its own
// thread (queued calls stand in for the window messages 1031, 1032, 1034,
// 11029 and 0x8002). Frame-buffer updates go straight to the screen view,
// which only copies under its own lock.
class CTirvalescopeDlg : public CMainFrame,
                         public CoreEventsAdapter,
                         public CQRNConnectionEventListener,
                         public ScreenFactsSource,
                         public ToolSessionLink,
                         public ToolReportSink {
  Q_OBJECT
public:
  // Window messages the controller handles.
  enum Message : uint32_t {
    MsgShowText = 1031,
    MsgRefreshStatus = 1032,
    MsgAbnormalDisconnect = 1034,
    MsgNotice = 11027,
    MsgChatText = 11026,
    MsgShowChat = 11029,
    MsgZoomChosen = 11030,
    MsgRecoveryFailed = 0x8002,
    MsgVerificationKey = 2140,
    MsgVerificationFailed = 2141,
    // A program command by number (wParam), as a menu item gives it.
    MsgCommand = 0x0111,
  };
  // Timer numbers and periods.
  static constexpr int kStatusTimerMs = 1000;
  static constexpr int kRecoveryTimeoutMs = 60000;
  static constexpr int kAutoRecordDelayMs = 1000;
  // Environment overrides for tests: the recovery time-out and an automatic
  // close of every message box after that many milliseconds.
  static constexpr const char *kRecoveryTimeoutEnv = "TIRVALESCOPE_RECOVERY_TIMEOUT_MS";
  static constexpr const char *kMessageBoxTimeoutEnv = "TIRVALESCOPE_MESSAGEBOX_TIMEOUT_MS";

  // args: the program's command line (args[0] is the program).
  explicit CTirvalescopeDlg(std::vector<std::string> args, CPlovernestProperties *props = nullptr);
  ~CTirvalescopeDlg() override;

  // The window's first initialisation: command line, panels and caption,
  // size, session objects, channel endpoint and the broker exchange.
  void initialise();

  // Closing as the close button does it (asks first).
  void requestClose();
  // Ends without asking (tells the device when connected).
  void quitWithoutAsking();

  // Window message 1031 (text number, extra text, extra value), posted.
  void postMessageBox(int textNumber, const std::string &extraText = std::string(), int extraValue = 0);
  // A system notice of the agent's own actions: chat line, last notice, pop-up.
  void addSystemNotice(const std::string &text);

  // Zoom commands (menus and the zoom list call these).
  void onEnlargeScreen();
  void onSqueezeScreen();
  void onAutoZoom();
  void onZoomListChosen(int value);
  const ZoomState &zoomState() const { return m_zoom; }
  // Timer 4: "Recording Start" (32815) one second after the automatic
  // recording rule fired; the recording manager listens to
  // recordingStartRequested.
  void scheduleAutomaticRecording() { m_autoRecordTimer.start(); }
  // "Stop Remote Support" (32796).
  void onToggleRemoteControl();
  // "Refresh" (32801).
  void onRefresh();
  // "Show tabs" / "Hide tabs" and the chat button.
  void setTabsShown(bool shown);
  void setChatShown(bool shown);


  // The program's commands by number: features register the handlers of the
  // commands they own and set item states here; the menu bar mirrors them.
  MenuCommands &menuCommands() { return m_commands; }
  // The menu bar and the tab panel (null when a test replaced them).
  CMenuDlg *menuBar() const { return m_menuDlg; }
  CMainTabDlg *tabPanel() const { return m_tabDlg; }
  // The sinks the mobile reader hands the tool reports to (the tab panel).
  ToolReportSinks &toolReports() { return *m_toolReports; }
  CToolbarDlg *toolbar() const { return m_toolbarDlg; }

  // ToolSessionLink
  RemoteViewerCore *connectedCore() override;

  CMainViewDlg *mainView() const { return m_mainView; }
  DesktopInput *input() const { return m_input.get(); }
  // Capture, recording and uploads (created in initialise()).
  CCaptureController *capture() const { return m_capture.get(); }
  RemoteViewerCore *core() const { return m_core.get(); }
  ViewerSessionOptions *sessionOptions() const { return m_options.get(); }
  CPlovernestProperties *properties() const { return m_props; }
  int64_t channelHandle() const { return m_endpoint.handle(); }
  const std::string &lastNotice() const { return m_lastNotice; }
  // The key of the last confirmed verification-key dialog (message 2140).
  const std::string &verificationKey() const { return m_verificationKey; }
  CSettingDlg *settingsDialog() const;
  CInviteDlg *inviteDialog() const;
  bool isRecoveryTimerActive() const { return m_recoveryTimer.isActive(); }

  // ScreenFactsSource
  ScreenFacts screenFacts() const override;
  void setLollipopScreenCaptureStarted(bool started) override;

  // CQRNConnectionEventListener (broker worker thread)
  void onQrnConnectionResult(int result) override;
  void onQrnConnectionProgress(int percent) override;

  // CoreEventsAdapter (core threads)
  void onBell() override;
  void onCutText(const std::string &text) override;
  void onConnected(RfbOutputGate *output) override;
  void onDisconnect(const std::string &message) override;
  void onAuthError(const AuthException &exception) override;
  void onError(const Exception &exception) override;
  void onMobileInit(const std::string &text) override;
  void onShortMessageReceived(const std::string &text) override;
  void onFileTransferResultReceived(bool flag) override;
  void onScreenFreezeOnOffReceived(bool on) override;
  void onScreenFreezeOffRequestResultReceived(bool result) override;
  void onScreenOrientationChanged(uint8_t orientation) override;
  void onSpeakerPhoneStateChanged(bool on) override;
  void onScreenPowerOff(bool off) override;
  void onTextChatMessage(const std::string &text) override;
  void onTextChatMessageKind1(const std::string &text) override;
  void onMobileServerEnd() override;
  void onScreenCaptureConsent(uint32_t value) override;
  void onScreenImageReceived(const uint8_t *bytes, size_t length) override;
  void onScreenShareConsent(uint8_t value) override;
  void onInputMethodResult(uint32_t value) override;
  void onInputMethodOption(uint32_t value) override;
  void onScreenMoveResult(uint32_t value, uint32_t flag) override;
  void onSystemMessageWithParam(uint32_t type, const std::string &text) override;
  void onSystemMessage(uint32_t type) override;
  void onLollipopScreenCaptureResult(bool result) override;
  void onConsentResult(uint32_t value, uint32_t value2) override;
  void onDisplayChanged(const std::string &text) override;
  // ToolReportSink (core thread): a refused kill or stop is shown here.
  void onProcessKillResult(bool success, const std::string &text) override;
  void onApplicationStopResult(const std::string &text, bool flag) override;
  intptr_t postToControllerWindow(uint32_t message, intptr_t wParam, intptr_t lParam, bool post) override;

signals:
  // For the menus and the zoom list (built elsewhere).
  void zoomStateChanged(int zoom, bool autoChecked, bool enlargeEnabled, bool squeezeEnabled);
  void remoteControlChanged(bool on);
  void menusNeedRefresh();
  // A line for the chat conversation (system lines centred), on the window's thread.
  void chatLine(const QString &text, bool system);
  // Timer 4 ran out.
  void recordingStartRequested();
  // Every message box text as it is shown.
  void messageBoxShown(const QString &text);

protected:
  void closeEvent(QCloseEvent *event) override;
  void onCloseButton() override { requestClose(); }

private:
  void buildWindow();
  // The menu bar, tab panel and toolbar, and the commands the controller
  // handles itself (ControllerPanels.cpp).
  void createPanels();
  void registerCommands();
  void createSessionObjects();
  std::unique_ptr<RemoteViewerCore> makeCore();
  // Points the picture's sinks at core's picture (none for null); the old
  // source goes once they have left it.
  void showPictureOf(RemoteViewerCore *core);
  void startCore();
  void stopCore();
  void onAbnormalDisconnect();
  // Stores the device facts of a session-start message in the properties.
  void applyMobileInitFacts(const MobileInitFacts &facts);
  void onRecoveryTimeout();
  void onStatusTimer();
  void refreshStatusLine();
  void showMessageBox(int textNumber, const std::string &extraText, int extraValue);
  int runMessageBox(const QString &text, bool question);
  void onSessionRestored(const std::string &ticket);
  void handleWindowMessage(uint32_t message, int64_t wParam, int64_t lParam);
  int64_t handleChannelMessage(const ChannelMessage &message);
  void applyZoom(const ZoomState &state);
  void closeConfirmed();
  void quitProgram();
  void addChatSystemLine(const std::string &text);
  // The chat panel, the settings, invitation and URL dialogs and their commands.
  void createChatAndDialogs();
  // Messages 2140 and 2141 from the supporter program.
  void onVerificationKeyRequested();
  void onVerificationFailed();
  void createCapture();
  void startBrokerExchange();

  // Runs f on the window's thread, later.
  void runOnUi(std::function<void()> f);
  // Runs f on the window's thread and waits for it, unless the program is
  // ending (so a core thread never blocks the shut-down).
  void runOnUiAndWait(std::function<void()> f);

  std::vector<std::string> m_args;
  CPlovernestProperties *m_props;
  std::atomic<bool> m_userEnded{false};
  std::atomic<bool> m_customerEnded{false};
  std::atomic<bool> m_mobileServerEnded{false};
  std::atomic<bool> m_speakerOn{false};
  std::atomic<bool> m_shuttingDown{false};
  std::atomic<int64_t> m_sessionStart{0};
  std::atomic<int> m_exchangeGeneration{0};
  std::string m_lastNotice;
  std::string m_verificationKey;
  QPointer<CSettingDlg> m_settingDlg;
  QPointer<CInviteDlg> m_inviteDlg;
  ZoomState m_zoom;
  bool m_initialised = false;
  bool m_closeConfirmed = false;
  int m_recoveryTimeoutMs = kRecoveryTimeoutMs;
  int m_messageBoxTimeoutMs = 0;

  // Window parts.
  CMainViewDlg *m_mainView = nullptr;
  std::unique_ptr<DesktopInput> m_input;
  QPointer<CMenuDlg> m_menuDlg;
  QPointer<CMainTabDlg> m_tabDlg;
  QPointer<CToolbarDlg> m_toolbarDlg;

  QTimer m_statusTimer;    // timer 1
  QTimer m_recoveryTimer;  // timer 3
  QTimer m_autoRecordTimer;  // timer 4

  MenuCommands m_commands;
  // The tab panel hears the device's tool reports here, straight from the reader.
  std::shared_ptr<ToolReportSinks> m_toolReports = std::make_shared<ToolReportSinks>();

  // Session objects.
  std::unique_ptr<ViewerSessionOptions> m_options;
  std::unique_ptr<RemoteViewerCore> m_core;
  // The current core's picture; its sinks (screen panel, capture) subscribe
  // to it themselves and are told of each new one.
  std::unique_ptr<PictureSource> m_picture;
  CQRNConnection m_qrn;
  SupporterLink m_supporter;
  LocalEndpoint m_endpoint;

  std::unique_ptr<CCaptureController> m_capture;
  // The agent address lookup runs beside the window; the broker exchange
  // starts when it is done.
  std::thread m_lookup;
  std::atomic<bool> m_lookupCancel{false};

  // Waiting core threads (short device messages) are released on shut-down.
  std::mutex m_waitMutex;
  std::condition_variable m_waitCv;
};
