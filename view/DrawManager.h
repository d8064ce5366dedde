#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "decoding/Rect.h"
#include "view/PointerInput.h"
#include "view/ViewScaler.h"

class MenuCommands;

// What drawing needs from the session and the window.
class DrawSink {
public:
  virtual ~DrawSink() = default;
  // Client message 201.
  virtual void sendDrawing(uint8_t type, uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint16_t width,
                           uint32_t colour) = 0;
  // Mobile-extension command 31 with the notice number.
  virtual void sendAgentNotice(uint32_t notice) = 0;
  // A system notice in the chat and the notice pop-up.
  virtual void showNotice(const std::string &text) = 0;
  virtual void requestFullRefresh() = 0;
  virtual void repaintView() = 0;
  // Runs f after ms milliseconds on the same thread.
  virtual void runLater(int ms, std::function<void()> f) = 0;
  // Turns the laser pointer off if it is on (as its menu command does).
  virtual void turnLaserOff() = 0;
  // A core exists and the session is connected.
  virtual bool isSessionConnected() const = 0;
};

// The drawing overlay's state and its menu commands: the mode, the tool,
// the pen and the stroke in progress. Mouse input arrives in view pixels
// with the view's scaler; strokes leave as drawing messages in device
// coordinates. The window paints the local trace from strokePoints() and
// the rubber band. No toolkit.
class DrawManager {
public:
  enum Mode : int { DrawingOn = 0, DrawingOff = 2 };
  enum Tool : int { FreeCurve = 3, Line = 5, Circle = 7, Rectangle = 8 };
  enum MessageType : uint8_t { CurvePoint = 3, CurveEnd = 4, ClearAll = 10, SetWidth = 11, SetColour = 12 };
  // Pen widths and colours (0x00BBGGRR).
  static constexpr int kThinner = 2, kNormal = 4, kThicker = 8;
  static constexpr uint32_t kRed = 0x0000FF, kYellow = 0x00FFFF, kBlue = 0xFF0000;
  static constexpr uint32_t kNoticeDrawEnd = 17, kNoticeDrawStart = 18;

  // The pause between clearing the device's drawings and the refresh that
  // shows the cleared screen.
  static constexpr int kClearDelayMs = 300;

  explicit DrawManager(DrawSink *sink) : m_sink(sink) {}

  // Installs the Draw menu's handlers and initial item states; with
  // disabled set (the session forbids drawing) every item starts disabled.
  void registerCommands(MenuCommands &commands, bool disabled);

  void chooseTool(Tool tool);
  void endDraw();
  void deleteAll();
  void setPenWidth(int width);
  void setPenColour(uint32_t colour);

  // Mouse input while drawing is on; true when it was taken.
  bool onLeftDown(Point view);
  bool onMove(Point view, bool leftDown, const ViewScaler &scaler, const PointerConditions &c);
  bool onLeftUp(Point view, const ViewScaler &scaler, const PointerConditions &c);

  // Runs a send to the device in wire order: at once, or, while the pause
  // of "End Draw" or "Delete" runs, after the pause's own messages. The
  // laser pointer's sends go through here too.
  void sendInOrder(std::function<void()> send);
  bool clearPending() const { return m_clearPending; }

  bool isDrawing() const { return m_mode == DrawingOn; }
  int mode() const { return m_mode; }
  Tool tool() const { return m_tool; }
  int penWidth() const { return m_penWidth; }
  uint32_t penColour() const { return m_penColour; }
  bool strokeInProgress() const { return m_stroke; }
  const std::vector<Point> &strokePoints() const { return m_points; }
  Point strokeStart() const { return m_start; }
  Point strokeCurrent() const { return m_current; }

private:
  Point clampToPicture(Point p, const ViewScaler &scaler) const;
  void setItemStates();
  // Sends "clear every drawing", waits kClearDelayMs and runs after (unless
  // the session is gone by then); sends asked for meanwhile follow after.
  void clearThen(std::function<void()> after);
  void sendDrawingInOrder(uint8_t type, uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint16_t width,
                          uint32_t colour);

  DrawSink *m_sink;
  MenuCommands *m_commands = nullptr;
  int m_mode = DrawingOff;
  Tool m_tool = FreeCurve;
  int m_penWidth = kNormal;
  uint32_t m_penColour = kRed;
  std::vector<Point> m_points;
  bool m_stroke = false;
  Point m_start, m_current, m_previous;
  // The pause after a clear is running; m_queued waits for its end.
  bool m_clearPending = false;
  std::deque<std::function<void()>> m_queued;
};
