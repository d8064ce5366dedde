#include "app/viewer/CTirvalescopeDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "session/controller/EnvSetting.h"
#include "base/Exception.h"
#include "base/log/AppLog.h"
#include "base/log/LogOutage.h"
#include "resources/strings/PageTexts.h"
#include "session/report/SessionReport.h"
#include "tools/health/CSessionHealthDlg.h"
#include "tools/note/CSessionNoteDlg.h"
#include "capture/CCaptureController.h"
#include "core/RemoteViewerCore.h"
#include "core/mobile/MobileCommandWriter.h"
#include "filetransfer/panel/CFileTransferDlg.h"
#include "platform/LocalChannel.h"
#include "platform/QtChannelDispatch.h"
#include "resources/strings/StringTable.h"
#include "session/PlovernestProperties.h"
#include "session/Startup.h"
#include "session/controller/Permissions.h"
#include "session/controller/SessionRules.h"
#include "session/controller/StatusLine.h"
#include "session/supporter/SupporterProtocol.h"
#include "session/verification/CDlgPassword.h"
#include "tools/chat/CMainChatDlg.h"
#include "tools/invite/CInviteDlg.h"
#include "tools/invite/CPushUrlDlg.h"
#include "tools/settings/CSettingDlg.h"
#include "ui/PlainText.h"
#include "view/CMainViewDlg.h"
#include "view/DesktopInput.h"
#include "session/ViewerSessionOptions.h"
#include "session/commands/CommandIds.h"

using namespace sessionrules;
using permissions::Feature;
using permissions::permits;

namespace {

QString text(int id) { return QString::fromStdString(loadString(id)); }

// The supporter program's 1242 settings as the history report takes them.
FileHistorySettings fileHistorySettings(const supporter::FileHistoryParams &p) {
  FileHistorySettings s;
  s.webHost = p.webIP;
  s.webPort = p.webPort;
  // Only exactly 1 turns HTTPS on; 0, 2 or a negative value all give false.
  s.useHttps = p.useHttps == 1;
  s.subUrl = p.subUrl;
  s.sptid = p.sptid;
  s.reportnum = p.reportnum;
  s.accesscode = p.accesscode;
  s.starttime = p.starttime;
  return s;
}

}  // namespace

CTirvalescopeDlg::CTirvalescopeDlg(std::vector<std::string> args, CPlovernestProperties *props)
    : CMainFrame(props ? *props : *CPlovernestProperties::getInstance()),
      m_args(std::move(args)),
      m_props(props ? props : CPlovernestProperties::getInstance()) {
  m_messageBoxTimeoutMs = envMilliseconds(kMessageBoxTimeoutEnv, 0);
  // the session is the first to hear the tool reports (refused kills and stops)
  m_session = std::make_unique<SessionController>(*m_props, *this, m_toolReports);

  m_statusTimer.setInterval(kStatusTimerMs);
  connect(&m_statusTimer, &QTimer::timeout, this, &CTirvalescopeDlg::onStatusTimer);
  m_recoveryTimer.setSingleShot(true);
  m_recoveryTimer.setInterval(m_session->recovery().timeoutMs());
  connect(&m_recoveryTimer, &QTimer::timeout, this, [this] { m_session->recovery().timedOut(); });
  m_autoRecordTimer.setSingleShot(true);
  m_autoRecordTimer.setInterval(kAutoRecordDelayMs);
  connect(&m_autoRecordTimer, &QTimer::timeout, this, [this] {
    m_autoRecordTimer.stop();
    emit recordingStartRequested();
  });
  connectSupporter();
  watchLogs();
}

CTirvalescopeDlg::~CTirvalescopeDlg() {
  logtrouble::setObserver({});
  m_toolReports->release();
  m_session->shutDown();
  if (m_capture) m_capture->endSession();
  m_capture.reset();
  // the session stops its core while the view still follows it
  m_session.reset();
}

void CTirvalescopeDlg::watchLogs() {
  // A log that stops taking lines is said once in the window; the session
  // goes on without it. The core log's trouble goes into the app log too.
  logtrouble::setObserver([this](logtrouble::Log log, const std::string &path, int error) {
    if (error == 0) return;
    if (log == logtrouble::Log::Core) writeAppLog("[Log] %s not written: %s", path.c_str(), std::strerror(error));
    const int text = error == ENOSPC || error == EDQUOT                ? pagetext::kLogNoSpace
                     : error == EROFS || error == EACCES || error == EPERM ? pagetext::kLogReadOnly
                                                                           : pagetext::kLogWriteFailed;
    post([this, text] { addSystemNotice(loadString(text)); });
  });
}

void CTirvalescopeDlg::connectSupporter() {
  SupporterLink &link = m_session->supporter();
  link.onThumbnailRequest = [this] {
    if (m_capture) m_capture->onThumbnailRequest();
  };
  link.onStartUploadScreenshots = [this](const supporter::UploadScreenshotsParams &params) {
    if (m_capture) m_capture->startUploads(params);
  };
  link.onRecorderStatus = [this](int64_t recorderHandle, const std::vector<uint8_t> &payload) {
    if (m_capture) m_capture->onRecorderStatus(recorderHandle, payload);
  };
  link.onStartUpdateFileHistory = [this](const supporter::FileHistoryParams &p) {
    // The File page's manager keeps the settings and reports from now on.
    auto *page = m_tabDlg ? qobject_cast<CFileTransferDlg *>(m_tabDlg->page(CMainTabDlg::Tab::File)) : nullptr;
    if (page) page->setReportSettings(fileHistorySettings(p));
  };
  link.onAgentList = [this](const std::vector<supporter::AgentEntry> &agents) {
    if (m_inviteDlg) m_inviteDlg->onAgentList(agents);  // dropped while the dialog is closed
  };
}

// --- thread hand-over --------------------------------------------------------

void CTirvalescopeDlg::post(std::function<void()> f) {
  // Queued even when the caller is already on the window's thread, so f never runs inside the call
  // to post(). Calls still pending when the window is destroyed are discarded by Qt.
  QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
}

bool CTirvalescopeDlg::isWindowThread() const { return QThread::currentThread() == thread(); }

// --- window initialisation ------------------------------------------------------

void CTirvalescopeDlg::initialise(const std::function<void(ViewerSessionOptions &)> &adjustOptions) {
  if (m_initialised) return;
  m_initialised = true;
  raise();
  activateWindow();

  const CommandLineResult cmd = startup::parseCommandLine(m_args, *m_props);
  m_session->setTicket(cmd.brokerTicket);

  // The session opens while the window is built and shown: the lookup, the
  // broker exchange and the core run on their own threads, and the view
  // is given the picture whenever it subscribes. The session's calls to
  // the window's objects wait (posted) until those objects exist.
  m_session->createSessionObjects();
  if (adjustOptions) adjustOptions(*m_session->options());
  // the tool pages register below; the device's first reports wait for them
  m_toolReports->hold();
  m_session->startLookup();

  buildWindow();

  // maximised when the supporter program asks for it
  placeInitially(m_props->modeFlags.load());

  m_mainView->setSessionOptions(m_session->options());
  m_input->setSessionOptions(m_session->options());
  coreChanged(m_session->core(), m_session->picture());
  m_input->registerCommands(m_commands, m_props->modeFlags.load());

  // The endpoint the supporter program talks to: the process id as handle.
  try {
    LocalEndpoint &endpoint = m_session->endpoint();
    dispatchOnQtThread(endpoint, this);
    endpoint.setHandler([this](const ChannelMessage &m) { return handleChannelMessage(m); });
    endpoint.start(localchannel::mainWindowHandle());
  } catch (const Exception &e) {
    writeAppLog("[RemoteConnection] channel endpoint not available: %s", e.getMessage());
  }

  createCapture();
  m_windowObjectsReady.store(true, std::memory_order_release);
  m_toolReports->release();
}

void CTirvalescopeDlg::createCapture() {
  CaptureHost host;
  host.commands = &m_commands;
  host.props = m_props;
  // Options and device are looked up through the session at each call rather than stored, so
  // capture follows a core that has been replaced. The device is null while there is no core.
  host.options = [this] { return m_session->options(); };
  host.device = [this]() -> MobileCommandWriter * {
    RemoteViewerCore *core = m_session->core();
    return core ? core->getMobileCommands() : nullptr;
  };
  host.notice = [this](const std::string &text) { addSystemNotice(text); };
  host.scheduleAutomaticRecording = [this] { scheduleAutomaticRecording(); };
  // Runs on the capture worker: the link only reads its settings there.
  host.sendThumbnailAnswer = [this, handle = channelHandle()](const std::string &answer) {
    m_session->supporter().sendThumbnailAnswer(handle, answer);
  };
  host.mainWindow = channelHandle();
  m_capture = std::make_unique<CCaptureController>(host);
  m_capture->setPictureSource(m_session->picture());
  // Completes the automatic recording path: the timer emits recordingStartRequested and the
  // controller starts recording. State changes come back as a status line refresh.
  connect(this, &CTirvalescopeDlg::recordingStartRequested, m_capture.get(), &CCaptureController::recordingStart);
  connect(m_capture.get(), &CCaptureController::recordingStateChanged, this, &CTirvalescopeDlg::refreshStatusLine);
}

void CTirvalescopeDlg::buildWindow() {
  // The chrome comes first because installPanel() replaces the placeholders it makes, and the view
  // precedes the input object that is built on it. The layout runs last, when all parts are in
  // place.
  buildChrome();
  m_mainView = new CMainViewDlg(this);
  setScreenView(m_mainView);
  m_mainView->setFactsSource(this);
  m_input = std::make_unique<DesktopInput>(m_mainView, this);
  m_input->setNoticeHandler([this](const std::string &text) { addSystemNotice(text); });
  createPanels();
  createChatAndDialogs();
  layoutWindow();
}

void CTirvalescopeDlg::createChatAndDialogs() {
  auto *chat = new CMainChatDlg([this] { return connectedCore(); }, this);
  connect(this, &CTirvalescopeDlg::chatLine, chat, &CMainChatDlg::addChatLine);
  installPanel(Panel::ChatPanel, chat);

  m_commands.setHandler(command::kSettings, [this] {
    CSettingDlg::open(m_settingDlg, [this] { return connectedCore(); }, m_session->options(), m_props, this);
  });
  m_commands.setHandler(command::kInvite, [this] {
    // an invited session has no invitation item; its number alone opens nothing
    if (!permits(Feature::InviteAgent, m_props->invitedSession.load(), m_props->modeFlags.load())) return;
    CInviteDlg::open(m_inviteDlg, m_props->supporterWindow.load(), m_props->sessionIndex.load(),
                     [this] { return connectedCore(); }, m_props, [this](const QString &t) { runMessageBox(t, false); },
                     this);
  });
  m_commands.setHandler(command::kUrl, [this] {
    if (connectedCore() == nullptr) return;
    if (!permits(Feature::UrlPush, m_props->invitedSession.load(), m_props->modeFlags.load())) return;
    CPushUrlDlg dlg([this] { return connectedCore(); }, m_props, this);
    dlg.exec();
  });
  m_commands.setHandler(command::kSessionNote, [this] { CSessionNoteDlg::edit(this); });
  m_commands.setHandler(command::kSessionHealth, [this] {
    CSessionHealthDlg::open(m_healthDlg, [this] {
      // the status timer rests while the session recovers: its last figures are no longer live
      SessionHealth::Sample sample = m_session->health().latest();
      if (!m_props->connected.load()) sample.connected = false;
      return sample;
    }, this);
  });
}

CSettingDlg *CTirvalescopeDlg::settingsDialog() const { return m_settingDlg.data(); }
CInviteDlg *CTirvalescopeDlg::inviteDialog() const { return m_inviteDlg.data(); }

void CTirvalescopeDlg::onVerificationKeyRequested() {
  // A hidden window is not used as parent; the dialog then stands alone.
  CDlgPassword dlg([this](const QString &t, bool question) { return runMessageBox(t, question); },
                   isVisible() ? this : nullptr);
  if (dlg.exec() == QDialog::Accepted) {
    m_verificationKey = dlg.key();
  } else {
    // Cancelling ends the program, and m_verificationKey keeps its earlier value.
    quitProgram();
  }
}

void CTirvalescopeDlg::onVerificationFailed() {
  runMessageBox(text(657), false);
  quitProgram();
}

void CTirvalescopeDlg::setTabsShown(bool shown) {
  // Stored first, then passed to the toolbar, if there is one, and to the frame, which adapts its
  // minimum size.
  m_props->tabsShown = shown;
  if (m_toolbarDlg) m_toolbarDlg->setTabsShown(shown);
  applyTabsShown(shown);
}

void CTirvalescopeDlg::setChatShown(bool shown) {
  m_props->tabDetailShown = shown;
  // Showing the chat forces the tabs on, but hiding it leaves them alone. With both hidden,
  // setChatShown(true) shows both; a following setChatShown(false) clears only tabDetailShown and
  // the tabs stay.
  if (shown) m_props->tabsShown = true;
  setTabsShown(m_props->tabsShown.load());
}

// --- closing ---------------------------------------------------------------------

void CTirvalescopeDlg::requestClose() {
  // Anything but OK keeps the session, including the automatic time-out, which answers a question
  // with Cancel.
  if (runMessageBox(text(TextQuitQuestion), true) != QMessageBox::Ok) return;
  closeConfirmed();
}

void CTirvalescopeDlg::closeConfirmed() {
  // The session is ended before capture, and both before the quit is queued.
  m_session->endByUser();
  if (m_capture) m_capture->endSession();
  quitProgram();
}

void CTirvalescopeDlg::quitWithoutAsking() { closeConfirmed(); }

void CTirvalescopeDlg::quitProgram() {
  // A running transfer ends before the session's report does, so the report
  // holds how it ended.
  const bool first = !m_closeConfirmed;
  m_closeConfirmed = true;
  if (first && m_tabDlg) m_tabDlg->onSessionInterrupted();
  m_statusTimer.stop();
  m_recoveryTimer.stop();
  hide();
  QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

void CTirvalescopeDlg::closeEvent(QCloseEvent *event) {
  if (m_closeConfirmed) {
    event->accept();
    return;
  }
  // The close is refused for now and the question is asked from the event loop, so no modal box
  // runs inside the event handler. If the user agrees, quitProgram() ends the program.
  event->ignore();
  QMetaObject::invokeMethod(this, &CTirvalescopeDlg::requestClose, Qt::QueuedConnection);
}

// --- message boxes and window messages ----------------------------------------

int CTirvalescopeDlg::runMessageBox(const QString &body, bool question) {
  // The text goes to the log, stderr, the signal and the session report before the box opens,
  // because exec() below blocks until it is answered.
  writeAppLog("[MessageBox] %s", body.toUtf8().constData());
  std::fprintf(stderr, "tirvalescope: message box: %s\n", body.toUtf8().constData());
  emit messageBoxShown(body);
  sessionreport::messageBox(body.toStdString());
  QMessageBox box(question ? QMessageBox::Question : QMessageBox::Information, QString::fromLatin1(kCaption), body,
                  question ? (QMessageBox::Ok | QMessageBox::Cancel) : QMessageBox::Ok, isVisible() ? this : nullptr);
  // device short messages and names from the supporter program come here
  plaintext::keep(box);
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  // The box is the timer's context object, so a box answered earlier takes the pending call with
  // it. With a time-out of 500, a question closes after half a second as Cancel and a plain
  // message as OK.
  if (m_messageBoxTimeoutMs > 0)
    QTimer::singleShot(m_messageBoxTimeoutMs, &box, [&box, question] {
      box.done(question ? QMessageBox::Cancel : QMessageBox::Ok);
    });
  // exec() runs its own event loop: timers and posted functions keep running while the box is
  // open, so members may have changed when it returns.
  return box.exec();
}

void CTirvalescopeDlg::postMessageBox(int textNumber, const std::string &extraText, int extraValue) {
  m_session->postMessageBox(textNumber, extraText, extraValue);
}

void CTirvalescopeDlg::showMessageBox(int textNumber, const std::string &extraText, int extraValue) {
  // The plan picks one of three bodies: text number 0 means the literal string, a quick setting
  // text is put before the main text with a space between, and otherwise the main text stands
  // alone.
  const MessageBoxPlan plan = planMessageBox(textNumber, extraText, extraValue, m_session->customerEnded());
  QString body;
  if (plan.textNumber == 0)
    body = QString::fromStdString(plan.literal);
  else if (plan.quickSettingText != 0)
    body = text(plan.quickSettingText) + QLatin1Char(' ') + text(plan.textNumber);
  else
    body = text(plan.textNumber);
  runMessageBox(body, false);
  // Both follow-ups wait for the box to be answered, so a recording goes on while the text is on
  // screen.
  if (plan.stopRecording && m_capture) m_capture->endSession();
  if (plan.quitAfter) quitProgram();
}

void CTirvalescopeDlg::recoveryFailed() {
  runMessageBox(text(TextFailedToRecover), false);
  quitProgram();
}

void CTirvalescopeDlg::handleWindowMessage(uint32_t message, int64_t wParam, int64_t lParam) {
  switch (message) {
  // A numbered message carries only integers, so the extra text is empty here and lParam serves as
  // the extra value.
  case MsgShowText: showMessageBox(static_cast<int>(wParam), std::string(), static_cast<int>(lParam)); break;
  case MsgRefreshStatus: refreshStatusLine(); break;
  case MsgAbnormalDisconnect: m_session->recovery().sessionBroke(); break;
  case MsgShowChat: setChatShown(wParam != 0); break;
  case MsgZoomChosen: onZoomListChosen(static_cast<int>(wParam)); break;
  case MsgRecoveryFailed: recoveryFailed(); break;
  default: break;
  }
}

intptr_t CTirvalescopeDlg::postToControllerWindow(uint32_t message, intptr_t wParam, intptr_t lParam, bool post) {
  // Captures the arguments by value because a posted call runs after this function has returned.
  auto run = [this, message, wParam, lParam] { handleWindowMessage(message, wParam, lParam); };
  if (post) {
    m_session->handOver().post(run);
  } else {
    RemoteViewerCore *caller = m_session->core();
    // The waiting form also takes a test for giving up: it turns true once the core that was
    // current at the call is asked to stop. Either way the result is 1, which says nothing about
    // what the handler did.
    m_session->handOver().postAndWait(run, [caller] { return caller && caller->isStopRequested(); });
  }
  return 1;
}

int64_t CTirvalescopeDlg::handleChannelMessage(const ChannelMessage &message) {
  // Copy-data messages go whole to the supporter link, whose result is the answer. For the
  // numbered ones below, 1 means taken and 0 means unknown or refused.
  if (message.kind == ChannelKind::CopyData) return m_session->supporter().handleCopyData(message);
  switch (message.message) {
  case MsgRefreshStatus:
  case MsgAbnormalDisconnect:
  case MsgShowChat:
  case MsgRecoveryFailed:
    // Only the messages listed above are passed on from the channel; MsgShowText, for example, is
    // answered with 0 although handleWindowMessage() knows it.
    handleWindowMessage(message.message, message.wParam, message.lParam);
    return 1;
  case MsgCommand: return m_commands.run(static_cast<uint32_t>(message.wParam)) ? 1 : 0;
  case MsgZoomChosen:
    // Checked on the full 64-bit value before narrowing to int: 0 and 100 pass, -1 and 101 are
    // refused.
    if (message.wParam < 0 || message.wParam > 100) return 0;
    onZoomListChosen(static_cast<int>(message.wParam));
    return 1;
  case MsgVerificationKey:
    // the dialog runs after the sender has its answer
    post([this] { onVerificationKeyRequested(); });
    return 1;
  case MsgVerificationFailed:
    // Posted as well, since the message box would otherwise hold back the sender's answer until
    // the user closes it.
    post([this] { onVerificationFailed(); });
    return 1;
  default: return 0;
  }
}

// --- notices and chat --------------------------------------------------------------

void CTirvalescopeDlg::addSystemNotice(const std::string &notice) {
  m_session->addChatSystemLine(notice);
  post([this, notice] {
    m_lastNotice = notice;
    sessionreport::notice(notice);
    showNotice(QString::fromStdString(notice));
  });
}

// --- zoom and commands ----------------------------------------------------------------

void CTirvalescopeDlg::applyZoom(const ZoomState &state) {
  // The zoom commands all end here. The state and the shared percentage are stored before the
  // relayout and the status line, which shows the percentage from the properties.
  m_zoom = state;
  m_props->zoomPercent = state.zoom;
  m_mainView->relayout();
  refreshStatusLine();
  // The list's lower bound is the view's minimum but not under 20: a minimum of 12 gives 20, one
  // of 35 gives 35. The zoom commands below use the same bound, so list and buttons agree.
  if (m_menuDlg) m_menuDlg->fillZoomList(std::max(20, m_mainView->minimumZoom()));
  emit zoomStateChanged(state.zoom, state.autoChecked, state.enlargeEnabled, state.squeezeEnabled);
}

void CTirvalescopeDlg::onEnlargeScreen() {
  applyZoom(ZoomControl::enlarge(m_zoom, std::max(20, m_mainView->minimumZoom())));
}

void CTirvalescopeDlg::onSqueezeScreen() {
  applyZoom(ZoomControl::squeeze(m_zoom, std::max(20, m_mainView->minimumZoom())));
}

void CTirvalescopeDlg::onAutoZoom() {
  // Also passes the view's current zoom, which the stored state alone does not supply.
  applyZoom(ZoomControl::toggleAuto(m_zoom, std::max(20, m_mainView->minimumZoom()), m_mainView->currentZoom()));
}

void CTirvalescopeDlg::onZoomListChosen(int value) {
  // Unlike the other zoom commands, this one does not pass m_zoom: the new state comes from the
  // chosen value and the bound alone.
  applyZoom(ZoomControl::choose(value, std::max(20, m_mainView->minimumZoom())));
}

void CTirvalescopeDlg::onToggleRemoteControl() {
  const bool viewOnly = m_session->options()->toggleViewOnly();
  // The signal reports the opposite of the option: view-only on means remote control off.
  emit remoteControlChanged(!viewOnly);
  m_mainView->applyAccessState();
}

// --- status line and timers -----------------------------------------------------------

void CTirvalescopeDlg::refreshStatusLine() {
  statusline::Fields f;
  // Without a core the byte counts keep the defaults of Fields, and the line is still built.
  if (RemoteViewerCore *core = m_session->core()) {
    f.sentBytes = core->getBytesSent();
    f.receivedBytes = core->getBytesReceived();
  }
  f.viaGateway = loadString(522);
  f.width = m_props->width.load();
  f.height = m_props->height.load();
  const int depth = m_props->colorDepth.load();
  // Depths 0 to 4 select texts 533 to 537, and any other value falls back to the last: 2 gives
  // 535, while 7 and -1 both give 537.
  f.colourDepth = loadString(533 + (depth >= 0 && depth <= 4 ? depth : 4));
  f.zoomPercent = m_props->zoomPercent.load();
  f.autoText = loadString(274);
  // Capture is created late in initialise(), so an earlier refresh leaves the recording text at
  // its default.
  if (m_capture) f.recordingState = m_capture->recordingStateText();
  setStatusText(QString::fromStdString(statusline::build(f)));
}

void CTirvalescopeDlg::onStatusTimer() {
  const int64_t start = m_session->sessionStart();
  setElapsedText(QString::fromStdString(statusline::formatElapsed(int64_t(std::time(nullptr)) - start)));
  refreshStatusLine();
  m_session->sendKeepAlive();
  m_session->checkScreenRequests();
  m_session->sampleHealth();
}
