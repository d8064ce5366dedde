#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "sim/device/Region.h"
#include "sim/rfb/Image.h"

namespace devsim {

// What changed on the screen in one step. When `hasCopy` is set, the
// pixels of `copyDest` were moved there from (copySrcX, copySrcY) before
// `dirty` was repainted, so a client can repeat the move (CopyRect) and
// then take `dirty`.
struct ScreenChange {
  Region dirty;
  bool hasCopy = false;
  Rect copyDest;
  int copySrcX = 0, copySrcY = 0;
  bool resized = false;

  bool empty() const { return dirty.empty() && !hasCopy && !resized; }
};

// The synthetic phone screen: a status bar with a clock, a gradient
// header, a photo, a contact list that scrolls in bursts, a bouncing ball,
// a text field showing typed keys and the navigation bar. Touches leave
// marks for a moment. Every step repaints only what changed.
//
// Not thread-safe; SimDevice guards it.
class PhoneScreen {
public:
  static constexpr int kMarkLifetimeMs = 1500;
  static constexpr int kScrollPeriodMs = 7000;
  static constexpr int kScrollBurstMs = 1500;

  PhoneScreen(int width, int height);

  int width() const { return m_frame.width; }
  int height() const { return m_frame.height; }
  const simrfb::OwnedImage &frame() const { return m_frame; }

  // Moves the animation to `ms` since start with the clock showing `clock`.
  ScreenChange advanceTo(int64_t ms, const std::string &clock);
  // A touch at (x, y) at time ms leaves a mark.
  ScreenChange touch(int x, int y, int64_t ms);
  // A key typed on the device: printable keys are added to the text field,
  // BackSpace removes one, Return clears it. `label` is shown instead when
  // not empty (device buttons).
  ScreenChange typeKey(uint32_t keysym);
  ScreenChange showLabel(const std::string &label);
  // Replaces the text field's content with a line of text.
  ScreenChange showLine(const std::string &line);
  // The agent's drawing, as the support app renders it: pen width and
  // colour (0x00BBGGRR) as last set, free-curve points joined until the
  // stroke ends, lines, ellipses and rectangles; clear removes them all.
  ScreenChange drawing(uint8_t type, int x1, int y1, int x2, int y2, int width, uint32_t bgr);
  // The laser pointer: 1 shows it, 2 moves it to (x, y), 3 hides it.
  ScreenChange laser(int action, int x, int y);
  size_t strokeCount() const { return m_strokes.size(); }
  bool laserShown() const { return m_laserShown; }
  ScreenChange setBacklightOff(bool off);
  ScreenChange resize(int width, int height);
  ScreenChange repaintAll();
  // The whole screen as one frame of a moving photo-like picture.
  ScreenChange videoFrame(int64_t ms);

  const std::string &typedText() const { return m_typed; }
  bool backlightOff() const { return m_backlightOff; }
  int64_t scrollOffset() const { return m_scroll; }

  struct Layout {
    double u = 1;
    int font = 4, titleFont = 6;
    Rect status, clock, header, photo, list, band, field, nav;
    int itemH = 150, ballR = 40;
  };
  const Layout &layout() const { return m_layout; }
  Rect ballRect() const { return ballRectAt(m_ballX); }

private:
  // The picture videoFrame pans over: twice the screen's height.
  simrfb::OwnedImage m_video;

  struct Mark {
    int x, y;
    int64_t expires;
    uint32_t colour;
  };

  void leaveLine();
  void computeLayout();
  void render(const Rect &clip);
  void paintStatus(const Rect &clip);
  void paintHeader(const Rect &clip);
  void paintPhoto(const Rect &clip);
  void paintList(const Rect &clip);
  void paintBand(const Rect &clip);
  void paintField(const Rect &clip);
  void paintNav(const Rect &clip);
  void paintMarks(const Rect &clip);
  void paintDrawing(const Rect &clip);
  void fill(const Rect &r, const Rect &clip, uint32_t colour);
  void disc(int cx, int cy, int radius, const Rect &clip, uint32_t colour, int innerRadius = -1);
  void text(int x, int y, const std::string &s, int scale, const Rect &clip, uint32_t colour);
  Rect markRect(const Mark &m) const;
  Rect ballRectAt(int x) const;
  int ballXAt(int64_t ms) const;
  int64_t scrollAt(int64_t ms) const;
  ScreenChange paint(ScreenChange change);

  simrfb::OwnedImage m_frame;
  Layout m_layout;
  std::string m_clock = "12:00:00";
  int m_ballX = 0;
  int64_t m_scroll = 0;
  int64_t m_now = 0;
  std::deque<Mark> m_marks;
  unsigned m_markCount = 0;
  std::string m_typed;
  bool m_showingLine = false;  // m_typed holds a shown line, not typed keys

  struct Stroke {
    uint8_t type;  // 5 segment, 7 ellipse, 8 rectangle
    int x1, y1, x2, y2, radius;
    uint32_t colour;
    Rect bounds;
  };
  Rect addStroke(uint8_t type, int x1, int y1, int x2, int y2);
  void stamp(const Stroke &s, const Rect &clip);
  std::deque<Stroke> m_strokes;
  int m_penWidth = 4;
  uint32_t m_penColour = 0xFF0000;  // 0x00RRGGBB
  bool m_curveOpen = false;
  int m_curveX = 0, m_curveY = 0;
  bool m_laserShown = false;
  int m_laserX = 0, m_laserY = 0;
  Rect laserRect() const;
  bool m_backlightOff = false;
};

}  // namespace devsim
