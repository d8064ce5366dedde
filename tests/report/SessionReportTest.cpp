#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/log/AppLog.h"
#include "resources/strings/StringTable.h"
#include "session/report/SessionRecord.h"
#include "session/report/SessionReport.h"
#include "session/report/SessionReportRenderer.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const char kScript[] = "<script>document.title='X'</script>";
const char kImage[] = "<img src=x onerror=\"document.title='Y'\">";
// How the page marks a session that ended abnormally.
// A notice names a file the customer's side chose.
const char kNotice[] = "Failed to save </td><b>shot</b>.png";
const char kAbnormalMark[] = "<span class=\"abnormal\">Ended abnormally</span>";
// SHA-256 of "abc" (FIPS 180-2, appendix B.1).
const char kAbcDigest[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

class ReportTest : public ::testing::Test {
public:
  void SetUp() override {
    char pattern[] = "/tmp/tirv-report-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_root = pattern;
    setenv("PLOVERNEST_HOME", (m_root + "/home").c_str(), 1);
    setenv("PLOVERNEST_SETTINGS", (m_root + "/settings.conf").c_str(), 1);
    m_folder = m_root + "/Reports/";
    setAppLogObserver([this](const std::string &line) {
      if (line.rfind("[SessionReport]", 0) != 0) return;
      std::lock_guard<std::mutex> lock(m_logLock);
      m_reportLog.push_back(line);
    });
  }
  void TearDown() override {
    setAppLogObserver({});
    std::error_code ec;
    fs::remove_all(m_root, ec);
  }

  static std::string read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static unsigned modeOf(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
  }
  std::vector<std::string> filesEndingWith(const std::string &suffix) const {
    std::vector<std::string> found;
    for (const auto &entry : fs::directory_iterator(m_folder)) {
      const std::string p = entry.path().string();
      if (p.size() >= suffix.size() && p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0) found.push_back(p);
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  std::vector<std::string> reportLog() {
    std::lock_guard<std::mutex> lock(m_logLock);
    return m_reportLog;
  }
  std::string writeLocalFile(const std::string &name, const std::string &content) {
    const std::string p = m_root + "/" + name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

  // The events of a session with hostile texts wherever the outside speaks.
  void tellSession(const std::string &localFile) {
    sessionreport::sessionConnected(false, {6, true, false});
    sessionreport::deviceFacts({std::string("Pixel ") + kImage, 1080, 2340, 33, 1020160824, "wifi"});
    sessionreport::throughProxy("proxy.example:3128", "HTTP");
    sessionreport::deviceSystem("Varel", "VP-2040", "Android 13 (TP1A.220624.014)");
    sessionreport::chat(sessionreport::ChatSide::Technician, "Hello, can you see the settings?");
    sessionreport::chat(sessionreport::ChatSide::Customer, kScript);
    sessionreport::chat(sessionreport::ChatSide::Customer, kImage);
    sessionreport::transfer({true, "/storage/emulated/0/Download/a<b>.txt", localFile, 3, "Completed"});
    sessionreport::transfer({false, "/storage/emulated/0/big.bin", "/nonexistent/big.bin", 99, "Failure"});
    sessionreport::menuCommand(32814);
    sessionreport::deviceButton("Home");
    sessionreport::toolResult("Stop application", "refused");
    sessionreport::toolResult("URL push", "sent", "http://example.com/<x>");
    sessionreport::capture("/captures/img_20240131_120000.png");
    sessionreport::messageBox(kScript);
    sessionreport::notice(kNotice);
    for (int i = 0; i < 5; ++i) sessionreport::keyPressed();
    // two presses (a move in between is no touch)
    for (uint8_t mask : {1, 1, 0, 0, 1, 0}) sessionreport::pointerMask(mask);
    sessionreport::recovery("connection reset");
    sessionreport::restore();
  }

  std::string m_root;
  std::string m_folder;
  std::mutex m_logLock;
  std::vector<std::string> m_reportLog;
};

// The texts that came from outside show as text: no element of theirs
// reaches the page, and the page holds no script at all.
void expectInert(const std::string &html) {
  std::string lower = html;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  EXPECT_EQ(lower.find("<script"), std::string::npos);
  EXPECT_EQ(lower.find("<img"), std::string::npos);
  EXPECT_EQ(lower.find("onerror=\""), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;document.title=&#39;X&#39;&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(html.find("&lt;img src=x onerror=&quot;document.title=&#39;Y&#39;&quot;&gt;"), std::string::npos);
  EXPECT_NE(html.find("Content-Security-Policy"), std::string::npos);
}

// The page's own markup: no script, no element that loads anything.
void expectInertOwnMarkup(const std::string &html) {
  std::string lower = html;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  for (const char *element : {"<script", "<img", "<svg", "<object", "<iframe"})
    EXPECT_EQ(lower.find(element), std::string::npos) << element;
}

TEST_F(ReportTest, SessionRoundTripKeepsEveryEventAndShowsHostileTextsAsText) {
  const std::string local = writeLocalFile("a.txt", "abc");
  std::string recordPath;
  std::string htmlPath;
  {
    sessionreport::SessionReport report(m_folder);
    recordPath = report.recordPath();
    htmlPath = report.htmlPath();
    tellSession(local);
    report.end("technician ended");
  }
  // after its end the hooks write nowhere
  sessionreport::chat(sessionreport::ChatSide::Customer, "after-the-end");

  const std::string jsonPath = SessionReportRenderer::jsonPathOf(recordPath);
  EXPECT_EQ(modeOf(m_folder), 0700u);
  for (const std::string &p : {recordPath, htmlPath, jsonPath}) EXPECT_EQ(modeOf(p), 0600u) << p;

  const json r = json::parse(read(jsonPath));
  EXPECT_EQ(r["schema_version"], 1);
  EXPECT_FALSE(r["ended_abnormally"].get<bool>());
  EXPECT_EQ(r["end_reason"], "technician ended");
  EXPECT_EQ(r["device"]["name"], std::string("Pixel ") + kImage);
  EXPECT_EQ(r["device"]["screen_height"], 2340);
  // the system information adds to the start's facts
  EXPECT_EQ(r["device"]["model"], "VP-2040");
  EXPECT_EQ(r["device"]["manufacturer"], "Varel");
  EXPECT_EQ(r["device"]["os"], "Android 13 (TP1A.220624.014)");
  EXPECT_EQ(r["device"]["android_sdk"], 33);
  EXPECT_EQ(r["connection"]["through_proxy"], true);
  EXPECT_EQ(r["connection"]["proxy"], "proxy.example:3128");
  EXPECT_EQ(r["permissions"]["mode_flags"], 6);

  ASSERT_EQ(r["chat"].size(), 3u);
  EXPECT_EQ(r["chat"][0]["from"], "technician");
  EXPECT_EQ(r["chat"][1]["from"], "customer");
  EXPECT_EQ(r["chat"][1]["text"], kScript);
  EXPECT_EQ(r["chat"][2]["text"], kImage);

  ASSERT_EQ(r["transfers"].size(), 2u);
  EXPECT_EQ(r["transfers"][0]["direction"], "download");
  EXPECT_EQ(r["transfers"][0]["result"], "Completed");
  EXPECT_EQ(r["transfers"][0]["sha256"], kAbcDigest);
  EXPECT_EQ(r["transfers"][1]["direction"], "upload");
  EXPECT_EQ(r["transfers"][1]["result"], "Failure");
  EXPECT_FALSE(r["transfers"][1].contains("sha256"));

  ASSERT_EQ(r["actions"].size(), 4u);
  EXPECT_EQ(r["actions"][3]["detail"], "http://example.com/<x>");
  EXPECT_EQ(r["actions"][0]["name"], "Save Screen");
  EXPECT_EQ(r["actions"][1]["name"], "Home");
  EXPECT_EQ(r["actions"][2]["result"], "refused");
  EXPECT_EQ(r["captures"].size(), 1u);
  ASSERT_EQ(r["message_boxes"].size(), 1u);
  EXPECT_EQ(r["message_boxes"][0]["text"], kScript);
  ASSERT_EQ(r["notices"].size(), 1u);
  EXPECT_EQ(r["notices"][0]["text"], kNotice);
  ASSERT_EQ(r["recoveries"].size(), 1u);
  EXPECT_EQ(r["recoveries"][0]["cause"], "connection reset");
  EXPECT_EQ(r["restores"].size(), 1u);
  EXPECT_EQ(r["input"]["key_presses"], 5);
  EXPECT_EQ(r["input"]["touches"], 2);
  EXPECT_TRUE(r["duration_seconds"].is_number());
  EXPECT_EQ(read(recordPath).find("after-the-end"), std::string::npos);

  const std::string html = read(htmlPath);
  expectInert(html);
  EXPECT_NE(html.find("<title>Session report</title>"), std::string::npos);
  EXPECT_NE(html.find("a&lt;b&gt;.txt"), std::string::npos);
  EXPECT_NE(html.find(kAbcDigest), std::string::npos);
  EXPECT_NE(html.find("Varel VP-2040"), std::string::npos);
  EXPECT_NE(html.find("Through a proxy (HTTP proxy.example:3128)"), std::string::npos);
  EXPECT_NE(html.find("Transfer URL: http://example.com/&lt;x&gt;"), std::string::npos);
  EXPECT_EQ(html.find(kAbnormalMark), std::string::npos);
  // the notices in a list of their own, before what went wrong, which holds
  // the message boxes
  const size_t notices = html.find("<h2>Notices</h2>");
  const size_t notice = html.find("<td>Failed to save &lt;/td&gt;&lt;b&gt;shot&lt;/b&gt;.png</td>");
  const size_t wentWrong = html.find("<h2>What went wrong</h2>");
  EXPECT_NE(notices, std::string::npos);
  ASSERT_NE(wentWrong, std::string::npos);
  const size_t box = html.find("<td>&lt;script&gt;", wentWrong);
  EXPECT_NE(box, std::string::npos);
  EXPECT_TRUE(notices < notice && notice < wentWrong && wentWrong < box) << html;
  EXPECT_TRUE(reportLog().size() == 1u && reportLog()[0].find("report written") != std::string::npos);
}

// What the technician did beyond the menus reaches the JSON and the page:
// quick-setting results, clipboard sends (their length, never their text),
// strokes, the laser pointer; a capture keeps its thumbnail, shown as a
// background picture and never as an element that could load something;
// a thumbnail that is not base64 is left out.
TEST_F(ReportTest, ActionsThumbnailsAndHealthReachTheDocumentAndThePage) {
  const std::string png = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
  std::string recordPath;
  {
    sessionreport::SessionReport report(m_folder);
    recordPath = report.recordPath();
    sessionreport::quickSetting("Wi-Fi", "refused");
    sessionreport::clipboardSent(42);
    sessionreport::drawingStroke("circle");
    sessionreport::laserPointer(true);
    sessionreport::laserPointer(false);
    sessionreport::capture("/captures/a.png", png);
    sessionreport::capture("/captures/b.png", "\"><script>x</script>");
    sessionreport::capture("/captures/c.png", std::string(sessionreport::kMaxThumbnailBase64 + 1, 'A'));
    for (int i = 0; i < 300; ++i)
      sessionreport::health({double(i % 60), i % 2 ? 25.0 : -1, 1000.0 * i, 10.0, {"Tight"}, i < 150 ? 3.5 : -1, 1});
    report.end("technician ended");
  }
  const json r = json::parse(read(SessionReportRenderer::jsonPathOf(recordPath)));
  const struct {
    const char *kind, *name, *result;
  } actions[] = {
      {"quick_setting", "Wi-Fi", "refused"}, {"clipboard_sent", "", ""}, {"drawing_stroke", "circle", ""},
      {"laser_pointer", "", "on"},           {"laser_pointer", "", "off"},
  };
  ASSERT_EQ(r["actions"].size(), std::size(actions));
  for (size_t i = 0; i < std::size(actions); ++i) {
    EXPECT_EQ(r["actions"][i]["kind"], actions[i].kind) << i;
    EXPECT_EQ(r["actions"][i]["name"], actions[i].name) << i;
    EXPECT_EQ(r["actions"][i]["result"], actions[i].result) << i;
  }
  EXPECT_EQ(r["actions"][1]["characters"], 42);
  ASSERT_EQ(r["captures"].size(), 3u);
  EXPECT_EQ(r["captures"][0]["thumbnail_png"], png);
  EXPECT_FALSE(r["captures"][2].contains("thumbnail_png"));
  ASSERT_EQ(r["health"].size(), 300u);
  EXPECT_EQ(r["health"][299]["bytes_in_per_s"], 299000);
  EXPECT_EQ(r["health"][1]["round_trip_ms"], 25.0);
  EXPECT_EQ(r["health"][0]["encodings"], json::array({"Tight"}));

  const std::string html = read(SessionReportRenderer::htmlPathOf(recordPath));
  expectInertOwnMarkup(html);
  EXPECT_NE(html.find("style=\"background-image:url(data:image/png;base64," + png + ")\""), std::string::npos);
  // one thumbnail only: the others were not base64 or too long
  size_t thumbs = 0;
  for (size_t at = html.find("class=\"thumb\""); at != std::string::npos; at = html.find("class=\"thumb\"", at + 1)) ++thumbs;
  EXPECT_EQ(thumbs, 1u);
  // two plots of at most 120 bars each, the highest bars full height
  size_t bars = 0;
  for (size_t at = html.find("<span style=\"height:"); at != std::string::npos; at = html.find("<span style=\"height:", at + 1)) ++bars;
  EXPECT_EQ(bars, 240u);
  EXPECT_NE(html.find("height:100.0%"), std::string::npos);
  EXPECT_NE(html.find("42 characters"), std::string::npos);
  EXPECT_NE(html.find("<td>25.0 ms</td>"), std::string::npos);  // the mean update round trip
  EXPECT_NE(html.find("<td>3.5 ms</td>"), std::string::npos);   // the relay's, where it was measured
  EXPECT_NE(html.find("<td>Tight</td>"), std::string::npos);
}

TEST_F(ReportTest, RecordingDurationRunsFromStartToStop) {
  std::vector<json> events = {
      {{"event", "recording_started"}, {"time", "2024-01-31T12:00:00.000+0900"}, {"path", "/r/1.wmv"}},
      {{"event", "recording_stopped"}, {"time", "2024-01-31T12:01:30.500+0900"}},
      {{"event", "recording_started"}, {"time", "2024-01-31T12:02:00.000+0900"}, {"path", "/r/2.wmv"}},
  };
  const json r = SessionReportRenderer::summarise(events, "x.jsonl");
  ASSERT_EQ(r["recordings"].size(), 2u);
  EXPECT_DOUBLE_EQ(r["recordings"][0]["duration_seconds"].get<double>(), 90.5);
  EXPECT_TRUE(r["recordings"][1]["duration_seconds"].is_null());
  EXPECT_DOUBLE_EQ(r["duration_seconds"].get<double>(), 120.0);
  EXPECT_TRUE(r["ended_abnormally"].get<bool>());
}

// A killed viewer leaves its record; the next start renders it, marked
// "ended abnormally", with every event up to the kill. A record whose
// writer still runs is left alone.
TEST_F(ReportTest, KilledSessionIsRenderedAtTheNextStartAsEndedAbnormally) {
  const std::string local = writeLocalFile("a.txt", "abc");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sessionreport::SessionReport report(m_folder);
    tellSession(local);
    ::kill(getpid(), SIGKILL);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(filesEndingWith(".jsonl").size(), 1u);
  ASSERT_TRUE(filesEndingWith(".html").empty());
  const std::string crashed = filesEndingWith(".jsonl")[0];
  // a write cut short by the kill
  std::ofstream(crashed, std::ios::app) << "{\"event\":\"chat\",\"te";

  sessionreport::SessionReport next(m_folder);
  const std::string html = read(SessionReportRenderer::htmlPathOf(crashed));
  EXPECT_NE(html.find(kAbnormalMark), std::string::npos);
  expectInert(html);
  const json r = json::parse(read(SessionReportRenderer::jsonPathOf(crashed)));
  EXPECT_TRUE(r["ended_abnormally"].get<bool>());
  EXPECT_EQ(r["end_reason"], "ended abnormally");
  EXPECT_EQ(r["chat"].size(), 3u);
  EXPECT_EQ(r["transfers"].size(), 2u);
  EXPECT_EQ(r["transfers"][0]["sha256"], kAbcDigest);
  EXPECT_EQ(r["message_boxes"].size(), 1u);
  EXPECT_EQ(r["notices"].size(), 1u);
  EXPECT_EQ(r["restores"].size(), 1u);
  // the counts of the last event that carried them (the recovery)
  EXPECT_EQ(r["input"]["key_presses"], 5);
  EXPECT_EQ(r["events"].back()["event"], "restore");

  // the live record of this start is not taken for a dead one
  EXPECT_EQ(sessionreport::SessionReport::renderLeftovers(m_folder), 0);
  EXPECT_FALSE(fs::exists(next.htmlPath()));
  next.end("closed");
  EXPECT_TRUE(fs::exists(next.htmlPath()));
  // nothing is rendered twice
  EXPECT_EQ(sessionreport::SessionReport::renderLeftovers(m_folder), 0);
}

// A record that cannot be written (a full disk, a folder that cannot be
// made) says so in one log line; the events after it go nowhere and
// nothing waits or throws.
TEST_F(ReportTest, UnwritableRecordLogsOneLineAndTheSessionGoesOn) {
  struct Case {
    const char *name;
    std::function<void(ReportTest &)> run;
  };
  const std::vector<Case> cases = {
      {"full disk",
       [](ReportTest &) {
         SessionRecord record = SessionRecord::atPath("/dev/full");
         for (int i = 0; i < 20; ++i) record.append("chat", {{"text", "line"}});
         EXPECT_TRUE(record.failed());
       }},
      {"folder below a file",
       [](ReportTest &t) {
         const std::string file = t.writeLocalFile("plain", "x");
         sessionreport::SessionReport report(file + "/Reports");
         for (int i = 0; i < 20; ++i) sessionreport::chat(sessionreport::ChatSide::Customer, "line");
         sessionreport::keyPressed();
         report.end("closed");
         EXPECT_FALSE(fs::exists(report.htmlPath()));
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(m_logLock);
      m_reportLog.clear();
    }
    c.run(*this);
    const std::vector<std::string> log = reportLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("the session goes on without its report"), std::string::npos) << log[0];
  }
}

TEST_F(ReportTest, ReportFolderFollowsTheSettingElseTheHome) {
  EXPECT_EQ(sessionreport::folder(), m_root + "/home/Reports/");
  std::ofstream(m_root + "/settings.conf") << "vSessionReportFolder=" << m_root << "/elsewhere\n";
  EXPECT_EQ(sessionreport::folder(), m_root + "/elsewhere/");
}

}  // namespace

namespace {

// The page speaks the session's language: its fixed texts, the values it
// knows (who wrote, which way a file went, how the session ended) and the
// menu commands come from the string table; what came from outside stays
// as it was, escaped.
// A pushed address keeps where it leads, never what signs in there.
TEST(ReportAddress, SignInPartsOfAnAddressAreLeftOut) {
  const struct {
    const char *url;
    const char *kept;
  } cases[] = {
      {"https://example.com/help", "https://example.com/help"},
      {"https://example.com/login?token=abc&x=1", "https://example.com/login"},
      {"https://user:secret@example.com/a?b#c", "https://example.com/a"},
      {"https://user@example.com", "https://example.com"},
      {"https://example.com/path@with-at/x", "https://example.com/path@with-at/x"},
      {"example.com/page#section", "example.com/page"},
      {"", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(sessionreport::addressWithoutSecrets(c.url), c.kept) << c.url;
}

TEST(ReportLanguage, PageFollowsTheSessionsLanguage) {
  struct Case {
    const char *code;
    UiLanguage language;
    const char *title, *customer, *download, *saveScreen, *technicianEnded, *completed;
  } cases[] = {
      {"en", UiLanguage::English, "Session report", "Customer", "Download", "Save Screen",
       "The technician ended the session.", "Completed"},
      {"ja", UiLanguage::Japanese, "セッションレポート", "お客様", "ダウンロード", "画面を保存",
       "担当者がセッションを終了しました。", "完了"},
      {"ko", UiLanguage::Korean, "세션 보고서", "고객", "다운로드", "화면 저장", "상담원이 세션을 종료했습니다.",
       "완료"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    const std::vector<json> events = {
        {{"event", "record_started"}, {"time", "2024-01-31T12:00:00.000+0900"}, {"language", c.code}},
        {{"event", "chat"}, {"time", "2024-01-31T12:00:01.000+0900"}, {"from", "customer"}, {"text", kScript}},
        {{"event", "transfer"}, {"time", "2024-01-31T12:00:02.000+0900"}, {"direction", "download"},
         {"device_path", "/sdcard/a.txt"}, {"local_path", "/tmp/a.txt"}, {"size", 3}, {"result", "Completed"}},
        {{"event", "menu_command"}, {"time", "2024-01-31T12:00:03.000+0900"}, {"command", 32814},
         {"name", "Save Screen"}},
        {{"event", "session_ended"}, {"time", "2024-01-31T12:00:04.000+0900"}, {"reason", "technician ended"}},
    };
    const json r = SessionReportRenderer::summarise(events, "x.jsonl");
    EXPECT_EQ(r["language"], c.code);
    // the JSON keeps the recorded values whatever the language
    EXPECT_EQ(r["actions"][0]["name"], "Save Screen");
    EXPECT_EQ(r["end_reason"], "technician ended");
    EXPECT_EQ(r["transfers"][0]["result"], "Completed");
    const std::string html = SessionReportRenderer::html(r);
    EXPECT_NE(html.find(std::string("<html lang=\"") + c.code + "\">"), std::string::npos);
    EXPECT_NE(html.find(std::string("<title>") + c.title + "</title>"), std::string::npos);
    EXPECT_EQ(loadString(62000, c.language), c.title);
    for (const char *shown : {c.customer, c.download, c.saveScreen, c.technicianEnded, c.completed})
      EXPECT_NE(html.find(std::string("<td>") + shown + "</td>"), std::string::npos) << shown;
    EXPECT_NE(html.find("&lt;script&gt;document.title=&#39;X&#39;&lt;/script&gt;"), std::string::npos);
  }
}

}  // namespace
