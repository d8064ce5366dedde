#include "session/report/SessionReport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include <cryptopp/files.h>
#include <cryptopp/hex.h>
#include <cryptopp/sha.h>

#include "base/ProgramInfo.h"
#include "base/log/AppLog.h"
#include "base/log/LogFolders.h"
#include "resources/strings/StringTable.h"
#include "session/MachineSettings.h"
#include "session/report/SessionReportRenderer.h"

using nlohmann::json;

namespace sessionreport {

namespace {

// The open report the hooks write to (null: none). The lock keeps a report
// from going while a hook writes to it.
std::mutex g_lock;
// Both pointers change together under g_lock. g_current tells end() whether the ending report is
// the published one.
SessionReport *g_current = nullptr;
SessionRecord *g_record = nullptr;

// Running totals kept outside the locks, so a key press costs no file write; they reach the record
// only through inputCounts().
std::atomic<uint64_t> g_keys{0};
std::atomic<uint64_t> g_touches{0};
std::atomic<uint8_t> g_lastMask{0};

// Not taken while g_lock is held, nor the other way round: isOpen() and write() release g_lock
// before they return.
std::mutex g_noteLock;
std::string g_note;

std::mutex g_recordingLock;
std::chrono::steady_clock::time_point g_recordingStart;
bool g_recording = false;

// The lock is held through the append, so end() cannot withdraw and close the record in the middle
// of a hook's write.
void write(const std::string &kind, json event = json::object()) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_record) g_record->append(kind, std::move(event));
}

bool isOpen() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_record != nullptr;
}

json inputCounts() { return {{"key_presses", g_keys.load()}, {"touches", g_touches.load()}}; }

bool endsWith(const std::string &s, const std::string &suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool exists(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Stored in the record, so that a page rendered by a later process still comes out in the language
// of the session.
const char *languageCode() {
  switch (uiLanguage()) {
  case UiLanguage::Japanese: return "ja";
  case UiLanguage::Korean: return "ko";
  default: return "en";
  }
}

}  // namespace

std::string defaultFolder() { return plovernest::documentsBase() + "Reports/"; }

std::string folder() {
  // A setting that is present but empty counts as unset.
  if (auto value = MachineSettings::readString(kFolderSetting))
    if (!value->empty()) return plovernest::withTrailingSlash(*value);
  return defaultFolder();
}

SessionReport::SessionReport(const std::string &folder) : m_record(folder) {
  // this session's own record is locked already, so it is left alone
  renderLeftovers(folder);
  g_keys = 0;
  g_touches = 0;
  g_lastMask = 0;
  {
    std::lock_guard<std::mutex> lock(g_recordingLock);
    g_recording = false;
  }
  {
    std::lock_guard<std::mutex> lock(g_noteLock);
    g_note.clear();
  }
  m_record.append("record_started",
                  {{"program", "tirvalescope"}, {"version", programinfo::kVersion}, {"language", languageCode()}});
  // Published last, so no hook can write an event ahead of record_started. A report opened while
  // another is open takes over the hooks.
  std::lock_guard<std::mutex> lock(g_lock);
  g_current = this;
  g_record = &m_record;
}

SessionReport::~SessionReport() { end("closed"); }

std::string SessionReport::htmlPath() const { return SessionReportRenderer::htmlPathOf(m_record.path()); }

void SessionReport::end(const std::string &reason) {
  {
    // m_ended is tested and set under the lock, so of two callers only one goes on, and the
    // destructor does nothing after an explicit end().
    std::lock_guard<std::mutex> lock(g_lock);
    if (m_ended) return;
    m_ended = true;
    // A report that a newer one has replaced leaves the newer one's pointers in place.
    if (g_current == this) {
      g_current = nullptr;
      g_record = nullptr;
    }
  }
  json event = inputCounts();
  event["reason"] = reason;
  // Appended directly, as write() no longer finds this record. With the pointers withdrawn no hook
  // can add a line after this one.
  m_record.append("session_ended", event);
  const bool failed = m_record.failed();
  m_record.close();
  // No page is made here from a record with lost events; without a page, the file can still be
  // picked up by a later renderLeftovers().
  if (failed) return;
  const SessionReportRenderer::Written w = SessionReportRenderer::render(m_record.path());
  if (w.ok) writeAppLog("[SessionReport] report written: %s", w.htmlPath.c_str());
}

int SessionReport::renderLeftovers(const std::string &folder) {
  const std::string dir = plovernest::withTrailingSlash(folder);
  // Names are collected before rendering, because rendering creates files in the very folder being
  // read.
  std::vector<std::string> records;
  if (DIR *d = ::opendir(dir.c_str())) {
    while (dirent *entry = ::readdir(d)) {
      const std::string name = entry->d_name;
      if (endsWith(name, SessionRecord::kSuffix)) records.push_back(dir + name);
    }
    ::closedir(d);
  }
  int rendered = 0;
  for (const std::string &record : records) {
    // An existing page marks the record as done, so later starts do not render it again.
    if (exists(SessionReportRenderer::htmlPathOf(record))) continue;
    // a record whose writer still runs stays locked
    const int fd = ::open(record.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    // LOCK_NB makes a held lock fail at once instead of waiting. A lock won here is kept until the
    // close below, so two processes starting together do not render the same record.
    const bool orphan = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (orphan) {
      writeAppLog("[SessionReport] a session ended abnormally, its report follows: %s", record.c_str());
      if (SessionReportRenderer::render(record).ok) ++rendered;
    }
    ::close(fd);
  }
  return rendered;
}

// --- what happened ---------------------------------------------------------------

void sessionConnected(bool recovered, const Permissions &p) {
  write("session_connected",
        {{"recovered", recovered},
         {"permissions", {{"mode_flags", p.modeFlags}, {"remote_control", p.remoteControl}, {"view_only", p.viewOnly}}}});
}

void deviceFacts(const Device &d) {
  write("device_facts", {{"device",
                          {{"name", d.name},
                           {"screen_width", d.screenWidth},
                           {"screen_height", d.screenHeight},
                           {"android_sdk", d.androidSdk},
                           {"app_version", d.appVersion},
                           {"network_type", d.networkType}}}});
}

// Writes a second device_facts event; the summary merges the two key by key, so the facts from
// deviceFacts() stay.
void deviceSystem(const std::string &manufacturer, const std::string &model, const std::string &os) {
  json device = {{"model", model}, {"os", os}};
  if (!manufacturer.empty()) device["manufacturer"] = manufacturer;
  write("device_facts", {{"device", device}});
}

void throughProxy(const std::string &proxy, const std::string &method) {
  write("proxy_used", {{"proxy", proxy}, {"method", method}});
}

void recovery(const std::string &cause) {
  // The counts are added here too, so a session that later dies without an end event still has
  // those up to its last recovery.
  json event = inputCounts();
  event["cause"] = cause;
  write("recovery", event);
}

void restore() { write("restore"); }

void chat(ChatSide from, const std::string &text) {
  write("chat", {{"from", from == ChatSide::Technician ? "technician" : "customer"}, {"text", text}});
}

void transfer(const Transfer &t) {
  // Checked first so that no file is hashed when nothing is recorded. write() checks again, as the
  // report may end during the hashing.
  if (!isOpen()) return;
  json event = {{"direction", t.download ? "download" : "upload"},
                {"device_path", t.devicePath},
                {"local_path", t.localPath},
                {"size", t.size},
                {"result", t.result}};
  // Only a completed transfer is hashed, from the local file in both directions; an unreadable
  // file leaves the key out.
  if (t.result == "Completed") {
    const std::string digest = sha256OfFile(t.localPath);
    if (!digest.empty()) event["sha256"] = digest;
  }
  write("transfer", event);
}

void capture(const std::string &path, const std::string &thumbnailPngBase64) {
  json event = {{"path", path}};
  if (!thumbnailPngBase64.empty() && thumbnailPngBase64.size() <= kMaxThumbnailBase64)
    event["thumbnail_png"] = thumbnailPngBase64;
  write("capture", event);
}

namespace {
// Figures rounded to what a reader needs (a tenth; -1 stays -1).
json figure(double v) { return v < 0 ? json(-1) : json(std::llround(v * 10) / 10.0); }
}  // namespace

void health(const Health &h) {
  write("health_sample", {{"fps", figure(h.framesPerSecond)},
                          {"round_trip_ms", figure(h.roundTripMs)},
                          {"bytes_in_per_s", std::llround(h.bytesInPerSecond)},
                          {"bytes_out_per_s", std::llround(h.bytesOutPerSecond)},
                          {"encodings", h.encodings},
                          {"relay_rtt_ms", figure(h.relayRoundTripMs)},
                          {"recoveries", h.recoveries}});
}

void quickSetting(const std::string &name, const std::string &result) {
  write("quick_setting", {{"name", name}, {"result", result}});
}

void clipboardSent(size_t characters) { write("clipboard_sent", {{"characters", characters}}); }

void drawingStroke(const std::string &shape) { write("drawing_stroke", {{"shape", shape}}); }

void laserPointer(bool on) { write("laser_pointer", {{"on", on}}); }

void recordingStarted(const std::string &path) {
  {
    std::lock_guard<std::mutex> lock(g_recordingLock);
    g_recording = true;
    g_recordingStart = std::chrono::steady_clock::now();
  }
  write("recording_started", {{"path", path}});
}

void recordingStopped() {
  {
    std::lock_guard<std::mutex> lock(g_recordingLock);
    // A stop without a running recording, such as a second stop, writes no event.
    if (!g_recording) return;
    g_recording = false;
  }
  write("recording_stopped");
}

void messageBox(const std::string &text) { write("message_box", {{"text", text}}); }

void notice(const std::string &text) { write("notice", {{"text", text}}); }

void menuCommand(uint32_t command) { write("menu_command",
        {{"command", command}, {"name", SessionReportRenderer::commandName(command, UiLanguage::English)}}); }

void deviceButton(const std::string &caption) { write("device_button", {{"name", caption}}); }

void toolResult(const std::string &tool, const std::string &result, const std::string &detail) {
  json event = {{"name", tool}, {"result", result}};
  if (!detail.empty()) event["detail"] = detail;
  write("tool_result", event);
}

// Cuts the query and fragment, then the user part before the host: "u:p@h/a?x=1" is cut to
// "u:p@h/a", the '@' is found at 3, and erasing 4 characters leaves "h/a".
std::string addressWithoutSecrets(const std::string &url) {
  std::string out = url.substr(0, url.find_first_of("?#"));
  const size_t scheme = out.find("://");
  const size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t hostEnd = out.find('/', hostStart);
  // The search runs backwards from the end of the host, so an '@' in the path is not taken for the
  // end of the user part.
  const size_t at = out.rfind('@', hostEnd == std::string::npos ? std::string::npos : hostEnd);
  if (at != std::string::npos && at >= hostStart) out.erase(hostStart, at + 1 - hostStart);
  return out;
}

void setNote(const std::string &text) {
  if (!isOpen()) return;
  {
    std::lock_guard<std::mutex> lock(g_noteLock);
    g_note = text;
  }
  write("session_note", {{"text", text}});
}

std::string note() {
  // g_note outlives its report until the next one opens, so the text of an ended session is
  // withheld here.
  if (!isOpen()) return std::string();
  std::lock_guard<std::mutex> lock(g_noteLock);
  return g_note;
}

void keyPressed() { ++g_keys; }

void pointerMask(uint8_t mask) {
  // Only the change of bit 0 from clear to set counts: masks 0, 1, 1, 0, 1 make two touches. The
  // exchange reads and replaces the old mask in one step.
  const uint8_t before = g_lastMask.exchange(mask);
  if ((mask & 1) && !(before & 1)) ++g_touches;
}

std::string sha256OfFile(const std::string &path) {
  try {
    std::string digest;
    CryptoPP::SHA256 hash;
    // The source reads the whole file in its constructor and owns the filters passed to it. hash
    // and digest are only referred to, so they must be declared before it. The digest is lowercase
    // hex; an empty file has one too, while a file that cannot be read gives "".
    CryptoPP::FileSource source(path.c_str(), true,
                                new CryptoPP::HashFilter(hash, new CryptoPP::HexEncoder(new CryptoPP::StringSink(digest), false)));
    return digest;
  } catch (const CryptoPP::Exception &) {
    return std::string();
  }
}

}  // namespace sessionreport
