/*
 * Checks the pixel layouts of the colour depth presets and the memory, clipping and copying rules
 * of the frame buffers built on them. The tests paint known values, run one operation, and read
 * single pixels or the whole memory back, so an operation is judged by the bytes it leaves.
 * Expected pictures are worked out apart from the operation under test, from coordinates or
 * through a second buffer. The last test covers the bitmap-backed frame buffer, with a recording
 * target standing in for the screen.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/Exception.h"
#include "decoding/DibFrameBuffer.h"
#include "decoding/FrameBuffer.h"
#include "tests/decoding/DecodingTestSupport.h"

using dectest::makeFb;
using dectest::pixelAt;

namespace {

// Fills every pixel with a value unique to its position.
void paintPattern(FrameBuffer &fb, uint32_t seed = 0) {
  Dimension d = fb.getDimension();
  // The + 1 keeps the value at (0, 0) above zero, so a painted pixel differs from makeFb's default
  // fill; with seed 0, (2, 1) gets 1003. Values stay distinct up to a width of 1000. On the 9 x 7
  // buffers used below even their low bytes differ, which matters for the 8-bit preset.
  for (int y = 0; y < d.height; y++)
    for (int x = 0; x < d.width; x++) fb.fillRectangle(Rect(x, y, x + 1, y + 1), seed + uint32_t(y * 1000 + x + 1));
}

}  // namespace

TEST(PixelFormatTest, PresetsHaveTheirLayouts) {
  struct Case {
    int preset;
    const char *name;
    int bpp, depth, rmax, gmax, bmax, rs, gs, bs;
    // White is each component's maximum moved to its shift and joined: for 256color 7 | 7 << 3 | 3
    // << 6 = 0xff. At 32 bits only 24 are used, so the top byte stays zero.
    uint32_t white;
  } cases[] = {
      {0, "8color", 8, 3, 1, 1, 1, 2, 1, 0, 0x07},
      {1, "64color", 8, 6, 3, 3, 3, 4, 2, 0, 0x3f},
      {2, "256color", 8, 8, 7, 7, 3, 0, 3, 6, 0xff},
      {3, "16bit", 16, 16, 31, 63, 31, 11, 5, 0, 0xffff},
      {4, "32bit", 32, 24, 255, 255, 255, 16, 8, 0, 0xffffff},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PixelFormat pf = ColorDepthPreset::pixelFormat(c.preset);
    EXPECT_STREQ(ColorDepthPreset::name(c.preset), c.name);
    EXPECT_EQ(pf.bitsPerPixel, c.bpp);
    EXPECT_EQ(pf.colorDepth, c.depth);
    EXPECT_EQ(pf.redMax, c.rmax);
    EXPECT_EQ(pf.greenMax, c.gmax);
    EXPECT_EQ(pf.blueMax, c.bmax);
    EXPECT_EQ(pf.redShift, c.rs);
    EXPECT_EQ(pf.greenShift, c.gs);
    EXPECT_EQ(pf.blueShift, c.bs);
    EXPECT_FALSE(pf.bigEndian);

    auto fb = makeFb(c.preset, 5, 3);
    fb->fillWithColor(255, 255, 255);
    for (int y = 0; y < 3; y++)
      for (int x = 0; x < 5; x++) ASSERT_EQ(pixelAt(*fb, x, y), c.white);
  }
  PixelFormat a = ColorDepthPreset::pixelFormat(4), b = a;
  // Byte order is part of a format's identity: two formats with equal masks and shifts must still
  // compare unequal.
  b.bigEndian = true;
  EXPECT_NE(a, b);
  // Components are scaled with truncating division: 128 * 31 / 255 is 15, not 16, so the pixel is
  // 0xf80f.
  EXPECT_EQ(ColorDepthPreset::pixelFormat(3).colorToPixel(255, 0, 128), (31u << 11) | (128u * 31 / 255));
}

TEST(FrameBufferTest, SizesAndRefusedAllocations) {
  FrameBuffer fb;
  EXPECT_EQ(fb.bufferSize(), 0u);
  // A zero side is a valid empty size, not a refusal: the call succeeds, yet there is no memory.
  EXPECT_TRUE(fb.setProperties(Dimension(0, 10), ColorDepthPreset::pixelFormat(4)));
  EXPECT_EQ(fb.bufferSize(), 0u);
  EXPECT_EQ(fb.getBuffer(), nullptr);

  // Only the size is given here; the 4 bytes per pixel come from the format set together with the
  // empty size above.
  EXPECT_TRUE(fb.setDimension(Dimension(7, 3)));
  EXPECT_EQ(fb.bufferSize(), 7u * 3 * 4);
  EXPECT_EQ(fb.bytesPerRow(), 28);
  EXPECT_EQ(static_cast<uint8_t *>(fb.pixelAt(2, 1)) - static_cast<uint8_t *>(fb.getBuffer()), (2 + 7) * 4);

  // Sizes no phone has are refused instead of allocated, and leave an empty
  // frame buffer rather than one whose size does not match its memory.
  EXPECT_FALSE(fb.setDimension(Dimension(40000, 10)));
  EXPECT_EQ(fb.bufferSize(), 0u);
  // Each side is below the 40000 refused above, but the product at 4 bytes per pixel is
  // 3,600,000,000, more than a signed 32-bit integer holds.
  EXPECT_FALSE(fb.setDimension(Dimension(30000, 30000)));
  EXPECT_EQ(fb.bufferSize(), 0u);
  PixelFormat odd = ColorDepthPreset::pixelFormat(4);
  // 12 bits are not a whole number of bytes, so the format is refused even at a tiny size.
  odd.bitsPerPixel = 12;
  EXPECT_FALSE(fb.setProperties(Dimension(4, 4), odd));
  EXPECT_EQ(fb.bufferSize(), 0u);
  EXPECT_EQ(fb.getBuffer(), nullptr);
}

// Copies taken on every tick keep their block while the size stays; a new
// size gets memory of its own, and a refused size leaves none behind.
TEST(FrameBufferTest, SameSizeKeepsItsMemory) {
  FrameBuffer fb;
  ASSERT_TRUE(fb.setProperties(Dimension(64, 32), ColorDepthPreset::pixelFormat(4)));
  void *first = fb.getBuffer();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(fb.setProperties(Dimension(64, 32), ColorDepthPreset::pixelFormat(4)));
  EXPECT_EQ(fb.getBuffer(), first);
  // The new address is not compared with the first one, since an allocator may hand out the same
  // address again.
  ASSERT_TRUE(fb.setProperties(Dimension(128, 64), ColorDepthPreset::pixelFormat(4)));
  EXPECT_EQ(fb.bufferSize(), 128u * 64 * 4);
  ASSERT_NE(fb.getBuffer(), nullptr);
  // The whole new size is writable (ASan checks the block really grew).
  fb.fillRectangle(Rect(0, 0, 128, 64), 0x00FF00u);
  // The last pixel is number 63 * 128 + 127 = 8191 and ends at byte 32768; the first block had
  // only 8192 bytes.
  EXPECT_EQ(pixelAt(fb, 127, 63), 0x00FF00u);
  EXPECT_FALSE(fb.setDimension(Dimension(40000, 10)));
  EXPECT_EQ(fb.getBuffer(), nullptr);
}

TEST(FrameBufferTest, CopyRectFromClipsBothSides) {
  struct Case {
    const char *what;
    Rect dst;
    int srcX, srcY;
    Rect expectCopied;  // in destination coordinates
  } cases[] = {
      {"inside", Rect(1, 1, 4, 3), 0, 0, Rect(1, 1, 4, 3)},
      {"destination partly outside", Rect(6, 4, 12, 9), 0, 0, Rect(6, 4, 8, 6)},
      {"destination starts left of zero", Rect(-2, -1, 3, 2), 0, 0, Rect(0, 0, 3, 2)},
      {"source near its edge", Rect(0, 0, 8, 6), 4, 3, Rect(0, 0, 2, 2)},
      {"nothing in common", Rect(0, 0, 2, 2), 50, 50, Rect()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The marker 0xdead is 57005, while the pattern on a 6 x 5 source ends at 4006, so an
    // untouched pixel can't pass for a copied one.
    auto dst = makeFb(4, 8, 6, 0xdead);
    auto src = makeFb(4, 6, 5);
    paintPattern(*src);
    // Having nothing to copy still counts as success; false is kept for cases such as unequal
    // formats.
    ASSERT_TRUE(dst->copyRectFrom(c.dst, src.get(), c.srcX, c.srcY));
    // Clipping must not shift the picture: with the destination at (-2, -1) and the source at (0,
    // 0), dx is 2 and dy is 1, so destination (0, 0) shows source (2, 1).
    int dx = c.srcX - c.dst.left, dy = c.srcY - c.dst.top;
    for (int y = 0; y < 6; y++)
      for (int x = 0; x < 8; x++) {
        bool copied = !c.expectCopied.isEmpty() && Rect(x, y, x + 1, y + 1).isInside(c.expectCopied);
        uint32_t expected = copied ? pixelAt(*src, x + dx, y + dy) : 0xdead;
        ASSERT_EQ(pixelAt(*dst, x, y), expected) << x << "," << y;
      }
  }
}

TEST(FrameBufferTest, CopiesRefuseUnequalFormats) {
  auto a = makeFb(4, 4, 4, 1);
  auto b = makeFb(3, 4, 4, 2);
  // One byte per row with every bit set, so the mask can't be the reason that overlayMasked
  // refuses.
  std::vector<uint8_t> mask(4, 0xff);
  EXPECT_FALSE(a->copyRectFrom(Rect(0, 0, 4, 4), b.get(), 0, 0));
  EXPECT_FALSE(a->overlayMasked(Rect(0, 0, 4, 4), b.get(), 0, 0, mask.data()));
  EXPECT_FALSE(a->equalRectFrom(Rect(0, 0, 4, 4), b.get(), 0, 0));
  EXPECT_EQ(pixelAt(*a, 3, 3), 1u);
}

TEST(FrameBufferTest, MoveRectOverlappingEqualsCopyThroughBuffer) {
  struct Case {
    const char *what;
    Rect dst;
    int srcX, srcY;
  } cases[] = {
      {"one row down", Rect(0, 1, 9, 7), 0, 0},
      {"one row up", Rect(0, 0, 9, 6), 0, 1},
      {"diagonal right down", Rect(2, 2, 9, 7), 0, 0},
      {"left along the row", Rect(0, 3, 6, 4), 2, 3},
      {"partly outside", Rect(5, 5, 12, 12), 1, 1},
  };
  // These presets take 1, 2 and 4 bytes per pixel, so overlaps are tried at each pixel width.
  for (int preset : {0, 3, 4}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      auto fb = makeFb(preset, 9, 7);
      paintPattern(*fb);
      auto expected = makeFb(preset, 9, 7);
      ASSERT_TRUE(expected->clone(fb.get()));
      // The reference copy reads from a separate buffer, so it never reads a pixel it has already
      // written. In place, moving one row down from the top would overwrite row 1 before row 2 had
      // taken it, and row 0 would spread over the whole area.
      auto snapshot = makeFb(preset, 9, 7);
      ASSERT_TRUE(snapshot->clone(fb.get()));
      expected->copyRectFrom(c.dst, snapshot.get(), c.srcX, c.srcY);
      fb->moveRect(c.dst, c.srcX, c.srcY);
      EXPECT_EQ(memcmp(fb->getBuffer(), expected->getBuffer(), fb->bufferSize()), 0);
    }
  }
}

TEST(FrameBufferTest, FillRectangleClipsAndOverlayUsesMaskBySourceCoordinates) {
  auto fb = makeFb(3, 6, 4, 0x1111);
  fb->fillRectangle(Rect(4, -3, 10, 2), 0xabcd);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 6; x++) EXPECT_EQ(pixelAt(*fb, x, y), (x >= 4 && y < 2) ? 0xabcdu : 0x1111u);

  // A 3 x 2 source whose mask keeps a diagonal; drawn so that its first
  // column falls outside the target: the mask must follow source columns.
  auto src = makeFb(4, 3, 2, 0x00ff00);
  auto dst = makeFb(4, 4, 4, 0);
  // One byte per row, highest bit first: row 0 keeps columns 0 and 2, row 1 keeps column 1.
  const uint8_t mask[] = {0b10100000, 0b01000000};
  // Destination x is source x - 1. A mask read by destination columns would take the set bit of
  // column 0 for pixel (0, 0) and paint it.
  ASSERT_TRUE(dst->overlayMasked(Rect(-1, 0, 2, 2), src.get(), 0, 0, mask));
  EXPECT_EQ(pixelAt(*dst, 0, 0), 0u);         // source (1, 0): clear bit
  EXPECT_EQ(pixelAt(*dst, 1, 0), 0x00ff00u);  // source (2, 0)
  EXPECT_EQ(pixelAt(*dst, 0, 1), 0x00ff00u);  // source (1, 1)
  EXPECT_EQ(pixelAt(*dst, 1, 1), 0u);
}

TEST(FrameBufferTest, EqualRectFromComparesOnlyTheArea) {
  auto a = makeFb(4, 5, 5, 7);
  auto b = makeFb(4, 5, 5, 7);
  // Right and bottom edges are exclusive, so only pixel (4, 4) differs: just outside the first
  // area compared and inside the second.
  b->fillRectangle(Rect(4, 4, 5, 5), 8);
  EXPECT_TRUE(a->equalRectFrom(Rect(0, 0, 4, 4), b.get(), 0, 0));
  EXPECT_FALSE(a->equalRectFrom(Rect(0, 0, 5, 5), b.get(), 0, 0));
}

namespace {

// Keeps each source and destination pair, and returns ok so that a test can make the blit fail on
// demand.
struct RecordingTarget : DibTarget {
  std::vector<std::pair<Rect, Rect>> calls;
  bool ok = true;
  bool stretchBlit(const DibSection &, const Rect &src, const Rect &dst) override {
    calls.emplace_back(src, dst);
    return ok;
  }
};

// A missing exception is a non-fatal failure, so the remaining checks still run. The text must
// match exactly: rewording a message in the class means changing it here too.
void expectThrowsWith(const std::function<void()> &f, const char *message) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected " << message;
  } catch (const Exception &e) {
    EXPECT_STREQ(e.getMessage(), message);
  }
}

}  // namespace

TEST(DibFrameBufferTest, RefusesReallocationAndDescribesItsPixels) {
  DibFrameBuffer dib;
  RecordingTarget target;
  PixelFormat pf = ColorDepthPreset::pixelFormat(4);
  // Must come before the three-argument setProperties below, which creates the section that a
  // target needs.
  expectThrowsWith([&] { dib.setTargetDC(&target); },
                   "Can't set target DC because it is not initialized a DIB section yet");
  expectThrowsWith([&] { dib.setPixelFormat(pf); },
                   "Wrong: You shouln't use the DibFrameBuffer::setPixelFormat() function.");
  expectThrowsWith([&] { dib.setDimension(Dimension(2, 2)); },
                   "Wrong: You shouln't use the DibFrameBuffer::clone() function.");
  expectThrowsWith([&] { dib.setProperties(Dimension(2, 2), pf); },
                   "Wrong: You shouln't use this variant of the DibFrameBuffer::setProperties() function.");
  expectThrowsWith([&] { dib.setPixelFormatWithoutResize(pf); }, "This function is deprecated");
  expectThrowsWith([&] { dib.setBuffer(nullptr); },
                   "Wrong: You shouln't use the DibFrameBuffer::setBuffer() function.");

  ASSERT_TRUE(dib.setProperties(Dimension(6, 4), pf, nullptr));
  ASSERT_NE(dib.getDibSection(), nullptr);
  EXPECT_EQ(dib.getDibSection()->layout(), DibSection::Layout::Rgb32);
  // The frame buffer has no pixels of its own: drawing goes straight into the section's memory.
  EXPECT_EQ(dib.getBuffer(), dib.getDibSection()->getBuffer());
  dib.fillWithColor(255, 0, 0);
  EXPECT_EQ(pixelAt(dib, 5, 3), 0xff0000u);

  // Copies between a plain frame buffer and the bitmap go both ways.
  auto plain = makeFb(4, 6, 4, 0x123456);
  EXPECT_TRUE(dib.copyRectFrom(Rect(1, 1, 3, 3), plain.get(), 1, 1));
  EXPECT_EQ(pixelAt(dib, 2, 2), 0x123456u);
  EXPECT_EQ(pixelAt(dib, 0, 0), 0xff0000u);

  dib.setTargetDC(&target);
  dib.stretchFromDibSection(Rect(0, 0, 6, 4), Rect(0, 0, 12, 8));
  ASSERT_EQ(target.calls.size(), 1u);
  // A target that reports failure must surface as an exception, not be ignored.
  target.ok = false;
  expectThrowsWith([&] { dib.stretchFromDibSection(Rect(0, 0, 6, 4), Rect(0, 0, 3, 2)); },
                   "Can't strech blit from DIB section.");

  ASSERT_TRUE(dib.setProperties(Dimension(4, 4), ColorDepthPreset::pixelFormat(2), nullptr));
  // Fetched again after the format change, and used only until the next setProperties, which may
  // replace the section.
  const DibSection *s = dib.getDibSection();
  EXPECT_EQ(s->layout(), DibSection::Layout::Indexed8);
  // 256color: red bits 0-2, green 3-5, blue 6-7.
  EXPECT_EQ(s->colorTable()[0x07], 0xffff0000u);
  EXPECT_EQ(s->colorTable()[0xc0], 0xff0000ffu);
  // Table entries hold red in bits 16-23 and blue in the lowest byte, the reverse of the index.
  // Index 0x78 has green 7 of 7, giving 0xff, and blue 1 of 3, giving 255 / 3 = 0x55.
  EXPECT_EQ(s->colorTable()[0x38 | 0x40], 0xff00ff55u);
  ASSERT_TRUE(dib.setProperties(Dimension(4, 4), ColorDepthPreset::pixelFormat(3), nullptr));
  EXPECT_EQ(dib.getDibSection()->layout(), DibSection::Layout::Rgb16_565);
}
