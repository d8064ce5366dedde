#pragma once

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/viewer/CMainFrame.h"
#include "session/controller/SessionController.h"
#include "session/controller/SessionWindow.h"
#include "session/controller/MainWindowLayout.h"
#include "session/ToolReports.h"
#include "tools/menu/CMenuDlg.h"
#include "session/commands/MenuCommands.h"
#include "tools/tab/CMainTabDlg.h"
#include "view/CToolbarDlg.h"
#include "view/ScreenFacts.h"
#include "session/commands/ZoomControl.h"

class CCaptureController;
class CInviteDlg;
class CSettingDlg;
class CSessionHealthDlg;
class CMainViewDlg;
class DesktopInput;
class CPlovernestProperties;
class PictureSource;
class RemoteViewerCore;
class ViewerSessionOptions;
struct ChannelMessage;

// The main window: the frameless window (CMainFrame draws and moves it)
// that composes the screen panel, the tool tabs, the menus and the chat
// with the session. The session itself runs window-free in
// SessionController; the window shows what it reports (SessionWindow, on
// the window's thread) and handles the window messages, the supporter
// program's channel messages and the menu commands.
class CTirvalescopeDlg : public CMainFrame,
                         public SessionWindow,
                         public ScreenFactsSource,
                         public ToolSessionLink {
  Q_OBJECT
public:
  // Window messages the window handles.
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
  static constexpr int kRecoveryTimeoutMs = SessionRecovery::kRecoveryTimeoutMs;
  static constexpr int kAutoRecordDelayMs = 1000;
  // Environment overrides for tests: the recovery time-out and an automatic
  // close of every message box after that many milliseconds.
  static constexpr const char *kRecoveryTimeoutEnv = SessionRecovery::kRecoveryTimeoutEnv;
  static constexpr const char *kMessageBoxTimeoutEnv = "TIRVALESCOPE_MESSAGEBOX_TIMEOUT_MS";

  // args: the program's command line (args[0] is the program).
  explicit CTirvalescopeDlg(std::vector<std::string> args, CPlovernestProperties *props = nullptr);
  ~CTirvalescopeDlg() override;

  // The window's first initialisation: command line, session objects, the
  // broker exchange (the session then opens beside the window), panels and
  // caption, size and channel endpoint. adjustOptions, when given, changes
  // the session's options before the session can use them.
  void initialise(const std::function<void(ViewerSessionOptions &)> &adjustOptions = {});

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

  // The session: its life, the core's events, the broker and supporter link.
  SessionController &session() { return *m_session; }

  // ToolSessionLink
  RemoteViewerCore *connectedCore() override { return m_session->connectedCore(); }

  CMainViewDlg *mainView() const { return m_mainView; }
  DesktopInput *input() const { return m_input.get(); }
  // Capture, recording and uploads (created in initialise()).
  CCaptureController *capture() const { return m_capture.get(); }
  RemoteViewerCore *core() const { return m_session->core(); }
  ViewerSessionOptions *sessionOptions() const { return m_session->options(); }
  CPlovernestProperties *properties() const { return m_props; }
  int64_t channelHandle() const { return m_session->endpoint().handle(); }
  const std::string &lastNotice() const { return m_lastNotice; }
  // The key of the last confirmed verification-key dialog (message 2140).
  const std::string &verificationKey() const { return m_verificationKey; }
  CSettingDlg *settingsDialog() const;
  CInviteDlg *inviteDialog() const;
  bool isRecoveryTimerActive() const { return m_recoveryTimer.isActive(); }

  // ScreenFactsSource
  ScreenFacts screenFacts() const override;
  void setLollipopScreenCaptureStarted(bool started) override;

  // A window message by number, sent (waits) or posted, from any thread.
  intptr_t postToControllerWindow(uint32_t message, intptr_t wParam, intptr_t lParam, bool post);

  // SessionWindow
  void post(std::function<void()> f) override;
  bool isWindowThread() const override;
  bool windowObjectsReady() const;
  void endCapture() override;
  void stopUploads() override;
  void consentResult(uint32_t value, uint32_t value2) override;
  void toolFactsReceived() override;
  void fileTransferAccepted() override;
  void showMessageBox(int textNumber, const std::string &extraText, int extraValue) override;
  void recoveryFailed() override;
  void startRecoveryTimer(int milliseconds) override { m_recoveryTimer.start(milliseconds); }
  void stopRecoveryTimer() override { m_recoveryTimer.stop(); }
  void coreChanged(RemoteViewerCore *core, PictureSource *picture) override;
  void sessionConnected(bool recovered) override;
  void sessionRecovering() override;
  void sessionRestarting() override { m_statusTimer.stop(); }
  void deviceFactsReceived(const DeviceFacts &facts) override;
  void displayChanged(int reportedDisplay) override;
  void screenFrozen(bool on) override;
  void orientationChanged(uint8_t orientation) override;
  void backlightOff(bool off) override;
  void speakerPhoneChanged(bool on) override;
  void screenCaptureConsent(bool granted) override;
  void stillImage(std::shared_ptr<const std::vector<uint8_t>> bytes) override;
  void cutText(const std::string &text) override;
  void lollipopScreenCaptureResult(bool result) override;
  void chatMessage(const std::string &message, const std::string &noticeLine) override;
  void chatSystemLine(const std::string &line) override;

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
  // The menu bar, tab panel and toolbar, and the commands the window
  // handles itself (ControllerPanels.cpp).
  void createPanels();
  void registerCommands();
  void onStatusTimer();
  void refreshStatusLine();
  int runMessageBox(const QString &text, bool question);
  void handleWindowMessage(uint32_t message, int64_t wParam, int64_t lParam);
  int64_t handleChannelMessage(const ChannelMessage &message);
  void applyZoom(const ZoomState &state);
  void closeConfirmed();
  void quitProgram();
  // The chat panel, the settings, invitation and URL dialogs and their commands.
  void createChatAndDialogs();
  // The supporter program's requests the window's parts answer.
  void watchLogs();
  void connectSupporter();
  // Messages 2140 and 2141 from the supporter program.
  void onVerificationKeyRequested();
  void onVerificationFailed();
  void createCapture();

  std::vector<std::string> m_args;
  CPlovernestProperties *m_props;
  std::string m_lastNotice;
  std::string m_verificationKey;
  QPointer<CSettingDlg> m_settingDlg;
  QPointer<CSessionHealthDlg> m_healthDlg;
  QPointer<CInviteDlg> m_inviteDlg;
  ZoomState m_zoom;
  bool m_initialised = false;
  // initialise() has made every object the session's threads may call.
  std::atomic<bool> m_windowObjectsReady{false};
  bool m_closeConfirmed = false;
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

  // The session (made in the constructor, ended first in the destructor).
  std::unique_ptr<SessionController> m_session;
  std::unique_ptr<CCaptureController> m_capture;
};
