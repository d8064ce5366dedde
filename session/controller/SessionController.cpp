#include "session/controller/SessionController.h"

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "session/controller/SessionWindow.h"
#include "base/Exception.h"
#include "base/HeapRelease.h"
#include "base/log/AppLog.h"
#include "core/RemoteViewerCore.h"
#include "core/mobile/MobileCommandWriter.h"
#include "decoding/PixelFormat.h"
#include "resources/strings/StringTable.h"
#include "session/PictureSource.h"
#include "session/PlovernestProperties.h"
#include "session/Startup.h"
#include "session/controller/Permissions.h"
#include "session/controller/SessionRules.h"
#include "session/lookup/AgentAddressLookup.h"
#include "session/ViewerSessionOptions.h"

using namespace sessionrules;
using permissions::Feature;
using permissions::permits;

SessionController::SessionController(CPlovernestProperties &props, SessionWindow &window,
                                     std::shared_ptr<ToolReportSinks> reports)
    : DeviceMessages(props, window), m_reports(std::move(reports)), m_qrn(&props), m_recovery(props, window, *this) {
  if (m_reports) m_reports->add(this);
  m_supporter.onSessionRestored = [this](const std::string &ticket) { m_recovery.restore(ticket); };
  // An answer without a text of its own gives number 0 and is passed over silently; otherwise the
  // agent's name fills the placeholder.
  m_supporter.onInviteAnswer = [this](int32_t result, const std::string &name) {
    const int textNumber = inviteAnswerText(result);
    if (textNumber == 0) return;
    m_window.showMessageBox(textNumber, fillPlaceholders(loadString(textNumber), {name}), 0);
  };
}

// The order matters. Leaving the report sinks first keeps tool results from reaching a
// half-destroyed object, and stopCore waits for the core before the picture and the core are
// released. The report is closed last; if both sides ended the session, the technician is named.
SessionController::~SessionController() {
  if (m_reports) m_reports->remove(this);
  shutDown();
  m_endpoint.stop();
  m_qrn.stop();
  stopCore();
  showPictureOf(nullptr);
  m_core.reset();
  if (m_report) m_report->end(m_userEnded ? "technician ended" : m_customerEnded ? "customer ended" : "closed");
}

// The supporter gets the window and session index as they stand in the properties at this call; a
// later change there is not passed on from here.
void SessionController::setTicket(const std::string &ticket) {
  m_qrn.setTicket(ticket);
  m_supporter.setSupporterWindow(m_props.supporterWindow.load());
  m_supporter.setSessionIndex(m_props.sessionIndex.load());
}

void SessionController::createSessionObjects() {
  startup::createSessionLogObjects(m_props);
  // Benchmarks compare the screen road with and without the report (and
  // its health sampling); a session without one keeps no record at all.
  const char *noReport = std::getenv("TIRVALESCOPE_NO_SESSION_REPORT");
  m_reportOff = noReport != nullptr && std::string(noReport) == "1";
  if (!m_reportOff) m_report = std::make_unique<sessionreport::SessionReport>();
  m_options = std::make_unique<ViewerSessionOptions>();
  m_options->setSharedFlag(true);
  m_options->setJpegQualityLevel(5);
  m_options->setCompressionLevel(9);
  const int mode = m_props.modeFlags.load();
  // view only from the start: no key or pointer event before the device facts
  if (!permits(Feature::RemoteControl, m_props.invitedSession.load(), mode)) m_options->setViewOnly(true);
  const bool autoRecord = startup::automaticRecordingEnabled(mode);
  m_options->setAutoRecording(autoRecord);
  if (permits(Feature::Recording, false, mode)) m_options->setAutoRecordingPending(autoRecord);
  m_core = makeCore();
  m_picture = std::make_unique<PictureSource>(m_core->getUpdateNotifier());
}

void SessionController::startLookup() {
  // The address lookup may wait for the manager web service, and the
  // window is still being built and shown: the lookup and the broker
  // exchange after it run on this thread, beside the window. A restore
  // that came meanwhile has started its own exchange, and this one is not
  // started.
  const int generation = m_exchangeGeneration.load();
  m_lookup = std::thread([this, generation] {
    lookupAgentAddress(m_props, &m_lookupCancel);
    std::lock_guard<std::mutex> g(m_exchangeMutex);
    if (generation != m_exchangeGeneration.load() || m_lookupCancel.load()) return;
    startBrokerExchangeLocked();
  });
}

void SessionController::shutDown() {
  m_ui.shutDown();
  // a core thread waiting to hand over a report goes on to see its stop
  if (m_reports) m_reports->release();
  m_lookupCancel = true;
  if (m_lookup.joinable()) m_lookup.join();
}

RemoteViewerCore *SessionController::connectedCore() const {
  return m_core && m_props.connected.load() ? m_core.get() : nullptr;
}

// --- the core ------------------------------------------------------------------------------

std::unique_ptr<RemoteViewerCore> SessionController::makeCore() {
  // The new core is configured but not started; that is left to startCore. It gets a plain pointer
  // to the report sinks, whose shared ownership stays with the controller.
  auto core = std::make_unique<RemoteViewerCore>(m_props.fileLogger.get());
  core->setProxyConnectorFactory(m_props.proxyConnectorFactory);
  core->setOptionFlags(static_cast<uint32_t>(m_props.modeFlags.load()));
  core->setToolReports(m_reports.get());
  core->setUpdateRequestDepth(startup::updateRequestDepth());
  // a new device session starts at the device's own scale
  if (m_options) m_options->setServerScale(100);
  return core;
}

// Null only detaches the window from the old picture. With a core, the new picture is built before
// the window hears of it, so the window gets both together.
void SessionController::showPictureOf(RemoteViewerCore *core) {
  // the sinks leave the old picture before it goes
  if (m_picture) {
    m_window.coreChanged(nullptr, nullptr);
    m_picture.reset();
  }
  if (core == nullptr) return;
  m_picture = std::make_unique<PictureSource>(core->getUpdateNotifier());
  m_window.coreChanged(core, m_picture.get());
}

void SessionController::renewCore() {
  showPictureOf(nullptr);
  m_core.reset();
  // the old session's frame buffers and decoders are gone; their pages go
  // back to the system before the new session takes its own
  heaprelease::releaseFreeMemory();
  m_core = makeCore();
  showPictureOf(m_core.get());
}

void SessionController::startCore() {
  if (!m_core) return;
  const std::string host = m_props.ap2pAddress.get();
  const int port = m_props.ap2pPort.load();
  const int serverNum = m_props.serverNum.load();
  writeAppLog("[RemoteConnection] start [AP2P IP : %s][AP2P Port : %d][Servernum : %d]", host.c_str(), port, serverNum);
  try {
    // ports beyond 16 bits cannot be relay ports
    const uint16_t relayPort = static_cast<uint16_t>(port & 0xFFFF);
    // Both channels are bound to the same relay address before the start. An exception from any of
    // these steps ends in the log and one box.
    m_core->getChannel1()->bind(host, relayPort);
    m_core->getChannel2()->bind(host, relayPort);
    m_core->setServerNumber(serverNum);
    m_core->start(this, m_options->getSharedFlag());
  } catch (const Exception &e) {
    writeAppLog("[RemoteConnection] start failed: %s", e.getMessage());
    postMessageBox(TextFailedToConnect);
  }
}

// Waiting before the wake would block for good if a core thread were held in
// onShortMessageReceived and this were the thread that should answer its box.
void SessionController::stopCore() {
  if (!m_core) return;
  m_core->stop();
  // a core thread waiting for the window sees its stop now
  m_ui.wake();
  m_core->waitTermination();
}

// The flag is set even when the end message could not be sent. onDisconnect then knows the end was
// wanted and, where no recovery follows, leaves out the session-terminated box.
void SessionController::endByUser() {
  if (m_props.connected.load() && m_core) {
    try {
      if (MobileCommandWriter *w = m_core->getMobileCommands()) w->sendSessionEnd();
    } catch (const Exception &) {
      // the session is ending anyway
    }
  }
  m_userEnded = true;
}

// Does nothing before the connection and after a break, since onConnected and onDisconnect keep
// the connected flag this relies on.
void SessionController::sendKeepAlive() {
  if (!m_core || !m_props.connected.load()) return;
  try {
    if (MobileCommandWriter *w = m_core->getMobileCommands()) w->sendKeepAlive();
  } catch (const Exception &) {
    // a broken channel is reported by the core itself
  }
}

void SessionController::checkScreenRequests() {
  if (m_core && m_props.connected.load()) m_core->checkHeldUpdateRequest();
}

SessionHealth::Sample SessionController::sampleHealth() {
  if (m_reportOff) return SessionHealth::Sample{};
  SessionHealth::Reading r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  if (RemoteViewerCore *core = connectedCore()) {
    r.connected = true;
    r.bytesIn = core->getBytesReceived();
    r.bytesOut = core->getBytesSent();
    const RemoteViewerCore::RoundTrips trips = core->getUpdateRoundTrips();
    r.roundTrips = trips.count;
    r.roundTripNanoseconds = trips.totalNanoseconds;
    r.rectanglesByEncoding = core->getStatistics().rectanglesByEncoding;
    r.relayRoundTripMicros = core->getRelayRoundTripMicros();
  }
  return m_health.sample(r);
}

void SessionController::refresh() {
  if (!m_core || !m_props.connected.load()) return;
  try {
    m_core->refreshFrameBuffer();
    // With server scaling on, refreshFrameBuffer is the only step; the extra update request is for
    // sessions without it.
    if (!m_props.serverScaleEnabled()) m_core->sendFbUpdateRequest(false);
  } catch (const Exception &e) {
    writeAppLog("[RemoteConnection] refresh failed: %s", e.getMessage());
  }
}

// --- the broker ----------------------------------------------------------------------------

void SessionController::startBrokerExchange() {
  std::lock_guard<std::mutex> g(m_exchangeMutex);
  startBrokerExchangeLocked();
}

void SessionController::startBrokerExchangeLocked() {
  if (m_ui.isShuttingDown()) return;
  m_qrn.setListener(this);
  if (!m_qrn.start()) postMessageBox(TextFailedToConnect);
}

void SessionController::stopBrokerExchange() {
  // Waits for the exchange's thread, and with it for a core start from its
  // result: the caller may replace the core afterwards.
  std::lock_guard<std::mutex> g(m_exchangeMutex);
  m_qrn.stop();
  ++m_exchangeGeneration;
}

void SessionController::onQrnConnectionResult(int result) {
  writeAppLog("[QRNConnection] onQrnConnectionResult [Result : %d]", result);
  // an exchange that a restore has overtaken has nothing more to say
  const int generation = m_exchangeGeneration.load();
  if (result == CQRNConnection::kResultSuccess) {
    // Started here, on the exchange's thread: the window's thread may be
    // busy building or painting the window, and the core needs none of it
    // (its picture reaches the view whenever the view subscribes). A
    // restore or the program's end waits for this thread before it
    // replaces or stops the core.
    if (!m_ui.isShuttingDown()) startCore();
    return;
  }
  m_ui.post([this, generation] {
    if (generation != m_exchangeGeneration.load()) return;
    m_window.showMessageBox(TextFailedToConnect, std::string(), 0);
  });
}

void SessionController::onQrnConnectionProgress(int) {}

// --- the session's start and end -----------------------------------------------------------

void SessionController::onConnected(RfbOutputGate *) {
  writeAppLog("[RemoteConnection] onConnected");
  m_props.connected = true;
  // The exchange reads and clears the mark in one step, so a recovered session is announced as
  // such once and the next connection starts without it.
  const bool wasAbnormal = m_props.abnormallyDisconnected.exchange(false);
  // A freeze or a dark backlight was the broken session's; this session's
  // device tells its own (its messages follow this call).
  m_props.screenFrozen = false;
  m_props.backlightOff = false;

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
      if (permits(Feature::FileTransfer, m_props.invitedSession.load(), m_props.modeFlags.load()))
        w->sendFileTransferStart();
    }
  }
  // Set on each connection, so after a recovery the time counts from the new one.
  m_sessionStart = int64_t(std::time(nullptr));
  const int mode = m_props.modeFlags.load();
  sessionreport::sessionConnected(wasAbnormal, {mode, permits(Feature::RemoteControl, m_props.invitedSession.load(), mode),
                                                m_options && m_options->isViewOnly()});

  // The recovery timer is stopped before the window shows the session, as its time-out no longer
  // applies.
  m_ui.post([this, wasAbnormal] {
    m_window.stopRecoveryTimer();
    m_window.sessionConnected(wasAbnormal);
    m_supporter.notifyConnected(m_endpoint.handle());
  });
}

void SessionController::onDisconnect(const std::string &message) {
  writeAppLog("[RemoteConnection] onDisconnect");
  m_props.connected = false;
  m_window.stopUploads();
  if (mayRecover(m_props.invitedSession.load(), m_userEnded.load(), m_customerEnded.load())) {
    sessionreport::recovery(message);
    SessionHealth::recoveryStarted();
    writeAppLog("[RemoteConnection] onAbnormalDisconnectecd1");
    m_ui.post([this] { m_recovery.sessionBroke(); });
    writeAppLog("[RemoteConnection] onAbnormalDisconnectecd2");
    writeAppLog("[RemoteConnection] onDisconnect [Abnormal Terminated][%s]", message.c_str());
  } else {
    writeAppLog("[RemoteConnection] Disconnectecd1");
    if (!m_userEnded.load()) postMessageBox(TextSessionTerminated);
    writeAppLog("[RemoteConnection] Disconnectecd2");
    writeAppLog("[RemoteConnection] onDisconnect [%s]", message.c_str());
  }
}

// A failed authentication is final here: it shows the box and does not enter recovery.
void SessionController::onAuthError(const AuthException &) {
  postMessageBox(TextFailedToConnect);
  writeAppLog("[RemoteConnection] onAuthError");
}

void SessionController::onError(const Exception &exception) {
  if (mayRecover(m_props.invitedSession.load(), m_userEnded.load(), m_customerEnded.load())) {
    m_props.connected = false;
    sessionreport::recovery(exception.getMessage());
    SessionHealth::recoveryStarted();
    // the broken session is recovered like an abnormal disconnect, with the
    // same time-out, so the window never waits without end
    m_ui.post([this] { m_recovery.sessionBroke(); });
    writeAppLog("[RemoteConnection] onError [Abnormal Terminated][%s]", exception.getMessage());
  } else {
    postMessageBox(m_props.connected.load() ? TextSessionTerminated : TextFailedToConnect);
    m_props.connected = false;
    writeAppLog("[RemoteConnection] onError [%s]", exception.getMessage());
  }
}

// Only marks the reason. A disconnect or error that follows passes the mark to mayRecover, and the
// destructor uses it for the report.
void SessionController::onMobileServerEnd() {
  writeAppLog("[RemoteConnection] onMobileServerEnd");
  // the device app ended the session: the customer ended it
  m_customerEnded = true;
}

// Only 0 and 1 have an effect; a value such as 2 is ignored, and so is a consent in an invited
// session, which may not invite others. The agent's id is read now, so a later change does not
// redirect the posted invitation.
void SessionController::onScreenShareConsent(uint8_t value) {
  if (value == 0) {
    postMessageBox(TextScreenShareConsentRejected);
  } else if (value == 1 && permits(Feature::InviteAgent, m_props.invitedSession.load(), m_props.modeFlags.load())) {
    const std::string agent = m_props.inviteAgentID.get();
    m_ui.post([this, agent] { m_supporter.sendInvitation(agent); });
  }
}
