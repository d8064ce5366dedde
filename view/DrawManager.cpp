/*
 * Turns menu commands and mouse strokes into drawing messages and keeps the menu states in step. A
 * free curve is sent point by point during the drag, other shapes as two end points on release.
 * Drawing messages and notices pass through one ordered path, because clearing the drawings starts
 * a pause during which later sends must wait. The sink's timer ends that pause and has to run on
 * the same thread, as nothing here is locked.
 */
#include "view/DrawManager.h"

#include <algorithm>

#include "session/commands/MenuCommands.h"
#include "session/commands/CommandIds.h"
#include "session/report/ReportEvents.h"

namespace {
const uint32_t kToolCommands[] = {command::kFreeLine, command::kLine, command::kCircle,
                                  command::kRectangle};
const uint32_t kPenCommands[] = {command::kThinner, command::kNormalThickness, command::kThicker,
                                 command::kRed,     command::kYellow, command::kBlue};
}  // namespace

void DrawManager::registerCommands(MenuCommands &commands, bool disabled) {
  m_commands = &commands;
  commands.setHandler(command::kEndDraw, [this] { endDraw(); });
  commands.setHandler(command::kFreeLine, [this] { chooseTool(FreeCurve); });
  commands.setHandler(command::kLine, [this] { chooseTool(Line); });
  commands.setHandler(command::kCircle, [this] { chooseTool(Circle); });
  commands.setHandler(command::kRectangle, [this] { chooseTool(Rectangle); });
  commands.setHandler(command::kDeleteDrawing, [this] { deleteAll(); });
  commands.setHandler(command::kThinner, [this] { setPenWidth(kThinner); });
  commands.setHandler(command::kNormalThickness, [this] { setPenWidth(kNormal); });
  commands.setHandler(command::kThicker, [this] { setPenWidth(kThicker); });
  commands.setHandler(command::kRed, [this] { setPenColour(kRed); });
  commands.setHandler(command::kYellow, [this] { setPenColour(kYellow); });
  commands.setHandler(command::kBlue, [this] { setPenColour(kBlue); });
  setItemStates();
  if (disabled) {
    for (uint32_t c = command::kEndDraw; c <= command::kBlue; ++c) commands.setEnabled(c, false);
  }
}

void DrawManager::setItemStates() {
  if (m_commands == nullptr) return;
  const bool on = isDrawing();
  m_commands->setEnabled(command::kEndDraw, on);
  for (uint32_t c : kPenCommands) m_commands->setEnabled(c, on);
  const uint32_t chosen = m_tool == FreeCurve ? command::kFreeLine : m_tool == Line ? command::kLine : m_tool == Circle ? command::kCircle : command::kRectangle;
  // A tool is marked only while drawing is on; the pen marks below stay, so the chosen width and
  // colour remain visible when it is off.
  for (uint32_t c : kToolCommands) m_commands->setChecked(c, on && c == chosen);
  m_commands->setChecked(command::kThinner, m_penWidth == kThinner);
  m_commands->setChecked(command::kNormalThickness, m_penWidth == kNormal);
  m_commands->setChecked(command::kThicker, m_penWidth == kThicker);
  m_commands->setChecked(command::kRed, m_penColour == kRed);
  m_commands->setChecked(command::kYellow, m_penColour == kYellow);
  m_commands->setChecked(command::kBlue, m_penColour == kBlue);
}

void DrawManager::sendInOrder(std::function<void()> send) {
  if (m_clearPending) {
    m_queued.push_back(std::move(send));
    return;
  }
  send();
}

void DrawManager::sendDrawingInOrder(uint8_t type, uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint16_t width,
                                     uint32_t colour) {
  DrawSink *sink = m_sink;
  sendInOrder([=] { sink->sendDrawing(type, x1, y1, x2, y2, width, colour); });
}

void DrawManager::clearThen(std::function<void()> after) {
  // A clear asked for during a pause is itself queued. The callback is moved out when this runs,
  // so the callable is good for a single run.
  sendInOrder([this, after = std::move(after)]() mutable {
    m_sink->sendDrawing(ClearAll, 0, 0, 0, 0, 0, 0);
    m_clearPending = true;
    m_sink->runLater(kClearDelayMs, [this, after = std::move(after)] {
      // Reset before the session check, so a lost session does not leave later sends stuck in the
      // queue.
      m_clearPending = false;
      if (!m_sink->isSessionConnected()) {
        // the session these were meant for is gone
        m_queued.clear();
        return;
      }
      after();
      // what was asked for during the pause, in its order; a queued clear
      // starts a new pause and keeps the rest waiting
      while (!m_clearPending && !m_queued.empty()) {
        // Removed before it runs. With red, clear, blue queued, red and the clear are sent now,
        // and blue waits another 300 ms.
        std::function<void()> next = std::move(m_queued.front());
        m_queued.pop_front();
        next();
      }
    });
  });
}

void DrawManager::chooseTool(Tool tool) {
  if (!m_sink->isSessionConnected()) return;
  m_sink->turnLaserOff();
  // The start notice goes out on the change from off to on, not on a switch between tools.
  // Choosing a tool within 300 ms of End Draw queues it behind the end notice, so the device gets
  // 17 before 18.
  if (m_mode == DrawingOff) {
    DrawSink *sink = m_sink;
    sendInOrder([sink] {
      sink->sendAgentNotice(kNoticeDrawStart);
      sink->showNotice("The agent started to draw.");
    });
  }
  m_mode = DrawingOn;
  m_tool = tool;
  setItemStates();
}

void DrawManager::endDraw() {
  if (!m_sink->isSessionConnected()) return;
  // Local state changes at once, so mouse input stops being taken, while the refresh and the end
  // notice wait for the pause.
  m_mode = DrawingOff;
  m_points.clear();
  m_stroke = false;
  setItemStates();
  m_sink->repaintView();
  DrawSink *sink = m_sink;
  clearThen([sink] {
    sink->requestFullRefresh();
    sink->sendAgentNotice(kNoticeDrawEnd);
    sink->showNotice("The agent stopped to draw.");
  });
}

void DrawManager::deleteAll() {
  if (!m_sink->isSessionConnected()) return;
  m_points.clear();
  m_sink->repaintView();
  DrawSink *sink = m_sink;
  clearThen([sink] { sink->requestFullRefresh(); });
}

void DrawManager::setPenWidth(int width) {
  if (!m_sink->isSessionConnected()) return;
  m_penWidth = width;
  setItemStates();
  // The width travels in a message of its own; the stroke messages carry 0 for width and colour.
  sendDrawingInOrder(SetWidth, 0, 0, 0, 0, static_cast<uint16_t>(width), 0);
}

void DrawManager::setPenColour(uint32_t colour) {
  if (!m_sink->isSessionConnected()) return;
  m_penColour = colour;
  setItemStates();
  sendDrawingInOrder(SetColour, 0, 0, 0, 0, 0, colour);
}

Point DrawManager::clampToPicture(Point p, const ViewScaler &scaler) const {
  const Rect pic = scaler.pictureRect();
  // Right and bottom are exclusive: a picture from 0 to 540 allows 0 to 539. The empty case
  // returns early because std::clamp needs a low bound no greater than the high one.
  if (pic.isEmpty()) return p;
  return Point(std::clamp(p.x, pic.left, pic.right - 1), std::clamp(p.y, pic.top, pic.bottom - 1));
}

bool DrawManager::onLeftDown(Point view) {
  if (!isDrawing()) return false;
  // The press is still taken without a session, but starts no stroke.
  if (!m_sink->isSessionConnected()) return true;
  m_start = m_current = m_previous = view;
  m_points.clear();
  m_stroke = true;
  return true;
}

bool DrawManager::onMove(Point view, bool leftDown, const ViewScaler &scaler, const PointerConditions &c) {
  if (!isDrawing()) return false;
  if (!m_stroke || !leftDown) return true;
  const Point p = clampToPicture(view, scaler);
  m_previous = m_current;
  m_current = p;
  if (m_tool == FreeCurve) {
    m_points.push_back(p);
    const Point fb = scaler.toSource(p);
    // A point that toSource reports as negative stays in the local trace but is not sent.
    if (fb.x >= 0 && fb.y >= 0)
      sendDrawingInOrder(CurvePoint, PointerInput::toDeviceCoordinate(fb.x, c), PointerInput::toDeviceCoordinate(fb.y, c),
                         0, 0, 0, 0);
  }
  return true;
}

bool DrawManager::onLeftUp(Point view, const ViewScaler &scaler, const PointerConditions &c) {
  if (!isDrawing()) return false;
  if (!m_stroke) return true;
  const Point end = clampToPicture(view, scaler);
  m_current = end;
  if (m_tool == FreeCurve) {
    m_points.clear();
    sendDrawingInOrder(CurveEnd, 0, 0, 0, 0, 0, 0);
  } else {
    // The start was stored unclamped on the press, so it is clamped here; a drag begun on the
    // black border starts at the picture's edge.
    const Point a = scaler.toSource(clampToPicture(m_start, scaler));
    const Point b = scaler.toSource(end);
    // The tool's number doubles as the message type: Line sends 5, Circle 7 and Rectangle 8.
    if (a.x >= 0 && a.y >= 0 && b.x >= 0 && b.y >= 0)
      sendDrawingInOrder(static_cast<uint8_t>(m_tool), PointerInput::toDeviceCoordinate(a.x, c),
                         PointerInput::toDeviceCoordinate(a.y, c), PointerInput::toDeviceCoordinate(b.x, c),
                         PointerInput::toDeviceCoordinate(b.y, c), 0, 0);
  }
  m_stroke = false;
  m_points.clear();
  sessionreport::drawingStroke(m_tool == FreeCurve ? "free line" : m_tool == Line ? "line" : m_tool == Circle ? "circle" : "rectangle");
  m_sink->repaintView();
  return true;
}
