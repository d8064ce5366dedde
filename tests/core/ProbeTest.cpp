/*
 * Checks the probe's command-line parsing and its snapshot path, from frame buffer through RGB
 * image to PNG file and back. The parsing test runs one long command line, a table of refused
 * ones, and a few short ones for help, defaults and broker options. The snapshot test paints the
 * same small picture in four colour presets, reusing one temporary file. The two tests share no
 * state.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/probe/FrameBufferRgb.h"
#include "app/probe/ProbeOptions.h"
#include "decoding/EncodingDefs.h"
#include "decoding/FrameBuffer.h"
#include "decoding/PixelFormat.h"

namespace {

TEST(ProbeOptionsTest, ParsesEveryOptionAndRefusesNonsense) {
  ProbeOptions o;
  std::string error;
  ASSERT_TRUE(parseProbeArguments({"--relay", "10.0.0.2:5999", "--server-num", "-3", "--frames", "40", "--encoding",
                                   "ZRLE", "--depth", "16", "--jpeg-quality", "2", "--compress-level", "0",
                                   "--no-copyrect", "--no-cursor-shape", "--snapshot", "a.png", "--record", "r.bin",
                                   "--stats"},
                                  o, error))
      << error;
  EXPECT_EQ(o.relayHost, "10.0.0.2");
  EXPECT_EQ(o.relayPort, 5999);
  EXPECT_EQ(o.serverNumber, -3);
  EXPECT_EQ(o.frames, 40u);
  EXPECT_EQ(o.seconds, 60);  // the time allowed for the frames when not given
  EXPECT_EQ(o.preferredEncoding, EncodingDefs::ZRLE);
  EXPECT_EQ(o.depthPreset, ColorDepthPreset::Bits16);
  EXPECT_EQ(o.jpegQuality, 2);
  EXPECT_EQ(o.compressionLevel, 0);
  EXPECT_FALSE(o.copyRect);
  EXPECT_FALSE(o.cursorShapes);
  EXPECT_EQ(o.snapshotPath, "a.png");
  EXPECT_EQ(o.recordPath, "r.bin");
  EXPECT_TRUE(o.stats);

  // Each row pairs arguments with the exact error text, so rewording a parser message fails the
  // test. Rows about other options start with a valid --relay, otherwise the missing-connection
  // error could hide the one under test.
  struct Bad {
    std::vector<std::string> args;
    const char *error;
  } bad[] = {
      {{}, "--relay HOST:PORT or the viewer's broker options (-T, -serverIP, -serverPort) are required"},
      {{"--relay", "h:1", "-T", "abc"}, "give either --relay or the viewer's broker options, not both"},
      {{"--relay", "host"}, "--relay takes HOST:PORT"},
      {{"--relay", "host:0"}, "--relay takes HOST:PORT"},
      {{"--relay", "host:70000"}, "--relay takes HOST:PORT"},
      {{"--relay", "h:1", "--seconds", "0"}, "--seconds takes a positive number of seconds"},
      {{"--relay", "h:1", "--seconds", "nan"}, "--seconds takes a positive number of seconds"},
      {{"--relay", "h:1", "--frames", "-1"}, "--frames takes a positive number"},
      {{"--relay", "h:1", "--encoding", "jpeg"}, "unknown encoding jpeg (raw, rre, hextile, tight, zrle)"},
      {{"--relay", "h:1", "--depth", "24"}, "--depth takes 8, 16, 32 or a preset name"},
      {{"--relay", "h:1", "--jpeg-quality", "10"}, "--jpeg-quality takes 0 to 9"},
      {{"--relay", "h:1", "--snapshot"}, "--snapshot needs a value"},
      {{"--relay", "h:1", "--colour"}, "unknown option '--colour'"},
  };
  // Fresh options and a fresh error string for each row keep one case from passing on what another
  // left behind.
  for (const Bad &b : bad) {
    ProbeOptions p;
    std::string e;
    EXPECT_FALSE(parseProbeArguments(b.args, p, e)) << b.error;
    EXPECT_EQ(e, b.error);
  }
  ProbeOptions h;
  // Help is accepted alone, although the first bad row shows that a connection is otherwise
  // required.
  EXPECT_TRUE(parseProbeArguments({"--help"}, h, error));
  EXPECT_TRUE(h.help);
  ProbeOptions d;
  EXPECT_TRUE(parseProbeArguments({"--relay", "h:1", "--depth", "8"}, d, error));
  EXPECT_EQ(d.depthPreset, ColorDepthPreset::Color256);
  // Without --frames the time defaults to 10 seconds; the long command line above gave --frames
  // and got 60.
  EXPECT_EQ(d.seconds, 10);
  // The viewer's own options, values included, are kept for the broker.
  ProbeOptions v;
  // The -5 must stay with -M as its value despite the leading dash, while --stats is the probe's
  // own option and must not appear in viewerArgs.
  EXPECT_TRUE(parseProbeArguments({"-T", "tick", "-serverIP", "10.0.0.1", "-serverPort", "443", "-M", "-5", "--stats"},
                                  v, error));
  EXPECT_EQ(v.viewerArgs, (std::vector<std::string>{"-T", "tick", "-serverIP", "10.0.0.1", "-serverPort", "443", "-M", "-5"}));
  EXPECT_TRUE(v.stats);
}

TEST(ProbeSnapshotTest, FrameBufferOfEachPresetRoundTripsThroughPng) {
  // mkstemp replaces the X's in place, so this has to be a writable array. Only the unique name is
  // needed: the descriptor is closed and the PNG functions open the path themselves.
  char path[] = "/tmp/tirv-probe-png-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  for (int preset : {ColorDepthPreset::Color8, ColorDepthPreset::Color256, ColorDepthPreset::Bits16,
                     ColorDepthPreset::Bits32}) {
    PixelFormat pf = ColorDepthPreset::pixelFormat(preset);
    FrameBuffer fb;
    ASSERT_TRUE(fb.setProperties(Dimension(7, 3), pf));
    fb.fillWithColor(0, 0, 0);
    fb.fillRectangle(Rect(1, 1, 3, 2), pf.colorToPixel(255, 255, 255));
    fb.fillRectangle(Rect(6, 2, 7, 3), pf.colorToPixel(255, 0, 0));
    RgbImage image = frameBufferToRgb(fb);
    std::string error;
    ASSERT_TRUE(writePng(path, image, error)) << error;
    RgbImage back;
    ASSERT_TRUE(readPng(path, back, error)) << error;
    EXPECT_EQ(back.width, 7);
    EXPECT_EQ(back.height, 3);
    // This compares the file with the image it was written from; the pixel checks below also cover
    // the conversion out of the frame buffer.
    EXPECT_EQ(back.rgb, image.rgb);
    auto at = [&](int x, int y) {
      // Three bytes per pixel, rows of 7: (6, 2) starts at (2 * 7 + 6) * 3 = 60, the last pixel of
      // the 63 bytes. Red 255, 0, 0 packs to 0xFF0000.
      const uint8_t *p = &back.rgb[(size_t(y) * 7 + x) * 3];
      return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    EXPECT_EQ(at(0, 0), 0u) << ColorDepthPreset::name(preset);
    EXPECT_EQ(at(2, 1), 0xFFFFFFu) << ColorDepthPreset::name(preset);
    EXPECT_EQ(at(6, 2), 0xFF0000u) << ColorDepthPreset::name(preset);
  }
  std::remove(path);
}

}  // namespace
