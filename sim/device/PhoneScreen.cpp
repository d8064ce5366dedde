/*
 * Paints a phone's messaging app into a 32-bit frame and reports which rectangles changed, so that
 * a viewer needs only those. Time steps, touches, keys and the agent's drawing change the state,
 * gather the old and new areas in a ScreenChange and hand it to paint(), which calls render() for
 * the dirty rectangles. render() composes the picture from cached layers that are drawn when first
 * needed, so a change to what a layer shows must also drop that layer. The rectangles come from
 * computeLayout(), which has to run again after the size or the keyboard changes. videoFrame()
 * goes around this path and writes its pixels straight into the frame.
 */
#include "sim/device/PhoneScreen.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <xkbcommon/xkbcommon.h>

#include "sim/device/PhoneScreenPainter.h"

namespace devsim {

namespace {

constexpr int kListItems = 24;
constexpr size_t kMaxMarks = 64;
constexpr size_t kMaxTyped = 200;

// A character a phone's text field takes: no control characters, no
// lone surrogates (keysyms that are no character give 0).
bool isPrintable(char32_t ch) {
  return ch >= 0x20 && ch != 0x7F && !(ch >= 0x80 && ch < 0xA0) && !(ch >= 0xD800 && ch <= 0xDFFF) && ch <= 0x10FFFF;
}

// Backspace takes a whole character, not the last byte of one.
void dropLastCharacter(std::string &text) {
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
  // The loop removed the continuation bytes (10xxxxxx); this takes the lead byte. For "é", C3 A9,
  // the loop drops A9 and this line C3.
  if (!text.empty()) text.pop_back();
}

// Keeps the last kMaxTyped bytes of a text, starting on a whole character.
void keepTail(std::string &text) {
  if (text.size() <= kMaxTyped) return;
  // The cut moves forward only, so the result may be shorter than the limit. With 205 bytes it
  // starts at 5; if a three-byte character occupies 4 to 6, it moves on to 7 and 198 bytes remain.
  size_t from = text.size() - kMaxTyped;
  while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) from++;
  text.erase(0, from);
}
constexpr int kSongMs = 40000;      // the mini player's progress runs through in this time
constexpr int kLevelStepMs = 100;   // its level bars change this often
constexpr int kLevelBars = 4;

// Material colours of a light Android theme.
constexpr uint32_t kSurface = 0xF8FAFD, kWhite = 0xFFFFFF, kOnSurface = 0x1F1F1F, kOnSurfaceVariant = 0x444746,
                   kOutline = 0xC4C7C5, kPrimary = 0x0B57D0, kPrimaryContainer = 0xC2E7FF,
                   kOnPrimaryContainer = 0x001D35, kPlayerSurface = 0xEEF2FA, kKeyboardBack = 0xE9EDF4,
                   kSpecialKey = 0xD3DAE5, kNavIcon = 0x474747;

const uint32_t kAvatarColours[8] = {0xE57373, 0x64B5F6, 0x81C784, 0xFFB74D,
                                    0xBA68C8, 0x4DB6AC, 0xF06292, 0x90A4AE};
const uint32_t kMarkColours[3] = {0xFF8C00, 0xE0208C, 0x00A8D8};

// One row of the list. `unread` makes the texts bold and adds the badge, which also narrows the
// room for the preview.
struct Conversation {
  const char *name, *preview, *when;
  bool unread;
};

// The size is fixed by kListItems and rows are picked modulo that number. A shorter initialiser
// would still compile but leave null pointers, from which drawRow() would build strings.
const Conversation kConversations[kListItems] = {
    {"Emma Wilson", "See you at 8:15, don't forget the charger", "10:12", true},
    {"김민지", "내일 회의 자료 메일로 보내드렸어요", "9:47", false},
    {"佐藤 美咲", "明日の打ち合わせは10時からでお願いします", "9:30", true},
    {"Lucas Martin", "The tickets are booked for Saturday!", "8:05", false},
    {"Olivia Chen", "Can you call me when you're free?", "Yesterday", false},
    {"박서준", "사진 잘 받았어요. 고마워요!", "Yesterday", true},
    {"Noah Schmidt", "You: Thanks, got it", "Yesterday", false},
    {"山田 太郎", "了解しました。よろしくお願いします", "Mon", false},
    {"Sofia Rossi", "Running 10 min late, sorry", "Mon", false},
    {"Liam O'Brien", "Did the update fix the crash?", "Sun", false},
    {"이지은", "주말에 같이 영화 볼래요?", "Sun", false},
    {"Mia Johnson", "Photo", "Sat", false},
    {"高橋 健", "資料を共有しました", "Sat", false},
    {"Ethan Brown", "Happy birthday! Have a great day", "Fri", false},
    {"Ava Dubois", "Merci, à demain", "Fri", false},
    {"최유나", "도착하면 연락 주세요", "Thu", false},
    {"James Park", "You: On my way", "Dec 10", false},
    {"中村 さくら", "写真ありがとう！", "Dec 9", false},
    {"Chloe Garcia", "Let's meet at the station", "Dec 8", false},
    {"Daniel Kim", "The package arrived", "Dec 7", false},
    {"정하늘", "네, 알겠습니다", "Dec 6", false},
    {"Grace Lee", "Voice message (0:14)", "Dec 5", false},
    {"伊藤 翔", "また連絡します", "Dec 4", false},
    {"Mom", "Call me when you land", "Dec 3", false},
};

// Clamping keeps grain and glow from spilling into the neighbouring channel: a red of 250 + 60
// becomes 255 instead of carrying past its 8 bits.
uint32_t rgb(int r, int g, int b) {
  r = std::clamp(r, 0, 255), g = std::clamp(g, 0, 255), b = std::clamp(b, 0, 255);
  return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

// Mixes two numbers into a repeatable pseudo-random value; the unsigned overflow is intended. The
// same input gives the same grain and the same bar heights, so repainting part of an area matches
// what is around it.
uint32_t hash2(uint32_t x, uint32_t y) {
  uint32_t h = x * 374761393u + y * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

// Takes the lead byte and the continuation bytes after it: three bytes for "김", one for "E". An
// empty string stays empty.
std::string firstCharacter(const std::string &s) {
  size_t n = 1;
  while (n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) ++n;
  return s.substr(0, n);
}

// The text cut to `width` with an ellipsis when it does not fit.
std::string ellipsized(PhonePainter &p, const std::string &text, double px, double width, bool bold) {
  if (p.textWidth(text, px, bold) <= width) return text;
  std::string head = text;
  while (!head.empty()) {
    do head.pop_back();
    while (!head.empty() && (static_cast<unsigned char>(head.back()) & 0xC0) == 0x80);
    if (!head.empty() && (static_cast<unsigned char>(head.back()) & 0xC0) == 0xC0) head.pop_back();
    if (p.textWidth(head + "\u2026", px, bold) <= width) break;
  }
  // When no character fits, `head` is empty and the ellipsis stands alone, even if it is wider
  // than `width`.
  return head + "\u2026";
}

}  // namespace

// Every part of the screen, drawn in its own coordinates; an empty surface
// is drawn again when next needed.
struct PhoneScreen::Layers {
  // Shares memory with m_frame, so it must be made again whenever the frame's pixels are replaced.
  PhoneSurface screen;  // the frame's own pixels
  PhoneSurface status, appBar, photo, fab, band, dot, field, keyboard, nav, laser;
  // One per conversation, not per place on the screen, so scrolling reuses the drawn rows.
  PhoneSurface rows[kListItems];
  PhoneSurface marks[3];
};

// Sizes below 1 become 1, which keeps the divisions and the pixel access valid. The layout and the
// player's position have to be set before repaintAll(), because render() reads both.
PhoneScreen::PhoneScreen(int width, int height)
    : m_frame(std::max(width, 1), std::max(height, 1), 0), m_layers(std::make_unique<Layers>()) {
  m_layers->screen = PhoneSurface(m_frame.pixels.data(), m_frame.width, m_frame.height);
  computeLayout();
  m_player = playerAt(0);
  repaintAll();
}

PhoneScreen::~PhoneScreen() = default;

// Stacks the sections from both ends: status bar, app bar and photo from the top; navigation bar,
// keyboard, text field and player band from the bottom. The list gets what is left, possibly
// nothing. At 1080 x 2340 the list begins at 677 and is 1195 pixels high without the keyboard, 403
// with it.
void PhoneScreen::computeLayout() {
  const int W = m_frame.width, H = m_frame.height;
  Layout &L = m_layout;
  L.u = std::min(W, H) / 1080.0;
  // Converts design units, 1080 to the shorter side, to whole pixels and gives at least 1. On a
  // side of 720, 112 units are 74.67 and become 75.
  auto R = [&](double v) { return std::max(1, int(v * L.u + 0.5)); };
  L.status = Rect(0, 0, W, R(112));
  L.clock = Rect(R(40), 0, R(240), L.status.h);
  L.appBar = Rect(0, L.status.bottom(), W, R(168));
  L.photo = Rect(0, L.appBar.bottom(), W, std::max(1, int(0.17 * H)));
  L.nav = Rect(0, H - R(132), W, R(132));
  // A hidden keyboard has height 0, which puts the field directly on the navigation bar. At 2340
  // rows the 792 units win over 40 percent of the height, 936.
  const int keyboardH = m_keyboardShown ? std::min(R(792), int(0.4 * H)) : 0;
  L.keyboard = Rect(0, L.nav.y - keyboardH, W, keyboardH);
  L.field = Rect(0, L.keyboard.y - R(160), W, R(160));
  L.band = Rect(0, L.field.y - R(176), W, R(176));
  L.list = Rect(0, L.photo.bottom(), W, std::max(0, L.band.y - L.photo.bottom()));
  L.itemH = R(190);
  // The button with its shadow, when it fits over the list.
  const int fabW = R(420), fabH = R(150), margin = R(16);
  // The rectangle is larger than the button by the margin on the four sides, plus 6 units below
  // for the shadow. At 1080 wide it starts at 596, which puts the button at 612 to 1032, 48 from
  // the edge. drawFab() uses the same margins.
  L.fab = Rect(W - R(48) - fabW - margin, L.band.y - R(44) - fabH - margin, fabW + 2 * margin,
               fabH + 2 * margin + R(6));
  if (m_keyboardShown || L.fab.y < L.list.y || L.fab.x < 0) L.fab = Rect();
}

// The player depends on the time alone, so skipped frames leave no error behind. At 10000 ms on a
// width of 1080 the dot is at 270 and the step number is 100; render() turns that step into bar
// heights.
PhoneScreen::Player PhoneScreen::playerAt(int64_t ms) const {
  Player p;
  p.dotX = int(int64_t(m_frame.width) * (ms % kSongMs) / kSongMs);
  p.levels = int(ms / kLevelStepMs);
  return p;
}

int PhoneScreen::dotRadius() const { return std::max(2, int(14 * m_layout.u + 0.5)); }

// Leaves room for the dot's radius and a few pixels more, so the dot's lower edge stays inside the
// band. The result is in screen coordinates.
int PhoneScreen::trackCentreY() const { return m_layout.band.bottom() - dotRadius() - 4; }

// One pixel wider than the dot on each side, for its smoothed edge: 31 pixels for a radius of 14.
// It is cut to the band because the dot's centre can be at column 0.
Rect PhoneScreen::dotRect(int dotX) const {
  const int r = dotRadius();
  return Rect(dotX - r - 1, trackCentreY() - r - 1, 2 * r + 3, 2 * r + 3).intersect(m_layout.band);
}

// Bar and gap are rounded here as in render(); if the two differed, bars would be painted outside
// the area that advanceTo() marks. With u = 1 the four bars and three gaps take 75 pixels.
Rect PhoneScreen::levelsRect() const {
  const Layout &L = m_layout;
  auto R = [&](double v) { return std::max(1, int(v * L.u + 0.5)); };
  const int w = kLevelBars * R(12) + (kLevelBars - 1) * R(9);
  return Rect(L.band.w - R(170) - w, L.band.y + R(50), w, R(64));
}

// The whole distance scrolled since time 0. In each period the list moves for kScrollBurstMs and
// then rests; finished periods count as full bursts. With u = 1 a second of movement is 900
// pixels.
int64_t PhoneScreen::scrollAt(int64_t ms) const {
  int64_t speed = std::max(1, int(900 * m_layout.u));
  int64_t periods = ms / kScrollPeriodMs, within = ms % kScrollPeriodMs;
  return (periods * kScrollBurstMs + std::min<int64_t>(within, kScrollBurstMs)) * speed / 1000;
}

// The radius must match the one in render(): 36 units give a square of 73 pixels when u = 1. Marks
// near an edge get a smaller rectangle.
Rect PhoneScreen::markRect(const Mark &m) const {
  int r = std::max(2, int(36 * m_layout.u + 0.5));
  return Rect(m.x - r, m.y - r, 2 * r + 1, 2 * r + 1).intersect(Rect(0, 0, m_frame.width, m_frame.height));
}

// The last step of nearly every change. The caller must have updated the state first, because
// render() draws from the members and not from `change`.
ScreenChange PhoneScreen::paint(ScreenChange change) {
  // Strokes and the laser may reach past the screen, and the loops below write into the frame by
  // these rectangles.
  change.dirty.intersect(Rect(0, 0, m_frame.width, m_frame.height));
  if (change.dirty.empty()) return change;
  cairo_surface_mark_dirty(m_layers->screen.get());  // the scroll moved pixels behind cairo's back
  for (const Rect &r : change.dirty.rects()) render(r);
  // The screen's pixels are 0x00RRGGBB; cairo leaves the top byte as it likes.
  for (const Rect &r : change.dirty.rects())
    for (int y = r.y; y < r.bottom(); ++y) {
      uint32_t *row = &m_frame.at(r.x, y);
      for (int x = 0; x < r.w; ++x) row[x] &= 0xFFFFFF;
    }
  return change;
}

// Brings the clock, player, list and touch marks to time `ms` and repaints only what differs. A
// jump over several steps works too, since player and scroll are computed from the time and not
// added up.
ScreenChange PhoneScreen::advanceTo(int64_t ms, const std::string &clock) {
  ScreenChange change;
  const Layout &L = m_layout;
  m_now = ms;
  if (clock != m_clock) {
    m_clock = clock;
    // The whole status layer is drawn again, but only the clock's part of it is copied to the
    // frame.
    m_layers->status = PhoneSurface();
    change.dirty.add(L.clock);
  }
  const Player np = playerAt(ms);
  if (!(np == m_player)) {
    if (np.dotX != m_player.dotX) {
      const Rect a = dotRect(m_player.dotX), b = dotRect(np.dotX);
      // The span from the old to the new dot is marked, because the filled track between them
      // changes as well. When the song starts over, this covers nearly the whole width.
      const int l = std::min(a.x, b.x), r = std::max(a.right(), b.right());
      change.dirty.add(Rect(l, a.y, r - l, a.h));
    }
    if (np.levels != m_player.levels) change.dirty.add(levelsRect());
    m_player = np;
  }
  int64_t ns = scrollAt(ms);
  int64_t d = ns - m_scroll;
  // While the list has no height m_scroll stays behind, and the first step with a visible list
  // makes up the full distance.
  if (d != 0 && !L.list.empty()) {
    // Moving pixels pays only if part of the old list remains visible; for a larger jump, or a
    // step back, the list is repainted.
    if (d > 0 && d < L.list.h) {
      const int dy = int(d);
      // Going from top to bottom matters: a row is read from `dy` below before it is overwritten.
      // For a list of 1195 rows and a step of 15, 1180 rows move and the last 15 are painted.
      for (int y = L.list.y; y < L.list.bottom() - dy; ++y)
        std::memcpy(&m_frame.at(L.list.x, y), &m_frame.at(L.list.x, y + dy), size_t(L.list.w) * 4);
      // The copy comes first and the dirty areas go on top of it: they hold what the copy alone
      // would leave wrong.
      change.hasCopy = true;
      change.copyDest = Rect(L.list.x, L.list.y, L.list.w, L.list.h - dy);
      change.copySrcX = L.list.x;
      change.copySrcY = L.list.y + dy;
      change.dirty.add(Rect(L.list.x, L.list.bottom() - dy, L.list.w, dy));
      // What stands still over the list was moved with it: repaint both places.
      auto both = [&](const Rect &r) {
        change.dirty.add(r);
        change.dirty.add(Rect(r.x, r.y - dy, r.w, r.h).intersect(L.list));
      };
      // With the button at 1662 and a step of 15, the move leaves a shifted image at 1647. That
      // place and the button's own are both repainted.
      if (!L.fab.empty()) both(L.fab.intersect(L.list));
      for (const Mark &m : m_marks) both(markRect(m));
      for (const Stroke &s : m_strokes)
        if (!s.bounds.intersect(L.list).empty()) both(s.bounds.intersect(L.list));
      if (m_laserShown) both(laserRect());
    } else {
      change.dirty.add(L.list);
    }
    m_scroll = ns;
  }
  // Marks are stored in order of touch with the same lifetime, so the oldest is at the front. This
  // runs after the scroll so that an expiring mark's shifted image has been marked for repainting
  // too. Removing it before paint() lets the background show again.
  while (!m_marks.empty() && m_marks.front().expires <= ms) {
    change.dirty.add(markRect(m_marks.front()));
    m_marks.pop_front();
  }
  return paint(std::move(change));
}

// A touch outside the screen changes nothing and returns an empty change.
ScreenChange PhoneScreen::touch(int x, int y, int64_t ms) {
  ScreenChange change;
  if (x < 0 || y < 0 || x >= m_frame.width || y >= m_frame.height) return change;
  // At 64 marks the oldest goes early, which bounds both the memory and the work in render().
  if (m_marks.size() >= kMaxMarks) {
    change.dirty.add(markRect(m_marks.front()));
    m_marks.pop_front();
  }
  // The counter modulo 3 gives successive touches different colours, so neighbouring marks can be
  // told apart.
  m_marks.push_back(Mark{x, y, ms + kMarkLifetimeMs, int(m_markCount++ % 3)});
  change.dirty.add(markRect(m_marks.back()));
  return paint(std::move(change));
}

// Drops the cached field so that render() draws the new text, and returns where the field is now.
// Callers add this before setKeyboard(), which marks the areas of a move itself.
Rect PhoneScreen::fieldChanged() {
  m_layers->field = PhoneSurface();
  return m_layout.field;
}

// Extends a change that is still being gathered and does not paint; the caller passes the result
// to paint(). If the state stays the same, `change` comes back as it was.
ScreenChange PhoneScreen::setKeyboard(bool shown, ScreenChange change) {
  if (shown == m_keyboardShown) return change;
  // Everything from the list's end down to the navigation bar moves.
  const Layout before = m_layout;
  m_keyboardShown = shown;
  computeLayout();
  // Starts at the higher of the two band positions, so both the old and the new place are covered.
  // At 1080 x 2340 the band is at 1872 without the keyboard and at 1080 with it, so rows 1080 to
  // 2207 are painted.
  const int top = std::min(before.band.y, m_layout.band.y);
  change.dirty.add(Rect(0, top, m_frame.width, m_layout.nav.y - top));
  // The button is absent while the keyboard shows, so at least one of these two rectangles is
  // empty.
  change.dirty.add(before.fab.intersect(before.list));
  change.dirty.add(m_layout.fab.intersect(m_layout.list));
  // The caret is part of the field's layer and appears only with the keyboard. The other layers
  // keep their size and content and are merely placed elsewhere.
  m_layers->field = PhoneSurface();
  return change;
}

ScreenChange PhoneScreen::typeKey(uint32_t keysym) {
  ScreenChange change;
  leaveLine();
  bool keyboard = true;
  // Letters give their character: keysym 0x61 is "a". Backspace and the two Enter keys give
  // control characters, which isPrintable() refuses, so they reach the branches below.
  const char32_t ch = xkb_keysym_to_utf32(keysym);
  if (isPrintable(ch)) {
    appendUtf8(m_typed, ch);
  } else if (keysym == 0xFF08) {
    if (m_typed.empty()) return change;
    dropLastCharacter(m_typed);
  } else if (keysym == 0xFF0D || keysym == 0xFF8D) {
    // Enter empties the field and hides the keyboard, as after sending a message.
    m_typed.clear();
    keyboard = false;
  } else {
    return change;
  }
  keepTail(m_typed);
  change.dirty.add(fieldChanged());
  return paint(setKeyboard(keyboard, std::move(change)));
}

// Adds the label in angle brackets to the text, so several in a row stay visible side by side
// until the limit cuts the oldest. The keyboard is hidden.
ScreenChange PhoneScreen::showLabel(const std::string &label) {
  leaveLine();
  m_typed += "<" + label + ">";
  keepTail(m_typed);
  ScreenChange change;
  change.dirty.add(fieldChanged());
  return paint(setKeyboard(false, std::move(change)));
}

void PhoneScreen::leaveLine() {
  // typing starts a new text after a shown line
  if (!m_showingLine) return;
  m_showingLine = false;
  m_typed.clear();
}

// Replaces the field's text and sets the flag by which leaveLine() empties it before the next key
// or label. Of a line over 200 bytes only the end is kept.
ScreenChange PhoneScreen::showLine(const std::string &line) {
  m_typed = line;
  keepTail(m_typed);
  m_showingLine = true;
  ScreenChange change;
  change.dirty.add(fieldChanged());
  return paint(setKeyboard(false, std::move(change)));
}

// The cached layers survive while the screen is black, so switching it on again only has to copy
// them.
ScreenChange PhoneScreen::setBacklightOff(bool off) {
  if (off == m_backlightOff) return ScreenChange();
  m_backlightOff = off;
  return repaintAll();
}

// The new frame comes first, because the screen surface is built on its pixels. The old layers are
// discarded since their sizes no longer fit. Touch marks are dropped; strokes and the scroll
// position stay.
ScreenChange PhoneScreen::resize(int width, int height) {
  m_frame = simrfb::OwnedImage(std::max(width, 1), std::max(height, 1), 0);
  m_layers = std::make_unique<Layers>();
  m_layers->screen = PhoneSurface(m_frame.pixels.data(), m_frame.width, m_frame.height);
  m_marks.clear();
  computeLayout();
  m_player = playerAt(m_now);
  ScreenChange change = repaintAll();
  change.resized = true;
  return change;
}

ScreenChange PhoneScreen::repaintAll() {
  ScreenChange change;
  change.dirty.add(Rect(0, 0, m_frame.width, m_frame.height));
  return paint(std::move(change));
}

// Runs forward and back without showing the end frames twice. With five frames the period is 8 and
// the order 0 1 2 3 4 3 2 1, then 0 again. It needs at least two frames, or the period would be
// zero.
int PhoneScreen::videoLoopFrame(uint64_t step) {
  const uint64_t period = 2 * (kVideoLoopFrames - 1);
  const int k = int(step % period);
  return k < kVideoLoopFrames ? k : int(period) - k;
}

// Writes straight into the frame, over whatever the phone showed, and reports all of it as dirty.
// The layers are untouched, so the phone's screen comes back only where a later paint() draws.
ScreenChange PhoneScreen::videoFrame(int loopFrame) {
  const int w = m_frame.width, h = m_frame.height;
  // The picture is made once per frame size and is twice as high as the screen, so that a window
  // of `h` rows can slide over it.
  if (m_video.width != w || m_video.height != 2 * h) {
    // Soft shapes, gradients and grain: what a camera picture gives JPEG.
    m_video = simrfb::OwnedImage(w, 2 * h, 0);
    for (int y = 0; y < 2 * h; ++y) {
      for (int x = 0; x < w; ++x) {
        const double fx = double(x) / w, fy = double(y) / h;
        double r = 120 + 90 * std::sin(fx * 5.1 + fy * 2.3) + 30 * std::sin(fy * 17.0);
        double g = 110 + 80 * std::sin(fx * 3.7 - fy * 4.1 + 1.0) + 25 * std::cos(fx * 23.0 + fy * 3.0);
        double b = 130 + 70 * std::cos(fx * 6.3 + fy * 5.7 + 2.0);
        // Grain from -16 to 15, the same for the three channels, so it changes the brightness and
        // not the hue.
        const int n = int(hash2(uint32_t(x), uint32_t(y)) & 31) - 16;
        m_video.at(x, y) = rgb(int(r) + n, int(g) + n, int(b) + n);
      }
    }
  }
  // A few rows a frame: every pixel changes, and the grain moves with it.
  const int offset = std::clamp(loopFrame, 0, kVideoLoopFrames - 1) * kVideoRowsPerFrame % h;
  // The offset is below `h`, so y + offset stays within the 2 * h rows of the picture.
  for (int y = 0; y < h; ++y) std::memcpy(&m_frame.at(0, y), &m_video.at(0, y + offset), size_t(w) * 4);
  ScreenChange change;
  change.dirty.add(Rect(0, 0, w, h));
  return change;
}

// ---- the layers ----

namespace {

using Align = PhonePainter::Align;

// Scales design units without rounding, unlike the helpers for the layout: with u = 0.5, 5 units
// are 2.5. The painting can smooth fractions, while rectangles need whole pixels.
struct Units {
  double u;
  double operator()(double v) const { return v * u; }
};

// `x` runs leftwards from the right edge: after an icon it is moved by that icon's width and a
// gap, so a changed icon shifts those drawn after it.
void drawStatus(PhonePainter &p, int w, int h, Units R, const std::string &clock) {
  cairo_t *cr = p.cr();
  p.fillRect(0, 0, w, h, kSurface);
  const double px = R(40), base = PhonePainter::centredBaseline(h / 2.0, px);
  p.text(R(54), base, clock, px, kOnSurface);
  // From the right: battery, its level, Wi-Fi, signal.
  double x = w - R(54);
  const double bw = R(24), bh = R(42), by = (h - bh) / 2.0 + R(2);
  x -= bw;
  p.roundRectPath(x, by, bw, bh, R(4));
  p.colour(kOnSurface, 0.3);
  cairo_fill(cr);
  p.fillRect(x + bw * 0.3, by - R(4), bw * 0.4, R(4), kOnSurface);
  const double level = 0.85;
  // The clip keeps the square-cornered level inside the battery's rounded outline; the restore
  // lifts it for the icons that follow.
  cairo_save(cr);
  p.roundRectPath(x, by, bw, bh, R(4));
  cairo_clip(cr);
  p.fillRect(x, by + bh * (1 - level), bw, bh * level, kOnSurface);
  cairo_restore(cr);
  x -= R(12);
  p.text(x, base, "85%", px, kOnSurface, false, Align::Right);
  x -= p.textWidth("85%", px) + R(26);
  // Wi-Fi: a quarter circle standing on its point.
  const double wr = R(44), wcx = x - wr * 0.72, wcy = h / 2.0 + R(20);
  cairo_move_to(cr, wcx, wcy);
  // Cairo's y axis points down, so angles from -135 to -45 degrees open upwards. Half the wedge's
  // width is the radius times 0.71, which the 0.72 allows for.
  cairo_arc(cr, wcx, wcy, wr, -3 * M_PI / 4, -M_PI / 4);
  cairo_close_path(cr);
  p.colour(kOnSurface);
  cairo_fill(cr);
  x = wcx - wr * 0.72 - R(22);
  // Signal: a right triangle, the last step empty.
  const double s = R(36), sy = h / 2.0 + s / 2;
  cairo_move_to(cr, x - s, sy);
  cairo_line_to(cr, x, sy);
  cairo_line_to(cr, x, sy - s);
  cairo_close_path(cr);
  p.colour(kOnSurface, 0.3);
  cairo_fill(cr);
  // The same slope at three quarters of the size over the faint full triangle, which leaves the
  // last quarter pale.
  cairo_move_to(cr, x - s, sy);
  cairo_line_to(cr, x - s * 0.25, sy);
  cairo_line_to(cr, x - s * 0.25, sy - s * 0.75);
  cairo_close_path(cr);
  p.colour(kOnSurface);
  cairo_fill(cr);
}

void drawAppBar(PhonePainter &p, int w, int h, Units R) {
  cairo_t *cr = p.cr();
  p.fillRect(0, 0, w, h, kSurface);
  p.text(R(54), PhonePainter::centredBaseline(h / 2.0, R(62)), "Messages", R(62), kOnSurface);
  // The account picture and a search glass.
  const double ar = R(44), ax = w - R(54) - ar, cy = h / 2.0;
  cairo_pattern_t *g = cairo_pattern_create_linear(ax - ar, cy - ar, ax + ar, cy + ar);
  cairo_pattern_add_color_stop_rgb(g, 0, 0.98, 0.62, 0.35);
  cairo_pattern_add_color_stop_rgb(g, 1, 0.85, 0.27, 0.45);
  cairo_arc(cr, ax, cy, ar, 0, 2 * M_PI);
  cairo_set_source(cr, g);
  cairo_fill(cr);
  // The context holds its own reference to a source pattern, so this one is released as soon as
  // the fill is done.
  cairo_pattern_destroy(g);
  p.text(ax, PhonePainter::centredBaseline(cy, R(44)), "J", R(44), kWhite, true, Align::Centre);
  const double sx = ax - ar - R(90), sr = R(20);
  cairo_set_line_width(cr, R(5));
  p.colour(kOnSurfaceVariant);
  cairo_arc(cr, sx - R(4), cy - R(4), sr, 0, 2 * M_PI);
  cairo_stroke(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, sx - R(4) + sr * 0.72, cy - R(4) + sr * 0.72);
  cairo_line_to(cr, sx + R(22), cy + R(22));
  cairo_stroke(cr);
}

// A landscape photograph: sky with the sun, far hills, a green ridge, grain.
void drawLandscape(PhoneSurface &s, int w, int h, double u) {
  // Cairo requires a flush before its pixels are accessed directly, and the mark_dirty at the end
  // before it draws with them again.
  cairo_surface_flush(s.get());
  unsigned char *data = cairo_image_surface_get_data(s.get());
  const int stride = cairo_image_surface_get_stride(s.get());
  // `u` divides the wave lengths below; the lower bound keeps them from shrinking to nothing on
  // tiny screens.
  u = std::max(0.05, u);
  const double fw = w, fh = h;
  const double sunX = 0.75 * fw, sunY = 0.35 * fh, sunR = 0.14 * fh;
  // The hill lines depend on the column only, so their sines are computed once per column and not
  // for every pixel.
  std::vector<double> ridge(static_cast<size_t>(w)), far(static_cast<size_t>(w));
  for (int x = 0; x < w; ++x) {
    ridge[size_t(x)] = fh * (0.64 + 0.09 * std::sin(x * 0.012 / u) + 0.04 * std::sin(x * 0.037 / u + 1.3));
    far[size_t(x)] = fh * (0.47 + 0.07 * std::sin(x * 0.02 / u + 2.0) + 0.02 * std::sin(x * 0.09 / u));
  }
  for (int y = 0; y < h; ++y) {
    uint32_t *row = reinterpret_cast<uint32_t *>(data + size_t(y) * stride);
    // Height as a fraction of 256. Halfway down it is 128, which gives a sky red of 70 + 180 * 128
    // / 256 = 160.
    const int t = int(y * 256 / std::max(1.0, fh));
    for (int x = 0; x < w; ++x) {
      int r, g, b;
      const double rg = ridge[size_t(x)], fr = far[size_t(x)];
      // Tested from front to back: the green ridge hides the far hills, and these hide the sky and
      // the sun.
      if (y > rg) {
        const double depth = (y - rg) / std::max(1.0, fh - rg);
        r = int(44 + 46 * (1 - depth)), g = int(86 + 58 * (1 - depth)), b = int(48 + 10 * depth);
      } else if (y > fr) {
        const double k = (y - fr) / std::max(1.0, rg - fr);
        r = int(96 - 20 * k), g = int(114 - 10 * k), b = int(146 - 30 * k);
      } else {
        r = 70 + (250 - 70) * t / 256, g = 130 + (200 - 130) * t / 256, b = 200 + (150 - 200) * t / 256;
        const double dx = x - sunX, dy = y - sunY, d = std::sqrt(dx * dx + dy * dy);
        if (d < sunR) {
          r = 255, g = 238, b = 186;
        } else if (d < 3 * sunR) {
          // The glow fades from 1 at the sun's edge to 0 at three radii. The sums may exceed 255;
          // rgb() clamps them.
          const double k = 1 - (d - sunR) / (2 * sunR);
          r += int(60 * k), g += int(40 * k), b += int(10 * k);
        }
      }
      const int n = int(hash2(uint32_t(x), uint32_t(y)) & 15) - 8;
      row[x] = rgb(r + n, g + n, b + n);
    }
  }
  cairo_surface_mark_dirty(s.get());
}

void drawPhoto(PhonePainter &p, int w, int h, Units R) {
  cairo_t *cr = p.cr();
  p.fillRect(0, 0, w, h, kWhite);
  const double m = R(36), cx = m, cy = R(16), cw = w - 2 * m, ch = h - R(32);
  // On a very small screen no picture fits inside the margins, and the section stays white.
  if (cw < 2 || ch < 2) return;
  PhoneSurface land(int(cw), int(ch), false);
  drawLandscape(land, int(cw), int(ch), R.u);
  // The clip rounds the corners of both picture and fade. The captions are drawn after the restore
  // and so are not cut by it.
  cairo_save(cr);
  p.roundRectPath(cx, cy, cw, ch, R(40));
  cairo_clip(cr);
  cairo_set_source_surface(cr, land.get(), cx, cy);
  cairo_paint(cr);
  // A dark fade under the caption.
  cairo_pattern_t *g = cairo_pattern_create_linear(0, cy + ch * 0.5, 0, cy + ch);
  cairo_pattern_add_color_stop_rgba(g, 0, 0, 0, 0, 0);
  cairo_pattern_add_color_stop_rgba(g, 1, 0, 0, 0, 0.55);
  cairo_rectangle(cr, cx, cy + ch * 0.5, cw, ch * 0.5);
  cairo_set_source(cr, g);
  cairo_fill(cr);
  cairo_pattern_destroy(g);
  cairo_restore(cr);
  p.text(cx + R(44), cy + ch - R(74), "Jeju Island", R(48), kWhite, true);
  p.text(cx + R(44), cy + ch - R(30), "Shared album \u00B7 24 photos", R(36), 0xECECEC);
}

// Draws conversation `i`, not the i-th visible row, so the layer can be reused wherever the row
// appears.
void drawRow(PhonePainter &p, int w, int h, Units R, int i) {
  const Conversation &c = kConversations[i];
  p.fillRect(0, 0, w, h, kWhite);
  const double ar = R(56), ax = R(54) + ar, cy = h / 2.0;
  p.fillCircle(ax, cy, ar, kAvatarColours[i % 8]);
  const std::string initial = firstCharacter(c.name);
  p.text(ax, PhonePainter::centredBaseline(cy, R(50)), initial, R(50), kWhite, false, Align::Centre);
  const double tx = ax + ar + R(42), right = w - R(54);
  // The time is measured first because the name gets what remains of the line. With u = 1 and a
  // width of 1080 the texts start at 208 and end at 1026.
  const double timeW = p.textWidth(c.when, R(34), c.unread);
  p.text(right, cy - R(14), c.when, R(34), c.unread ? kPrimary : kOnSurfaceVariant, c.unread, Align::Right);
  const std::string name = ellipsized(p, c.name, R(46), right - timeW - R(24) - tx, c.unread);
  p.text(tx, cy - R(14), name, R(46), kOnSurface, c.unread);
  // An unread row keeps 60 units free for its badge: the preview has 758 pixels instead of 818
  // when u = 1.
  const double previewRight = c.unread ? right - R(60) : right;
  const std::string preview = ellipsized(p, c.preview, R(38), previewRight - tx, c.unread);
  p.text(tx, cy + R(46), preview, R(38), c.unread ? kOnSurface : kOnSurfaceVariant, c.unread);
  if (c.unread) {
    p.fillCircle(right - R(18), cy + R(32), R(18), kPrimary);
    p.text(right - R(18), PhonePainter::centredBaseline(cy + R(32), R(26)), "1", R(26), kWhite, true,
           Align::Centre);
  }
}

// The margins repeat those of computeLayout(), so the button ends up at its planned size within
// the larger layer.
void drawFab(PhonePainter &p, int w, int h, Units R) {
  cairo_t *cr = p.cr();
  const double m = R(16), bw = w - 2 * m, bh = h - 2 * m - R(6), radius = R(48);
  // A soft shadow: a few widening, fading copies of the button's shape.
  for (int k = 3; k >= 1; --k) {
    p.roundRectPath(m - k * R(3), m + R(6) - k * R(2), bw + 2 * k * R(3), bh + 2 * k * R(3), radius + k * R(3));
    // Three overlapping shapes of 5 percent black add up to about 14 percent next to the button
    // and thin out further away. The widest reaches 9 units sideways, within the margin of 16.
    p.colour(0, 0.05);
    cairo_fill(cr);
  }
  p.fillRoundRect(m, m, bw, bh, radius, kPrimaryContainer);
  // A speech bubble, then the label.
  const double ix = m + R(52), iy = m + bh / 2 - R(20), iw = R(48), ih = R(38);
  cairo_set_line_width(cr, R(5));
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  p.roundRectPath(ix, iy, iw, ih, R(8));
  p.colour(kOnPrimaryContainer);
  cairo_stroke(cr);
  cairo_move_to(cr, ix + R(8), iy + ih);
  cairo_line_to(cr, ix + R(4), iy + ih + R(14));
  cairo_line_to(cr, ix + R(22), iy + ih);
  cairo_stroke(cr);
  p.text(ix + iw + R(34), PhonePainter::centredBaseline(m + bh / 2, R(44)), "Start chat", R(44),
         kOnPrimaryContainer, true);
}

// Holds only what stands still. The bars, the filled track and the dot are painted over it by
// render(), so this layer need not be drawn again as the song runs. `trackY` counts from the top
// of the band.
void drawBand(PhonePainter &p, int w, int h, Units R, int trackY) {
  cairo_t *cr = p.cr();
  p.fillRect(0, 0, w, h, kPlayerSurface);
  // Album art.
  const double art = R(116), ax = R(40), ay = (h - art) / 2 - R(6);
  cairo_pattern_t *g = cairo_pattern_create_linear(ax, ay, ax + art, ay + art);
  cairo_pattern_add_color_stop_rgb(g, 0, 0.16, 0.23, 0.55);
  cairo_pattern_add_color_stop_rgb(g, 1, 0.93, 0.45, 0.38);
  p.roundRectPath(ax, ay, art, art, R(20));
  cairo_set_source(cr, g);
  cairo_fill(cr);
  cairo_pattern_destroy(g);
  p.fillCircle(ax + art * 0.66, ay + art * 0.38, art * 0.16, 0xFFE9B0);
  const double tx = ax + art + R(36);
  p.text(tx, ay + R(48), "Blue Hour", R(42), kOnSurface, true);
  p.text(tx, ay + R(100), "The Harbour Lights", R(36), kOnSurfaceVariant);
  // Pause button.
  const double bx = w - R(90), by = ay + art / 2;
  p.fillCircle(bx, by, R(50), kPrimary);
  p.fillRect(bx - R(15), by - R(18), R(10), R(36), kWhite);
  p.fillRect(bx + R(5), by - R(18), R(10), R(36), kWhite);
  // The progress track (its filled part is drawn with the dot).
  p.fillRect(0, trackY - std::max(1, int(R(6) + 0.5)) / 2, w, std::max(1, int(R(6) + 0.5)), 0xD3E3FD);
}

void drawDot(PhonePainter &p, int size) {
  // The radius ends a pixel short of the sprite's edge, so the smoothed rim is not cut off.
  p.fillCircle(size / 2.0, size / 2.0, size / 2.0 - 1, kPrimary);
}

// An empty text shows a hint and greys out the send button. The layer depends on the text and on
// whether the keyboard is shown, so a change of either must drop it.
void drawField(PhonePainter &p, int w, int h, Units R, const std::string &text, bool placeholder, bool caret) {
  cairo_t *cr = p.cr();
  p.fillRect(0, 0, w, h, kWhite);
  const double bx = R(36), by = R(22), bh = h - 2 * R(22), send = bh;
  const double bw = w - 2 * R(36) - send - R(24);
  p.fillRoundRect(bx, by, bw, bh, bh / 2, 0xF0F4F9);
  cairo_set_line_width(cr, R(2));
  p.roundRectPath(bx, by, bw, bh, bh / 2);
  p.colour(kOutline);
  cairo_stroke(cr);
  const double px = R(44), base = PhonePainter::centredBaseline(by + bh / 2, px);
  const double tx = bx + R(54), room = bw - R(54) - R(40);
  double end = tx;
  if (placeholder) {
    p.text(tx, base, "Text message", px, 0x747775);
  } else {
    // Shows the end of a long text, so the newest characters and the caret stay in view.
    const std::string shown = tailThatFits(p, text, px, room);
    p.text(tx, base, shown, px, kOnSurface);
    end = tx + p.textWidth(shown, px);
  }
  // Rounded to a whole pixel and at least one wide, which keeps the caret sharp on small screens.
  if (caret) p.fillRect(std::round(end + R(3)), by + bh / 2 - R(28), std::max(1.0, R(4)), R(56), kPrimary);
  // Send.
  const double sx = w - R(36) - send / 2, sy = by + bh / 2, sr = send / 2;
  p.fillCircle(sx, sy, sr, placeholder ? 0xDDE3EA : kPrimary);
  cairo_move_to(cr, sx - sr * 0.36, sy - sr * 0.40);
  cairo_line_to(cr, sx + sr * 0.44, sy);
  cairo_line_to(cr, sx - sr * 0.36, sy + sr * 0.40);
  cairo_line_to(cr, sx - sr * 0.22, sy);
  cairo_close_path(cr);
  p.colour(placeholder ? 0x8E918F : kWhite);
  cairo_fill(cr);
}

// Row heights follow from `u` alone: the strip of 120, four rows of 150 and three gaps of 18 make
// 774 of the keyboard's 792 units.
void drawKeyboard(PhonePainter &p, int w, int h, Units R) {
  cairo_t *cr = p.cr();
  p.fillRect(0, 0, w, h, kKeyboardBack);
  // Suggestions.
  const double strip = R(120);
  const char *words[3] = {"I", "the", "I'm"};
  for (int i = 0; i < 3; ++i) {
    p.text(w * (2 * i + 1) / 6.0, PhonePainter::centredBaseline(strip / 2, R(42)), words[i], R(42),
           kOnSurfaceVariant, false, Align::Centre);
    if (i > 0) p.fillRect(std::round(w * i / 3.0), strip * 0.3, std::max(1.0, R(2)), strip * 0.4, kOutline);
  }
  const double pad = R(12), gap = R(14), rowH = R(150), rowGap = R(18);
  // Ten keys and nine gaps fill the width: (1080 - 24 - 126) / 10 = 93 pixels when u = 1.
  const double keyW = (w - 2 * pad - 9 * gap) / 10;
  auto key = [&](double x, double y, double kw, const std::string &label, uint32_t face, double px,
                 uint32_t ink) {
    p.fillRoundRect(x, y + R(3), kw, rowH, R(16), 0xBFC5CF);  // the key's lower edge
    p.fillRoundRect(x, y, kw, rowH, R(16), face);
    if (!label.empty())
      p.text(x + kw / 2, PhonePainter::centredBaseline(y + rowH / 2, px), label, px, ink, false, Align::Centre);
  };
  const char *rows[3] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  double y = strip;
  for (int r = 0; r < 3; ++r, y += rowH + rowGap) {
    const int n = int(std::strlen(rows[r]));
    // Centres a shorter row: the nine keys of the second one start half a key and gap further in,
    // at 65.5 for a width of 1080.
    double x = pad + (10 - n) * (keyW + gap) / 2;
    if (r == 2) {
      // Shift and backspace share what seven letters and eight gaps leave over, 146.5 pixels each
      // at a width of 1080.
      const double wide = (w - 2 * pad - 7 * keyW - 8 * gap) / 2;
      key(pad, y, wide, "", kSpecialKey, R(52), kOnSurface);
      // Shift: an arrow pointing up.
      const double sx = pad + wide / 2, sy = y + rowH / 2;
      cairo_move_to(cr, sx, sy - R(26));
      cairo_line_to(cr, sx + R(26), sy + R(2));
      cairo_line_to(cr, sx + R(12), sy + R(2));
      cairo_line_to(cr, sx + R(12), sy + R(24));
      cairo_line_to(cr, sx - R(12), sy + R(24));
      cairo_line_to(cr, sx - R(12), sy + R(2));
      cairo_line_to(cr, sx - R(26), sy + R(2));
      cairo_close_path(cr);
      cairo_set_line_width(cr, R(4));
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
      p.colour(kOnSurface);
      cairo_stroke(cr);
      // Backspace: a key-shaped outline with a cross.
      const double bx = w - pad - wide;
      key(bx, y, wide, "", kSpecialKey, R(52), kOnSurface);
      const double cx = bx + wide / 2, cy = y + rowH / 2;
      p.colour(kOnSurface);
      cairo_move_to(cr, cx - R(34), cy);
      cairo_line_to(cr, cx - R(16), cy - R(22));
      cairo_line_to(cr, cx + R(32), cy - R(22));
      cairo_line_to(cr, cx + R(32), cy + R(22));
      cairo_line_to(cr, cx - R(16), cy + R(22));
      cairo_close_path(cr);
      cairo_stroke(cr);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      cairo_move_to(cr, cx - R(4), cy - R(10));
      cairo_line_to(cr, cx + R(16), cy + R(10));
      cairo_move_to(cr, cx + R(16), cy - R(10));
      cairo_line_to(cr, cx - R(4), cy + R(10));
      cairo_stroke(cr);
      // Gives the same start as the centring above, 172.5 at a width of 1080, but now expressed
      // through the shift key's width.
      x = pad + wide + gap;
    }
    for (int k = 0; k < n; ++k, x += keyW + gap) key(x, y, keyW, std::string(1, rows[r][k]), kWhite, R(54), kOnSurface);
  }
  // The bottom row: symbols, comma, space, full stop, enter.
  const double wide = keyW * 1.5 + gap / 2;
  double x = pad;
  key(x, y, wide, "?123", kSpecialKey, R(38), kOnSurface);
  x += wide + gap;
  key(x, y, keyW, ",", kSpecialKey, R(54), kOnSurface);
  x += keyW + gap;
  // The space bar takes the remainder, 521 pixels at a width of 1080, so the row ends level with
  // the rows above.
  const double space = w - 2 * pad - 2 * wide - 2 * keyW - 4 * gap;
  key(x, y, space, "English", kWhite, R(34), 0x747775);
  x += space + gap;
  key(x, y, keyW, ".", kSpecialKey, R(54), kOnSurface);
  x += keyW + gap;
  key(x, y, wide, "", kPrimary, R(54), kWhite);
  const double ex = x + wide / 2, ey = y + rowH / 2;
  cairo_set_line_width(cr, R(5));
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  p.colour(kWhite);
  cairo_move_to(cr, ex + R(22), ey - R(20));
  cairo_line_to(cr, ex + R(22), ey + R(6));
  cairo_line_to(cr, ex - R(22), ey + R(6));
  cairo_move_to(cr, ex - R(10), ey - R(6));
  cairo_line_to(cr, ex - R(22), ey + R(6));
  cairo_line_to(cr, ex - R(10), ey + R(18));
  cairo_stroke(cr);
}

void drawNav(PhonePainter &p, int w, int h, Units R) {
  cairo_t *cr = p.cr();
  p.fillRect(0, 0, w, h, 0xF0F4F9);
  const double cy = h / 2.0, s = R(22);
  cairo_set_line_width(cr, R(5));
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  p.colour(kNavIcon);
  // Back: a triangle pointing left.
  const double bx = w * 0.22;
  cairo_move_to(cr, bx - s, cy);
  cairo_line_to(cr, bx + s * 0.8, cy - s);
  cairo_line_to(cr, bx + s * 0.8, cy + s);
  cairo_close_path(cr);
  cairo_stroke(cr);
  // Home: a ring.
  cairo_arc(cr, w / 2.0, cy, s, 0, 2 * M_PI);
  cairo_stroke(cr);
  // Recent apps: a rounded square.
  p.roundRectPath(w * 0.78 - s * 0.9, cy - s * 0.9, 1.8 * s, 1.8 * s, R(4));
  cairo_stroke(cr);
}

// A touch mark: a ring and a dot.
void drawMark(PhonePainter &p, int size, double u, uint32_t colour) {
  cairo_t *cr = p.cr();
  const double c = size / 2.0, thick = std::max(1.0, 8 * u);
  cairo_set_line_width(cr, thick);
  // Half the line lies outside the path, so the radius is reduced by it and by half a pixel. A
  // sprite of 73 with a line of 8 gives radius 32, and the ring ends at 36 of 36.5.
  cairo_arc(cr, c, c, c - thick / 2 - 0.5, 0, 2 * M_PI);
  p.colour(colour);
  cairo_stroke(cr);
  p.fillCircle(c, c, std::max(1.0, 6 * u), colour);
}

void drawLaser(PhonePainter &p, int size) {
  const double c = size / 2.0, r = c - 0.5;
  p.fillCircle(c, c, r, kWhite);
  // The smaller red disc leaves a white rim, which keeps the dot visible on red or dark
  // backgrounds.
  p.fillCircle(c, c, r - std::max(1.0, r / 5), 0xFF1010);
}

}  // namespace

// Paints one rectangle from back to front: sections, list rows, button, player, touch marks,
// strokes, laser. It reads the state and changes nothing but the layer cache, so painting an area
// twice gives the same picture. paint() clears the top byte of the pixels afterwards.
void PhoneScreen::render(const Rect &area) {
  const Rect clip = area.intersect(Rect(0, 0, m_frame.width, m_frame.height));
  if (clip.empty()) return;
  PhonePainter p(m_layers->screen);
  cairo_rectangle(p.cr(), clip.x, clip.y, clip.w, clip.h);
  cairo_clip(p.cr());
  // Returning here leaves out the touch marks, strokes and laser as well: a dark screen is black
  // throughout.
  if (m_backlightOff) {
    p.fillRect(clip.x, clip.y, clip.w, clip.h, 0);
    return;
  }
  const Layout &L = m_layout;
  const Units R{L.u};
  Layers &ly = *m_layers;
  // Draws the part `section` of the screen from its layer, making the layer
  // first when it is missing.
  auto part = [&](PhoneSurface &layer, const Rect &section, auto draw, const Rect &bound) {
    // `bound` matters for the rows: the first and last stick out of the list and would otherwise
    // cover the photo or the band.
    const Rect c = clip.intersect(section).intersect(bound);
    if (c.empty()) return;
    // The layer is made at its full size even if only a strip is needed now, because a later call
    // may need the rest.
    if (!layer) {
      layer = PhoneSurface(section.w, section.h, false);
      PhonePainter lp(layer);
      draw(lp, section.w, section.h);
    }
    p.blit(layer, section.x, section.y, c.x, c.y, c.w, c.h, true);
  };
  const Rect all(0, 0, m_frame.width, m_frame.height);
  // Areas outside every section (only on odd sizes) are plain white.
  p.fillRect(clip.x, clip.y, clip.w, clip.h, kWhite);
  part(ly.status, L.status, [&](PhonePainter &lp, int w, int h) { drawStatus(lp, w, h, R, m_clock); }, all);
  part(ly.appBar, L.appBar, [&](PhonePainter &lp, int w, int h) { drawAppBar(lp, w, h, R); }, all);
  part(ly.photo, L.photo, [&](PhonePainter &lp, int w, int h) { drawPhoto(lp, w, h, R); }, all);
  const Rect listClip = clip.intersect(L.list);
  if (!listClip.empty()) {
    const int itemH = std::max(1, L.itemH);
    // Starts at the first row that touches the area. With a scroll of 500 and rows of 190, k = 2
    // and its top lies 120 above the list. The modulo repeats the 24 conversations without end.
    for (int64_t k = (listClip.y - L.list.y + m_scroll) / itemH;; ++k) {
      const int top = int(L.list.y + k * itemH - m_scroll);
      if (top >= listClip.bottom()) break;
      const int i = int(k % kListItems);
      part(ly.rows[i], Rect(L.list.x, top, L.list.w, itemH),
           [&](PhonePainter &lp, int w, int h) { drawRow(lp, w, h, R, i); }, L.list);
    }
  }
  if (const Rect c = clip.intersect(L.fab).intersect(L.list); !c.empty()) {
    if (!ly.fab) {
      ly.fab = PhoneSurface(L.fab.w, L.fab.h, true);
      PhonePainter lp(ly.fab);
      drawFab(lp, L.fab.w, L.fab.h, R);
    }
    p.blit(ly.fab, L.fab.x, L.fab.y, c.x, c.y, c.w, c.h, false);
  }
  const Rect bandClip = clip.intersect(L.band);
  part(ly.band, L.band, [&](PhonePainter &lp, int w, int h) { drawBand(lp, w, h, R, trackCentreY() - L.band.y); }, all);
  if (!bandClip.empty()) {
    // The player's moving parts: the level bars, the progress and its dot.
    const Rect lv = levelsRect();
    const int barW = std::max(1, int(12 * L.u + 0.5)), barGap = std::max(1, int(9 * L.u + 0.5));
    for (int b = 0; b < kLevelBars; ++b) {
      // Depends only on the step and the bar, so repainting half of a bar fits the half already on
      // the screen.
      const int level = int(hash2(uint32_t(m_player.levels), uint32_t(b)) % 100);
      // Maps 0 to 99 onto 20 to 99 percent of the height, and no bar is lower than it is wide: 12
      // to 63 pixels of 64 when u = 1.
      const int bh = std::max(barW, lv.h * (20 + level * 4 / 5) / 100);
      p.fillRect(lv.x + b * (barW + barGap), lv.bottom() - bh, barW, bh, kPrimary);
    }
    const int trackH = std::max(1, int(6 * L.u + 0.5));
    // The same rounded thickness and centre as the pale track in drawBand(), so the filled part
    // covers it exactly.
    p.fillRect(0, trackCentreY() - trackH / 2, m_player.dotX, trackH, kPrimary);
    const int size = 2 * dotRadius() + 1;
    if (!ly.dot) {
      ly.dot = PhoneSurface(size, size, true);
      PhonePainter lp(ly.dot);
      drawDot(lp, size);
    }
    p.blit(ly.dot, m_player.dotX - size / 2, trackCentreY() - size / 2, bandClip.x, bandClip.y, bandClip.w,
           bandClip.h, false);
  }
  part(ly.field, L.field, [&](PhonePainter &lp, int w, int h) {
    drawField(lp, w, h, R, m_typed, m_typed.empty(), m_keyboardShown);
  }, all);
  part(ly.keyboard, L.keyboard, [&](PhonePainter &lp, int w, int h) { drawKeyboard(lp, w, h, R); }, all);
  part(ly.nav, L.nav, [&](PhonePainter &lp, int w, int h) { drawNav(lp, w, h, R); }, all);
  for (const Mark &m : m_marks) {
    const Rect mr = markRect(m);
    const Rect c = clip.intersect(mr);
    if (c.empty()) continue;
    const int r = std::max(2, int(36 * L.u + 0.5)), size = 2 * r + 1;
    // One sprite per colour serves all its marks. It is drawn at the unclipped position, while `c`
    // limits what is copied at the screen's edge.
    PhoneSurface &sprite = ly.marks[m.colour];
    if (!sprite) {
      sprite = PhoneSurface(size, size, true);
      PhonePainter lp(sprite);
      drawMark(lp, size, L.u, kMarkColours[m.colour]);
    }
    p.blit(sprite, m.x - r, m.y - r, c.x, c.y, c.w, c.h, false);
  }
  // The agent's drawing.
  cairo_t *cr = p.cr();
  // Round ends hide the joints between the short pieces of a free curve and turn a piece of zero
  // length into a dot.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  for (const Stroke &s : m_strokes) {
    if (s.bounds.intersect(clip).empty()) continue;
    // The stored radius is half the line's width. Strokes have no layer: they are drawn anew
    // whenever their area is painted.
    cairo_set_line_width(cr, 2.0 * s.radius);
    p.colour(s.colour);
    switch (s.type) {
      case 5:
        cairo_move_to(cr, s.x1 + 0.5, s.y1 + 0.5);
        cairo_line_to(cr, s.x2 + 0.5, s.y2 + 0.5);
        break;
      case 8:
        cairo_rectangle(cr, std::min(s.x1, s.x2) + 0.5, std::min(s.y1, s.y2) + 0.5, std::abs(s.x2 - s.x1),
                        std::abs(s.y2 - s.y1));
        break;
      case 7: {
        // The lower bound avoids a scale of zero, which would put the cairo context into an error
        // state.
        const double rx = std::max(0.5, std::abs(s.x2 - s.x1) / 2.0), ry = std::max(0.5, std::abs(s.y2 - s.y1) / 2.0);
        cairo_save(cr);
        cairo_translate(cr, (s.x1 + s.x2) / 2.0 + 0.5, (s.y1 + s.y2) / 2.0 + 0.5);
        cairo_scale(cr, rx, ry);
        cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
        // Restored before the stroke, otherwise the pen would be stretched along with the circle.
        // The path keeps its shape.
        cairo_restore(cr);
        break;
      }
      default: break;
    }
    cairo_stroke(cr);
  }
  if (m_laserShown) {
    const Rect lr = laserRect();
    const Rect c = clip.intersect(lr);
    if (!c.empty()) {
      if (!ly.laser) {
        ly.laser = PhoneSurface(lr.w, lr.h, true);
        PhonePainter lp(ly.laser);
        drawLaser(lp, lr.w);
      }
      p.blit(ly.laser, lr.x, lr.y, c.x, c.y, c.w, c.h, false);
    }
  }
}

// ---- the agent's drawing and laser pointer

namespace {
constexpr size_t kMaxStrokes = 20000;
}

// Stores the stroke with the pen's present colour and width, so later pen changes leave it alone.
// The bounds add the radius and a pixel or two for the smoothed edge: from 100 to 200 with radius
// 3 they span 96 to 204.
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
    // The first point of a curve joins itself and shows as a dot. Pieces are stored as type 5, a
    // line, which render() knows how to draw.
    change.dirty.add(addStroke(5, m_curveOpen ? m_curveX : x1, m_curveOpen ? m_curveY : y1, x1, y1));
    m_curveOpen = true;
    m_curveX = x1, m_curveY = y1;
    break;
  case 4: m_curveOpen = false; break;
  case 5: case 7: case 8: change.dirty.add(addStroke(type, x1, y1, x2, y2)); break;
  case 10:
    // The areas are collected before the list is cleared, since they are known only from the
    // strokes.
    for (const Stroke &s : m_strokes) change.dirty.add(s.bounds);
    m_strokes.clear();
    m_curveOpen = false;
    break;
  case 11: m_penWidth = std::clamp(width, 1, 64); break;
  // Swaps the first and third byte: 0x112233 becomes 0x332211.
  case 12: m_penColour = ((bgr & 0xFF) << 16) | (bgr & 0xFF00) | ((bgr >> 16) & 0xFF); break;
  default: break;
  }
  return paint(std::move(change));
}

// Not cut to the screen, unlike markRect(), because render() takes the size of the round sprite
// from it. paint() does the clipping.
Rect PhoneScreen::laserRect() const {
  const int r = std::max(4, int(18 * m_layout.u + 0.5));
  return Rect(m_laserX - r, m_laserY - r, 2 * r + 1, 2 * r + 1);
}

ScreenChange PhoneScreen::laser(int action, int x, int y) {
  ScreenChange change;
  // Marks the old place while the old coordinates are still stored; without this a moved or hidden
  // laser would leave its image behind.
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

}  // namespace devsim
