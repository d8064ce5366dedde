#include "session/report/SessionReportRenderer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "base/log/AppLog.h"
#include "session/report/SessionRecord.h"

using nlohmann::json;

namespace {

std::string text(const json &object, const char *key) {
  auto it = object.find(key);
  if (it == object.end()) return std::string();
  if (it->is_string()) return it->get<std::string>();
  if (it->is_null()) return std::string();
  return it->dump();
}

// Seconds since the epoch of a record time ("2024-01-31T12:34:56.789+0900").
std::optional<double> secondsOf(const std::string &t) {
  int y, mo, d, h, mi, s, ms;
  char sign = '+';
  int zh = 0, zm = 0;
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
  return double(timegm(&tm)) - offset + ms / 1000.0;
}

std::string durationText(double seconds) {
  const long total = static_cast<long>(seconds + 0.5);
  char out[32];
  std::snprintf(out, sizeof out, "%ld:%.2ld:%.2ld", total / 3600, (total / 60) % 60, total % 60);
  return out;
}

bool writePrivateFile(const std::string &path, const std::string &content) {
  const std::string tmp = path + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  fchmod(fd, 0600);
  size_t done = 0;
  bool ok = true;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = std::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) std::remove(tmp.c_str());
  return ok;
}

std::string baseOf(const std::string &recordPath) {
  const std::string suffix = SessionRecord::kSuffix;
  if (recordPath.size() > suffix.size() && recordPath.compare(recordPath.size() - suffix.size(), suffix.size(), suffix) == 0)
    return recordPath.substr(0, recordPath.size() - suffix.size());
  return recordPath;
}

}  // namespace

std::string SessionReportRenderer::escape(const std::string &in) {
  std::string out;
  out.reserve(in.size());
  for (char c : in) {
    switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    case '\'': out += "&#39;"; break;
    default: out += c;
    }
  }
  return out;
}

std::string SessionReportRenderer::htmlPathOf(const std::string &recordPath) { return baseOf(recordPath) + ".html"; }
std::string SessionReportRenderer::jsonPathOf(const std::string &recordPath) { return baseOf(recordPath) + ".json"; }

std::vector<json> SessionReportRenderer::readRecord(const std::string &recordPath) {
  std::vector<json> events;
  std::ifstream in(recordPath, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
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
  r["started"] = nullptr;
  r["ended"] = nullptr;
  r["duration_seconds"] = nullptr;
  r["ended_abnormally"] = true;
  r["end_reason"] = "";
  r["device"] = json::object();
  r["permissions"] = json::object();
  r["recoveries"] = json::array();
  r["restores"] = json::array();
  r["actions"] = json::array();
  r["input"] = {{"key_presses", 0}, {"touches", 0}};
  r["transfers"] = json::array();
  r["chat"] = json::array();
  r["captures"] = json::array();
  r["recordings"] = json::array();
  r["message_boxes"] = json::array();
  r["events"] = json::array();

  for (const json &e : events) {
    const std::string kind = text(e, "event");
    const std::string time = text(e, "time");
    if (r["started"].is_null() && !time.empty()) r["started"] = time;
    if (!time.empty()) r["ended"] = time;
    r["events"].push_back(e);
    if (kind == "record_started") {
      r["program_version"] = text(e, "version");
    } else if (kind == "session_connected") {
      if (e.contains("permissions")) r["permissions"] = e["permissions"];
    } else if (kind == "device_facts") {
      if (e.contains("device")) r["device"] = e["device"];
    } else if (kind == "recovery") {
      r["recoveries"].push_back({{"time", time}, {"cause", text(e, "cause")}});
    } else if (kind == "restore") {
      r["restores"].push_back({{"time", time}});
    } else if (kind == "menu_command" || kind == "device_button" || kind == "tool_result") {
      json a = {{"time", time}, {"kind", kind}, {"name", text(e, "name")}};
      a["result"] = text(e, "result");
      r["actions"].push_back(a);
    } else if (kind == "transfer") {
      json t = e;
      t.erase("event");
      r["transfers"].push_back(t);
    } else if (kind == "chat") {
      r["chat"].push_back({{"time", time}, {"from", text(e, "from")}, {"text", text(e, "text")}});
    } else if (kind == "capture") {
      r["captures"].push_back({{"time", time}, {"path", text(e, "path")}});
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

std::string cell(const json &object, const char *key) { return SessionReportRenderer::escape(text(object, key)); }

std::string row(std::initializer_list<std::string> cells) {
  std::string out = "<tr>";
  for (const std::string &c : cells) out += "<td>" + c + "</td>";
  return out + "</tr>\n";
}

std::string table(std::initializer_list<const char *> heads, const std::string &rows) {
  std::string out = "<table><tr>";
  for (const char *h : heads) out += std::string("<th>") + h + "</th>";
  return out + "</tr>\n" + rows + "</table>\n";
}

const char kStyle[] =
    "body{font-family:sans-serif;margin:2em;color:#222;max-width:70em}"
    "h1{font-size:1.5em}h2{font-size:1.15em;border-bottom:1px solid #ccc;margin-top:1.6em}"
    "table{border-collapse:collapse;width:100%}td,th{border:1px solid #ddd;padding:.3em .5em;text-align:left;"
    "vertical-align:top;white-space:pre-wrap;word-break:break-word}th{background:#f3f3f3}"
    ".abnormal{color:#b00;font-weight:bold}.none{color:#888}";

}  // namespace

std::string SessionReportRenderer::html(const json &r) {
  std::ostringstream o;
  o << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
       "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
       "img-src data:\">\n"
       "<title>Session report</title>\n<style>"
    << kStyle << "</style></head><body>\n<h1>Session report</h1>\n";

  const json &device = r["device"];
  const json &perm = r["permissions"];
  std::string rows;
  rows += row({"Device", cell(device, "name")});
  std::string screen;
  if (device.contains("screen_width"))
    screen = escape(text(device, "screen_width")) + " x " + escape(text(device, "screen_height"));
  rows += row({"Screen", screen});
  rows += row({"Android SDK", cell(device, "android_sdk")});
  rows += row({"Device app version", cell(device, "app_version")});
  rows += row({"Network", cell(device, "network_type")});
  rows += row({"Permissions", perm.empty() ? std::string()
                                            : "mode " + cell(perm, "mode_flags") + ", remote control " +
                                                  cell(perm, "remote_control") + ", view only " + cell(perm, "view_only")});
  rows += row({"Started", cell(r, "started")});
  rows += row({"Ended", cell(r, "ended")});
  rows += row({"Duration", r["duration_seconds"].is_number() ? durationText(r["duration_seconds"].get<double>())
                                                             : std::string()});
  const bool abnormal = r["ended_abnormally"].get<bool>();
  rows += row({"End", abnormal ? "<span class=\"abnormal\">ended abnormally</span>" : cell(r, "end_reason")});
  rows += row({"Key presses", cell(r["input"], "key_presses")});
  rows += row({"Touches", cell(r["input"], "touches")});
  o << "<h2>Session</h2>\n" << table({"", ""}, rows);

  auto section = [&o](const char *title, const json &items, std::initializer_list<const char *> heads,
                      const std::function<std::string(const json &)> &makeRow) {
    o << "<h2>" << title << "</h2>\n";
    if (items.empty()) {
      o << "<p class=\"none\">None</p>\n";
      return;
    }
    std::string rows;
    for (const json &item : items) rows += makeRow(item);
    o << table(heads, rows);
  };

  json recoveries = json::array();
  for (const json &e : r["recoveries"]) recoveries.push_back({{"time", e["time"]}, {"what", "Recovery"}, {"cause", e["cause"]}});
  for (const json &e : r["restores"]) recoveries.push_back({{"time", e["time"]}, {"what", "Restore"}, {"cause", ""}});
  section("Recoveries and restores", recoveries, {"Time", "What", "Cause"},
          [](const json &e) { return row({cell(e, "time"), cell(e, "what"), cell(e, "cause")}); });
  section("What the technician did", r["actions"], {"Time", "Kind", "Name", "Result"}, [](const json &e) {
    return row({cell(e, "time"), cell(e, "kind"), cell(e, "name"), cell(e, "result")});
  });
  section("Files", r["transfers"], {"Time", "Direction", "Device path", "Local path", "Size", "Result", "SHA-256"},
          [](const json &e) {
            return row({cell(e, "time"), cell(e, "direction"), cell(e, "device_path"), cell(e, "local_path"),
                        cell(e, "size"), cell(e, "result"), cell(e, "sha256")});
          });
  section("Chat", r["chat"], {"Time", "From", "Text"},
          [](const json &e) { return row({cell(e, "time"), cell(e, "from"), cell(e, "text")}); });
  section("Captures", r["captures"], {"Time", "File"},
          [](const json &e) { return row({cell(e, "time"), cell(e, "path")}); });
  section("Recordings", r["recordings"], {"Time", "File", "Duration"}, [](const json &e) {
    const std::string duration =
        e["duration_seconds"].is_number() ? durationText(e["duration_seconds"].get<double>()) : std::string();
    return row({cell(e, "time"), cell(e, "path"), duration});
  });
  section("What went wrong", r["message_boxes"], {"Time", "Message"},
          [](const json &e) { return row({cell(e, "time"), cell(e, "text")}); });
  o << "<p class=\"none\">" << cell(r, "record_file") << "</p>\n</body></html>\n";
  return o.str();
}

SessionReportRenderer::Written SessionReportRenderer::render(const std::string &recordPath) {
  Written w;
  w.htmlPath = htmlPathOf(recordPath);
  w.jsonPath = jsonPathOf(recordPath);
  const size_t slash = recordPath.find_last_of('/');
  const std::string name = slash == std::string::npos ? recordPath : recordPath.substr(slash + 1);
  const json report = summarise(readRecord(recordPath), name);
  const bool jsonOk =
      writePrivateFile(w.jsonPath, report.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
  const bool htmlOk = writePrivateFile(w.htmlPath, html(report));
  w.ok = jsonOk && htmlOk;
  if (!w.ok) writeAppLog("[SessionReport] the report cannot be written: %s (%s)", w.htmlPath.c_str(), std::strerror(errno));
  return w;
}
