#pragma once

#include <cstdint>
#include <deque>
#include <memory>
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

// The synthetic phone screen: a messaging app as an Android phone shows it,
// drawn with anti-aliased Noto fonts at the phone's density. A status bar
// with the clock, signal, Wi-Fi and battery; an app bar; a photo card; a
// conversation list that scrolls in bursts; a floating "Start chat" button;
// a mini player whose progress dot and level bars move; the message field
// showing typed keys, with the on-screen keyboard while the user types; the
// navigation bar. Touches leave marks for a moment; the agent's drawing and
// laser dot go on top. Every step repaints only what changed.
//
// Each part is drawn once into its own layer and copied onto the screen;
// only the parts that change (the clock, the player, the message field)
// are drawn again, so a step costs little more than the copies.
//
// Not thread-safe; SimDevice guards it.
class PhoneScreen {
public:
  static constexpr int kMarkLifetimeMs = 1500;
  static constexpr int kScrollPeriodMs = 7000;
  static constexpr int kScrollBurstMs = 1500;

  PhoneScreen(int width, int height);
  ~PhoneScreen();
  PhoneScreen(const PhoneScreen &) = delete;
  PhoneScreen &operator=(const PhoneScreen &) = delete;

  int width() const { return m_frame.width; }
  int height() const { return m_frame.height; }
  const simrfb::OwnedImage &frame() const { return m_frame; }

  // Moves the animation to `ms` since start with the clock showing `clock`.
  ScreenChange advanceTo(int64_t ms, const std::string &clock);
  // A touch at (x, y) at time ms leaves a mark.
  ScreenChange touch(int x, int y, int64_t ms);
  // A key typed on the device: printable keys are added to the text field,
  // BackSpace removes one, Return clears it. Typing brings up the keyboard;
  // Return puts it away.
  ScreenChange typeKey(uint32_t keysym);
  // A device button: its name in angle brackets joins the text, the
  // keyboard goes away.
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
  // The video scene: a photo-like picture that pans over the whole screen,
  // kVideoRowsPerFrame rows a frame, down for kVideoLoopFrames frames and
  // back up, so a stored loop of that many pictures replays it for ever.
  static constexpr int kVideoLoopFrames = 120;
  static constexpr int kVideoRowsPerFrame = 4;
  // The loop picture (0 .. kVideoLoopFrames - 1) shown at a step of the scene.
  static int videoLoopFrame(uint64_t step);
  // The whole screen as loop picture `loopFrame`.
  ScreenChange videoFrame(int loopFrame);

  const std::string &typedText() const { return m_typed; }
  bool backlightOff() const { return m_backlightOff; }
  bool keyboardShown() const { return m_keyboardShown; }
  int64_t scrollOffset() const { return m_scroll; }

  struct Layout {
    double u = 1;  // pixels per pixel of a 1080-wide screen
    Rect status, clock, appBar, photo, list, fab, band, field, keyboard, nav;
    int itemH = 190;
  };
  const Layout &layout() const { return m_layout; }

private:
  struct Layers;  // the drawn parts, kept between steps

  struct Mark {
    int x, y;
    int64_t expires;
    int colour;  // index of the mark's colour
  };

  struct Player {
    int dotX = 0;     // the progress dot's centre
    int levels = -1;  // the level bars' step
    bool operator==(const Player &o) const { return dotX == o.dotX && levels == o.levels; }
  };

  void leaveLine();
  void computeLayout();
  ScreenChange setKeyboard(bool shown, ScreenChange change);
  Rect fieldChanged();
  void render(const Rect &clip);
  Rect markRect(const Mark &m) const;
  Player playerAt(int64_t ms) const;
  int dotRadius() const;
  int trackCentreY() const;
  Rect dotRect(int dotX) const;
  Rect levelsRect() const;
  int64_t scrollAt(int64_t ms) const;
  ScreenChange paint(ScreenChange change);

  simrfb::OwnedImage m_frame;
  // The picture videoFrame pans over: twice the screen's height.
  simrfb::OwnedImage m_video;
  std::unique_ptr<Layers> m_layers;
  Layout m_layout;
  std::string m_clock = "12:00:00";
  Player m_player;
  int64_t m_scroll = 0;
  int64_t m_now = 0;
  std::deque<Mark> m_marks;
  unsigned m_markCount = 0;
  std::string m_typed;
  bool m_showingLine = false;  // m_typed holds a shown line, not typed keys
  bool m_keyboardShown = false;

  struct Stroke {
    uint8_t type;  // 5 segment, 7 ellipse, 8 rectangle
    int x1, y1, x2, y2, radius;
    uint32_t colour;
    Rect bounds;
  };
  Rect addStroke(uint8_t type, int x1, int y1, int x2, int y2);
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
