/*
 * Draws shapes, text and layers onto cairo image surfaces. A PhoneSurface owns a surface handle
 * and a PhonePainter opens a cairo context on it; layers handed to blit are PhoneSurface objects
 * too. Text goes through decode, needsCjk and encode inside useFont, which picks a face from the
 * process-wide set in phoneFonts and returns well-formed UTF-8 for cairo. Measuring and drawing
 * share that step, so a measured width matches the text drawn later. Destroying the painter
 * flushes its drawing to the surface.
 */
#include "sim/device/PhoneScreenPainter.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace devsim {

namespace {

// The four faces, found once for the whole process through a fontconfig
// configuration of our own (the best match when Noto is missing). They and
// the configuration are released at exit, so leak checkers see nothing
// left; the process-wide configuration other libraries share is not ours
// to end.
struct PhoneFonts {
  FcConfig *config = nullptr;
  cairo_font_face_t *latin[2] = {nullptr, nullptr};  // regular, bold
  cairo_font_face_t *cjk[2] = {nullptr, nullptr};
  cairo_font_options_t *options = nullptr;
};

// Returns a face reference that the caller must destroy. Fontconfig expects both substitution
// steps before a match: they apply the configured rules and fill in what the name leaves open.
cairo_font_face_t *matchFace(FcConfig *config, const char *name) {
  FcPattern *pattern = FcNameParse(reinterpret_cast<const FcChar8 *>(name));
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern *match = FcFontMatch(config, pattern, &result);
  FcPatternDestroy(pattern);
  // A null match, as when no font is installed, falls back to cairo's own font selection.
  if (match == nullptr) return cairo_toy_font_face_create("sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  // The face keeps its own hold on the pattern, so the match can be released right after.
  cairo_font_face_t *face = cairo_ft_font_face_create_for_pattern(match);
  FcPatternDestroy(match);
  return face;
}

const PhoneFonts &phoneFonts() {
  static PhoneFonts fonts;
  static std::once_flag once;
  // The first caller loads the fonts while others arriving meanwhile wait. Afterwards the set is
  // read without a lock, so it must stay unchanged.
  std::call_once(once, [] {
    fonts.config = FcInitLoadConfigAndFonts();
    fonts.latin[0] = matchFace(fonts.config, "Noto Sans:weight=regular");
    fonts.latin[1] = matchFace(fonts.config, "Noto Sans:weight=bold");
    fonts.cjk[0] = matchFace(fonts.config, "Noto Sans CJK JP:weight=regular");
    fonts.cjk[1] = matchFace(fonts.config, "Noto Sans CJK JP:weight=bold");
    fonts.options = cairo_font_options_create();
    cairo_font_options_set_antialias(fonts.options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(fonts.options, CAIRO_HINT_STYLE_NONE);
    // With unhinted metrics, advances scale with the size instead of snapping to whole pixels.
    cairo_font_options_set_hint_metrics(fonts.options, CAIRO_HINT_METRICS_OFF);
    // Registered last, once the handles it releases have been assigned.
    std::atexit([] {
      for (cairo_font_face_t *face : {fonts.latin[0], fonts.latin[1], fonts.cjk[0], fonts.cjk[1]})
        cairo_font_face_destroy(face);
      cairo_font_options_destroy(fonts.options);
      if (fonts.config) FcConfigDestroy(fonts.config);
    });
  });
  return fonts;
}

// The text's characters; a byte that starts no valid UTF-8 sequence counts
// as U+FFFD (cairo refuses the whole text otherwise).
std::u32string decode(const std::string &text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length; 0 marks a stray continuation byte or a lead above
    // 0xF7.
    const int n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    char32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    bool ok = n > 0 && i + n <= text.size();
    for (int k = 1; ok && k < n; ++k) {
      const unsigned char cc = static_cast<unsigned char>(text[i + k]);
      ok = (cc & 0xC0) == 0x80;
      // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 =
      // 0xE9.
      cp = (cp << 6) | (cc & 0x3F);
    }
    const char32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, surrogates and values past U+10FFFF. C0 80 decodes to 0, below the
    // 0x80 that two bytes must reach. Testing ok first also keeps a length of 0 from being judged
    // by the table.
    if (ok && (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    out.push_back(ok ? cp : 0xFFFD);
    // A bad sequence advances by one byte, so a valid character right behind it is still found; C0
    // 80 therefore gives two U+FFFD.
    i += ok ? size_t(n) : 1;
  }
  return out;
}

std::string encode(const std::u32string &text) {
  std::string out;
  for (char32_t c : text) appendUtf8(out, c);
  return out;
}

// Hangul, kana, CJK ideographs and full-width forms come from Noto Sans CJK.
bool needsCjk(const std::u32string &text) {
  // One such character moves the whole text to the CJK face, so a mixed string is drawn in a
  // single face.
  for (char32_t c : text)
    if ((c >= 0x1100 && c <= 0x11FF) || (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
        (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF))
      return true;
  return false;
}

}  // namespace

PhoneSurface::PhoneSurface(int width, int height, bool alpha)
    : m_surface(cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, std::max(1, width),
                                           std::max(1, height))) {}

// Rows must follow each other without padding, four bytes a pixel, and the buffer must outlive the
// surface, which neither copies nor frees it.
PhoneSurface::PhoneSurface(uint32_t *pixels, int width, int height)
    : m_surface(cairo_image_surface_create_for_data(reinterpret_cast<unsigned char *>(pixels), CAIRO_FORMAT_RGB24,
                                                    width, height, width * 4)) {}

PhoneSurface::~PhoneSurface() {
  if (m_surface) cairo_surface_destroy(m_surface);
}

// The source is left null, which its destructor skips, so the handle is released once.
PhoneSurface::PhoneSurface(PhoneSurface &&o) noexcept : m_surface(std::exchange(o.m_surface, nullptr)) {}

PhoneSurface &PhoneSurface::operator=(PhoneSurface &&o) noexcept {
  if (this != &o) {
    if (m_surface) cairo_surface_destroy(m_surface);
    m_surface = std::exchange(o.m_surface, nullptr);
  }
  return *this;
}

PhonePainter::PhonePainter(const PhoneSurface &surface) : m_cr(cairo_create(surface.get())) {
  cairo_set_font_options(m_cr, phoneFonts().options);
}

PhonePainter::~PhonePainter() {
  // Cairo may hold back drawing; the flush completes it before anyone reads the pixels directly.
  cairo_surface_flush(cairo_get_target(m_cr));
  cairo_destroy(m_cr);
}

// Splits the colour into cairo's 0 to 1 channels: 0x336699 becomes 0.2, 0.4, 0.6.
void PhonePainter::colour(uint32_t rgb, double alpha) {
  cairo_set_source_rgba(m_cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, alpha);
}

void PhonePainter::fillRect(double x, double y, double w, double h, uint32_t rgb) {
  colour(rgb);
  cairo_rectangle(m_cr, x, y, w, h);
  cairo_fill(m_cr);
}

void PhonePainter::roundRectPath(double x, double y, double w, double h, double r) {
  // A radius over half the shorter side would make the corner arcs overlap: 20 by 10 with radius 8
  // is drawn with 5, giving round ends.
  r = std::min({r, w / 2, h / 2});
  // Drops the current point, since cairo_arc would otherwise draw a line from it to the first
  // corner. The arcs rely on that same joining line for the straight sides.
  cairo_new_sub_path(m_cr);
  cairo_arc(m_cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(m_cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(m_cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(m_cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(m_cr);
}

void PhonePainter::fillRoundRect(double x, double y, double w, double h, double radius, uint32_t rgb) {
  roundRectPath(x, y, w, h, radius);
  colour(rgb);
  cairo_fill(m_cr);
}

void PhonePainter::fillCircle(double cx, double cy, double radius, uint32_t rgb, double alpha) {
  cairo_new_sub_path(m_cr);
  cairo_arc(m_cr, cx, cy, radius, 0, 2 * M_PI);
  colour(rgb, alpha);
  cairo_fill(m_cr);
}

// Leaves the face and size set on the context, so the caller must measure or draw before another
// call replaces them.
std::string PhonePainter::useFont(const std::string &text, double px, bool bold) {
  const std::u32string chars = decode(text);
  const PhoneFonts &f = phoneFonts();
  cairo_set_font_face(m_cr, needsCjk(chars) ? f.cjk[bold ? 1 : 0] : f.latin[bold ? 1 : 0]);
  cairo_set_font_size(m_cr, px);
  return encode(chars);
}

double PhonePainter::textWidth(const std::string &text, double px, bool bold) {
  if (text.empty()) return 0;
  const std::string valid = useFont(text, px, bold);
  cairo_text_extents_t e;
  cairo_text_extents(m_cr, valid.c_str(), &e);
  // The advance, unlike the ink width, counts side bearings and trailing spaces.
  return e.x_advance;
}

void PhonePainter::text(double x, double baseline, const std::string &text, double px, uint32_t rgb, bool bold,
                        Align align) {
  if (text.empty()) return;
  if (align != Align::Left) {
    const double w = textWidth(text, px, bold);
    // With x = 100 and a width of 40, centred text starts at 80 and right-aligned text at 60.
    x -= align == Align::Centre ? w / 2 : w;
  }
  const std::string valid = useFont(text, px, bold);
  colour(rgb);
  cairo_move_to(m_cr, x, baseline);
  cairo_show_text(m_cr, valid.c_str());
  // Showing text leaves a current point at its end, which a later path could join on to.
  cairo_new_path(m_cr);
}

void PhonePainter::blit(const PhoneSurface &layer, int x, int y, double clipX, double clipY, double clipW, double clipH,
                        bool opaque) {
  cairo_save(m_cr);
  cairo_set_operator(m_cr, opaque ? CAIRO_OPERATOR_SOURCE : CAIRO_OPERATOR_OVER);
  cairo_set_source_surface(m_cr, layer.get(), x, y);
  // The clip is in the target's coordinates, not the layer's.
  cairo_rectangle(m_cr, clipX, clipY, clipW, clipH);
  cairo_fill(m_cr);
  // Restoring keeps the operator and source from leaking into later drawing.
  cairo_restore(m_cr);
}

// Example: U+20AC takes the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string &out, char32_t c) {
  if (c < 0x80) {
    out.push_back(char(c));
  } else if (c < 0x800) {
    out.push_back(char(0xC0 | (c >> 6)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(char(0xE0 | (c >> 12)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (c >> 18)));
    out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  }
}

// Drops characters from the front, measuring the regular face again each time, until the rest
// fits; the result is empty when not even the last character does. Skipping continuation bytes
// keeps the cut on a character boundary.
std::string tailThatFits(PhonePainter &p, const std::string &text, double px, double width) {
  size_t start = 0;
  while (start < text.size() && p.textWidth(text.substr(start), px) > width) {
    ++start;
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  }
  return text.substr(start);
}

}  // namespace devsim
