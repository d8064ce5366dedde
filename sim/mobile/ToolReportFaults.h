#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/mobile/MobileProtocol.h"

struct ClientMobileMessage;

// Ways the simulated support app can spoil its tool reports (system,
// process, memory, application, log and quick-settings JSON), to show how
// the viewer copes with a faulty device. Switched from the command console
// ("tools fault KIND"); applies to every session of the process.
enum class ToolReportFault {
  None,
  MissingKeys,  // every object loses its first member
  WrongTypes,   // every scalar becomes an object, every array a string
  HugeArrays,   // lists and option lists repeated up to 120 000 elements
  InvalidText,  // unpaired UTF-16 surrogates inside the texts
  BadJson,      // the document is cut in the middle
};

void setToolReportFault(ToolReportFault fault);
ToolReportFault toolReportFault();
// "none", "missing", "types", "huge", "utf16", "json"; false for another word.
bool parseToolReportFault(const std::string &word, ToolReportFault &fault);
const char *toolReportFaultName(ToolReportFault fault);

// Whether the simulated customer approves an application's deletion on the
// phone (yes unless switched: "tools consent no").
void setDeleteConsent(bool yes);
bool deleteConsent();

// The payload of a tool report (its fixed fields, then the text) with the
// current fault applied to the JSON text.
std::vector<uint8_t> spoiledToolReport(const std::vector<uint8_t> &fixedFields, const std::string &json);

// The JSON text spoiled as the fault says (InvalidText leaves it: that
// fault lives in the UTF-16 encoding).
std::string spoilJson(ToolReportFault fault, const std::string &json);

// One line for the device's event log describing a tool command ("quick
// setting type=1 code=101 value=0", "end process pid=3015", ...); empty
// for other commands.
std::string describeToolCommand(const ClientMobileMessage &m);
