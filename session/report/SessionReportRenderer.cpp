#include "session/report/SessionReportRenderer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "base/TextCodec.h"
#include "base/log/AppLog.h"
#include "resources/strings/StringTable.h"
#include "session/report/SessionRecord.h"

using nlohmann::json;

namespace {

// Gives a member as text whatever its type: a missing key or null gives "", a string comes without
// quotes, and other values are dumped, so the number 1080 gives "1080". A value that is not an
// object also gives "", because find() then returns end().
std::string text(const json &object, const char *key) {
  auto it = object.find(key);
  if (it == object.end()) return std::string();
  if (it->is_string()) return it->get<std::string>();
  if (it->is_null()) return std::string();
  return it->dump();
}

// Seconds since the epoch of a record time ("2024-01-31T12:34:56.789+0900").
std::optional<double> secondsOf(const std::string &t) {
  // Left unset on purpose of speed or not, these are read only after sscanf has filled at least
  // the first seven fields.
  int y, mo, d, h, mi, s, ms;
  char sign = '+';
  int zh = 0, zm = 0;
  // Seven fields reach down to the milliseconds. The zone may be missing, and the time then counts
  // as UTC.
  if (std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c%2d%2d", &y, &mo, &d, &h, &mi, &s, &ms, &sign, &zh, &zm) <
      7)
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  const double offset = (zh * 3600.0 + zm * 60.0) * (sign == '-' ? -1 : 1);
  // timegm() takes the fields as UTC, so the zone offset is subtracted: 12:34:56.789+0900 has an
  // offset of 32400 seconds and becomes 03:34:56.789 UTC. Differences therefore stay right when
  // the zone changes during a session.
  return double(timegm(&tm)) - offset + ms / 1000.0;
}

std::string durationText(double seconds) {
  // Rounds to the nearest second: 3725.6 becomes 3726 and reads "1:02:06". Hours are not wrapped
  // into days.
  const long total = static_cast<long>(seconds + 0.5);
  char out[32];
  std::snprintf(out, sizeof out, "%ld:%.2ld:%.2ld", total / 3600, (total / 60) % 60, total % 60);
  return out;
}

// Writes to a temporary name and renames at the end, so a half-written page never stands under the
// final name, where renderLeftovers() would take the record as done.
bool writePrivateFile(const std::string &path, const std::string &content) {
  const std::string tmp = path + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // The mode given to open() applies only to a file it creates; a temporary file left from an
  // earlier run gets its mode here.
  fchmod(fd, 0600);
  size_t done = 0;
  bool ok = true;
  while (done < content.size()) {
    // write() may take only part of the data, so the loop goes on from done; an interrupted call
    // is repeated.
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // close() stands first so that it also runs after a failed write. Its result counts, because
  // some file systems report a write error only then.
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = std::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) std::remove(tmp.c_str());
  return ok;
}

// Drops a trailing record suffix, so "a/b.jsonl" gives "a/b". Other paths, and one that is nothing
// but the suffix, come back whole, so the base is not cut to an empty string.
std::string baseOf(const std::string &recordPath) {
  const std::string suffix = SessionRecord::kSuffix;
  if (recordPath.size() > suffix.size() && recordPath.compare(recordPath.size() - suffix.size(), suffix.size(), suffix) == 0)
    return recordPath.substr(0, recordPath.size() - suffix.size());
  return recordPath;
}

// A number of the record as recorded (0 for anything else).
json number(const json &object, const char *key) {
  auto it = object.find(key);
  return it != object.end() && it->is_number() ? *it : json(0);
}
double numberOf(const json &object, const char *key) { return number(object, key).get<double>(); }

std::string cell(const json &object, const char *key) { return textcodec::escapeHtml(text(object, key)); }
std::string longCell(const json &object, const char *key) {
  return "<span class=\"long\">" + cell(object, key) + "</span>";
}

}  // namespace

std::string SessionReportRenderer::htmlPathOf(const std::string &recordPath) { return baseOf(recordPath) + ".html"; }
std::string SessionReportRenderer::jsonPathOf(const std::string &recordPath) { return baseOf(recordPath) + ".json"; }

std::vector<json> SessionReportRenderer::readRecord(const std::string &recordPath) {
  std::vector<json> events;
  std::ifstream in(recordPath, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // With exceptions off, a broken line gives a discarded value, which is not an object. The last
    // line of a killed process may be cut short and is skipped this way, while the lines before it
    // still count.
    json event = json::parse(line, nullptr, false);
    if (event.is_object() && event.contains("event")) events.push_back(std::move(event));
  }
  return events;
}

json SessionReportRenderer::summarise(const std::vector<json> &events, const std::string &recordName) {
  json r = json::object();
  r["schema_version"] = kSchemaVersion;
  r["record_file"] = recordName;
  r["program_version"] = "";
  r["language"] = "";
  r["started"] = nullptr;
  r["ended"] = nullptr;
  r["duration_seconds"] = nullptr;
  r["ended_abnormally"] = true;
  r["end_reason"] = "";
  r["device"] = json::object();
  r["permissions"] = json::object();
  r["connection"] = json::object();
  r["note"] = "";
  r["recoveries"] = json::array();
  r["restores"] = json::array();
  r["actions"] = json::array();
  r["input"] = {{"key_presses", 0}, {"touches", 0}};
  r["transfers"] = json::array();
  r["chat"] = json::array();
  r["captures"] = json::array();
  r["recordings"] = json::array();
  r["message_boxes"] = json::array();
  r["notices"] = json::array();
  r["health"] = json::array();
  r["events"] = json::array();

  for (const json &e : events) {
    const std::string kind = text(e, "event");
    const std::string time = text(e, "time");
    if (r["started"].is_null() && !time.empty()) r["started"] = time;
    if (!time.empty()) r["ended"] = time;
    r["events"].push_back(e);
    if (kind == "record_started") {
      r["program_version"] = text(e, "version");
      r["language"] = text(e, "language");
    } else if (kind == "session_connected") {
      if (e.contains("permissions") && r["permissions"].empty()) r["permissions"] = e["permissions"];
      if (r["connection"].empty()) r["connection"] = {{"through_proxy", false}, {"proxy", ""}, {"method", ""}};
    } else if (kind == "proxy_used") {
      r["connection"] = {{"through_proxy", true}, {"proxy", text(e, "proxy")}, {"method", text(e, "method")}};
    } else if (kind == "device_facts") {
      // later facts add to the earlier ones (the system information brings model and OS)
      if (e.contains("device") && e["device"].is_object())
        for (const auto &[key, v] : e["device"].items()) r["device"][key] = v;
    } else if (kind == "session_note") {
      r["note"] = text(e, "text");
    } else if (kind == "recovery") {
      r["recoveries"].push_back({{"time", time}, {"cause", text(e, "cause")}});
    } else if (kind == "restore") {
      r["restores"].push_back({{"time", time}});
    } else if (kind == "menu_command" || kind == "device_button" || kind == "tool_result") {
      json a = {{"time", time}, {"kind", kind}, {"name", text(e, "name")}};
      a["result"] = text(e, "result");
      if (e.contains("command")) a["command"] = e["command"];
      if (e.contains("detail")) a["detail"] = text(e, "detail");
      r["actions"].push_back(a);
    } else if (kind == "quick_setting") {
      r["actions"].push_back({{"time", time}, {"kind", kind}, {"name", text(e, "name")}, {"result", text(e, "result")}});
    } else if (kind == "clipboard_sent") {
      r["actions"].push_back({{"time", time}, {"kind", kind}, {"name", ""}, {"result", ""}, {"characters", number(e, "characters")}});
    } else if (kind == "drawing_stroke") {
      r["actions"].push_back({{"time", time}, {"kind", kind}, {"name", text(e, "shape")}, {"result", ""}});
    } else if (kind == "laser_pointer") {
      const bool on = e.contains("on") && e["on"].is_boolean() && e["on"].get<bool>();
      r["actions"].push_back({{"time", time}, {"kind", kind}, {"name", ""}, {"result", on ? "on" : "off"}});
    } else if (kind == "health_sample") {
      json h = {{"time", time}};
      for (const char *key : {"fps", "bytes_in_per_s", "bytes_out_per_s", "recoveries"}) h[key] = number(e, key);
      // a round trip that is no number was not measured
      for (const char *key : {"round_trip_ms", "relay_rtt_ms"})
        h[key] = e.contains(key) && e[key].is_number() ? e[key] : json(-1);
      json encodings = json::array();
      if (e.contains("encodings") && e["encodings"].is_array())
        for (const json &name : e["encodings"])
          if (name.is_string()) encodings.push_back(name);
      h["encodings"] = encodings;
      r["health"].push_back(h);
    } else if (kind == "transfer") {
      json t = e;
      t.erase("event");
      r["transfers"].push_back(t);
    } else if (kind == "chat") {
      r["chat"].push_back({{"time", time}, {"from", text(e, "from")}, {"text", text(e, "text")}});
    } else if (kind == "capture") {
      json c = {{"time", time}, {"path", text(e, "path")}};
      if (e.contains("thumbnail_png") && e["thumbnail_png"].is_string()) c["thumbnail_png"] = e["thumbnail_png"];
      r["captures"].push_back(c);
    } else if (kind == "recording_started") {
      r["recordings"].push_back({{"time", time}, {"path", text(e, "path")}, {"duration_seconds", nullptr}});
    } else if (kind == "recording_stopped") {
      for (auto it = r["recordings"].rbegin(); it != r["recordings"].rend(); ++it) {
        if ((*it)["duration_seconds"].is_null()) {
          const auto a = secondsOf(text(*it, "time"));
          const auto b = secondsOf(time);
          (*it)["duration_seconds"] = a && b ? json(*b - *a) : json(nullptr);
          break;
        }
      }
    } else if (kind == "message_box") {
      r["message_boxes"].push_back({{"time", time}, {"text", text(e, "text")}});
    } else if (kind == "notice") {
      r["notices"].push_back({{"time", time}, {"text", text(e, "text")}});
    }
    if (e.contains("key_presses") && e["key_presses"].is_number()) r["input"]["key_presses"] = e["key_presses"];
    if (e.contains("touches") && e["touches"].is_number()) r["input"]["touches"] = e["touches"];
    if (kind == "session_ended") {
      r["ended_abnormally"] = false;
      r["end_reason"] = text(e, "reason");
    }
  }
  if (r["ended_abnormally"].get<bool>()) r["end_reason"] = "ended abnormally";
  if (r["started"].is_string() && r["ended"].is_string()) {
    const auto a = secondsOf(r["started"].get<std::string>());
    const auto b = secondsOf(r["ended"].get<std::string>());
    if (a && b) r["duration_seconds"] = *b - *a;
  }
  return r;
}

namespace {

// The page's fixed texts in the string table.
enum Text : int {
  kTitle = 62000, kSession, kDevice, kModel, kOs, kScreen, kDeviceAppVersion, kNetwork, kConnection, kDirect,
  kThroughProxy, kPermissions, kStarted, kEnded, kDuration, kEndOfSession, kEndedAbnormally, kKeyPresses, kTouches,
  kRecoveriesAndRestores, kRecovery, kRestore, kCause, kWhatTechnicianDid, kTime, kKind, kName, kResult, kFiles,
  kDirection, kDevicePath, kLocalPath, kSize, kSha256, kChat, kFrom, kText, kCaptures, kRecordings, kFile,
  kWhatWentWrong, kMessage, kNote, kNone, kDownload, kUpload, kTechnician, kCustomer, kMenuCommand, kDeviceButton,
  kTool, kMode, kRemoteControl, kViewOnly, kYes, kNo, kRecordFile, kTechnicianEnded, kViewerClosed,
  kDone = 62061, kRefused, kFailed, kStopApplication, kKillProcess, kDrawing, kThumbnail,
  kSessionHealth = 62100, kFramesPainted, kUpdateRoundTrip, kBytesIn, kBytesOut, kEncodingsInUse, kRelayRoundTrip,
  kRecoveriesSoFar, kNotMeasurable, kNotConnected, kHealthOverTime, kFramesPerSecond, kBytesPerSecond, kQuickSetting,
  kClipboardSent, kDrawingStroke, kLaserPointer, kOn, kOff, kCharacters, kNoSamples, kPeak,
  kMessageBox, kNotice, kNotices,
  kCustomerEnded = 399,
};

// Known record values shown in the page's language; any other value shows as recorded.
const std::pair<const char *, int> kValueTexts[] = {
    {"download", kDownload}, {"upload", kUpload}, {"technician", kTechnician}, {"customer", kCustomer},
    {"menu_command", kMenuCommand}, {"device_button", kDeviceButton}, {"tool_result", kTool},
    {"technician ended", kTechnicianEnded}, {"customer ended", kCustomerEnded}, {"closed", kViewerClosed},
    {"done", kDone}, {"refused", kRefused}, {"failed", kFailed}, {"Stop application", kStopApplication},
    {"Kill process", kKillProcess}, {"drawing", kDrawing}, {"URL push", 517}, {"sent", 62068},
    {"quick_setting", kQuickSetting}, {"clipboard_sent", kClipboardSent}, {"drawing_stroke", kDrawingStroke},
    {"laser_pointer", kLaserPointer}, {"on", kOn}, {"off", kOff}, {"free line", 255}, {"line", 256},
    {"circle", 257}, {"rectangle", 258},
    // a transfer's result, as the File page shows it
    {"Completed", 20233}, {"Failure", 20234}, {"Skip", 20256}, {"Cancel", 411},
};

// The language of the record comes first, so a leftover reads as its session did. A missing or
// unknown code falls back to the current interface language.
UiLanguage languageOf(const json &report) {
  const std::string code = text(report, "language");
  if (code == "ja") return UiLanguage::Japanese;
  if (code == "ko") return UiLanguage::Korean;
  if (code == "en") return UiLanguage::English;
  return uiLanguage();
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

const char kStyle[] =
    "body{font-family:sans-serif;margin:2em;color:#222;max-width:70em}"
    "h1{font-size:1.5em}h2{font-size:1.15em;border-bottom:1px solid #ccc;margin-top:1.6em}"
    "table{border-collapse:collapse;width:100%}td,th{border:1px solid #ddd;padding:.3em .5em;text-align:left;"
    "vertical-align:top;white-space:pre-wrap;overflow-wrap:break-word}th{background:#f3f3f3}"
    ".long{word-break:break-all}"
    "td.key{width:14em;background:#fafafa}td.time{white-space:nowrap;width:1%}"
    ".abnormal{color:#b00;font-weight:bold}.none{color:#888}.note{white-space:pre-wrap;border-left:3px solid #ccc;"
    "padding:.3em .8em}.thumb{display:inline-block;width:8em;height:12em;border:1px solid #ccc;"
    "background:center/contain no-repeat}"
    ".plot{display:flex;align-items:flex-end;gap:1px;height:8em;border-left:1px solid #888;"
    "border-bottom:1px solid #888;margin:.4em 0 .2em}.plot span{flex:1;min-width:1px;max-width:1.5em;background:#3a7bd5;"
    "display:flex;flex-direction:column-reverse}.plot span b{display:block;background:#e0823a}"
    ".axis{display:flex;justify-content:space-between;color:#666;font-size:.85em}.legend i{display:inline-block;"
    "width:.8em;height:.8em;margin:0 .3em 0 1em;background:#3a7bd5}.legend i.out{background:#e0823a}";

// Builds the page in one language.
class Page {
public:
  // Keeps a reference to the report, which must outlive the Page.
  explicit Page(const json &report) : m_r(report), m_language(languageOf(report)) {}

  std::string t(int id) const { return textcodec::escapeHtml(trimmed(loadString(id, m_language))); }
  // A record value in the page's language when it is one the page knows.
  std::string value(const std::string &v) const {
    // The match is exact, including case, so free text that differs in any letter is shown as
    // recorded.
    for (const auto &[key, id] : kValueTexts)
      if (v == key) return t(id);
    return textcodec::escapeHtml(v);
  }
  std::string time(const json &e) const {
    // "2024-01-31T12:34:56.789+0900" reads as "2024-01-31 12:34:56"
    std::string v = text(e, "time");
    // The length and the 'T' are checked first, so a text of another shape is shown unchanged.
    // Milliseconds and zone are dropped; the clock time stays that of the recording machine.
    if (v.size() >= 19 && v[10] == 'T') v = v.substr(0, 10) + " " + v.substr(11, 8);
    return textcodec::escapeHtml(v);
  }
  std::string yesNo(const json &object, const char *key) const {
    auto it = object.find(key);
    // A missing or non-boolean member gives an empty text, so an unknown permission is not shown
    // as "no".
    if (it == object.end() || !it->is_boolean()) return std::string();
    return t(it->get<bool>() ? kYes : kNo);
  }
  // Heads are string ids and are escaped here, while rows must already be finished HTML.
  std::string table(std::initializer_list<int> heads, const std::string &rows) const {
    std::string out = "<table><tr>";
    for (int h : heads) out += "<th>" + t(h) + "</th>";
    return out + "</tr>\n" + rows + "</table>\n";
  }
  void section(int title, const json &items, std::initializer_list<int> heads,
               const std::function<std::string(const json &)> &makeRow) {
    m_o << "<h2>" << t(title) << "</h2>\n";
    // An empty list keeps its heading and says so, which tells the reader that nothing of the kind
    // was recorded.
    if (!items.is_array() || items.empty()) {
      m_o << "<p class=\"none\">" << t(kNone) << "</p>\n";
      return;
    }
    std::string rows;
    for (const json &item : items) rows += makeRow(item);
    m_o << table(heads, rows);
  }
  std::string keyRow(int key, const std::string &content) const {
    return "<tr><td class=\"key\">" + t(key) + "</td><td>" + content + "</td></tr>\n";
  }
  // The cells go in unescaped because some hold markup, so callers pass them through cell() or
  // value() first.
  std::string timeRow(const json &e, std::initializer_list<std::string> cells) const {
    std::string out = "<tr><td class=\"time\">" + time(e) + "</td>";
    for (const std::string &c : cells) out += "<td>" + c + "</td>";
    return out + "</tr>\n";
  }

  std::string build();
  void healthSection();

private:
  const json &m_r;
  UiLanguage m_language;
  // Collects the page while build() runs. It is not cleared, so build() is meant for one call per
  // Page.
  std::ostringstream m_o;
};

const char *languageCode(UiLanguage l) {
  return l == UiLanguage::Japanese ? "ja" : l == UiLanguage::Korean ? "ko" : "en";
}

std::string Page::build() {
  m_o << "<!DOCTYPE html>\n<html lang=\"" << languageCode(m_language)
      << "\"><head><meta charset=\"utf-8\">\n"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
         "img-src data:\">\n"
         "<title>"
      << t(kTitle) << "</title>\n<style>" << kStyle << "</style></head><body>\n<h1>" << t(kTitle) << "</h1>\n";

  const json &device = m_r["device"];
  const json &perm = m_r["permissions"];
  const json &connection = m_r["connection"];
  std::string rows;
  rows += keyRow(kDevice, cell(device, "name"));
  std::string model = cell(device, "model");
  if (!text(device, "manufacturer").empty()) model = cell(device, "manufacturer") + " " + model;
  rows += keyRow(kModel, model);
  // without the system information, the SDK level the device gave at the start
  std::string os = cell(device, "os");
  if (os.empty() && device.contains("android_sdk") && text(device, "android_sdk") != "0")
    os = "Android (SDK " + cell(device, "android_sdk") + ")";
  rows += keyRow(kOs, os);
  std::string screen;
  if (device.contains("screen_width"))
    screen = textcodec::escapeHtml(text(device, "screen_width")) + " x " + textcodec::escapeHtml(text(device, "screen_height"));
  rows += keyRow(kScreen, screen);
  rows += keyRow(kDeviceAppVersion, cell(device, "app_version"));
  rows += keyRow(kNetwork, cell(device, "network_type"));
  if (connection.contains("through_proxy")) {
    std::string way = t(connection["through_proxy"].get<bool>() ? kThroughProxy : kDirect);
    if (!text(connection, "proxy").empty())
      way += " (" + cell(connection, "method") + " " + cell(connection, "proxy") + ")";
    rows += keyRow(kConnection, way);
  }
  if (!perm.empty())
    rows += keyRow(kPermissions, t(kMode) + " " + cell(perm, "mode_flags") + ", " + t(kRemoteControl) + ": " +
                                     yesNo(perm, "remote_control") + ", " + t(kViewOnly) + ": " +
                                     yesNo(perm, "view_only"));
  rows += keyRow(kStarted, time({{"time", m_r["started"]}}));
  rows += keyRow(kEnded, time({{"time", m_r["ended"]}}));
  rows += keyRow(kDuration, m_r["duration_seconds"].is_number()
                                ? durationText(m_r["duration_seconds"].get<double>())
                                : std::string());
  const bool abnormal = m_r["ended_abnormally"].get<bool>();
  rows += keyRow(kEndOfSession, abnormal ? "<span class=\"abnormal\">" + t(kEndedAbnormally) + "</span>"
                                         : value(text(m_r, "end_reason")));
  rows += keyRow(kKeyPresses, cell(m_r["input"], "key_presses"));
  rows += keyRow(kTouches, cell(m_r["input"], "touches"));
  m_o << "<h2>" << t(kSession) << "</h2>\n<table>\n" << rows << "</table>\n";

  const std::string note = text(m_r, "note");
  if (!note.empty()) m_o << "<h2>" << t(kNote) << "</h2>\n<p class=\"note\">" << textcodec::escapeHtml(note) << "</p>\n";

  json recoveries = json::array();
  for (const json &e : m_r["recoveries"]) recoveries.push_back({{"time", e["time"]}, {"what", kRecovery}, {"cause", e["cause"]}});
  for (const json &e : m_r["restores"]) recoveries.push_back({{"time", e["time"]}, {"what", kRestore}, {"cause", ""}});
  std::stable_sort(recoveries.begin(), recoveries.end(),
                   [](const json &a, const json &b) { return text(a, "time") < text(b, "time"); });
  healthSection();

  section(kRecoveriesAndRestores, recoveries, {kTime, kKind, kCause},
          [this](const json &e) { return timeRow(e, {t(e["what"].get<int>()), cell(e, "cause")}); });
  section(kWhatTechnicianDid, m_r["actions"], {kTime, kKind, kName, kResult}, [this](const json &e) {
    std::string name = cell(e, "name");
    if (e.contains("command") && e["command"].is_number_integer()) {
      const std::string local = SessionReportRenderer::commandName(e["command"].get<uint32_t>(), m_language);
      if (!local.empty()) name = textcodec::escapeHtml(local);
    } else {
      name = value(text(e, "name"));
    }
    if (!text(e, "detail").empty()) name += ": " + cell(e, "detail");
    if (e.contains("characters")) {
      std::string count = t(kCharacters);
      const size_t at = count.find("%s");
      if (at != std::string::npos) count.replace(at, 2, cell(e, "characters"));
      name = count;
    }
    return timeRow(e, {value(text(e, "kind")), name, value(text(e, "result"))});
  });
  section(kFiles, m_r["transfers"], {kTime, kDirection, kDevicePath, kLocalPath, kSize, kResult, kSha256},
          [this](const json &e) {
            // Paths and digests may break anywhere; the short words beside
            // them (direction, result) stay whole.
            return timeRow(e, {value(text(e, "direction")), longCell(e, "device_path"), longCell(e, "local_path"),
                               cell(e, "size"), value(text(e, "result")), longCell(e, "sha256")});
          });
  section(kChat, m_r["chat"], {kTime, kFrom, kText},
          [this](const json &e) { return timeRow(e, {value(text(e, "from")), cell(e, "text")}); });
  section(kCaptures, m_r["captures"], {kTime, kFile, kThumbnail}, [this](const json &e) {
    std::string thumb;
    const std::string png = text(e, "thumbnail_png");
    // base64 only: anything else is not put into the attribute
    if (!png.empty() && png.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") ==
                            std::string::npos)
      thumb = "<span class=\"thumb\" style=\"background-image:url(data:image/png;base64," + png + ")\"></span>";
    return timeRow(e, {cell(e, "path"), thumb});
  });
  section(kRecordings, m_r["recordings"], {kTime, kFile, kDuration}, [this](const json &e) {
    const std::string duration =
        e["duration_seconds"].is_number() ? durationText(e["duration_seconds"].get<double>()) : std::string();
    return timeRow(e, {cell(e, "path"), duration});
  });
  // The viewer's notices tell of good news too ("The agent captured
  // screen."), so they have a list of their own; what went wrong is what the
  // technician had to answer: the message boxes.
  section(kNotices, m_r["notices"], {kTime, kMessage}, [this](const json &e) { return timeRow(e, {cell(e, "text")}); });
  section(kWhatWentWrong, m_r["message_boxes"], {kTime, kMessage},
          [this](const json &e) { return timeRow(e, {cell(e, "text")}); });
  m_o << "<p class=\"none\">" << t(kRecordFile) << ": " << cell(m_r, "record_file") << "</p>\n</body></html>\n";
  return m_o.str();
}

std::string figureText(double v, int decimals) {
  char out[48];
  std::snprintf(out, sizeof out, "%.*f", decimals, v);
  return out;
}

// Bars of the samples, at most kBars (neighbouring samples averaged), each
// as high as its share of the highest; a second series shows as the bar's
// upper part.
constexpr size_t kBars = 120;

void Page::healthSection() {
  const json &samples = m_r["health"];
  m_o << "<h2>" << t(kHealthOverTime) << "</h2>\n";
  if (!samples.is_array() || samples.empty()) {
    m_o << "<p class=\"none\">" << t(kNoSamples) << "</p>\n";
    return;
  }
  const size_t n = samples.size();
  const size_t bars = std::min(n, kBars);
  struct Bar {
    double fps = 0, in = 0, out = 0;
    std::string from, to;
  };
  std::vector<Bar> bar(bars);
  for (size_t b = 0; b < bars; ++b) {
    const size_t first = b * n / bars, last = (b + 1) * n / bars;
    for (size_t i = first; i < last; ++i) {
      bar[b].fps += numberOf(samples[i], "fps");
      bar[b].in += numberOf(samples[i], "bytes_in_per_s");
      bar[b].out += numberOf(samples[i], "bytes_out_per_s");
    }
    const double count = double(last - first);
    bar[b].fps /= count;
    bar[b].in /= count;
    bar[b].out /= count;
    bar[b].from = time(samples[first]);
    bar[b].to = time(samples[last - 1]);
  }
  double peakFps = 0, peakBytes = 0;
  for (const Bar &b : bar) {
    peakFps = std::max(peakFps, b.fps);
    peakBytes = std::max(peakBytes, b.in + b.out);
  }
  auto percent = [](double v, double peak) { return peak > 0 ? figureText(100.0 * v / peak, 1) : std::string("0"); };
  const std::string axis = "<div class=\"axis\"><span>" + bar.front().from + "</span><span>" + bar.back().to +
                           "</span></div>\n";

  m_o << "<h3>" << t(kFramesPerSecond) << " (" << t(kPeak) << " " << figureText(peakFps, 1) << ")</h3>\n"
      << "<div class=\"plot\">";
  for (const Bar &b : bar)
    m_o << "<span style=\"height:" << percent(b.fps, peakFps) << "%\" title=\"" << b.from << ": "
        << figureText(b.fps, 1) << "\"></span>";
  m_o << "</div>\n" << axis;

  m_o << "<h3>" << t(kBytesPerSecond) << " (" << t(kPeak) << " " << figureText(peakBytes, 0) << ")</h3>\n"
      << "<p class=\"legend\"><i></i>" << t(kBytesIn) << "<i class=\"out\"></i>" << t(kBytesOut) << "</p>\n"
      << "<div class=\"plot\">";
  for (const Bar &b : bar) {
    const double total = b.in + b.out;
    m_o << "<span style=\"height:" << percent(total, peakBytes) << "%\" title=\"" << b.from << ": "
        << figureText(b.in, 0) << " / " << figureText(b.out, 0) << "\"><b style=\"height:" << percent(b.out, total)
        << "%\"></b></span>";
  }
  m_o << "</div>\n" << axis;

  // the figures over the whole session
  double roundTrips = 0, roundTripSum = 0;
  std::vector<double> relay;
  std::vector<std::string> encodings;
  for (const json &h : samples) {
    if (numberOf(h, "round_trip_ms") > 0) {
      roundTripSum += numberOf(h, "round_trip_ms");
      ++roundTrips;
    }
    if (numberOf(h, "relay_rtt_ms") >= 0) relay.push_back(numberOf(h, "relay_rtt_ms"));
    if (h.contains("encodings") && h["encodings"].is_array())
      for (const json &e : h["encodings"])
        if (e.is_string() && std::find(encodings.begin(), encodings.end(), e.get<std::string>()) == encodings.end())
          encodings.push_back(e.get<std::string>());
  }
  std::string rows;
  rows += keyRow(kUpdateRoundTrip, roundTrips > 0 ? figureText(roundTripSum / roundTrips, 1) + " ms" : t(kNotMeasurable));
  std::string relayText = t(kNotMeasurable);
  if (!relay.empty()) {
    std::sort(relay.begin(), relay.end());
    relayText = figureText(relay[relay.size() / 2], 1) + " ms";
  }
  rows += keyRow(kRelayRoundTrip, relayText);
  std::string names;
  for (const std::string &e : encodings) names += (names.empty() ? "" : ", ") + textcodec::escapeHtml(e);
  rows += keyRow(kEncodingsInUse, names);
  rows += keyRow(kRecoveriesSoFar, textcodec::escapeHtml(number(samples.back(), "recoveries").dump()));
  m_o << "<table>\n" << rows << "</table>\n";
}

}  // namespace

std::string SessionReportRenderer::commandName(uint32_t command, UiLanguage language) {
  static const std::pair<uint32_t, int> kTexts[] = {
      {32796, 247}, {32797, 248}, {32798, 249}, {32799, 250}, {32800, 251}, {32801, 252}, {32802, 254},
      {32803, 255}, {32804, 256}, {32805, 257}, {32806, 258}, {32807, 259}, {32808, 260}, {32809, 261},
      {32810, 262}, {32811, 263}, {32812, 264}, {32813, 265}, {32814, 266}, {32818, 267}, {32815, 268},
      {32819, 269}, {32820, 270}, {32821, 271}, {32772, 274}, {32774, 275}, {32830, 62059}, {32831, 62100}};
  for (const auto &[number, id] : kTexts)
    if (number == command) return trimmed(loadString(id, language));
  return std::string();
}

// Expects a report shaped like the result of summarise(), with its preset keys in place.
std::string SessionReportRenderer::html(const json &r) { return Page(r).build(); }

SessionReportRenderer::Written SessionReportRenderer::render(const std::string &recordPath) {
  Written w;
  w.htmlPath = htmlPathOf(recordPath);
  w.jsonPath = jsonPathOf(recordPath);
  const size_t slash = recordPath.find_last_of('/');
  // Only the file name goes into the report, so the page does not show the folder; a path without
  // a slash is used whole.
  const std::string name = slash == std::string::npos ? recordPath : recordPath.substr(slash + 1);
  const json report = summarise(readRecord(recordPath), name);
  // Bytes that are not valid UTF-8, possible in a file name, are replaced; by default dump() would
  // throw on them.
  const bool jsonOk =
      writePrivateFile(w.jsonPath, report.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
  // The page comes second because its presence marks the record as done: if the process dies
  // between the two writes, a later start renders the record again. It is attempted even when the
  // JSON file failed.
  const bool htmlOk = writePrivateFile(w.htmlPath, html(report));
  w.ok = jsonOk && htmlOk;
  if (!w.ok) writeAppLog("[SessionReport] the report cannot be written: %s (%s)", w.htmlPath.c_str(), std::strerror(errno));
  return w;
}
