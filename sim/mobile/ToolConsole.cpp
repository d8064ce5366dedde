/*
 * Registers the console command that switches the process-wide tool report fault and the deletion
 * consent, then answers with both settings.
 */
#include "sim/mobile/ToolConsole.h"

#include <sstream>

#include "sim/device/DeviceServer.h"
#include "sim/mobile/ToolReportFaults.h"

void addToolConsoleCommands(devsim::DeviceServer &server) {
  server.addCommand("tools", [](const std::string &args) -> std::string {
    std::istringstream in(args);
    std::string what, value;
    in >> what >> value;
    if (what == "fault") {
      ToolReportFault f;
      // f has no value until the parse succeeds, so the error must return before the setter.
      if (!parseToolReportFault(value, f)) return "error: tools fault none|missing|types|huge|utf16|json";
      setToolReportFault(f);
    } else if (what == "consent") {
      if (value != "yes" && value != "no") return "error: tools consent yes|no";
      setDeleteConsent(value == "yes");
    } else if (!what.empty()) {
      return "error: tools [fault KIND | consent yes|no]";
    }
    // Read back from the shared state, so a change shows at once; an empty command only reports.
    return std::string("tools: fault ") + toolReportFaultName(toolReportFault()) + ", delete consent " +
           (deleteConsent() ? "yes" : "no");
  });
}
