/*
 * Connects tool pages to the session's command writer through small callables. The writer is
 * looked up anew at each send, so a page follows a changed or ended session without keeping a
 * pointer of its own.
 */
#include "tools/common/ToolCommands.h"

#include "base/Exception.h"
#include "core/RemoteViewerCore.h"
#include "core/mobile/MobileCommandWriter.h"
#include "session/PlovernestProperties.h"
#include "base/log/AppLog.h"
#include "session/ToolReports.h"

ToolCommandSource commandSourceOf(ToolSessionLink &link) {
  // Captures the link by reference, so the link must outlive every copy of the returned callable.
  return [&link]() -> MobileCommandWriter * {
    RemoteViewerCore *core = link.connectedCore();
    return core ? core->getMobileCommands() : nullptr;
  };
}

ToolPageContext toolPageContext(ToolSessionLink &link, CPlovernestProperties &properties) {
  ToolPageContext c;
  c.commands = commandSourceOf(link);
  c.useUSBfileTransfer = [&properties] { return properties.useUSBfileTransfer.load(); };
  return c;
}

bool sendToolCommand(const ToolCommandSource &source, const char *what,
                     const std::function<void(MobileCommandWriter &)> &send) {
  MobileCommandWriter *writer = source ? source() : nullptr;
  if (!writer) return false;
  // Only Exception is turned into false; other exception types reach the caller.
  try {
    send(*writer);
  } catch (const Exception &e) {
    writeAppLog("[Tools] %s not sent: %s", what, e.getMessage());
    return false;
  }
  return true;
}
