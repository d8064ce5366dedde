#include "view/DrawManager.h"

#include <algorithm>

#include "tools/menu/MenuCommands.h"

namespace {
const uint32_t kToolCommands[] = {DrawManager::CmdFreeLine, DrawManager::CmdLine, DrawManager::CmdCircle,
                                  DrawManager::CmdRectangle};
const uint32_t kPenCommands[] = {DrawManager::CmdThinner, DrawManager::CmdNormal, DrawManager::CmdThicker,
                                 DrawManager::CmdRed,     DrawManager::CmdYellow, DrawManager::CmdBlue};
}  // namespace

void DrawManager::registerCommands(MenuCommands &commands, bool disabled) {
  m_commands = &commands;
  commands.setHandler(CmdEndDraw, [this] { endDraw(); });
  commands.setHandler(CmdFreeLine, [this] { chooseTool(FreeCurve); });
  commands.setHandler(CmdLine, [this] { chooseTool(Line); });
  commands.setHandler(CmdCircle, [this] { chooseTool(Circle); });
  commands.setHandler(CmdRectangle, [this] { chooseTool(Rectangle); });
  commands.setHandler(CmdDelete, [this] { deleteAll(); });
  commands.setHandler(CmdThinner, [this] { setPenWidth(kThinner); });
  commands.setHandler(CmdNormal, [this] { setPenWidth(kNormal); });
  commands.setHandler(CmdThicker, [this] { setPenWidth(kThicker); });
  commands.setHandler(CmdRed, [this] { setPenColour(kRed); });
  commands.setHandler(CmdYellow, [this] { setPenColour(kYellow); });
  commands.setHandler(CmdBlue, [this] { setPenColour(kBlue); });
  setItemStates();
  if (disabled) {
    for (uint32_t c = CmdEndDraw; c <= CmdBlue; ++c) commands.setEnabled(c, false);
  }
}

void DrawManager::setItemStates() {
  if (m_commands == nullptr) return;
  const bool on = isDrawing();
  m_commands->setEnabled(CmdEndDraw, on);
  for (uint32_t c : kPenCommands) m_commands->setEnabled(c, on);
  const uint32_t chosen = m_tool == FreeCurve ? CmdFreeLine : m_tool == Line ? CmdLine : m_tool == Circle ? CmdCircle : CmdRectangle;
  for (uint32_t c : kToolCommands) m_commands->setChecked(c, on && c == chosen);
  m_commands->setChecked(CmdThinner, m_penWidth == kThinner);
  m_commands->setChecked(CmdNormal, m_penWidth == kNormal);
  m_commands->setChecked(CmdThicker, m_penWidth == kThicker);
  m_commands->setChecked(CmdRed, m_penColour == kRed);
  m_commands->setChecked(CmdYellow, m_penColour == kYellow);
  m_commands->setChecked(CmdBlue, m_penColour == kBlue);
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
  sendInOrder([this, after = std::move(after)]() mutable {
    m_sink->sendDrawing(ClearAll, 0, 0, 0, 0, 0, 0);
    m_clearPending = true;
    m_sink->runLater(kClearDelayMs, [this, after = std::move(after)] {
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
  if (pic.isEmpty()) return p;
  return Point(std::clamp(p.x, pic.left, pic.right - 1), std::clamp(p.y, pic.top, pic.bottom - 1));
}

bool DrawManager::onLeftDown(Point view) {
  if (!isDrawing()) return false;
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
    const Point a = scaler.toSource(clampToPicture(m_start, scaler));
    const Point b = scaler.toSource(end);
    if (a.x >= 0 && a.y >= 0 && b.x >= 0 && b.y >= 0)
      sendDrawingInOrder(static_cast<uint8_t>(m_tool), PointerInput::toDeviceCoordinate(a.x, c),
                         PointerInput::toDeviceCoordinate(a.y, c), PointerInput::toDeviceCoordinate(b.x, c),
                         PointerInput::toDeviceCoordinate(b.y, c), 0, 0);
  }
  m_stroke = false;
  m_points.clear();
  m_sink->repaintView();
  return true;
}
