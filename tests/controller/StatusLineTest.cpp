/*
 * Checks the texts of the viewer's status line: byte counts as KB or MB, the whole line joined
 * with " | " from a Fields value, and seconds as hh:mm:ss.
 */
#include <gtest/gtest.h>

#include "session/controller/StatusLine.h"

namespace {

TEST(StatusLine, Traffic) {
  // Kilobytes are cut off, not rounded: 1024 * 1023 + 1023 bytes is one byte short of a megabyte
  // and still reads "1023 KB". From 1024 * 1024 on the text changes to megabytes with two
  // decimals.
  struct Case {
    uint64_t bytes;
    const char *text;
  } cases[] = {
      {0, "0 KB"},
      {1023, "0 KB"},
      {1024, "1 KB"},
      {1024ull * 1023 + 1023, "1023 KB"},
      {1024ull * 1024, "1.00 MB"},
      {1024ull * 1536, "1.50 MB"},
      {1024ull * 1024 * 5120, "5120.00 MB"},
      {1024ull * 1024 * 1024 * 4096, "4194304.00 MB"},  // far beyond 32 bits of kilobytes
  };
  for (const auto &c : cases) EXPECT_EQ(statusline::formatTraffic(c.bytes), c.text) << c.bytes;
  EXPECT_EQ(statusline::trafficText(2048, 1024 * 1024 * 2), "[Sent] 2 KB [Recieved] 2.00 MB");
}

TEST(StatusLine, WholeLine) {
  statusline::Fields f;
  f.sentBytes = 1024;
  f.receivedBytes = 2 * 1024 * 1024;
  f.viaGateway = "Via Gateway";
  f.width = 1080;
  f.height = 2340;
  f.colourDepth = "32bit";
  f.autoText = "Auto";
  EXPECT_EQ(statusline::build(f), "[Sent] 1 KB [Recieved] 2.00 MB | Via Gateway | 1080 X 2340 | 32bit | Auto");
  // A zoom percentage takes the place of autoText. The recording state goes in before it with its
  // own separator, and leaves no gap when unset.
  f.zoomPercent = 50;
  f.recordingState = "Recording..";
  EXPECT_EQ(statusline::build(f),
            "[Sent] 1 KB [Recieved] 2.00 MB | Via Gateway | 1080 X 2340 | 32bit | Recording.. | 50%");
  f.recordingState = "Pausing..";
  f.colourDepth = "16bit";
  EXPECT_EQ(statusline::build(f),
            "[Sent] 1 KB [Recieved] 2.00 MB | Via Gateway | 1080 X 2340 | 16bit | Pausing.. | 50%");
}

TEST(StatusLine, Elapsed) {
  EXPECT_EQ(statusline::formatElapsed(0), "00:00:00");
  EXPECT_EQ(statusline::formatElapsed(59), "00:00:59");
  EXPECT_EQ(statusline::formatElapsed(3661), "01:01:01");
  EXPECT_EQ(statusline::formatElapsed(23 * 3600 + 59 * 60 + 59), "23:59:59");
  EXPECT_EQ(statusline::formatElapsed(86400 + 5), "00:00:05");  // hours within the day
  EXPECT_EQ(statusline::formatElapsed(-3), "00:00:00");         // clock set back
}

}  // namespace
