#include "app/viewer/CTirvalescopeDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QThread>

#include <cstdio>
#include <cstdlib>

#include "capture/CCaptureController.h"
#include "base/Exception.h"
#include "core/RemoteViewerCore.h"
#include "session/PictureSource.h"
#include "core/mobile/MobileCommandWriter.h"
#include "decoding/PixelFormat.h"
#include "platform/LocalChannel.h"
#include "platform/QtChannelDispatch.h"
#include "resources/strings/StringTable.h"
#include "session/PlovernestProperties.h"
#include "session/Startup.h"
#include "session/controller/DeviceFacts.h"
#include "session/controller/Permissions.h"
#include "session/controller/SessionRules.h"
#include "session/controller/StatusLine.h"
#include "base/log/AppLog.h"
#include "session/lookup/AgentAddressLookup.h"
#include "session/supporter/SupporterProtocol.h"
#include "session/verification/CDlgPassword.h"
#include "tools/chat/CMainChatDlg.h"
#include "tools/invite/CInviteDlg.h"
#include "tools/invite/CPushUrlDlg.h"
#include "tools/settings/CSettingDlg.h"
#include "tools/menu/CMenuDlg.h"
#include "filetransfer/panel/CFileTransferDlg.h"
#include "tools/tab/CMainTabDlg.h"
#include "ui/PlainText.h"
#include "view/CMainViewDlg.h"
#include "view/DesktopInput.h"
#include "session/ViewerSessionOptions.h"
#include "session/commands/CommandIds.h"

using namespace sessionrules;
using permissions::Feature;
using permissions::permits;

namespace {

// Laser action that takes the laser pointer off the device screen.
constexpr uint8_t kLaserHide = 3;

QString text(int id) { return QString::fromStdString(loadString(id)); }

int envMilliseconds(const char *name, int fallback) {
  const char *v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  char *end = nullptr;
  const long ms = std::strtol(v, &end, 10);
  if (end == v || ms < 0 || ms > 24L * 3600 * 1000) return fallback;
  return static_cast<int>(ms);
}

}  // namespace

namespace {
// The supporter program's 1242 settings as the history report takes them.
FileHistorySettings fileHistorySettings(const supporter::FileHistoryParams &p) {
  FileHistorySettings s;
  s.webHost = p.webIP;
  s.webPort = p.webPort;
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
      m_props(props ? props : CPlovernestProperties::getInstance()),
      m_qrn(m_props) {
  m_recoveryTimeoutMs = envMilliseconds(kRecoveryTimeoutEnv, kRecoveryTimeoutMs);
  m_messageBoxTimeoutMs = envMilliseconds(kMessageBoxTimeoutEnv, 0);

  m_statusTimer.setInterval(kStatusTimerMs);
  connect(&m_statusTimer, &QTimer::timeout, this, &CTirvalescopeDlg::onStatusTimer);
  m_recoveryTimer.setSingleShot(true);
  m_recoveryTimer.setInterval(m_recoveryTimeoutMs);
  connect(&m_recoveryTimer, &QTimer::timeout, this, &CTirvalescopeDlg::onRecoveryTimeout);
  m_autoRecordTimer.setSingleShot(true);
  m_autoRecordTimer.setInterval(kAutoRecordDelayMs);
  connect(&m_autoRecordTimer, &QTimer::timeout, this, [this] {
    m_autoRecordTimer.stop();
    emit recordingStartRequested();
  });

  m_toolReports->add(this);
  m_supporter.onSessionRestored = [this](const std::string &ticket) { onSessionRestored(ticket); };
  m_supporter.onInviteAnswer = [this](int32_t result, const std::string &name) {
    const int textNumber = inviteAnswerText(result);
    if (textNumber == 0) return;
    showMessageBox(textNumber, fillPlaceholders(loadString(textNumber), {name}), 0);
  };
  m_supporter.onThumbnailRequest = [this] {
    if (m_capture) m_capture->onThumbnailRequest();
  };
  m_supporter.onStartUploadScreenshots = [this](const supporter::UploadScreenshotsParams &params) {
    if (m_capture) m_capture->startUploads(params);
  };
  m_supporter.onRecorderStatus = [this](int64_t recorderHandle, const std::vector<uint8_t> &) {
    if (m_capture) m_capture->onRecorderRegistered(recorderHandle);
  };
  m_supporter.onStartUpdateFileHistory = [this](const supporter::FileHistoryParams &p) {
    // The File page's manager keeps the settings and reports from now on.
    auto *page = m_tabDlg ? qobject_cast<CFileTransferDlg *>(m_tabDlg->page(CMainTabDlg::Tab::File)) : nullptr;
    if (page) page->setReportSettings(fileHistorySettings(p));
  };
}

CTirvalescopeDlg::~CTirvalescopeDlg() {
  m_toolReports->remove(this);
  {
    std::lock_guard<std::mutex> g(m_waitMutex);
    m_shuttingDown = true;
  }
  m_waitCv.notify_all();
  m_lookupCancel = true;
  if (m_lookup.joinable()) m_lookup.join();
  if (m_capture) m_capture->endSession();
  m_capture.reset();
  m_endpoint.stop();
  m_qrn.stop();
  stopCore();
  showPictureOf(nullptr);
  m_core.reset();
}

// --- thread hand-over --------------------------------------------------------

void CTirvalescopeDlg::runOnUi(std::function<void()> f) {
  QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
}

void CTirvalescopeDlg::runOnUiAndWait(std::function<void()> f) {
  if (QThread::currentThread() == thread()) {
    f();
    return;
  }
  RemoteViewerCore *caller = m_core.get();
  auto done = std::make_shared<bool>(false);
  runOnUi([this, f = std::move(f), done] {
    f();
    {
      std::lock_guard<std::mutex> g(m_waitMutex);
      *done = true;
    }
    m_waitCv.notify_all();
  });
  std::unique_lock<std::mutex> lock(m_waitMutex);
  m_waitCv.wait(lock, [&] { return *done || m_shuttingDown.load() || (caller && caller->isStopRequested()); });
}

// --- window initialisation ------------------------------------------------------

void CTirvalescopeDlg::initialise() {
  if (m_initialised) return;
  m_initialised = true;
  raise();
  activateWindow();

  const CommandLineResult cmd = startup::parseCommandLine(m_args, *m_props);
  m_qrn.setTicket(cmd.brokerTicket);
  m_supporter.setSupporterWindow(m_props->supporterWindow.load());
  m_supporter.setSessionIndex(m_props->sessionIndex.load());

  buildWindow();

  // maximised when the supporter program asks for it
  placeInitially(m_props->modeFlags.load());

  createSessionObjects();

  // The endpoint the supporter program talks to: the process id as handle.
  try {
    dispatchOnQtThread(m_endpoint, this);
    m_endpoint.setHandler([this](const ChannelMessage &m) { return handleChannelMessage(m); });
    m_endpoint.start(localchannel::mainWindowHandle());
  } catch (const Exception &e) {
    writeAppLog("[RemoteConnection] channel endpoint not available: %s", e.getMessage());
  }

  createCapture();

  // The address lookup may wait for the manager web service: it runs beside
  // the window, and the broker exchange follows it as before.
  m_lookup = std::thread([this] {
    lookupAgentAddress(*m_props, &m_lookupCancel);
    runOnUi([this] { startBrokerExchange(); });
  });
}

void CTirvalescopeDlg::startBrokerExchange() {
  if (m_shuttingDown.load()) return;
  m_qrn.setListener(this);
  if (!m_qrn.start()) postMessageBox(TextFailedToConnect);
}

void CTirvalescopeDlg::createCapture() {
  CaptureHost host;
  host.commands = &m_commands;
  host.props = m_props;
  host.options = [this] { return m_options.get(); };
  host.device = [this]() -> MobileCommandWriter * { return m_core ? m_core->getMobileCommands() : nullptr; };
  host.notice = [this](const std::string &text) { addSystemNotice(text); };
  host.scheduleAutomaticRecording = [this] { scheduleAutomaticRecording(); };
  // Runs on the capture worker: m_supporter only reads its settings there.
  host.sendThumbnailAnswer = [this, handle = channelHandle()](const std::string &answer) {
    m_supporter.sendThumbnailAnswer(handle, answer);
  };
  host.mainWindow = channelHandle();
  m_capture = std::make_unique<CCaptureController>(host);
  m_capture->setPictureSource(m_picture.get());
  connect(this, &CTirvalescopeDlg::recordingStartRequested, m_capture.get(), &CCaptureController::recordingStart);
  connect(m_capture.get(), &CCaptureController::recordingStateChanged, this, &CTirvalescopeDlg::refreshStatusLine);
}

void CTirvalescopeDlg::buildWindow() {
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
    CSettingDlg::open(m_settingDlg, [this] { return connectedCore(); }, m_options.get(), m_props, this);
  });
  m_commands.setHandler(command::kInvite, [this] {
    // an invited session has no invitation item; its number alone opens nothing
    if (!permits(Feature::InviteAgent, m_props->invitedSession.load(), m_props->modeFlags.load())) return;
    CInviteDlg::open(m_inviteDlg, m_props->supporterWindow.load(), m_props->sessionIndex.load(),
                     [this] { return connectedCore(); }, m_props, [this](const QString &t) { runMessageBox(t, false); },
                     this);
  });
  m_supporter.onAgentList = [this](const std::vector<supporter::AgentEntry> &agents) {
    if (m_inviteDlg) m_inviteDlg->onAgentList(agents);  // dropped while the dialog is closed
  };
  m_commands.setHandler(command::kUrl, [this] {
    if (connectedCore() == nullptr) return;
    if (!permits(Feature::UrlPush, m_props->invitedSession.load(), m_props->modeFlags.load())) return;
    CPushUrlDlg dlg([this] { return connectedCore(); }, m_props, this);
    dlg.exec();
  });
}

CSettingDlg *CTirvalescopeDlg::settingsDialog() const { return m_settingDlg.data(); }
CInviteDlg *CTirvalescopeDlg::inviteDialog() const { return m_inviteDlg.data(); }

void CTirvalescopeDlg::onVerificationKeyRequested() {
  CDlgPassword dlg([this](const QString &t, bool question) { return runMessageBox(t, question); },
                   isVisible() ? this : nullptr);
  if (dlg.exec() == QDialog::Accepted) {
    m_verificationKey = dlg.key();
  } else {
    quitProgram();
  }
}

void CTirvalescopeDlg::onVerificationFailed() {
  runMessageBox(text(657), false);
  quitProgram();
}

void CTirvalescopeDlg::createSessionObjects() {
  startup::createSessionLogObjects(*m_props);
  m_options = std::make_unique<ViewerSessionOptions>();
  m_options->setSharedFlag(true);
  m_options->setJpegQualityLevel(5);
  m_options->setCompressionLevel(9);
  const int mode = m_props->modeFlags.load();
  // view only from the start: no key or pointer event before the device facts
  if (!permits(Feature::RemoteControl, m_props->invitedSession.load(), mode)) m_options->setViewOnly(true);
  const bool autoRecord = startup::automaticRecordingEnabled(mode);
  m_options->setAutoRecording(autoRecord);
  if (permits(Feature::Recording, false, mode)) m_options->setAutoRecordingPending(autoRecord);
  m_mainView->setSessionOptions(m_options.get());
  m_core = makeCore();
  m_mainView->setCore(m_core.get());
  showPictureOf(m_core.get());
  m_input->setSessionOptions(m_options.get());
  m_input->setCore(m_core.get());
  m_input->registerCommands(m_commands, mode);
}

void CTirvalescopeDlg::showPictureOf(RemoteViewerCore *core) {
  m_mainView->setPictureSource(nullptr);
  if (m_capture) m_capture->setPictureSource(nullptr);
  m_picture = core ? std::make_unique<PictureSource>(core->getUpdateNotifier()) : nullptr;
  m_mainView->setPictureSource(m_picture.get());
  if (m_capture) m_capture->setPictureSource(m_picture.get());
}

std::unique_ptr<RemoteViewerCore> CTirvalescopeDlg::makeCore() {
  auto core = std::make_unique<RemoteViewerCore>(m_props->fileLogger.get());
  core->setProxyConnectorFactory(m_props->proxyConnectorFactory);
  core->setOptionFlags(static_cast<uint32_t>(m_props->modeFlags.load()));
  core->setToolReports(m_toolReports.get());
  // a new device session starts at the device's own scale
  if (m_options) m_options->setServerScale(100);
  return core;
}

void CTirvalescopeDlg::setTabsShown(bool shown) {
  m_props->tabsShown = shown;
  if (m_toolbarDlg) m_toolbarDlg->setTabsShown(shown);
  applyTabsShown(shown);
}

void CTirvalescopeDlg::setChatShown(bool shown) {
  m_props->tabDetailShown = shown;
  if (shown) m_props->tabsShown = true;
  setTabsShown(m_props->tabsShown.load());
}

// --- closing ---------------------------------------------------------------------

void CTirvalescopeDlg::requestClose() {
  if (runMessageBox(text(TextQuitQuestion), true) != QMessageBox::Ok) return;
  closeConfirmed();
}

void CTirvalescopeDlg::closeConfirmed() {
  if (m_props->connected.load() && m_core) {
    try {
      if (MobileCommandWriter *w = m_core->getMobileCommands()) w->sendSessionEnd();
    } catch (const Exception &) {
      // the session is ending anyway
    }
  }
  m_userEnded = true;
  if (m_capture) m_capture->endSession();
  quitProgram();
}

void CTirvalescopeDlg::quitWithoutAsking() { closeConfirmed(); }

void CTirvalescopeDlg::quitProgram() {
  m_closeConfirmed = true;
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
  event->ignore();
  QMetaObject::invokeMethod(this, &CTirvalescopeDlg::requestClose, Qt::QueuedConnection);
}

// --- message boxes and window messages ----------------------------------------

int CTirvalescopeDlg::runMessageBox(const QString &body, bool question) {
  writeAppLog("[MessageBox] %s", body.toUtf8().constData());
  std::fprintf(stderr, "tirvalescope: message box: %s\n", body.toUtf8().constData());
  emit messageBoxShown(body);
  QMessageBox box(question ? QMessageBox::Question : QMessageBox::Information, QString::fromLatin1(kCaption), body,
                  question ? (QMessageBox::Ok | QMessageBox::Cancel) : QMessageBox::Ok, isVisible() ? this : nullptr);
  // device short messages and names from the supporter program come here
  plaintext::keep(box);
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  if (m_messageBoxTimeoutMs > 0)
    QTimer::singleShot(m_messageBoxTimeoutMs, &box, [&box, question] {
      box.done(question ? QMessageBox::Cancel : QMessageBox::Ok);
    });
  return box.exec();
}

void CTirvalescopeDlg::postMessageBox(int textNumber, const std::string &extraText, int extraValue) {
  runOnUi([this, textNumber, extraText, extraValue] { showMessageBox(textNumber, extraText, extraValue); });
}

void CTirvalescopeDlg::showMessageBox(int textNumber, const std::string &extraText, int extraValue) {
  const MessageBoxPlan plan = planMessageBox(textNumber, extraText, extraValue, m_customerEnded.load());
  QString body;
  if (plan.textNumber == 0)
    body = QString::fromStdString(plan.literal);
  else if (plan.quickSettingText != 0)
    body = text(plan.quickSettingText) + QLatin1Char(' ') + text(plan.textNumber);
  else
    body = text(plan.textNumber);
  runMessageBox(body, false);
  if (plan.stopRecording && m_capture) m_capture->endSession();
  if (plan.quitAfter) quitProgram();
}

void CTirvalescopeDlg::handleWindowMessage(uint32_t message, int64_t wParam, int64_t lParam) {
  switch (message) {
  case MsgShowText: showMessageBox(static_cast<int>(wParam), std::string(), static_cast<int>(lParam)); break;
  case MsgRefreshStatus: refreshStatusLine(); break;
  case MsgAbnormalDisconnect: onAbnormalDisconnect(); break;
  case MsgShowChat: setChatShown(wParam != 0); break;
  case MsgZoomChosen: onZoomListChosen(static_cast<int>(wParam)); break;
  case MsgRecoveryFailed:
    runMessageBox(text(TextFailedToRecover), false);
    quitProgram();
    break;
  default: break;
  }
}

intptr_t CTirvalescopeDlg::postToControllerWindow(uint32_t message, intptr_t wParam, intptr_t lParam, bool post) {
  if (post) {
    runOnUi([this, message, wParam, lParam] { handleWindowMessage(message, wParam, lParam); });
  } else {
    runOnUiAndWait([this, message, wParam, lParam] { handleWindowMessage(message, wParam, lParam); });
  }
  return 1;
}

int64_t CTirvalescopeDlg::handleChannelMessage(const ChannelMessage &message) {
  if (message.kind == ChannelKind::CopyData) return m_supporter.handleCopyData(message);
  switch (message.message) {
  case MsgRefreshStatus:
  case MsgAbnormalDisconnect:
  case MsgShowChat:
  case MsgRecoveryFailed:
    handleWindowMessage(message.message, message.wParam, message.lParam);
    return 1;
  case MsgCommand: return m_commands.run(static_cast<uint32_t>(message.wParam)) ? 1 : 0;
  case MsgZoomChosen:
    if (message.wParam < 0 || message.wParam > 100) return 0;
    onZoomListChosen(static_cast<int>(message.wParam));
    return 1;
  case MsgVerificationKey:
    // the dialog runs after the sender has its answer
    runOnUi([this] { onVerificationKeyRequested(); });
    return 1;
  case MsgVerificationFailed:
    runOnUi([this] { onVerificationFailed(); });
    return 1;
  default: return 0;
  }
}

// --- notices and chat --------------------------------------------------------------

void CTirvalescopeDlg::addChatSystemLine(const std::string &line) {
  // the chat panel takes these lines (on the window's thread) once it exists
  writeAppLog("[Chat] %s", line.c_str());
  runOnUi([this, line] { emit chatLine(QString::fromStdString(line), true); });
}

void CTirvalescopeDlg::addSystemNotice(const std::string &notice) {
  addChatSystemLine(notice);
  runOnUi([this, notice] {
    m_lastNotice = notice;
    showNotice(QString::fromStdString(notice));
  });
}


// --- zoom and commands ----------------------------------------------------------------

void CTirvalescopeDlg::applyZoom(const ZoomState &state) {
  m_zoom = state;
  m_props->zoomPercent = state.zoom;
  m_mainView->relayout();
  refreshStatusLine();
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
  applyZoom(ZoomControl::toggleAuto(m_zoom, std::max(20, m_mainView->minimumZoom()), m_mainView->currentZoom()));
}

void CTirvalescopeDlg::onZoomListChosen(int value) {
  applyZoom(ZoomControl::choose(value, std::max(20, m_mainView->minimumZoom())));
}

void CTirvalescopeDlg::onToggleRemoteControl() {
  const bool viewOnly = m_options->toggleViewOnly();
  emit remoteControlChanged(!viewOnly);
  m_mainView->applyAccessState();
}

void CTirvalescopeDlg::onRefresh() {
  if (!m_core || !m_props->connected.load()) return;
  try {
    m_core->refreshFrameBuffer();
    if (!m_props->serverScaleEnabled()) m_core->sendFbUpdateRequest(false);
  } catch (const Exception &e) {
    writeAppLog("[RemoteConnection] refresh failed: %s", e.getMessage());
  }
}

// --- properties as the screen panel sees them -------------------------------------------

ScreenFacts CTirvalescopeDlg::screenFacts() const {
  const CPlovernestProperties &p = *m_props;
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

void CTirvalescopeDlg::setLollipopScreenCaptureStarted(bool started) { m_props->lollipopScreenCaptureStarted = started; }

// --- status line and timers -----------------------------------------------------------

void CTirvalescopeDlg::refreshStatusLine() {
  statusline::Fields f;
  if (m_core) {
    f.sentBytes = m_core->getBytesSent();
    f.receivedBytes = m_core->getBytesReceived();
  }
  f.viaGateway = loadString(522);
  f.width = m_props->width.load();
  f.height = m_props->height.load();
  const int depth = m_props->colorDepth.load();
  f.colourDepth = loadString(533 + (depth >= 0 && depth <= 4 ? depth : 4));
  f.zoomPercent = m_props->zoomPercent.load();
  f.autoText = loadString(274);
  if (m_capture) f.recordingState = m_capture->recordingStateText();
  setStatusText(QString::fromStdString(statusline::build(f)));
}

void CTirvalescopeDlg::onStatusTimer() {
  const int64_t start = m_sessionStart.load();
  setElapsedText(QString::fromStdString(statusline::formatElapsed(int64_t(std::time(nullptr)) - start)));
  refreshStatusLine();
  if (m_core && m_props->connected.load()) {
    try {
      if (MobileCommandWriter *w = m_core->getMobileCommands()) w->sendKeepAlive();
    } catch (const Exception &) {
      // a broken channel is reported by the core itself
    }
  }
}


// --- session lifecycle --------------------------------------------------------------------

void CTirvalescopeDlg::onQrnConnectionResult(int result) {
  writeAppLog("[QRNConnection] onQrnConnectionResult [Result : %d]", result);
  // an exchange that a restore has overtaken has nothing more to say
  const int generation = m_exchangeGeneration.load();
  runOnUi([this, result, generation] {
    if (generation != m_exchangeGeneration.load()) return;
    if (result == CQRNConnection::kResultSuccess)
      startCore();
    else
      showMessageBox(TextFailedToConnect, std::string(), 0);
  });
}

void CTirvalescopeDlg::onQrnConnectionProgress(int) {}

void CTirvalescopeDlg::startCore() {
  if (!m_core) return;
  const std::string host = m_props->ap2pAddress.get();
  const int port = m_props->ap2pPort.load();
  const int serverNum = m_props->serverNum.load();
  writeAppLog("[RemoteConnection] start [AP2P IP : %s][AP2P Port : %d][Servernum : %d]", host.c_str(), port, serverNum);
  try {
    // ports beyond 16 bits cannot be relay ports
    const uint16_t relayPort = static_cast<uint16_t>(port & 0xFFFF);
    m_core->getChannel1()->bind(host, relayPort);
    m_core->getChannel2()->bind(host, relayPort);
    m_core->setServerNumber(serverNum);
    m_core->start(this, m_options->getSharedFlag());
  } catch (const Exception &e) {
    writeAppLog("[RemoteConnection] start failed: %s", e.getMessage());
    postMessageBox(TextFailedToConnect);
  }
}

void CTirvalescopeDlg::stopCore() {
  if (!m_core) return;
  m_core->stop();
  {
    std::lock_guard<std::mutex> g(m_waitMutex);
  }
  m_waitCv.notify_all();
  m_core->waitTermination();
}

void CTirvalescopeDlg::onAbnormalDisconnect() {
  writeAppLog("[Supporter -> Viewer] onAbnormalDisconnectecd");
  m_props->abnormallyDisconnected = true;
  if (m_core) m_core->stop();
  m_statusTimer.stop();
  m_mainView->onRecovering();
  emit menusNeedRefresh();
  m_recoveryTimer.start(m_recoveryTimeoutMs);
}

void CTirvalescopeDlg::onRecoveryTimeout() {
  m_recoveryTimer.stop();
  if (m_capture) m_capture->endSession();
  runMessageBox(text(TextFailedToRecover), false);
  quitProgram();
}

void CTirvalescopeDlg::onSessionRestored(const std::string &ticket) {
  if (ticket == m_qrn.ticket()) {
    writeAppLog("[Supporter -> Viewer] onSessinRestored Same Key : %s", supporter::maskTicket(ticket).c_str());
    return;
  }
  m_statusTimer.stop();
  m_qrn.stop();
  ++m_exchangeGeneration;
  stopCore();
  m_mainView->setCore(nullptr);
  m_input->setCore(nullptr);
  showPictureOf(nullptr);
  m_core.reset();
  m_core = makeCore();
  m_mainView->setCore(m_core.get());
  showPictureOf(m_core.get());
  m_input->setCore(m_core.get());
  m_qrn.setTicket(ticket);
  m_props->ticket = ticket;
  m_qrn.setListener(this);
  if (!m_qrn.start()) postMessageBox(TextFailedToConnect);
}

// --- the core's events -----------------------------------------------------------------------

void CTirvalescopeDlg::onConnected(RfbOutputGate *) {
  writeAppLog("[RemoteConnection] onConnected");
  m_props->connected = true;
  const bool wasAbnormal = m_props->abnormallyDisconnected.exchange(false);
  // A freeze or a dark backlight was the broken session's; this session's
  // device tells its own (its messages follow this call).
  m_props->screenFrozen = false;
  m_props->backlightOff = false;

  // The core takes this configuration before its first update request.
  RemoteViewerCore *core = m_core.get();
  if (core) {
    core->allowCopyRect(m_options->isCopyRectAllowed());
    core->setPreferredEncoding(m_options->getPreferredEncoding());
    core->enableCursorShapeUpdates(m_options->isRequestingShapeUpdates());
    core->getUpdateNotifier()->setIgnoreCursorUpdate(m_options->isIgnoringShapeUpdates());
    core->setJpegQuality(m_options->getJpegQualityLevel());
    core->setCompressionLevel(m_options->getCompressionLevel());
    core->setPixelFormat(ColorDepthPreset::pixelFormat(ColorDepthPreset::Bits32));
    if (MobileCommandWriter *w = core->getMobileCommands()) {
      w->sendSystemInfoRequest();
      // the device opens its storage on command 1: only a session that has
      // the File tab asks for it
      if (permits(Feature::FileTransfer, m_props->invitedSession.load(), m_props->modeFlags.load()))
        w->sendFileTransferStart();
    }
  }
  m_sessionStart = int64_t(std::time(nullptr));

  runOnUi([this, wasAbnormal] {
    m_recoveryTimer.stop();
    if (wasAbnormal) {
      m_mainView->onRecovered();
      emit menusNeedRefresh();
    }
    m_statusTimer.start();
    onStatusTimer();
    m_mainView->onConnected();
    m_mainView->applyAccessState();
    m_supporter.notifyConnected(channelHandle());
  });
}

void CTirvalescopeDlg::onDisconnect(const std::string &message) {
  writeAppLog("[RemoteConnection] onDisconnect");
  m_props->connected = false;
  if (m_capture) m_capture->stopUploads();
  if (mayRecover(m_props->invitedSession.load(), m_userEnded.load(), m_customerEnded.load())) {
    writeAppLog("[RemoteConnection] onAbnormalDisconnectecd1");
    runOnUi([this] { onAbnormalDisconnect(); });
    writeAppLog("[RemoteConnection] onAbnormalDisconnectecd2");
    writeAppLog("[RemoteConnection] onDisconnect [Abnormal Terminated][%s]", message.c_str());
  } else {
    writeAppLog("[RemoteConnection] Disconnectecd1");
    if (!m_userEnded.load()) postMessageBox(TextSessionTerminated);
    writeAppLog("[RemoteConnection] Disconnectecd2");
    writeAppLog("[RemoteConnection] onDisconnect [%s]", message.c_str());
  }
}

void CTirvalescopeDlg::onAuthError(const AuthException &) {
  postMessageBox(TextFailedToConnect);
  writeAppLog("[RemoteConnection] onAuthError");
}

void CTirvalescopeDlg::onError(const Exception &exception) {
  if (mayRecover(m_props->invitedSession.load(), m_userEnded.load(), m_customerEnded.load())) {
    m_props->connected = false;
    // the broken session is recovered like an abnormal disconnect, with the
    // same time-out, so the window never waits without end
    runOnUi([this] { onAbnormalDisconnect(); });
    writeAppLog("[RemoteConnection] onError [Abnormal Terminated][%s]", exception.getMessage());
  } else {
    postMessageBox(m_props->connected.load() ? TextSessionTerminated : TextFailedToConnect);
    m_props->connected = false;
    writeAppLog("[RemoteConnection] onError [%s]", exception.getMessage());
  }
}

void CTirvalescopeDlg::applyMobileInitFacts(const MobileInitFacts &f) {
  CPlovernestProperties &p = *m_props;
  p.multipleDisplaySupported = f.multipleDisplaySupported;
  p.displayCount = f.displayCount;
  if (f.currentDisplayId) p.currentDisplayId = *f.currentDisplayId;
  writeAppLog("[RemoteConnection] onMobileInit <displayCount : %d><changedDisplayId : %d>", p.displayCount.load(),
              p.currentDisplayId.load());
  p.useFileTransferComplete = f.useFileTransferComplete;
  p.useAskRecording = f.useAskRecording;
  p.useRotateByAgent = f.useRotateByAgent;
  p.useUSBfileTransfer = f.useUSBfileTransfer;
  if (f.speakerphoneOn) m_speakerOn = *f.speakerphoneOn;
  p.width = f.width;
  p.height = f.height;
  p.networktype = f.networktype;
  p.lollipopScreenshotSupported = f.lollipopScreenshotSupported;
  p.lollipopScreenControl = f.lollipopScreenControl;
  p.lollipopScreenCaptureStarted = f.lollipopScreenCaptureStarted;
  p.multitouchEnable = f.multitouchEnable;
  p.addonSupported = f.addonSupported;
  p.FTRootFolder = f.FTRootFolder;
  p.SDCardFolder = f.SDCardFolder;
  p.mainAppVersion = f.mainAppVersion;
  p.androidSDKVersion = f.androidSDKVersion;
  p.speakerPhoneEnable = f.speakerPhoneEnable;
  if (f.defaultOrientation && m_options) m_options->setOrientation(*f.defaultOrientation);
  writeAppLog("[RemoteConnection] onMobileInit [speakerphoneon : %d][width : %d][height : %d][ftRootFolder : %s]"
              "[speakerphoneEnable : %d]",
              m_speakerOn.load() ? 1 : 0, f.width, f.height, f.FTRootFolder.c_str(), f.speakerPhoneEnable ? 1 : 0);
}

void CTirvalescopeDlg::onMobileInit(const std::string &json) {
  writeAppLog("[RemoteConnection] onMobileInit");
  MobileInitFacts f;
  bool parsed = true;
  try {
    f = devicefacts::parseMobileInit(json);
  } catch (const std::exception &) {
    // A broken message keeps what is known: the facts of an earlier message
    // of this session (or the defaults), never a reset halfway through.
    writeAppLog("[RemoteConnection] onMobileInit Exception");
    parsed = false;
  }
  CPlovernestProperties &p = *m_props;
  if (parsed) applyMobileInitFacts(f);
  const int mode = p.modeFlags.load();
  const bool remoteControl = permits(Feature::RemoteControl, p.invitedSession.load(), mode);
  const bool laserAndDrawing = permits(Feature::LaserAndDrawing, p.invitedSession.load(), mode);
  if (!remoteControl && m_options) m_options->setViewOnly(true);
  const std::string deviceName = parsed ? f.deviceName : std::string();
  const int reportedDisplay = parsed && f.currentDisplayId ? *f.currentDisplayId : -1;
  if (m_tabDlg) m_tabDlg->onDeviceFactsReceived();
  runOnUi([this, deviceName, remoteControl, laserAndDrawing, reportedDisplay] {
    if (!deviceName.empty()) {
      setDeviceName(QString::fromStdString(deviceName));
    }
    if (!remoteControl) {
      emit remoteControlChanged(false);
      m_commands.setEnabled(command::kRemoteControl, false);
    }
    if (m_menuDlg) m_menuDlg->updateDisplays(reportedDisplay);
    if (m_toolbarDlg) m_toolbarDlg->setSpeakerPhoneOn(m_speakerOn.load());
    if (!laserAndDrawing) emit menusNeedRefresh();
    m_mainView->onDeviceFactsReceived();
    if (m_capture) m_capture->onDeviceFactsReceived();
    // the zoom list starts from this device's minimum
    applyZoom(ZoomControl::choose(m_props->zoomPercent.load(), std::max(20, m_mainView->minimumZoom())));
  });
}

void CTirvalescopeDlg::onMobileServerEnd() {
  writeAppLog("[RemoteConnection] onMobileServerEnd");
  m_mobileServerEnded = true;
  // the device app ended the session: the customer ended it
  m_customerEnded = true;
}

void CTirvalescopeDlg::onSystemMessage(uint32_t type) {
  writeAppLog("[onSystemMessage] onTextChatMessage [messageType : %d]", static_cast<int>(type));
  const int textNumber = systemMessageText(type);
  addChatSystemLine(textNumber ? loadString(textNumber) : std::string());
}

void CTirvalescopeDlg::onSystemMessageWithParam(uint32_t type, const std::string &json) {
  writeAppLog("[onSystemMessage] onTextChatMessage [messageType : %d]", static_cast<int>(type));
  const SystemMessageWithParam m = systemMessageWithParam(type);
  if (m.textNumber == 0) {
    const int textNumber = systemMessageText(type);
    addChatSystemLine(textNumber ? loadString(textNumber) : std::string());
    return;
  }
  try {
    std::vector<std::string> values;
    for (const char *key : m.keys) values.push_back(devicefacts::readKey(json, key));
    addChatSystemLine(fillPlaceholders(loadString(m.textNumber), values));
  } catch (const std::exception &) {
    writeAppLog("onSystemMessage parsing error [param : %s]", json.c_str());
  }
}

void CTirvalescopeDlg::onDisplayChanged(const std::string &json) {
  writeAppLog("[RemoteConnection] onDisplayChanged");
  int reportedDisplay = -1;
  try {
    const devicefacts::DisplayChange d = devicefacts::parseDisplayChanged(json);
    m_props->displayCount = d.displayCount;
    m_props->currentDisplayId = d.currentDisplayId;
    reportedDisplay = d.currentDisplayId;
    writeAppLog("[RemoteConnection] onDisplayChanged <displayCnt : %d><changedDisplayId : %d>", d.displayCount,
                d.currentDisplayId);
  } catch (const std::exception &) {
    writeAppLog("[RemoteConnection] onDisplayChanged Exception");
  }
  if (m_options && m_options->isLaserPointerOn()) {
    m_options->setLaserPointerOn(false);
    try {
      if (MobileCommandWriter *w = m_core ? m_core->getMobileCommands() : nullptr) w->sendLaserPointer(kLaserHide, 0, 0);
    } catch (const Exception &e) {
      writeAppLog("[RemoteConnection] laser pointer not ended: %s", e.getMessage());
    }
  }
  runOnUi([this, reportedDisplay] {
    m_input->onDisplayChanged();
    emit menusNeedRefresh();
    if (m_menuDlg) m_menuDlg->updateDisplays(reportedDisplay);
    m_mainView->applyAccessState();
  });
}

void CTirvalescopeDlg::onShortMessageReceived(const std::string &message) {
  writeAppLog("[RemoteConnection] onShortMessageReceived");
  runOnUiAndWait([this, message] { showMessageBox(0, message, 0); });
}

void CTirvalescopeDlg::onFileTransferResultReceived(bool flag) {
  writeAppLog("[RemoteConnection] onFiletransferResultReceived");
  if (!flag)
    postMessageBox(TextFileTransferRejected);
  else if (m_tabDlg)
    m_tabDlg->onFileTransferStart();
}

void CTirvalescopeDlg::onScreenFreezeOnOffReceived(bool on) {
  writeAppLog("[RemoteConnection] onScreenFreezeOnOffReceived");
  m_props->screenFrozen = on;
  runOnUi([this, on] { m_mainView->onScreenFrozen(on); });
}

void CTirvalescopeDlg::onScreenFreezeOffRequestResultReceived(bool result) {
  writeAppLog("[RemoteConnection] onScreenFreezeOffRequestResultReceived");
  if (!result) {
    postMessageBox(TextScreenShareRejected);
    return;
  }
  m_props->screenFrozen = false;
  runOnUi([this] { m_mainView->onScreenFrozen(false); });
}

void CTirvalescopeDlg::onScreenOrientationChanged(uint8_t orientation) {
  writeAppLog("[RemoteConnection] onScreenOrientationChanged");
  runOnUi([this, orientation] { m_mainView->onScreenOrientationChanged(orientation); });
}

void CTirvalescopeDlg::onScreenPowerOff(bool off) {
  writeAppLog("[RemoteConnection] onScreenPowerOff");
  m_props->backlightOff = off;
  runOnUi([this, off] { m_mainView->onBacklightOff(off); });
}

void CTirvalescopeDlg::onSpeakerPhoneStateChanged(bool on) {
  writeAppLog("[RemoteConnection] onSpeakerPhoneStateChnaged");
  m_speakerOn = on;
  runOnUi([this, on] {
    if (m_toolbarDlg) m_toolbarDlg->setSpeakerPhoneOn(on);
  });
}

void CTirvalescopeDlg::onScreenCaptureConsent(uint32_t value) {
  if (value == 0) postMessageBox(TextScreenCaptureRejected);
  runOnUi([this, value] { m_mainView->onScreenCaptureConsent(value == 1); });
}

void CTirvalescopeDlg::onScreenImageReceived(const uint8_t *bytes, size_t length) {
  if (bytes == nullptr || length == 0) return;
  auto copy = std::make_shared<std::vector<uint8_t>>(bytes, bytes + length);
  runOnUi([this, copy] { m_mainView->onStillImage(copy->data(), copy->size()); });
}

void CTirvalescopeDlg::onProcessKillResult(bool success, const std::string &) {
  if (!success) postMessageBox(TextFailedToKillProcess);
}

void CTirvalescopeDlg::onScreenShareConsent(uint8_t value) {
  if (value == 0) {
    postMessageBox(TextScreenShareConsentRejected);
  } else if (value == 1 && permits(Feature::InviteAgent, m_props->invitedSession.load(), m_props->modeFlags.load())) {
    const std::string agent = m_props->inviteAgentID.get();
    runOnUi([this, agent] { m_supporter.sendInvitation(agent); });
  }
}

void CTirvalescopeDlg::onScreenMoveResult(uint32_t value, uint32_t flag) {
  if (flag == 0) postMessageBox(TextUnableToMoveScreen, std::string(), static_cast<int>(value));
}

void CTirvalescopeDlg::onInputMethodOption(uint32_t value) {
  writeAppLog("onInputMethodOption : %d", static_cast<int>(value));
}

void CTirvalescopeDlg::onBell() { writeAppLog("[RemoteConnection] onBell"); }

void CTirvalescopeDlg::onCutText(const std::string &cutText) {
  if (!permits(Feature::Clipboard, m_props->invitedSession.load(), m_props->modeFlags.load())) return;
  writeAppLog("[RemoteConnection] onCutText");
  runOnUi([this, cutText] { m_mainView->onCutText(cutText); });
}

void CTirvalescopeDlg::onLollipopScreenCaptureResult(bool result) {
  runOnUi([this, result] {
    m_mainView->onLollipopScreenCaptureResult(result);
    if (result && m_capture) m_capture->onScreenCaptureServiceStarted();
  });
}

void CTirvalescopeDlg::onTextChatMessage(const std::string &message) {
  writeAppLog("[RemoteConnection] onTextChatMessage [message : %s]", message.c_str());
  const std::string line = "[" + loadString(422) + "] " + message;
  runOnUi([this, message, line] {
    emit chatLine(QString::fromStdString(message), false);
    showNotice(QString::fromStdString(line));
    if (!panel(Panel::ChatPanel)->isVisible()) QApplication::alert(this);
  });
}
void CTirvalescopeDlg::onTextChatMessageKind1(const std::string &message) {
  writeAppLog("[RemoteConnection] onTextChatMessageKind1");
  addChatSystemLine(message);
}
void CTirvalescopeDlg::onApplicationStopResult(const std::string &, bool flag) {
  // a refused stop is the technician's to see; the page keeps its list
  if (!flag) postMessageBox(TextFailedToKillProcess);
}
void CTirvalescopeDlg::onInputMethodResult(uint32_t value) {
  writeAppLog("onInputMethodResult : %d", static_cast<int>(value));
}
void CTirvalescopeDlg::onConsentResult(uint32_t a, uint32_t b) {
  writeAppLog("[RemoteConnection] onConsentResult");
  if (m_capture) m_capture->onConsentResult(a, b);
}
