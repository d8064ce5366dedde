#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "view/PictureScaler.h"
#include "view/ViewScaler.h"

namespace {

struct Picture {
  Dimension size;
  std::vector<uint32_t> px;
  explicit Picture(Dimension d) : size(d), px(size_t(d.width) * d.height, 0) {}
  uint8_t *bytes() { return reinterpret_cast<uint8_t *>(px.data()); }
  size_t stride() const { return size_t(size.width) * 4; }
  uint32_t at(int x, int y) const { return px[size_t(y) * size.width + x]; }
};

void fillRandom(Picture &p, const Rect &r, std::mt19937 &rng) {
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) p.px[size_t(y) * p.size.width + x] = rng() & 0xFFFFFF;
}

Rect randomRect(Dimension d, std::mt19937 &rng) {
  const int l = int(rng() % d.width), t = int(rng() % d.height);
  return Rect(l, t, l + 1 + int(rng() % (d.width - l)), t + 1 + int(rng() % (d.height - t)));
}

}  // namespace

// Bilinear at the pixel centres, clamped at the edges, opaque.
TEST(PictureScaler, BlendsTheTwoNearestPixelsAtEachCentre) {
  Picture src(Dimension(2, 1));
  src.px = {0x000000, 0xFFFFFF};
  Picture dst(Dimension(4, 1));
  PictureScaler s;
  s.setSizes(src.size, dst.size);
  s.scale(src.bytes(), src.stride(), dst.bytes(), dst.stride(), Rect(0, 0, 4, 1));
  // centres at -0.25, 0.25, 0.75 and 1.25 source pixels
  EXPECT_EQ(dst.px, (std::vector<uint32_t>{0xFF000000, 0xFF3F3F3F, 0xFFBFBFBF, 0xFFFFFFFF}));
}

// In two dimensions each destination pixel blends its two columns in each
// of its two rows (every byte a + (b - a) x w / 256, rounded down), then the
// two results by the row weight: the same on every path (pairs of pixels,
// a single last pixel, one row alone) for shrinking, enlarging and mixed
// fits, with and without the widest vector loop, against the formula
// written out pixel by pixel.
TEST(PictureScaler, BlendsColumnsInEachRowThenTheRows) {
  struct Case {
    Dimension source, destination;
  } cases[] = {{{1084, 2340}, {301, 650}}, {{7, 5}, {20, 13}}, {{40, 9}, {11, 30}}, {{3, 3}, {3, 3}}, {{1, 6}, {5, 4}}};
  std::mt19937 rng(5);
  for (int wide = 0; wide < 2; ++wide)
  for (const Case &c : cases) {
    PictureScaler::allowWideVectors(wide == 1);
    SCOPED_TRACE(testing::Message() << c.source.width << "x" << c.source.height << " -> " << c.destination.width << "x"
                                    << c.destination.height << (wide ? "" : " (narrow vectors)"));
    Picture src(c.source), got(c.destination);
    fillRandom(src, c.source.getRect(), rng);
    PictureScaler s;
    s.setSizes(c.source, c.destination);
    s.scale(src.bytes(), src.stride(), got.bytes(), got.stride(), c.destination.getRect());
    // the taps: centre (i + 0.5) x ratio - 0.5, clamped at both edges
    auto tap = [](int i, int from, int to, int &first, int &second, int &w) {
      const double at = (i + 0.5) * double(from) / double(to) - 0.5;
      first = int(std::floor(at));
      w = int(std::lround((at - first) * 256));
      if (w == 256) ++first, w = 0;
      if (first < 0) first = 0, w = 0;
      if (first >= from - 1) first = from - 1, w = 0;
      second = std::min(first + 1, from - 1);
    };
    auto mix = [](uint32_t a, uint32_t b, int w) {
      uint32_t r = 0;
      for (int k = 0; k < 24; k += 8)
        r |= ((((a >> k) & 0xFF) * uint32_t(256 - w) + ((b >> k) & 0xFF) * uint32_t(w)) >> 8) << k;
      return r;
    };
    int bad = 0;
    for (int y = 0; y < c.destination.height; ++y)
      for (int x = 0; x < c.destination.width; ++x) {
        int x0, x1, wx, y0, y1, wy;
        tap(x, c.source.width, c.destination.width, x0, x1, wx);
        tap(y, c.source.height, c.destination.height, y0, y1, wy);
        const uint32_t want =
            0xFF000000u | mix(mix(src.at(x0, y0), src.at(x1, y0), wx), mix(src.at(x0, y1), src.at(x1, y1), wx), wy);
        if (got.at(x, y) != want && ++bad <= 3)
          ADD_FAILURE() << "at " << x << ", " << y << ": " << std::hex << got.at(x, y) << " want " << want;
      }
    EXPECT_EQ(bad, 0);
  }
  PictureScaler::allowWideVectors(true);
}

// A picture kept at the destination size and brought up to date only where
// the source changed equals the whole picture scaled again, shrinking,
// enlarging and both at once; for a shrinking fit the changed pixels lie
// inside the view's rectangle grown by one pixel.
TEST(PictureScaler, ChangedPartsScaledAloneMatchTheWholePicture) {
  struct Case {
    Dimension source, window;
  } cases[] = {{{1084, 2340}, {300, 612}}, {{1084, 2340}, {1000, 700}}, {{64, 48}, {200, 150}}, {{1, 1}, {5, 3}}};
  std::mt19937 rng(7);
  for (const Case &c : cases) {
    // the destination is the picture the view fits into that window
    ViewScaler view;
    view.setSourceSize(c.source);
    view.setWindow(c.window.getRect());
    const Rect picture = view.pictureRect();
    const Dimension destination(picture.getWidth(), picture.getHeight());
    SCOPED_TRACE(testing::Message() << c.source.width << "x" << c.source.height << " -> " << destination.width << "x"
                                    << destination.height);
    Picture src(c.source), kept(destination), fresh(destination);
    PictureScaler s;
    s.setSizes(c.source, destination);
    fillRandom(src, c.source.getRect(), rng);
    s.scale(src.bytes(), src.stride(), kept.bytes(), kept.stride(), destination.getRect());
    for (int i = 0; i < 20; ++i) {
      const Rect changed = randomRect(c.source, rng);
      fillRandom(src, changed, rng);
      const Rect area = s.destinationOf(changed);
      s.scale(src.bytes(), src.stride(), kept.bytes(), kept.stride(), area);
      s.scale(src.bytes(), src.stride(), fresh.bytes(), fresh.stride(), destination.getRect());
      ASSERT_EQ(kept.px, fresh.px) << "after change " << i;
      if (destination.width < c.source.width && destination.height < c.source.height) {
        Rect grown = view.scaleRect(changed);
        grown = Rect(grown.left - 1 - picture.left, grown.top - 1 - picture.top, grown.right + 1 - picture.left,
                     grown.bottom + 1 - picture.top);
        EXPECT_TRUE(area.isInside(grown)) << "change " << i;
      }
    }
    // the rows each band may finish read only rows above it
    for (int row = 0; row <= c.source.height; ++row) {
      const int ready = s.rowsAbove(row);
      const Rect below = s.destinationOf(Rect(0, row, c.source.width, c.source.height));
      EXPECT_TRUE(below.isEmpty() || below.top >= ready) << "row " << row;
    }
  }
}

// Scaling out of a memory that holds only the top-left part of the source
// (a frame buffer whose picture is rounded up to multiples of 4) equals
// scaling the source with the rest black, in any part of the destination.
TEST(PictureScaler, SourceBeyondTheHeldPixelsReadsAsBlack) {
  struct Case {
    Dimension held, source, destination;
  } cases[] = {{{1082, 2339}, {1084, 2340}, {300, 648}},
               {{5, 7}, {8, 8}, {16, 16}},
               {{9, 3}, {12, 4}, {3, 1}},
               {{1, 1}, {4, 4}, {4, 4}}};
  std::mt19937 rng(11);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.held.width << "x" << c.held.height << " of " << c.source.width << "x"
                                    << c.source.height);
    Picture held(c.held), padded(c.source);
    fillRandom(held, c.held.getRect(), rng);
    for (int y = 0; y < c.held.height; ++y)
      for (int x = 0; x < c.held.width; ++x) padded.px[size_t(y) * c.source.width + x] = held.at(x, y);
    PictureScaler s;
    s.setSizes(c.source, c.destination);
    Picture want(c.destination), got(c.destination);
    s.scale(padded.bytes(), padded.stride(), want.bytes(), want.stride(), c.destination.getRect());
    for (int k = 0; k < 4; ++k) {
      const Rect part = k == 0 ? c.destination.getRect() : randomRect(c.destination, rng);
      s.scale(held.bytes(), held.stride(), c.held, got.bytes(), got.stride(), part);
    }
    EXPECT_EQ(got.px, want.px);
  }
}
