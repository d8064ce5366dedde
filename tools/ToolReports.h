#pragma once

#include <cstdint>
#include <string>

class RemoteViewerCore;

// The device reports the tab panel routes to its pages. The session
// controller calls these on the core's thread with the listener operation's
// arguments; a page parses there (or on a worker) and hands the result to
// its own window thread. Every operation does nothing unless a page needs it.
class ToolReportSink {
public:
  virtual ~ToolReportSink() = default;

  virtual void onProcessInfoUpdate(const std::string & /*text*/, uint8_t /*flag*/) {}
  virtual void onMemoryInfo(const std::string & /*text*/) {}
  virtual void onSystemInfoUpdate(const std::string & /*text*/) {}
  virtual void onProcessKillResult(bool /*success*/, const std::string & /*text*/) {}
  virtual void onApplicationListReceived(const std::string & /*text*/, bool /*flag*/) {}
  virtual void onApplicationDeleted(const std::string & /*text*/) {}
  virtual void onApplicationStopResult(const std::string & /*text*/, bool /*flag*/) {}
  virtual void onLogInfoReceived(const std::string & /*text*/, bool /*flag*/) {}
  // The list form of a quick-settings report.
  virtual void onQuickSettingReport(uint32_t /*settingType*/, bool /*isEnd*/, const std::string & /*text*/) {}
  // The single form: an acknowledgement, true exactly when the device's byte is 1.
  virtual void onQuickSettingAck(uint32_t /*settingType*/, bool /*success*/) {}
  virtual void onQuickSettingsEvent() {}
  // A storage of the device was added or removed (the File page reads the
  // device side again).
  virtual void onStorageChanged() {}
};

// What a page needs of the session. The core is recreated when a session is
// restored, so pages ask for it each time and never keep it.
class ToolSessionLink {
public:
  virtual ~ToolSessionLink() = default;
  // The running core while the session is connected, else nullptr. Call it
  // on the window's thread only.
  virtual RemoteViewerCore *connectedCore() = 0;
};

// One page of the tab panel, seen from the panel: its reports and its
// first-open request.
class ToolPage : public ToolReportSink {
public:
  // False until the page's first data arrived (pages that ask nothing when
  // opened keep true).
  virtual bool hasData() const { return true; }
  // Sends the page's first request; the panel calls it when the page is
  // opened, has no data and the session is connected.
  virtual void requestData(RemoteViewerCore & /*core*/) {}
  // The device accepted file transfer and the page has no data yet (the
  // File page: its manager has not started). startArgument is the
  // manager's start argument, "-p <relay address> <relay port> <server
  // number>". On the window's thread.
  virtual void onFiletransferStart(const std::string & /*startArgument*/) {}
  // The device facts of the session start are in the properties now. On
  // the window's thread.
  virtual void onDeviceFactsReceived() {}
};
