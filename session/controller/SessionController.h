#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "session/controller/DeviceMessages.h"
#include "session/controller/SessionRecovery.h"
#include "platform/LocalEndpoint.h"
#include "session/QRNConnection.h"
#include "session/supporter/SupporterLink.h"
#include "session/health/SessionHealth.h"
#include "session/report/SessionReport.h"

class PictureSource;
class ToolReportSinks;

// The session's life without a window: the agent address lookup, the broker
// exchange, making, starting and stopping the RFB core, the supporter
// program's link and channel endpoint, and the connect and disconnect
// outcome. The device's other messages are DeviceMessages'; a broken or
// restored session is SessionRecovery's. It tells its window what to show
// through SessionWindow.
//
// The core's events arrive on the core's threads; the broker's result on
// the broker's worker. Every other operation is for the window's thread.
class SessionController final : public DeviceMessages, public CQRNConnectionEventListener {
public:
  // reports: the fan-out the mobile reader hands the tool reports to (the
  // controller hears the refused kill and stop there).
  SessionController(CPlovernestProperties &props, SessionWindow &window, std::shared_ptr<ToolReportSinks> reports);
  // Stops the lookup, the endpoint, the broker exchange and the core, and
  // waits for their threads.
  ~SessionController() override;

  // The broker ticket of the command line; the supporter program's window
  // and session come from the properties.
  void setTicket(const std::string &ticket);
  // The session's options, first core and its picture; the window takes
  // them from options(), core() and picture().
  void createSessionObjects();
  // Runs the agent address lookup and then the broker exchange beside the
  // window; the exchange's success starts the core on the exchange's
  // thread. May be called before the window is built.
  void startLookup();
  // The program ends: waiting core threads are released and the lookup
  // ends; the broker result that follows is dropped.
  void shutDown();

  // "Quit": tells a connected device that the technician ends the session.
  void endByUser();
  // The status timer's keep-alive to a connected device.
  void sendKeepAlive();
  // The status timer's look at a screen update request held back.
  void checkScreenRequests();
  // The status timer's once-a-second look at the session's health (the
  // figures since the last look; every tenth goes to the report).
  SessionHealth::Sample sampleHealth();
  const SessionHealth &health() const { return m_health; }
  // "Refresh": the whole picture again.
  void refresh();

  ViewerSessionOptions *options() const { return m_options.get(); }
  RemoteViewerCore *core() const { return m_core.get(); }
  // The running core while the session is connected, else null.
  RemoteViewerCore *connectedCore() const;
  PictureSource *picture() const { return m_picture.get(); }
  SupporterLink &supporter() { return m_supporter; }
  LocalEndpoint &endpoint() { return m_endpoint; }
  SessionRecovery &recovery() { return m_recovery; }
  bool customerEnded() const { return m_customerEnded.load(); }
  int64_t sessionStart() const { return m_sessionStart.load(); }

  // CQRNConnectionEventListener (broker worker thread; success starts the
  // core there)
  void onQrnConnectionResult(int result) override;
  void onQrnConnectionProgress(int percent) override;

  // CoreEventsAdapter (core threads)
  void onConnected(RfbOutputGate *output) override;
  void onDisconnect(const std::string &message) override;
  void onAuthError(const AuthException &exception) override;
  void onError(const Exception &exception) override;
  void onMobileServerEnd() override;
  void onScreenShareConsent(uint8_t value) override;

private:
  friend class SessionRecovery;

  RemoteViewerCore *currentCore() const override { return m_core.get(); }
  ViewerSessionOptions *currentOptions() const override { return m_options.get(); }

  void startBrokerExchange();
  void startBrokerExchangeLocked();
  // Ends the running exchange and waits for its thread (a core it started
  // is then started); a late failure it posted is dropped.
  void stopBrokerExchange();
  std::unique_ptr<RemoteViewerCore> makeCore();
  // A new core in place of the current one (the window leaves the old first).
  void renewCore();
  // Points the window at core's picture (none for null).
  void showPictureOf(RemoteViewerCore *core);
  void startCore();
  void stopCore();

  std::shared_ptr<ToolReportSinks> m_reports;
  std::atomic<bool> m_userEnded{false};
  std::atomic<bool> m_customerEnded{false};
  std::atomic<int64_t> m_sessionStart{0};
  std::atomic<int> m_exchangeGeneration{0};
  // Starting and stopping the broker exchange: the lookup's thread and the
  // window's thread (a restore) may both.
  std::mutex m_exchangeMutex;

  // The session's report (opened with the session objects, ended last).
  std::unique_ptr<sessionreport::SessionReport> m_report;
  SessionHealth m_health;
  bool m_reportOff = false;
  std::unique_ptr<ViewerSessionOptions> m_options;
  std::unique_ptr<RemoteViewerCore> m_core;
  // The current core's picture; its sinks subscribe to it themselves.
  std::unique_ptr<PictureSource> m_picture;
  CQRNConnection m_qrn;
  SupporterLink m_supporter;
  LocalEndpoint m_endpoint;
  SessionRecovery m_recovery;

  // The agent address lookup runs beside the window.
  std::thread m_lookup;
  std::atomic<bool> m_lookupCancel{false};
};
