/*
 * Paints an artificial screenshot into a flat pixel array. make() works down the screen with a
 * cursor y that the sections advance, and later strokes cover earlier ones. fill() and disc() clip
 * to the picture, while code that writes through at() keeps its own bounds. One Lcg runs through
 * the text lines and then the photo, so one draw more or less changes the random detail that
 * follows it.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// A picture like a phone's screen, 0x00RRGGBB pixels: status bar, app bar,
// a list of text lines with avatars, an icon grid, a gradient card, a photo
// and the navigation bar. Deterministic for a given size and seed.
namespace phonescene {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  // Rows lie one after another without padding. There is no bounds check: x must be in 0..width-1
  // and y in 0..height-1.
  uint32_t &at(int x, int y) { return pixels[size_t(y) * width + x]; }
};

class Lcg {
public:
  explicit Lcg(uint32_t seed) : m_state(seed * 2654435761u + 1) {}
  uint32_t next() {
    m_state = m_state * 1664525u + 1013904223u;
    // The low bits of such a generator repeat quickly: bit 0 of the state merely alternates.
    // Dropping eight bits keeps that pattern out of callers that take next() % 2 or % 3.
    return m_state >> 8;
  }
  // Both ends are included, so range(2, 8) is 2 + next() % 7. hi must not be below lo.
  int range(int lo, int hi) { return lo + int(next() % uint32_t(hi - lo + 1)); }

private:
  uint32_t m_state;
};

inline uint32_t rgb(int r, int g, int b) {
  // Clamping keeps a channel outside 0..255 from spilling into its neighbours' bits.
  return uint32_t(std::clamp(r, 0, 255)) << 16 | uint32_t(std::clamp(g, 0, 255)) << 8 | uint32_t(std::clamp(b, 0, 255));
}

// x1 and y1 are exclusive. A rectangle with x1 <= x0 after clipping paints nothing.
inline void fill(Picture &p, int x0, int y0, int x1, int y1, uint32_t c) {
  x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, p.width), y1 = std::min(y1, p.height);
  for (int y = y0; y < y1; y++) std::fill(&p.at(x0, y), &p.at(x0, y) + std::max(0, x1 - x0), c);
}

inline void disc(Picture &p, int cx, int cy, int r, uint32_t c) {
  for (int y = cy - r; y <= cy + r; y++)
    for (int x = cx - r; x <= cx + r; x++)
      if (x >= 0 && y >= 0 && x < p.width && y < p.height && (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
        p.at(x, y) = c;
}

// A line of "text": glyph-like strokes of one colour with anti-aliased
// edges in two in-between shades.
inline void text(Picture &p, Lcg &rng, int x, int y, int width, int size, uint32_t ink, uint32_t paper) {
  // Blends k quarters of ink with 4 - k of paper: ink 33 on paper 250 gives 141 for k = 2 and 195
  // for k = 1.
  auto mix = [&](int k) {
    int r = (int((ink >> 16) & 255) * k + int((paper >> 16) & 255) * (4 - k)) / 4;
    int g = (int((ink >> 8) & 255) * k + int((paper >> 8) & 255) * (4 - k)) / 4;
    int b = (int(ink & 255) * k + int(paper & 255) * (4 - k)) / 4;
    return rgb(r, g, b);
  };
  int end = x + width;
  // width decides where the last glyph may start, not where it ends, so a line can run slightly
  // past end.
  while (x < end) {
    int word = rng.range(2, 8);
    for (int i = 0; i < word && x < end; i++) {
      int gw = std::max(2, size * rng.range(45, 70) / 100);
      int stem = std::max(1, size / 8);
      int top = y + (rng.next() % 3 == 0 ? 0 : size / 3);
      fill(p, x, top, x + stem, y + size, ink);
      fill(p, x + gw - stem, y + size / 3, x + gw, y + size, ink);
      fill(p, x, y + size / 3, x + gw, y + size / 3 + stem, ink);
      if (rng.next() % 2) fill(p, x, y + size - stem, x + gw, y + size, ink);
      fill(p, x + stem, top, x + stem + 1, y + size, mix(2));
      fill(p, x + gw, y + size / 3, x + gw + 1, y + size, mix(1));
      x += gw + std::max(1, size / 6);
    }
    x += size / 2;
  }
}

inline Picture make(int width, int height, uint32_t seed = 1) {
  Picture p;
  p.width = width;
  p.height = height;
  p.pixels.assign(size_t(width) * height, rgb(250, 250, 250));
  Lcg rng(seed);
  const double s = width / 1080.0;  // scale of every element
  // Vertical measures scale with the width too; height only decides how many rows fit and what is
  // left for the photo. The minimum of 1 keeps thin lines visible on small pictures.
  auto S = [&](double v) { return std::max(1, int(v * s)); };

  // Status bar and app bar.
  int y = 0;
  fill(p, 0, 0, width, S(72), rgb(21, 101, 192));
  text(p, rng, S(40), S(22), S(120), S(28), rgb(255, 255, 255), rgb(21, 101, 192));
  for (int i = 0; i < 4; i++) fill(p, width - S(60) * (i + 1), S(24), width - S(60) * (i + 1) + S(30), S(52), rgb(255, 255, 255));
  y = S(72);
  fill(p, 0, y, width, y + S(160), rgb(25, 118, 210));
  text(p, rng, S(48), y + S(60), S(420), S(48), rgb(255, 255, 255), rgb(25, 118, 210));
  y += S(160);

  // Gradient card.
  int cardTop = y + S(32), cardBottom = cardTop + S(300);
  for (int yy = cardTop; yy < std::min(cardBottom, height); yy++)
    for (int x = S(32); x < width - S(32); x++) {
      double t = double(x) / width, u = double(yy - cardTop) / (cardBottom - cardTop);
      p.at(x, yy) = rgb(int(255 * (0.9 - 0.5 * t)), int(120 + 100 * u), int(200 + 50 * t));
    }
  text(p, rng, S(80), cardTop + S(60), S(600), S(44), rgb(255, 255, 255), rgb(200, 160, 220));
  y = cardBottom + S(32);

  // List rows with avatars.
  const uint32_t avatars[] = {rgb(239, 83, 80), rgb(102, 187, 106), rgb(255, 167, 38), rgb(126, 87, 194)};
  // At 1080 x 2340 the rows run from y = 596 to 1646. The test uses the full height, so on a
  // shorter picture a row may reach into the navigation bar, which is painted last and covers it.
  for (int row = 0; row < 7 && y + S(150) < height; row++) {
    disc(p, S(100), y + S(75), S(52), avatars[row % 4]);
    text(p, rng, S(190), y + S(30), S(rng.range(400, 700)), S(40), rgb(33, 33, 33), rgb(250, 250, 250));
    text(p, rng, S(190), y + S(90), S(rng.range(300, 800)), S(30), rgb(117, 117, 117), rgb(250, 250, 250));
    fill(p, S(190), y + S(149), width, y + S(150), rgb(224, 224, 224));
    y += S(150);
  }

  // Icon grid.
  const uint32_t icons[] = {rgb(66, 133, 244), rgb(219, 68, 55), rgb(244, 180, 0), rgb(15, 157, 88), rgb(171, 71, 188)};
  for (int row = 0; row < 2 && y + S(220) < height; row++) {
    for (int col = 0; col < 5; col++) {
      int x0 = S(40) + col * S(205);
      fill(p, x0 + S(20), y + S(20), x0 + S(160), y + S(160), icons[(row * 5 + col) % 5]);
      disc(p, x0 + S(90), y + S(90), S(30), rgb(255, 255, 255));
      text(p, rng, x0 + S(30), y + S(175), S(120), S(26), rgb(66, 66, 66), rgb(250, 250, 250));
    }
    y += S(220);
  }

  // A photo: smooth shapes with sensor-like noise, down to the navigation bar.
  int photoBottom = height - S(130);
  // At 1080 x 2340 this covers rows 2106 to 2209; on a short picture the loop may not run at all.
  for (int yy = y + S(20); yy < photoBottom; yy++)
    for (int x = 0; x < width; x++) {
      double fx = double(x) / width, fy = double(yy - y) / std::max(1, photoBottom - y);
      double sky = 0.5 + 0.5 * std::sin(fx * 6.3 + fy * 2.1);
      double hill = fy > 0.55 + 0.15 * std::sin(fx * 9.0) ? 1.0 : 0.0;
      // One draw per pixel, -12 to 12, is added to all three channels, so the noise varies
      // brightness rather than hue and leaves few equal neighbours.
      int noise = int(rng.next() % 25) - 12;
      int r = int(90 + 100 * sky * (1 - hill) + 40 * hill) + noise;
      int g = int(140 + 60 * sky * (1 - hill) + 90 * hill) + noise;
      int b = int(200 + 40 * sky * (1 - hill) + 30 * hill) + noise;
      p.at(x, yy) = rgb(r, g, b);
    }

  // Navigation bar.
  fill(p, 0, height - S(130), width, height, rgb(0, 0, 0));
  for (int i = 0; i < 3; i++) {
    int cx = width / 4 * (i + 1);
    // The smaller black disc must come second: it cuts the light one down to a ring.
    disc(p, cx, height - S(65), S(26), rgb(230, 230, 230));
    disc(p, cx, height - S(65), S(20), rgb(0, 0, 0));
  }
  return p;
}

}  // namespace phonescene
