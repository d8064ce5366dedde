/*
 * Stops a broken session's core and lets the window wait, then either gives up when the window's
 * timer runs out or puts a new core and a new broker exchange in place for a new ticket. The steps
 * reach into the controller's private members, and the ticket held by its connection decides
 * whether a restore is really new.
 */
#include "session/controller/SessionRecovery.h"

#include "session/controller/EnvSetting.h"
#include "session/controller/SessionController.h"
#include "session/controller/SessionWindow.h"
#include "base/log/AppLog.h"
#include "core/RemoteViewerCore.h"
#include "session/PlovernestProperties.h"
#include "session/report/SessionReport.h"
#include "session/supporter/SupporterProtocol.h"

SessionRecovery::SessionRecovery(CPlovernestProperties &props, SessionWindow &window, SessionController &session)
    : m_props(props), m_window(window), m_session(session),
      m_timeoutMs(envMilliseconds(kRecoveryTimeoutEnv, kRecoveryTimeoutMs)) {}

void SessionRecovery::sessionBroke() {
  writeAppLog("[Supporter -> Viewer] onAbnormalDisconnectecd");
  m_props.abnormallyDisconnected = true;
  if (RemoteViewerCore *core = m_session.core()) core->stop();
  m_window.sessionRecovering();
  m_window.startRecoveryTimer(m_timeoutMs);
}

void SessionRecovery::timedOut() {
  m_window.stopRecoveryTimer();
  m_window.endCapture();
  m_window.recoveryFailed();
}

void SessionRecovery::restore(const std::string &ticket) {
  // A repeated ticket must not tear down the exchange and core already using it.
  if (ticket == m_session.m_qrn.ticket()) {
    writeAppLog("[Supporter -> Viewer] onSessinRestored Same Key : %s", supporter::maskTicket(ticket).c_str());
    return;
  }
  sessionreport::restore();
  m_window.sessionRestarting();
  m_session.stopBrokerExchange();
  m_session.stopCore();
  // The old exchange and core are stopped before the replacement, and the new ticket is stored
  // before the next exchange starts.
  m_session.renewCore();
  m_session.m_qrn.setTicket(ticket);
  m_props.ticket = ticket;
  m_session.startBrokerExchange();
}
