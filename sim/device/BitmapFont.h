#pragma once

#include <cstdint>
#include <string>

#include "sim/rfb/Image.h"

namespace devsim {

// A 5 x 7 pixel font (digits, capital letters, common punctuation; small
// letters are drawn as capitals) for the simulated phone's texts.
class BitmapFont {
public:
  static constexpr int kGlyphW = 5, kGlyphH = 7, kAdvance = 6;
  // Bit 4 of each row is the leftmost pixel; unknown characters give a box.
  static const uint8_t *glyph(char c);
  // Width of a text drawn with pixels of `scale` x `scale`.
  static int textWidth(const std::string &text, int scale) { return int(text.size()) * kAdvance * scale; }
  // Draws into `fb` (0x00RRGGBB, width fbW) only inside `clip`.
  static void draw(uint32_t *fb, int fbW, const simrfb::Rect &clip, int x, int y, const std::string &text, int scale,
                   uint32_t colour);
};

}  // namespace devsim
