#pragma once

#include <cstdint>
#include <string>

#include "core/mobile/ToolReportSink.h"

class RemoteViewerCore;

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
  virtual void onFileTransferStart(const std::string & /*startArgument*/) {}
  // The device facts of the session start are in the properties now. On
  // the window's thread.
  virtual void onDeviceFactsReceived() {}
  // The session broke or ends: work that needs the device's connections
  // stops now rather than waiting on a relay that may no longer carry it.
  // On the window's thread.
  virtual void onSessionInterrupted() {}
};
