/*
 * Keeps the process-wide fault and consent switches and produces tool report payloads spoiled as
 * the fault asks. spoiledToolReport is the main path: structural faults go through spoilJson,
 * which parses the text, rebuilds the tree with spoiled and writes it out again, while InvalidText
 * is applied later, to the UTF-16 bytes. describeToolCommand stands apart from that path, turning
 * a received command into a log line, and shares only the consent switch with it.
 */
#include "sim/mobile/ToolReportFaults.h"

#include <atomic>
#include <cstdio>
#include <utility>

#include "base/TextCodec.h"
#include "sim/mobile/DeviceJson.h"
#include "sim/mobile/MobileCommandReader.h"
#include "sim/mobile/MobileMessageWriter.h"

namespace {

// Each switch is atomic by itself; nothing ties a change of one to a change of the other.
std::atomic<ToolReportFault> g_fault{ToolReportFault::None};
std::atomic<bool> g_deleteConsent{true};

constexpr size_t kHugeCount = 120000;
// Stops growing a huge list here, so the report stays under the viewer's
// message bound and is read rather than skipped.
constexpr size_t kHugeBytes = 4u * 1024 * 1024;

// A scalar as the viewer's reader sees it: its text, quotes taken off.
std::string scalarText(const DeviceJson &v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// The report spoiled by `fault`; the growing text of a huge array is
// counted in `budget` so it stops near kHugeBytes.
DeviceJson spoiled(const DeviceJson &t, ToolReportFault fault, size_t &budget) {
  // Works depth first. WrongTypes replaces an array whole, without visiting its elements; the
  // other faults rebuild it element by element.
  if (t.is_array()) {
    if (fault == ToolReportFault::WrongTypes) return "an array was here";
    DeviceJson out = DeviceJson::array();
    // An empty array stays empty even for HugeArrays, which also keeps the modulo below from
    // dividing by zero.
    const size_t want = fault == ToolReportFault::HugeArrays && !t.empty() ? kHugeCount : t.size();
    for (size_t n = 0; n < want && budget < kHugeBytes; ++n) {
      // The source elements repeat in turn: with three of them, n=4 copies t[1].
      DeviceJson item = spoiled(t[n % t.size()], fault, budget);
      // One budget serves the whole tree, and nested arrays count both in their own loop and in
      // the text of the outer element. Once it is used up, arrays reached later come out empty.
      // Other faults leave it at zero, so they never cut a list short.
      if (fault == ToolReportFault::HugeArrays) budget += deviceJsonText(item).size() + 1;
      out.push_back(std::move(item));
    }
    return out;
  }
  if (t.is_object()) {
    DeviceJson out = DeviceJson::object();
    bool first = true;
    for (const auto &[key, value] : t.items()) {
      // The exchange stands first so that the flag is cleared on the first pass whatever the
      // fault. Nested objects lose their first member too, and an object with one member becomes
      // empty.
      if (std::exchange(first, false) && fault == ToolReportFault::MissingKeys) continue;
      out[key] = spoiled(value, fault, budget);
    }
    return out;
  }
  // The number 5 becomes {"was":"5"}; members keep their keys and only the values change type.
  if (fault == ToolReportFault::WrongTypes) return DeviceJson{{"was", scalarText(t)}};
  return t;
}

}  // namespace

void setToolReportFault(ToolReportFault fault) { g_fault = fault; }
ToolReportFault toolReportFault() { return g_fault; }

// The match is exact and case-sensitive, and `fault` is left untouched when no word fits. The
// words must agree with toolReportFaultName, whose result the console shows.
bool parseToolReportFault(const std::string &word, ToolReportFault &fault) {
  static const std::pair<const char *, ToolReportFault> kWords[] = {
      {"none", ToolReportFault::None},         {"missing", ToolReportFault::MissingKeys},
      {"types", ToolReportFault::WrongTypes},  {"huge", ToolReportFault::HugeArrays},
      {"utf16", ToolReportFault::InvalidText}, {"json", ToolReportFault::BadJson}};
  for (const auto &[w, f] : kWords)
    if (word == w) {
      fault = f;
      return true;
    }
  return false;
}

const char *toolReportFaultName(ToolReportFault fault) {
  switch (fault) {
    case ToolReportFault::None: return "none";
    case ToolReportFault::MissingKeys: return "missing";
    case ToolReportFault::WrongTypes: return "types";
    case ToolReportFault::HugeArrays: return "huge";
    case ToolReportFault::InvalidText: return "utf16";
    case ToolReportFault::BadJson: return "json";
  }
  // Reached only by a value outside the enumerators.
  return "none";
}

void setDeleteConsent(bool yes) { g_deleteConsent = yes; }
bool deleteConsent() { return g_deleteConsent; }

std::string spoilJson(ToolReportFault fault, const std::string &json) {
  switch (fault) {
    case ToolReportFault::None:
    case ToolReportFault::InvalidText:
      return json;
    case ToolReportFault::BadJson:
      // Cuts by bytes: the seven bytes of {"a":1} shrink to the three bytes {"a.
      return json.substr(0, json.size() / 2);
    default:
      break;
  }
  // Parsing without exceptions yields a discarded value for malformed text, which is then returned
  // as it came.
  const DeviceJson tree = DeviceJson::parse(json, nullptr, false);
  if (tree.is_discarded()) return json;
  size_t budget = 0;
  return deviceJsonText(spoiled(tree, fault, budget));
}

std::vector<uint8_t> spoiledToolReport(const std::vector<uint8_t> &fixedFields, const std::string &json) {
  // Read once, so a switch from the console during the call cannot mix two faults in one report.
  const ToolReportFault fault = g_fault;
  std::vector<uint8_t> payload = fixedFields;
  if (fault != ToolReportFault::InvalidText) {
    mobilepayload::putText(payload, spoilJson(fault, json));
    return payload;
  }
  // An unpaired high surrogate right after every opening quote of a text.
  const std::vector<uint8_t> text = textcodec::utf8ToUtf16le(json);
  // Steps over little-endian code units, low byte first, so a quote is 0x22 0x00 and the inserted
  // unit 0xD800 goes out as 0x00 0xD8. The second byte must be tested too, since other characters
  // can have 0x22 as their low byte.
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    payload.push_back(text[i]);
    payload.push_back(text[i + 1]);
    if (text[i] == '"' && text[i + 1] == 0) {
      payload.push_back(0x00);
      payload.push_back(0xD8);
    }
  }
  return payload;
}

// Offsets count from the start of the command's payload. Application names are joined as strings
// instead of going through `buf`, so its size does not cut them.
std::string describeToolCommand(const ClientMobileMessage &m) {
  if (m.type != mobile::kMobileExtensionType || m.oversized) return std::string();
  char buf[200];
  switch (static_cast<mobile::MobileCommand>(m.subtype)) {
    case mobile::MobileCommand::ProcessInfoRequest: return "process list requested";
    case mobile::MobileCommand::SystemInfoRequest: return "system information requested";
    case mobile::MobileCommand::ProcessKill:
      // Read as unsigned but shown as signed, so 0xFFFFFFFF is logged as -1.
      snprintf(buf, sizeof(buf), "end process pid=%d", static_cast<int32_t>(m.u32At(0)));
      return buf;
    case mobile::MobileCommand::MoveToSettingScreen:
      snprintf(buf, sizeof(buf), "open settings screen %u", m.u16At(0));
      return buf;
    case mobile::MobileCommand::ApplicationListRequest:
      snprintf(buf, sizeof(buf), "application list requested mode=%u", m.u32At(0));
      return buf;
    case mobile::MobileCommand::ApplicationDelete:
      // The answer shown is the consent setting at the moment of this call.
      return "delete application " + m.textFrom(0) + " (customer asked: " + (deleteConsent() ? "yes" : "no") + ")";
    case mobile::MobileCommand::ApplicationStop: return "stop application " + m.textFrom(0);
    case mobile::MobileCommand::LogInfoRequest:
      snprintf(buf, sizeof(buf), "log requested levels=%u lines=%u", m.u32At(0), m.u32At(8));
      return buf;
    case mobile::MobileCommand::QuickSetting:
      snprintf(buf, sizeof(buf), "quick setting type=%u code=%u value=%u", m.u32At(0), m.u32At(4), m.u32At(8));
      return buf;
    default:
      return std::string();
  }
}
