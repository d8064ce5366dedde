// The session's page in a real browser (headless Chromium): hostile texts
// from the customer show as text, no script runs, nothing is loaded. The
// cases are skipped when no Chromium is installed.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>

#include "base/PngFile.h"
#include "session/report/SessionReportRenderer.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string browser() {
  for (const char *name : {"chromium", "chromium-browser", "google-chrome"}) {
    const std::string path = std::string("/usr/bin/") + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return std::string();
}

class BrowserTest : public ::testing::Test {
protected:
  void SetUp() override {
    m_browser = browser();
    if (m_browser.empty()) GTEST_SKIP() << "no Chromium installed";
    char pattern[] = "/tmp/tirv-report-browser-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    if (!m_dir.empty()) fs::remove_all(m_dir, ec);
  }

  // The page's DOM after the browser loaded it (and ran whatever it would run).
  std::string dumpDom(const std::string &page) {
    const std::string file = m_dir + "/page.html";
    std::ofstream(file, std::ios::binary) << page;
    const std::string command = "'" + m_browser + "' --headless --no-sandbox --disable-gpu --no-first-run " +
                                "--user-data-dir='" + m_dir + "/profile' --virtual-time-budget=2000 " +
                                "--dump-dom 'file://" + file + "' 2>/dev/null";
    std::string out;
    if (FILE *p = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
      ::pclose(p);
    }
    return out;
  }

  // The page as the browser draws it (a PNG of the given size).
  RgbImage screenshot(const std::string &page, int width, int height) {
    const std::string file = m_dir + "/shot.html";
    const std::string png = m_dir + "/shot.png";
    std::ofstream(file, std::ios::binary) << page;
    const std::string command = "'" + m_browser + "' --headless --no-sandbox --disable-gpu --no-first-run " +
                                "--hide-scrollbars --user-data-dir='" + m_dir + "/profile' --window-size=" +
                                std::to_string(width) + "," + std::to_string(height) + " --screenshot='" + png +
                                "' 'file://" + file + "' >/dev/null 2>&1";
    RgbImage image;
    std::string error;
    if (std::system(command.c_str()) != 0 || !readPng(png, image, error)) ADD_FAILURE() << "no screenshot: " << error;
    return image;
  }
  static size_t pixelsOf(const RgbImage &image, uint8_t r, uint8_t g, uint8_t b) {
    size_t n = 0;
    for (size_t i = 0; i + 2 < image.rgb.size(); i += 3)
      if (image.rgb[i] == r && image.rgb[i + 1] == g && image.rgb[i + 2] == b) ++n;
    return n;
  }

  std::string m_browser;
  std::string m_dir;
};

std::string base64(const std::vector<uint8_t> &bytes) {
  std::string out;
  CryptoPP::StringSource(bytes.data(), bytes.size(), true,
                         new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out), false));
  return out;
}

// Each hostile text reaches the page through another door: chat, a file
// name, the device's facts, a message box, the note. In the loaded page the
// title is the report's own, no element of theirs exists, and the text
// shows as it was written.
TEST_F(BrowserTest, HostileTextsShowAsTextAndTheTitleStays) {
  const std::string script = "<script>document.title='X'</script>";
  const std::string image = "<img src=x onerror=\"document.title='Y'\">";
  const std::string svg = "<svg onload=\"document.title='Z'\"></svg>";
  const std::vector<json> events = {
      {{"event", "record_started"}, {"time", "2024-01-31T12:00:00.000+0900"}, {"language", "en"}},
      {{"event", "device_facts"}, {"time", "2024-01-31T12:00:00.100+0900"}, {"device", {{"name", image}, {"model", svg}}}},
      {{"event", "chat"}, {"time", "2024-01-31T12:00:01.000+0900"}, {"from", "customer"}, {"text", script}},
      {{"event", "chat"}, {"time", "2024-01-31T12:00:02.000+0900"}, {"from", "customer"}, {"text", image}},
      {{"event", "transfer"}, {"time", "2024-01-31T12:00:03.000+0900"}, {"direction", "download"},
       {"device_path", "/sdcard/" + svg}, {"local_path", "/tmp/x"}, {"size", 1}, {"result", "Failure"}},
      {{"event", "message_box"}, {"time", "2024-01-31T12:00:04.000+0900"}, {"text", script}},
      {{"event", "session_note"}, {"time", "2024-01-31T12:00:05.000+0900"}, {"text", image}},
      {{"event", "capture"}, {"time", "2024-01-31T12:00:06.000+0900"}, {"path", "/c/a.png"},
       {"thumbnail_png", "\" onerror=\"document.title='T'"}},
      {{"event", "session_ended"}, {"time", "2024-01-31T12:00:07.000+0900"}, {"reason", "closed"}},
  };
  const std::string dom = dumpDom(SessionReportRenderer::html(SessionReportRenderer::summarise(events, "x.jsonl")));
  ASSERT_NE(dom.find("</html>"), std::string::npos) << "the browser gave no page";
  EXPECT_NE(dom.find("<title>Session report</title>"), std::string::npos);
  for (const char *element : {"<script", "<img", "<svg"}) EXPECT_EQ(dom.find(element), std::string::npos) << element;
  // the serialised text nodes: the texts as written
  EXPECT_NE(dom.find("&lt;script&gt;document.title='X'&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(dom.find("&lt;img src=x onerror=\"document.title='Y'\"&gt;"), std::string::npos);
  EXPECT_NE(dom.find("&lt;svg onload=\"document.title='Z'\"&gt;&lt;/svg&gt;"), std::string::npos);
}

// The pictures the page holds are drawn though the page loads nothing and
// runs nothing: a capture's thumbnail (a data: picture as the background of
// its cell) and the health plot's bars (plain boxes) show on the screen.
TEST_F(BrowserTest, ThumbnailAndHealthPlotAreDrawnWithinThePolicy) {
  RgbImage magenta;
  magenta.width = magenta.height = 8;
  for (int i = 0; i < 64; ++i) magenta.rgb.insert(magenta.rgb.end(), {255, 0, 255});
  std::vector<json> events = {
      {{"event", "record_started"}, {"time", "2024-01-31T12:00:00.000+0900"}, {"language", "en"}},
      {{"event", "capture"}, {"time", "2024-01-31T12:00:01.000+0900"}, {"path", "/c/a.png"},
       {"thumbnail_png", base64(encodePng(magenta))}},
  };
  for (int i = 0; i < 30; ++i)
    events.push_back({{"event", "health_sample"}, {"time", "2024-01-31T12:00:10.000+0900"}, {"fps", 10 + i},
                      {"round_trip_ms", 30}, {"bytes_in_per_s", 1000 * i}, {"bytes_out_per_s", 100},
                      {"encodings", {"Tight"}}, {"relay_rtt_ms", -1}, {"recoveries", 0}});
  const std::string page = SessionReportRenderer::html(SessionReportRenderer::summarise(events, "x.jsonl"));
  const RgbImage shot = screenshot(page, 1000, 2000);
  ASSERT_GT(shot.width, 0);
  EXPECT_GT(pixelsOf(shot, 255, 0, 255), 500u) << "the thumbnail is not drawn";
  EXPECT_GT(pixelsOf(shot, 0x3a, 0x7b, 0xd5), 2000u) << "the plot's bars are not drawn";
  EXPECT_GT(pixelsOf(shot, 0xe0, 0x82, 0x3a), 50u) << "the bytes out are not drawn";
}

}  // namespace
