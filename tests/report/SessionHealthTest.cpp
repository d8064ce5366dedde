#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "decoding/EncodingDefs.h"
#include "session/health/SessionHealth.h"
#include "session/report/SessionReport.h"
#include "session/report/SessionReportRenderer.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

SessionHealth::Reading reading(double seconds, uint64_t in, uint64_t out, uint64_t trips, uint64_t tripNs,
                               std::map<int32_t, uint64_t> encodings = {}, int relayUs = -1) {
  SessionHealth::Reading r;
  r.seconds = seconds;
  r.connected = true;
  r.bytesIn = in;
  r.bytesOut = out;
  r.roundTrips = trips;
  r.roundTripNanoseconds = tripNs;
  r.rectanglesByEncoding = std::move(encodings);
  r.relayRoundTripMicros = relayUs;
  return r;
}

// Each step: the core's totals at a moment and the frames painted since the
// step before; the figures are the rates between the two readings.
TEST(SessionHealth, TotalsBecomeRatesBetweenReadings) {
  using E = std::map<int32_t, uint64_t>;
  const struct Step {
    const char *what;
    SessionHealth::Reading r;
    int framesPainted;
    double fps, in, out, roundTripMs, relayMs;
    std::vector<std::string> encodings;
  } steps[] = {
      {"the first reading has nothing to compare with", reading(100, 1000, 100, 1, 50'000'000, E{{7, 4}}), 0, 0, 0, 0,
       -1, -1, {}},
      {"a second of Tight and a CopyRect, two round trips of 20 and 40 ms",
       reading(101, 51000, 600, 3, 110'000'000, E{{7, 10}, {1, 1}, {EncodingDefs::RICH_CURSOR, 3}}, 12500), 30, 30,
       50000, 500, 30, 12.5, {"CopyRect", "Tight"}},
      {"half a second: rates are per second; no update answered, encodings kept",
       reading(101.5, 61000, 600, 3, 110'000'000, E{{7, 10}, {1, 1}}), 10, 20, 20000, 0, -1, -1,
       {"CopyRect", "Tight"}},
      {"a new core counts from zero again", reading(102.5, 4000, 300, 1, 10'000'000, E{{16, 2}}), 5, 5, 4000, 300,
       10, -1, {"ZRLE"}},
  };
  SessionHealth health;
  for (const Step &s : steps) {
    SCOPED_TRACE(s.what);
    for (int i = 0; i < s.framesPainted; ++i) SessionHealth::framePainted();
    const SessionHealth::Sample got = health.sample(s.r);
    EXPECT_DOUBLE_EQ(got.framesPerSecond, s.fps);
    EXPECT_DOUBLE_EQ(got.bytesInPerSecond, s.in);
    EXPECT_DOUBLE_EQ(got.bytesOutPerSecond, s.out);
    EXPECT_NEAR(got.roundTripMs, s.roundTripMs, 1e-9);
    EXPECT_DOUBLE_EQ(got.relayRoundTripMs, s.relayMs);
    EXPECT_EQ(got.encodings, s.encodings);
    EXPECT_EQ(health.latest().bytesInPerSecond, got.bytesInPerSecond);
  }
  SessionHealth::recoveryStarted();
  SessionHealth::Reading idle;
  idle.seconds = 103.5;
  const SessionHealth::Sample off = health.sample(idle);
  EXPECT_FALSE(off.connected);
  EXPECT_EQ(off.recoveries, 1u);
  EXPECT_TRUE(off.encodings.empty());
}

// One sample in ten reaches the open report, and no more than a day of
// them: a long session's record stays bounded.
TEST(SessionHealth, EveryTenthSampleIsRecordedUpToTheBound) {
  char pattern[] = "/tmp/tirv-health-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  setenv("PLOVERNEST_HOME", (root + "/home").c_str(), 1);
  setenv("PLOVERNEST_SETTINGS", (root + "/settings.conf").c_str(), 1);
  std::string recordPath;
  const int total = SessionHealth::kRecordEvery * (SessionHealth::kMaxRecorded + 5) + 1;
  {
    sessionreport::SessionReport report(root + "/Reports/");
    recordPath = report.recordPath();
    SessionHealth health;
    for (int i = 0; i < total; ++i) {
      SessionHealth::framePainted();
      health.sample(reading(i, uint64_t(i) * 1000, uint64_t(i) * 10, 0, 0, {{7, uint64_t(i)}}, 2000));
    }
  }
  const std::vector<json> events = SessionReportRenderer::readRecord(recordPath);
  std::vector<json> samples;
  for (const json &e : events)
    if (e["event"] == "health_sample") samples.push_back(e);
  ASSERT_EQ(samples.size(), size_t(SessionHealth::kMaxRecorded));
  EXPECT_EQ(samples[0]["fps"], 1.0);
  EXPECT_EQ(samples[0]["bytes_in_per_s"], 1000);
  EXPECT_EQ(samples[0]["bytes_out_per_s"], 10);
  EXPECT_EQ(samples[0]["round_trip_ms"], -1);
  EXPECT_EQ(samples[0]["relay_rtt_ms"], 2.0);
  EXPECT_EQ(samples[0]["encodings"], json::array({"Tight"}));
  EXPECT_EQ(samples[0]["recoveries"], 0);
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
