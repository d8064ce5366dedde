#pragma once

#include <string>

class CPlovernestProperties;
class SessionController;
class SessionWindow;

// A broken session and a restored one. After an abnormal disconnect the
// window waits for the device to come back, up to the recovery time-out;
// the supporter program may restore the session with a new broker ticket,
// which starts a new exchange and a new core. Window thread only.
class SessionRecovery {
public:
  static constexpr int kRecoveryTimeoutMs = 60000;
  // Replaces the recovery time-out for tests.
  static constexpr const char *kRecoveryTimeoutEnv = "TIRVALESCOPE_RECOVERY_TIMEOUT_MS";

  SessionRecovery(CPlovernestProperties &props, SessionWindow &window, SessionController &session);

  // The session broke and may be recovered: stop the core and wait.
  void sessionBroke();
  // The recovery time-out ran out.
  void timedOut();
  // The supporter program's ticket of a restored session.
  void restore(const std::string &ticket);

  int timeoutMs() const { return m_timeoutMs; }

private:
  CPlovernestProperties &m_props;
  SessionWindow &m_window;
  SessionController &m_session;
  int m_timeoutMs;
};
