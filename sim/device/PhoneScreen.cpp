#include "sim/device/PhoneScreen.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sim/device/BitmapFont.h"

namespace devsim {

namespace {

constexpr int kListItems = 24;
constexpr size_t kMaxMarks = 64;
constexpr size_t kMaxTyped = 200;

uint32_t rgb(int r, int g, int b) {
  r = std::clamp(r, 0, 255), g = std::clamp(g, 0, 255), b = std::clamp(b, 0, 255);
  return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

uint32_t hash2(uint32_t x, uint32_t y) {
  uint32_t h = x * 374761393u + y * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

const uint32_t kAvatarColours[8] = {0xE57373, 0x64B5F6, 0x81C784, 0xFFB74D,
                                    0xBA68C8, 0x4DB6AC, 0xF06292, 0x90A4AE};
const uint32_t kMarkColours[3] = {0xFF8C00, 0xE0208C, 0x00A8D8};

}  // namespace

PhoneScreen::PhoneScreen(int width, int height) : m_frame(std::max(width, 1), std::max(height, 1), 0) {
  computeLayout();
  m_ballX = ballXAt(0);
  repaintAll();
}

void PhoneScreen::computeLayout() {
  const int W = m_frame.width, H = m_frame.height;
  Layout &L = m_layout;
  L.u = std::min(W, H) / 1080.0;
  auto R = [&](double v) { return std::max(1, int(v * L.u + 0.5)); };
  L.font = R(4);
  L.titleFont = R(6);
  L.status = Rect(0, 0, W, R(72));
  int clockH = 7 * L.font;
  L.clock = Rect(R(36), std::max(0, (L.status.h - clockH) / 2), BitmapFont::textWidth("00:00:00", L.font), clockH);
  L.header = Rect(0, L.status.bottom(), W, R(200));
  L.photo = Rect(0, L.header.bottom(), W, std::max(1, int(0.16 * H)));
  L.nav = Rect(0, H - R(132), W, R(132));
  L.field = Rect(0, L.nav.y - R(130), W, R(130));
  L.band = Rect(0, L.field.y - R(120), W, R(120));
  L.list = Rect(0, L.photo.bottom(), W, std::max(0, L.band.y - L.photo.bottom()));
  L.itemH = R(150);
  L.ballR = R(40);
}

Rect PhoneScreen::ballRectAt(int x) const {
  const Layout &L = m_layout;
  int cy = L.band.y + L.band.h / 2;
  return Rect(x - L.ballR, cy - L.ballR, 2 * L.ballR + 1, 2 * L.ballR + 1).intersect(L.band);
}

int PhoneScreen::ballXAt(int64_t ms) const {
  const Layout &L = m_layout;
  int span = m_frame.width - 2 * L.ballR;
  if (span <= 0) return m_frame.width / 2;
  int64_t speed = std::max(1, int(420 * L.u));
  int64_t pos = (ms * speed / 1000) % (2 * int64_t(span));
  return L.ballR + int(pos < span ? pos : 2 * span - pos);
}

int64_t PhoneScreen::scrollAt(int64_t ms) const {
  int64_t speed = std::max(1, int(900 * m_layout.u));
  int64_t periods = ms / kScrollPeriodMs, within = ms % kScrollPeriodMs;
  return (periods * kScrollBurstMs + std::min<int64_t>(within, kScrollBurstMs)) * speed / 1000;
}

Rect PhoneScreen::markRect(const Mark &m) const {
  int r = std::max(2, int(36 * m_layout.u + 0.5));
  return Rect(m.x - r, m.y - r, 2 * r + 1, 2 * r + 1).intersect(Rect(0, 0, m_frame.width, m_frame.height));
}

ScreenChange PhoneScreen::paint(ScreenChange change) {
  change.dirty.intersect(Rect(0, 0, m_frame.width, m_frame.height));
  for (const Rect &r : change.dirty.rects()) render(r);
  return change;
}

ScreenChange PhoneScreen::advanceTo(int64_t ms, const std::string &clock) {
  ScreenChange change;
  const Layout &L = m_layout;
  m_now = ms;
  if (clock != m_clock) {
    int w = std::max(BitmapFont::textWidth(clock, L.font), BitmapFont::textWidth(m_clock, L.font));
    m_clock = clock;
    change.dirty.add(Rect(L.clock.x, L.clock.y, w, L.clock.h));
  }
  int nx = ballXAt(ms);
  if (nx != m_ballX) {
    change.dirty.add(ballRectAt(m_ballX));
    m_ballX = nx;
    change.dirty.add(ballRectAt(nx));
  }
  int64_t ns = scrollAt(ms);
  int64_t d = ns - m_scroll;
  if (d != 0 && !L.list.empty()) {
    if (d > 0 && d < L.list.h) {
      const int dy = int(d);
      for (int y = L.list.y; y < L.list.bottom() - dy; ++y)
        std::memcpy(&m_frame.at(L.list.x, y), &m_frame.at(L.list.x, y + dy), size_t(L.list.w) * 4);
      change.hasCopy = true;
      change.copyDest = Rect(L.list.x, L.list.y, L.list.w, L.list.h - dy);
      change.copySrcX = L.list.x;
      change.copySrcY = L.list.y + dy;
      change.dirty.add(Rect(L.list.x, L.list.bottom() - dy, L.list.w, dy));
      // Marks over the list were moved with it: repaint both places.
      for (const Mark &m : m_marks) {
        Rect mr = markRect(m);
        change.dirty.add(mr);
        change.dirty.add(Rect(mr.x, mr.y - dy, mr.w, mr.h).intersect(L.list));
      }
    } else {
      change.dirty.add(L.list);
    }
    m_scroll = ns;
  }
  while (!m_marks.empty() && m_marks.front().expires <= ms) {
    change.dirty.add(markRect(m_marks.front()));
    m_marks.pop_front();
  }
  return paint(std::move(change));
}

ScreenChange PhoneScreen::touch(int x, int y, int64_t ms) {
  ScreenChange change;
  if (x < 0 || y < 0 || x >= m_frame.width || y >= m_frame.height) return change;
  if (m_marks.size() >= kMaxMarks) {
    change.dirty.add(markRect(m_marks.front()));
    m_marks.pop_front();
  }
  m_marks.push_back(Mark{x, y, ms + kMarkLifetimeMs, kMarkColours[m_markCount++ % 3]});
  change.dirty.add(markRect(m_marks.back()));
  return paint(std::move(change));
}

ScreenChange PhoneScreen::typeKey(uint32_t keysym) {
  ScreenChange change;
  leaveLine();
  if (keysym >= 0x20 && keysym <= 0x7E) {
    m_typed.push_back(static_cast<char>(keysym));
  } else if (keysym == 0xFF08) {
    if (m_typed.empty()) return change;
    m_typed.pop_back();
  } else if (keysym == 0xFF0D || keysym == 0xFF8D) {
    m_typed.clear();
  } else {
    return change;
  }
  if (m_typed.size() > kMaxTyped) m_typed.erase(0, m_typed.size() - kMaxTyped);
  change.dirty.add(m_layout.field);
  return paint(std::move(change));
}

ScreenChange PhoneScreen::showLabel(const std::string &label) {
  leaveLine();
  m_typed += "<" + label + ">";
  if (m_typed.size() > kMaxTyped) m_typed.erase(0, m_typed.size() - kMaxTyped);
  ScreenChange change;
  change.dirty.add(m_layout.field);
  return paint(std::move(change));
}

void PhoneScreen::leaveLine() {
  // typing starts a new text after a shown line
  if (!m_showingLine) return;
  m_showingLine = false;
  m_typed.clear();
}

ScreenChange PhoneScreen::showLine(const std::string &line) {
  m_typed = line.size() > kMaxTyped ? line.substr(line.size() - kMaxTyped) : line;
  m_showingLine = true;
  ScreenChange change;
  change.dirty.add(m_layout.field);
  return paint(std::move(change));
}

ScreenChange PhoneScreen::setBacklightOff(bool off) {
  if (off == m_backlightOff) return ScreenChange();
  m_backlightOff = off;
  return repaintAll();
}

ScreenChange PhoneScreen::resize(int width, int height) {
  m_frame = simrfb::OwnedImage(std::max(width, 1), std::max(height, 1), 0);
  m_marks.clear();
  computeLayout();
  m_ballX = ballXAt(m_now);
  ScreenChange change = repaintAll();
  change.resized = true;
  return change;
}

ScreenChange PhoneScreen::repaintAll() {
  ScreenChange change;
  change.dirty.add(Rect(0, 0, m_frame.width, m_frame.height));
  return paint(std::move(change));
}

ScreenChange PhoneScreen::videoFrame(int64_t ms) {
  const int w = m_frame.width, h = m_frame.height;
  if (m_video.width != w || m_video.height != 2 * h) {
    // Soft shapes, gradients and grain: what a camera picture gives JPEG.
    m_video = simrfb::OwnedImage(w, 2 * h, 0);
    for (int y = 0; y < 2 * h; ++y) {
      for (int x = 0; x < w; ++x) {
        const double fx = double(x) / w, fy = double(y) / h;
        double r = 120 + 90 * std::sin(fx * 5.1 + fy * 2.3) + 30 * std::sin(fy * 17.0);
        double g = 110 + 80 * std::sin(fx * 3.7 - fy * 4.1 + 1.0) + 25 * std::cos(fx * 23.0 + fy * 3.0);
        double b = 130 + 70 * std::cos(fx * 6.3 + fy * 5.7 + 2.0);
        const int n = int(hash2(uint32_t(x), uint32_t(y)) & 31) - 16;
        m_video.at(x, y) = rgb(int(r) + n, int(g) + n, int(b) + n);
      }
    }
  }
  // About 4 rows a frame at 60 frames a second: every pixel changes.
  const int offset = int((ms / 4) % h);
  for (int y = 0; y < h; ++y) std::memcpy(&m_frame.at(0, y), &m_video.at(0, y + offset), size_t(w) * 4);
  m_now = ms;
  ScreenChange change;
  change.dirty.add(Rect(0, 0, w, h));
  return change;
}

// ---- painting ----

void PhoneScreen::fill(const Rect &r, const Rect &clip, uint32_t colour) {
  Rect c = r.intersect(clip);
  for (int y = c.y; y < c.bottom(); ++y) std::fill_n(&m_frame.at(c.x, y), c.w, colour);
}

void PhoneScreen::disc(int cx, int cy, int radius, const Rect &clip, uint32_t colour, int inner) {
  Rect c = Rect(cx - radius, cy - radius, 2 * radius + 1, 2 * radius + 1).intersect(clip);
  const long r2 = long(radius) * radius, i2 = inner < 0 ? -1 : long(inner) * inner;
  for (int y = c.y; y < c.bottom(); ++y) {
    long dy = y - cy;
    for (int x = c.x; x < c.right(); ++x) {
      long dx = x - cx, d2 = dx * dx + dy * dy;
      if (d2 <= r2 && d2 >= i2) m_frame.at(x, y) = colour;
    }
  }
}

void PhoneScreen::text(int x, int y, const std::string &s, int scale, const Rect &clip, uint32_t colour) {
  BitmapFont::draw(m_frame.pixels.data(), m_frame.width, clip, x, y, s, scale, colour);
}

void PhoneScreen::render(const Rect &area) {
  Rect clip = area.intersect(Rect(0, 0, m_frame.width, m_frame.height));
  if (clip.empty()) return;
  if (m_backlightOff) {
    fill(clip, clip, 0);
    return;
  }
  const Layout &L = m_layout;
  // Areas outside every section (only on odd sizes) stay dark grey.
  fill(clip, clip, 0x202020);
  paintStatus(clip.intersect(L.status));
  paintHeader(clip.intersect(L.header));
  paintPhoto(clip.intersect(L.photo));
  paintList(clip.intersect(L.list));
  paintBand(clip.intersect(L.band));
  paintField(clip.intersect(L.field));
  paintNav(clip.intersect(L.nav));
  paintMarks(clip);
  paintDrawing(clip);
}

void PhoneScreen::paintStatus(const Rect &c) {
  if (c.empty()) return;
  const Layout &L = m_layout;
  auto R = [&](double v) { return std::max(1, int(v * L.u + 0.5)); };
  fill(L.status, c, 0x101418);
  text(L.clock.x, L.clock.y, m_clock, L.font, c, 0xFFFFFF);
  // Battery and signal bars on the right.
  int bw = R(56), bh = R(26);
  int bx = L.status.w - R(36) - bw, by = (L.status.h - bh) / 2;
  fill(Rect(bx, by, bw, bh), c, 0xE0E0E0);
  fill(Rect(bx + R(3), by + R(3), bw - 2 * R(3), bh - 2 * R(3)), c, 0x101418);
  fill(Rect(bx + R(5), by + R(5), (bw - 2 * R(5)) * 7 / 10, bh - 2 * R(5)), c, 0x4CAF50);
  fill(Rect(bx + bw, by + bh / 3, R(4), bh / 3), c, 0xE0E0E0);
  for (int i = 0; i < 4; ++i) {
    int barH = R(8) + i * R(5);
    fill(Rect(bx - R(90) + i * R(14), by + bh - barH, R(9), barH), c, i < 3 ? 0xFFFFFF : 0x606468);
  }
}

void PhoneScreen::paintHeader(const Rect &c) {
  if (c.empty()) return;
  const Rect &h = m_layout.header;
  const int W = std::max(1, h.w - 1), Hh = std::max(1, h.h - 1);
  for (int y = c.y; y < c.bottom(); ++y) {
    int ty = (y - h.y) * 256 / Hh;
    uint32_t *row = &m_frame.at(0, y);
    for (int x = c.x; x < c.right(); ++x) {
      int t = ((x - h.x) * 256 / W + ty) / 2;
      row[x] = rgb(0x2E + (0x8B - 0x2E) * t / 256, 0x6F + (0x3F - 0x6F) * t / 256, 0xD8 + (0xC4 - 0xD8) * t / 256);
    }
  }
  const Layout &L = m_layout;
  int tx = std::max(1, int(36 * L.u + 0.5));
  text(tx, h.y + (h.h - 7 * L.titleFont) / 2, "TIRVALESCOPE", L.titleFont, c, 0xFFFFFF);
}

void PhoneScreen::paintPhoto(const Rect &c) {
  if (c.empty()) return;
  const Rect &p = m_layout.photo;
  const double u = std::max(0.05, m_layout.u);
  const double fw = p.w, fh = p.h;
  const double sunX = 0.75 * fw, sunY = 0.35 * fh, sunR = 0.18 * fh;
  std::vector<double> ridge(size_t(c.w)), far(size_t(c.w));
  for (int x = c.x; x < c.right(); ++x) {
    double px = x - p.x;
    ridge[size_t(x - c.x)] = fh * (0.62 + 0.10 * std::sin(px * 0.012 / u) + 0.04 * std::sin(px * 0.037 / u + 1.3));
    far[size_t(x - c.x)] = fh * (0.45 + 0.07 * std::sin(px * 0.02 / u + 2.0) + 0.02 * std::sin(px * 0.09 / u));
  }
  for (int y = c.y; y < c.bottom(); ++y) {
    const double py = y - p.y;
    const int t = int(py * 256 / std::max(1.0, fh));
    uint32_t *row = &m_frame.at(0, y);
    for (int x = c.x; x < c.right(); ++x) {
      const double px = x - p.x;
      int r, g, b;
      double rg = ridge[size_t(x - c.x)], fr = far[size_t(x - c.x)];
      if (py > rg) {
        double depth = (py - rg) / std::max(1.0, fh - rg);
        r = int(40 + 50 * (1 - depth)), g = int(80 + 60 * (1 - depth)), b = int(45 + 10 * depth);
      } else if (py > fr) {
        r = 92, g = 110, b = 142;
      } else {
        r = 70 + (250 - 70) * t / 256, g = 130 + (200 - 130) * t / 256, b = 200 + (150 - 200) * t / 256;
        double dx = px - sunX, dy = py - sunY, d = std::sqrt(dx * dx + dy * dy);
        if (d < sunR) {
          r = 255, g = 236, b = 180;
        } else if (d < 2.5 * sunR) {
          double k = 1 - (d - sunR) / (1.5 * sunR);
          r += int(60 * k), g += int(40 * k), b += int(10 * k);
        }
      }
      int n = int(hash2(uint32_t(px), uint32_t(py)) & 15) - 8;
      row[x] = rgb(r + n, g + n, b + n);
    }
  }
}

void PhoneScreen::paintList(const Rect &c) {
  if (c.empty()) return;
  const Layout &L = m_layout;
  auto R = [&](double v) { return std::max(1, int(v * L.u + 0.5)); };
  const int itemH = L.itemH;
  int64_t ly0 = c.y - L.list.y + m_scroll;
  for (int64_t k = ly0 / itemH;; ++k) {
    int top = int(L.list.y + k * itemH - m_scroll);
    if (top >= c.bottom()) break;
    Rect item(L.list.x, top, L.list.w, itemH);
    Rect ic = item.intersect(c);
    if (ic.empty()) continue;
    int i = int(k % kListItems);
    fill(item, ic, 0xFFFFFF);
    int ar = itemH * 3 / 10, ax = R(36) + ar, ay = top + itemH / 2;
    disc(ax, ay, ar, ic, kAvatarColours[i % 8]);
    std::string letter(1, char('A' + i % 26));
    text(ax - 5 * L.font / 2, ay - 7 * L.font / 2, letter, L.font, ic, 0xFFFFFF);
    int tx = ax + ar + R(30);
    char name[32], preview[48], when[16];
    std::snprintf(name, sizeof(name), "CONTACT %02d", i + 1);
    std::snprintf(preview, sizeof(preview), "SEE YOU AT %d:%02d, BRING THE %s", 8 + i % 10, (i * 7) % 60,
                  i % 3 == 0 ? "CHARGER" : i % 3 == 1 ? "TICKETS" : "PHOTOS");
    std::snprintf(when, sizeof(when), "%d:%02d", 7 + i % 12, (i * 13) % 60);
    text(tx, top + itemH / 4, name, L.font, ic, 0x202124);
    text(tx, top + itemH * 3 / 5, preview, std::max(1, L.font * 3 / 4), ic, 0x70757A);
    text(L.list.w - R(36) - BitmapFont::textWidth(when, std::max(1, L.font * 3 / 4)), top + itemH / 4, when,
         std::max(1, L.font * 3 / 4), ic, 0x9AA0A6);
    fill(Rect(tx, top + itemH - R(2), L.list.w - tx, R(2)), ic, 0xE0E0E0);
  }
}

void PhoneScreen::paintBand(const Rect &c) {
  if (c.empty()) return;
  const Layout &L = m_layout;
  auto R = [&](double v) { return std::max(1, int(v * L.u + 0.5)); };
  fill(L.band, c, 0xECEFF3);
  for (int x = R(30); x < L.band.w; x += R(60)) fill(Rect(x, L.band.y, R(2), L.band.h), c, 0xD5DBE3);
  int cy = L.band.y + L.band.h / 2;
  disc(m_ballX, cy, L.ballR, c, 0xE8503C);
  disc(m_ballX - L.ballR / 3, cy - L.ballR / 3, L.ballR / 3, c, 0xF59A8C);
}

void PhoneScreen::paintField(const Rect &c) {
  if (c.empty()) return;
  const Layout &L = m_layout;
  auto R = [&](double v) { return std::max(1, int(v * L.u + 0.5)); };
  fill(L.field, c, 0xFFFFFF);
  Rect box(L.field.x + R(24), L.field.y + R(16), L.field.w - 2 * R(24), L.field.h - 2 * R(16));
  fill(box, c, 0x5F6368);
  fill(Rect(box.x + R(3), box.y + R(3), box.w - 2 * R(3), box.h - 2 * R(3)), c, 0xFFFFFF);
  int maxChars = std::max(1, (box.w - 2 * R(20)) / (BitmapFont::kAdvance * L.font));
  std::string shown = m_showingLine ? m_typed : "TYPED: " + m_typed;
  if (int(shown.size()) > maxChars) shown = shown.substr(shown.size() - size_t(maxChars));
  text(box.x + R(20), box.y + (box.h - 7 * L.font) / 2, shown, L.font, c, 0x202124);
}

void PhoneScreen::paintNav(const Rect &c) {
  if (c.empty()) return;
  const Layout &L = m_layout;
  auto R = [&](double v) { return std::max(1, int(v * L.u + 0.5)); };
  fill(L.nav, c, 0x000000);
  int cy = L.nav.y + L.nav.h / 2, s = R(22);
  // Back: a triangle pointing left.
  int bx = L.nav.w / 6;
  for (int dy = -s; dy <= s; ++dy) {
    int a = std::abs(dy);
    fill(Rect(bx - s + a, cy + dy, 2 * s - a, 1), c, 0xDADCE0);
  }
  // Home: a ring.
  disc(L.nav.w / 2, cy, s, c, 0xDADCE0, s - R(5));
  // Recent tasks: a square outline.
  int rx = L.nav.w * 5 / 6;
  fill(Rect(rx - s, cy - s, 2 * s, 2 * s), c, 0xDADCE0);
  fill(Rect(rx - s + R(5), cy - s + R(5), 2 * s - 2 * R(5), 2 * s - 2 * R(5)), c, 0x000000);
}

void PhoneScreen::paintMarks(const Rect &c) {
  for (const Mark &m : m_marks) {
    Rect mr = markRect(m).intersect(c);
    if (mr.empty()) continue;
    int r = std::max(2, int(36 * m_layout.u + 0.5));
    disc(m.x, m.y, r, mr, m.colour, r - std::max(1, int(8 * m_layout.u + 0.5)));
    disc(m.x, m.y, std::max(1, int(6 * m_layout.u + 0.5)), mr, m.colour);
  }
}


// ---- the agent's drawing and laser pointer

namespace {
constexpr size_t kMaxStrokes = 20000;
}

Rect PhoneScreen::addStroke(uint8_t type, int x1, int y1, int x2, int y2) {
  Stroke s;
  s.type = type;
  s.x1 = x1, s.y1 = y1, s.x2 = x2, s.y2 = y2;
  s.radius = std::max(1, int(m_penWidth * m_layout.u + 0.5));
  s.colour = m_penColour;
  const int l = std::min(x1, x2) - s.radius - 1, t = std::min(y1, y2) - s.radius - 1;
  const int r = std::max(x1, x2) + s.radius + 2, b = std::max(y1, y2) + s.radius + 2;
  s.bounds = Rect(l, t, r - l, b - t);
  if (m_strokes.size() >= kMaxStrokes) m_strokes.pop_front();
  m_strokes.push_back(s);
  return s.bounds;
}

ScreenChange PhoneScreen::drawing(uint8_t type, int x1, int y1, int x2, int y2, int width, uint32_t bgr) {
  ScreenChange change;
  switch (type) {
  case 3:  // a free-curve point joins the previous one
    change.dirty.add(addStroke(5, m_curveOpen ? m_curveX : x1, m_curveOpen ? m_curveY : y1, x1, y1));
    m_curveOpen = true;
    m_curveX = x1, m_curveY = y1;
    break;
  case 4: m_curveOpen = false; break;
  case 5: case 7: case 8: change.dirty.add(addStroke(type, x1, y1, x2, y2)); break;
  case 10:
    for (const Stroke &s : m_strokes) change.dirty.add(s.bounds);
    m_strokes.clear();
    m_curveOpen = false;
    break;
  case 11: m_penWidth = std::clamp(width, 1, 64); break;
  case 12: m_penColour = ((bgr & 0xFF) << 16) | (bgr & 0xFF00) | ((bgr >> 16) & 0xFF); break;
  default: break;
  }
  return paint(std::move(change));
}

Rect PhoneScreen::laserRect() const {
  const int r = std::max(4, int(18 * m_layout.u + 0.5));
  return Rect(m_laserX - r, m_laserY - r, 2 * r + 1, 2 * r + 1);
}

ScreenChange PhoneScreen::laser(int action, int x, int y) {
  ScreenChange change;
  if (m_laserShown) change.dirty.add(laserRect());
  if (action == 2) {
    m_laserShown = true;
    m_laserX = x, m_laserY = y;
    change.dirty.add(laserRect());
  } else if (action == 3) {
    m_laserShown = false;
  }
  return paint(std::move(change));
}

void PhoneScreen::stamp(const Stroke &s, const Rect &clip) {
  auto segment = [&](int ax, int ay, int bx, int by) {
    const int steps = std::max({1, std::abs(bx - ax), std::abs(by - ay)});
    const int every = std::max(1, s.radius / 2);
    for (int i = 0; i <= steps; i += every) {
      const int x = ax + (bx - ax) * i / steps, y = ay + (by - ay) * i / steps;
      disc(x, y, s.radius, clip, s.colour);
    }
    disc(bx, by, s.radius, clip, s.colour);
  };
  switch (s.type) {
  case 5: segment(s.x1, s.y1, s.x2, s.y2); break;
  case 8:
    segment(s.x1, s.y1, s.x2, s.y1);
    segment(s.x2, s.y1, s.x2, s.y2);
    segment(s.x2, s.y2, s.x1, s.y2);
    segment(s.x1, s.y2, s.x1, s.y1);
    break;
  case 7: {
    const double cx = (s.x1 + s.x2) / 2.0, cy = (s.y1 + s.y2) / 2.0;
    const double rx = std::abs(s.x2 - s.x1) / 2.0, ry = std::abs(s.y2 - s.y1) / 2.0;
    const int n = std::max(16, int((rx + ry) / 2));
    int px = int(cx + rx), py = int(cy);
    for (int i = 1; i <= n; ++i) {
      const double a = 2 * 3.14159265358979 * i / n;
      const int x = int(cx + rx * std::cos(a)), y = int(cy + ry * std::sin(a));
      segment(px, py, x, y);
      px = x, py = y;
    }
    break;
  }
  default: break;
  }
}

void PhoneScreen::paintDrawing(const Rect &c) {
  for (const Stroke &s : m_strokes)
    if (!s.bounds.intersect(c).empty()) stamp(s, c);
  if (m_laserShown) {
    const Rect lr = laserRect();
    if (!lr.intersect(c).empty()) {
      const int r = lr.w / 2;
      disc(m_laserX, m_laserY, r, c, 0xFFFFFF);
      disc(m_laserX, m_laserY, r - std::max(1, r / 5), c, 0xFF1010);
    }
  }
}

}  // namespace devsim
