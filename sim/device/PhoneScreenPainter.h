#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>

namespace devsim {

// An owned cairo image surface: opaque (RGB24, the screen's own pixel
// layout) or with alpha (sprites drawn over other layers).
class PhoneSurface {
public:
  PhoneSurface() = default;
  PhoneSurface(int width, int height, bool alpha);
  // Draws straight into 0x00RRGGBB pixels owned by the caller.
  PhoneSurface(uint32_t *pixels, int width, int height);
  ~PhoneSurface();
  PhoneSurface(PhoneSurface &&o) noexcept;
  PhoneSurface &operator=(PhoneSurface &&o) noexcept;
  PhoneSurface(const PhoneSurface &) = delete;
  PhoneSurface &operator=(const PhoneSurface &) = delete;

  cairo_surface_t *get() const { return m_surface; }
  explicit operator bool() const { return m_surface != nullptr; }

private:
  cairo_surface_t *m_surface = nullptr;
};

// A cairo context on a surface with the phone's look: colours as 0xRRGGBB,
// the Noto fonts (Noto Sans; Noto Sans CJK for texts with Korean, Japanese
// or other non-Latin characters), grey anti-aliasing, no hinting, as a
// phone renders them.
class PhonePainter {
public:
  explicit PhonePainter(const PhoneSurface &surface);
  ~PhonePainter();
  PhonePainter(const PhonePainter &) = delete;
  PhonePainter &operator=(const PhonePainter &) = delete;

  cairo_t *cr() const { return m_cr; }

  void colour(uint32_t rgb, double alpha = 1.0);
  void fillRect(double x, double y, double w, double h, uint32_t rgb);
  void roundRectPath(double x, double y, double w, double h, double radius);
  void fillRoundRect(double x, double y, double w, double h, double radius, uint32_t rgb);
  void fillCircle(double cx, double cy, double radius, uint32_t rgb, double alpha = 1.0);

  enum class Align { Left, Centre, Right };
  // Width of `text` at `px` pixels.
  double textWidth(const std::string &text, double px, bool bold = false);
  // Draws `text` with its baseline at y.
  void text(double x, double baseline, const std::string &text, double px, uint32_t rgb, bool bold = false,
            Align align = Align::Left);
  // The baseline that centres capitals and digits of `px` on cy.
  static double centredBaseline(double cy, double px) { return cy + px * 0.357; }

  // Copies `layer` with its top-left corner at (x, y), inside `clip` only;
  // opaque layers replace what is there, others go over it.
  void blit(const PhoneSurface &layer, int x, int y, double clipX, double clipY, double clipW, double clipH,
            bool opaque);

private:
  // Picks the face for `text` and returns it as valid UTF-8.
  std::string useFont(const std::string &text, double px, bool bold);
  cairo_t *m_cr = nullptr;
};

// The text's last characters that fit into `width` at `px` (whole UTF-8
// characters).
std::string tailThatFits(PhonePainter &p, const std::string &text, double px, double width);

// Appends one character as UTF-8.
void appendUtf8(std::string &out, char32_t c);

}  // namespace devsim
