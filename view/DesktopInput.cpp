/*
 * Takes Qt's input events for the remote screen view and passes them to the device as key,
 * pointer, laser, drawing and clipboard messages. Events go to the key translator, PointerInput or
 * DrawManager, which call back through the listener and sink interfaces this class implements, and
 * those callbacks send through the core. In a connected session the mouse belongs to DrawManager
 * while drawing is on, and to PointerInput otherwise. The core may be absent, so the callbacks
 * test for it before use. Text received from the device is remembered, so that the clipboard
 * change it causes is not sent back.
 */
#include "view/DesktopInput.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QWheelEvent>

#include "base/Exception.h"
#include "core/RemoteViewerCore.h"
#include "core/mobile/MobileCommandWriter.h"
#include "base/log/AppLog.h"
#include "session/report/SessionReport.h"
#include "session/commands/MenuCommands.h"
#include "session/controller/Permissions.h"
#include "view/CMainViewDlg.h"
#include "view/QtVirtualKeys.h"
#include "view/ScreenAccess.h"
#include "view/ScreenFacts.h"
#include "session/ViewerSessionOptions.h"
#include "view/VirtualKeys.h"
#include "view/XkbKeyboardLayout.h"
#include "view/XkbSystemState.h"
#include "session/commands/CommandIds.h"

namespace {

// How long the modifiers stay down on the device after the view lost the
// focus, so a shortcut that moved the focus still reaches it whole.
constexpr int kFocusLossDelayMs = 100;

// Remaps the buttons to left 1, middle 2, right 4, so left and right held together give 5. Qt's
// own values have middle and right the other way round, so a plain cast would swap them.
uint8_t buttonMask(Qt::MouseButtons b) {
  return static_cast<uint8_t>((b & Qt::LeftButton ? 1 : 0) | (b & Qt::MiddleButton ? 2 : 0) |
                              (b & Qt::RightButton ? 4 : 0));
}

// Red is in the lowest byte: 0xFF8040 gives red 0x40, green 0x80 and blue 0xFF.
QColor penColour(uint32_t bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

// The cursor of a drawing tool: a cross hair with the tool's shape beside it.
QCursor toolCursor(DrawManager::Tool tool) {
  QPixmap pm(32, 32);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // A wide white pass under a thin black one gives the lines an outline that shows on dark and
  // light screens alike.
  for (const QColor &c : {QColor(Qt::white), QColor(Qt::black)}) {
    p.setPen(QPen(c, c == Qt::white ? 3 : 1));
    p.drawLine(8, 0, 8, 16);
    p.drawLine(0, 8, 16, 8);
    switch (tool) {
    // Qt counts arc angles in sixteenths of a degree, so 180 * 16 is a half circle.
    case DrawManager::FreeCurve: p.drawArc(16, 16, 14, 10, 0, 180 * 16); break;
    case DrawManager::Line: p.drawLine(17, 30, 30, 17); break;
    case DrawManager::Circle: p.drawEllipse(17, 17, 13, 13); break;
    case DrawManager::Rectangle: p.drawRect(17, 17, 13, 11); break;
    }
  }
  p.end();
  // The hot spot (8, 8) is where the two lines of the cross meet.
  return QCursor(pm, 8, 8);
}

}  // namespace

DesktopInput::DesktopInput(CMainViewDlg *panel, ScreenFactsSource *facts)
    : m_panel(panel), m_view(panel->desktopWindow()), m_facts(facts), m_pointer(this), m_draw(this) {
  // Each of these three objects is handed the ones made before it, so the order matters. The
  // members are declared in the same order, which destroys them in reverse.
  m_layout = std::make_unique<XkbKeyboardLayout>();
  m_system = std::make_unique<XkbSystemState>(*m_layout);
  m_keySym = std::make_unique<RfbKeySym>(this, m_layout.get(), m_system.get());
  m_view->setInputHandler(this);
  // Keys that reach the main window itself (nothing inside has the focus)
  // go to the view while the mouse is over it.
  if (QWidget *top = m_view->window(); top != m_view) top->installEventFilter(this);
  m_focusLossTimer.setSingleShot(true);
  m_focusLossTimer.setInterval(kFocusLossDelayMs);
  connect(&m_focusLossTimer, &QTimer::timeout, this, [this] { m_keySym->processFocusLoss(); });
  connect(QApplication::clipboard(), &QClipboard::dataChanged, this, [this] { onLocalClipboardChanged(); });
  connect(m_panel, &CMainViewDlg::cutTextReceived, this, [this](const QString &t) { onDeviceCutText(t); });
}

DesktopInput::~DesktopInput() {
  if (m_view) m_view->setInputHandler(nullptr);
  if (QWidget *top = m_view ? m_view->window() : nullptr) top->removeEventFilter(this);
  // Our text stays ours: leave nothing on the clipboard that only we serve.
  if (QClipboard *cb = QApplication::clipboard(); cb != nullptr && cb->ownsClipboard()) cb->clear();
}

void DesktopInput::setCore(RemoteViewerCore *core) {
  m_core = core;
  // Drops a move still waiting from the previous session; the queued flushPendingMove() then finds
  // the flag cleared and sends nothing to the new core.
  m_movePending = false;
  m_pointer.resetLaser();
}

void DesktopInput::registerCommands(MenuCommands &commands, int modeFlags) {
  m_commands = &commands;
  // Asked with the invited flag false, this only settles the menu items. setLaserPointer() asks
  // again with the session's current facts.
  const bool forbidden = !permissions::permits(permissions::Feature::LaserAndDrawing, false, modeFlags);
  commands.setHandler(command::kLaserPointer, [this] { setLaserPointer(!(m_options && m_options->isLaserPointerOn())); });
  commands.setChecked(command::kLaserPointer, false);
  if (forbidden) commands.setEnabled(command::kLaserPointer, false);
  m_draw.registerCommands(commands, forbidden);
}

bool DesktopInput::isSessionConnected() const {
  return m_core != nullptr && m_facts != nullptr && m_facts->screenFacts().connected;
}

// Collects a fresh snapshot for each event, so a changed option or display takes effect at once.
// Without options the view counts as not view-only and the server scale as 100.
PointerConditions DesktopInput::conditions() const {
  PointerConditions c;
  const ScreenFacts f = m_facts ? m_facts->screenFacts() : ScreenFacts();
  c.viewOnly = m_options != nullptr && m_options->isViewOnly();
  c.hasCore = m_core != nullptr;
  c.connected = f.connected;
  c.viewConnected = m_view->isConnected();
  c.drawing = m_draw.isDrawing();
  c.secondaryDisplay = secondaryDisplaySelected(f.multipleDisplaySupported, f.displayCount, f.currentDisplayId);
  c.laserOn = m_options != nullptr && m_options->isLaserPointerOn();
  c.swapButtons = m_options != nullptr && m_options->isMouseSwapEnabled();
  c.serverScaleEnabled = f.serverScaleEnabled;
  c.serverScale = m_options != nullptr ? m_options->getServerScale() : 100;
  return c;
}

// ---- keyboard

bool DesktopInput::eventFilter(QObject *watched, QEvent *event) {
  // The view hands over its own keys through onKeyEvent(), so only those that arrive at the
  // surrounding window are picked up here.
  if (watched != m_view && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) &&
      m_panel->isCursorInView()) {
    auto *key = static_cast<QKeyEvent *>(event);
    if (key->type() == QEvent::KeyPress && key->key() == Qt::Key_V && key->modifiers().testFlag(Qt::ControlModifier))
      return false;  // the panel's paste command
    return onKeyEvent(key);
  }
  return QObject::eventFilter(watched, event);
}

bool DesktopInput::onKeyEvent(QKeyEvent *event) {
  offerCutTextAgain();
  if (!m_panel->isCursorInView()) return false;
  event->accept();
  // In view-only mode the key counts as handled, so it is swallowed and neither reaches the device
  // nor moves on to another widget.
  if (m_options != nullptr && m_options->isViewOnly()) return true;
  m_system->refresh();
  m_system->setEventModifiers(event->nativeModifiers());
  // One Qt event can become several virtual key messages, which are translated in order. The
  // results come back through onRfbKeySymEvent().
  for (const VirtualKeyMessage &m : toVirtualKeys(*event)) m_keySym->processKeyEvent(m.virtKey, m.keyData);
  if (event->type() == QEvent::KeyPress) {
    // The character message a pending dead key waits for: the dead key
    // composed with this key (the composition sees every press).
    uint8_t state[256] = {};
    // The array follows the Windows key state convention: 0x80 means held down, 1 means toggled
    // on. Bit 0x2 of the native modifiers is the X11 Lock mask, used here for Caps Lock.
    if (event->modifiers().testFlag(Qt::ShiftModifier)) state[vk::Shift] = 0x80;
    if (event->nativeModifiers() & 0x2) state[vk::Capital] = 1;
    const char32_t ch = m_layout->compose(event->nativeScanCode(), state);
    if (ch != 0) m_keySym->processCharEvent(ch, vk::keyData(event->nativeScanCode(), true));
  }
  return true;
}

void DesktopInput::onFocusChanged(bool focused) {
  if (focused) {
    offerCutTextAgain();
    // If the focus returns within the delay, the timer is stopped and processFocusLoss() does not
    // run for that short absence.
    m_focusLossTimer.stop();
    m_keySym->processFocusRestoration();
  } else {
    m_focusLossTimer.start();
  }
}

void DesktopInput::onRfbKeySymEvent(uint32_t keySym, bool down) {
  if (!isSessionConnected()) return;
  try {
    m_core->sendKeyEvent(down, keySym);
    // Counted on the press only, so a press and its release make one key, and only after the send
    // went through.
    if (down) sessionreport::keyPressed();
  } catch (const Exception &e) {
    writeAppLog("Error in DesktopWindow::sendKeyboardEvent(): %s", e.getMessage());
  }
}

// ---- pointer

bool DesktopInput::onMouseEvent(QMouseEvent *event) {
  if (event->type() == QEvent::MouseButtonPress) offerCutTextAgain();
  const QPoint pos = event->position().toPoint();
  const uint8_t mask = buttonMask(event->buttons());
  // Without a connected session, mouse events take the ordinary path below even while drawing is
  // on.
  if (m_draw.isDrawing() && isSessionConnected()) {
    const ViewScaler scaler = m_view->scaler();
    const Point p(pos.x(), pos.y());
    const PointerConditions c = conditions();
    // Qt delivers a double click event in place of the second press, so it has to start a stroke
    // too; otherwise the second of two quick strokes would have no beginning.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
      if (event->button() == Qt::LeftButton) m_draw.onLeftDown(p);
    } else if (event->type() == QEvent::MouseButtonRelease) {
      if (event->button() == Qt::LeftButton) m_draw.onLeftUp(p, scaler, c);
    } else if (event->type() == QEvent::MouseMove) {
      m_draw.onMove(p, (mask & 1) != 0, scaler, c);
    }
    m_view->update();
    event->accept();
    return true;
  }
  updateCursor();
  if (event->type() == QEvent::MouseMove) {
    // A drag sends at most one move per event-loop turn: the newest.
    m_pendingMask = mask;
    m_pendingPos = pos;
    // Only the first move of a turn queues the flush; later ones just overwrite the mask and
    // position. Moves to (10, 10), (12, 11) and (15, 13) in one turn therefore send (15, 13)
    // alone.
    if (!m_movePending) {
      m_movePending = true;
      QMetaObject::invokeMethod(this, &DesktopInput::flushPendingMove, Qt::QueuedConnection);
    }
    event->accept();
    return true;
  }
  // A waiting move goes out before the button change, or the device would get the click first and
  // the older position after it.
  flushPendingMove();
  pointer(mask, pos, 0);
  event->accept();
  return true;
}

void DesktopInput::flushPendingMove() {
  // The queued call may come too late: a button or wheel event has already sent the move, or
  // setCore() has dropped it.
  if (!m_movePending) return;
  m_movePending = false;
  pointer(m_pendingMask, m_pendingPos, 0);
}

bool DesktopInput::onWheelEvent(QWheelEvent *event) {
  if (m_draw.isDrawing()) return false;
  flushPendingMove();
  // A notch is 120 units, but touchpads and fine wheels report less, so the rest is carried over.
  // Three deltas of 50 add up to 150, which sends one notch and keeps 30. Downwards the sign
  // stays: -250 gives two notches and keeps -10.
  m_wheelRemainder += event->angleDelta().y();
  const int notches = std::abs(m_wheelRemainder) / 120;
  if (notches == 0) return true;
  // The direction is read before the remainder is taken, since exactly 120 leaves 0, which would
  // then count as down.
  const uint8_t wheel = m_wheelRemainder > 0 ? PointerInput::kWheelUp : PointerInput::kWheelDown;
  m_wheelRemainder %= 120;
  // Mapped from the global position, so the result is in the view's own coordinates.
  const QPoint pos = m_view->mapFromGlobal(event->globalPosition().toPoint());
  pointer(static_cast<uint8_t>(buttonMask(event->buttons()) | wheel), pos, notches);
  event->accept();
  return true;
}

void DesktopInput::pointer(uint8_t mask, const QPoint &pos, int notches) {
  const Rect client(0, 0, m_view->width(), m_view->height());
  m_pointer.onPointerEvent(mask, Point(pos.x(), pos.y()), notches, client, m_view->scaler(), conditions());
}

void DesktopInput::sendPointerEvent(uint8_t buttonMask, const Point &position) {
  if (m_core == nullptr) return;
  try {
    m_core->sendPointerMessage(buttonMask, position);
    sessionreport::pointerMask(buttonMask);
    // Counts each pointer message that was sent without an exception, whatever its mask.
    ++m_movesSent;
  } catch (const Exception &e) {
    writeAppLog("Error in DesktopWindow::sendPointerEvent(): %s", e.getMessage());
  }
}

void DesktopInput::sendLaserEvent(uint8_t action, uint16_t x, uint16_t y) {
  // behind the messages of a running "End Draw" pause, as the device must
  // see drawing end before the laser starts
  m_draw.sendInOrder([this, action, x, y] {
    // This may run after the pause, when setCore() has already changed the core, so it is tested
    // here and not when the message is queued.
    if (m_core == nullptr) return;
    try {
      if (MobileCommandWriter *w = m_core->getMobileCommands()) w->sendLaserPointer(action, x, y);
    } catch (const Exception &e) {
      writeAppLog("Error in DesktopWindow::sendPointerEvent(): %s", e.getMessage());
    }
  });
}

// ---- laser pointer

void DesktopInput::setLaserPointer(bool on) {
  if (!isSessionConnected() || m_options == nullptr) return;
  if (on) {
    const ScreenFacts f = m_facts->screenFacts();
    if (!permissions::permits(permissions::Feature::LaserAndDrawing, f.invitedSession, f.modeFlags)) return;
    // Drawing ends before the laser starts, so its closing messages are ahead of kLaserOn in the
    // order kept by sendInOrder().
    if (m_draw.isDrawing()) m_draw.endDraw();
    m_options->setLaserPointerOn(true);
    sendLaserEvent(PointerInput::kLaserOn, 0, 0);
    sessionreport::laserPointer(true);
  } else {
    m_options->setLaserPointerOn(false);
    m_pointer.resetLaser();
    sendLaserEvent(PointerInput::kLaserOff, 0, 0);
    sessionreport::laserPointer(false);
  }
  // Reached only when the switch was carried out; a refused request returns earlier and leaves the
  // tick as it was.
  if (m_commands) m_commands->setChecked(command::kLaserPointer, on);
}

void DesktopInput::turnLaserOff() {
  // Testing the option first keeps kLaserOff from being sent when the laser is not on.
  if (m_options != nullptr && m_options->isLaserPointerOn()) setLaserPointer(false);
}

void DesktopInput::onDisplayChanged() {
  if (m_draw.isDrawing()) m_draw.endDraw();
  if (m_options != nullptr && !m_options->isLaserPointerOn()) m_pointer.resetLaser();
  if (m_commands) m_commands->setChecked(command::kLaserPointer, m_options != nullptr && m_options->isLaserPointerOn());
}

// ---- drawing

void DesktopInput::sendDrawing(uint8_t type, uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint16_t width,
                               uint32_t colour) {
  if (m_core == nullptr) return;
  try {
    if (MobileCommandWriter *w = m_core->getMobileCommands()) w->sendDrawing(type, x1, y1, x2, y2, width, colour);
  } catch (const Exception &e) {
    writeAppLog("[RemoteScreen] drawing not sent: %s", e.getMessage());
  }
}

void DesktopInput::sendAgentNotice(uint32_t notice) {
  if (m_core == nullptr) return;
  try {
    if (MobileCommandWriter *w = m_core->getMobileCommands()) w->sendAgentNotice(notice);
  } catch (const Exception &e) {
    writeAppLog("[RemoteScreen] notice not sent: %s", e.getMessage());
  }
}

void DesktopInput::showNotice(const std::string &text) {
  if (m_notice) m_notice(text);
}

void DesktopInput::requestFullRefresh() {
  if (m_core) m_core->refreshFrameBuffer();
}

void DesktopInput::repaintView() {
  updateCursor();
  m_view->update();
}

// With this object as the timer's context, Qt drops a pending call when the object is destroyed,
// so f cannot run on a dead one.
void DesktopInput::runLater(int ms, std::function<void()> f) { QTimer::singleShot(ms, this, std::move(f)); }

void DesktopInput::updateCursor() {
  if (m_draw.isDrawing()) m_view->setCursor(toolCursor(m_draw.tool()));
  else m_view->unsetCursor();
}

void DesktopInput::paintOverlay(QPainter &painter) {
  // Previews the stroke in progress in view coordinates; once it has ended, nothing more is
  // painted here.
  if (!m_draw.isDrawing() || !m_draw.strokeInProgress()) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(penColour(m_draw.penColour()), m_draw.penWidth(), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  const QPoint a(m_draw.strokeStart().x, m_draw.strokeStart().y);
  const QPoint b(m_draw.strokeCurrent().x, m_draw.strokeCurrent().y);
  switch (m_draw.tool()) {
  case DrawManager::FreeCurve: {
    QPolygon line;
    line << a;
    for (const Point &p : m_draw.strokePoints()) line << QPoint(p.x, p.y);
    painter.drawPolyline(line);
    break;
  }
  case DrawManager::Line: painter.drawLine(a, b); break;
  // A drag up or to the left puts b before a, which would give a negative width or height;
  // normalized() swaps the edges.
  case DrawManager::Circle: painter.drawEllipse(QRect(a, b).normalized()); break;
  case DrawManager::Rectangle: painter.drawRect(QRect(a, b).normalized()); break;
  }
  painter.restore();
}

// ---- clipboard

void DesktopInput::onLocalClipboardChanged() {
  const ScreenFacts f = m_facts ? m_facts->screenFacts() : ScreenFacts();
  if (!permissions::permits(permissions::Feature::Clipboard, f.invitedSession, f.modeFlags) || !m_view->isVisible())
    return;
  if (m_options == nullptr || !m_options->isClipboardEnabled()) return;
  const QString text = QApplication::clipboard()->text();
  // The device's own text coming back: Qt may report it more than once
  // (under Wayland again when the compositor confirms the selection).
  if (m_haveReceivedCutText && text == m_lastReceivedCutText) return;
  // Any other text means something newer was copied, so the device's text is forgotten, which also
  // cancels a pending second offer. If the device sent "abc", its echo is ignored; after "xyz" is
  // copied here, a later copy of "abc" is sent as new.
  m_haveReceivedCutText = false;
  m_lastReceivedCutText.clear();
  if (!isSessionConnected() || text.isEmpty()) return;
  try {
    m_core->sendCutText(text.toStdString());
    // the length only: the clipboard's text never reaches the record
    sessionreport::clipboardSent(static_cast<size_t>(text.size()));
  } catch (const Exception &e) {
    writeAppLog("Error in DesktopWindow::sendCutTextEvent(): %s", e.getMessage());
  }
}

void DesktopInput::onDeviceCutText(const QString &text) {
  if (m_options != nullptr && !m_options->isClipboardEnabled()) return;
  // Remembered before setText(), because that call triggers onLocalClipboardChanged(), which must
  // already recognise the text or it would send it back to the device.
  m_lastReceivedCutText = text;
  m_haveReceivedCutText = true;
  QApplication::clipboard()->setText(text);
  // Qt cannot tell whether the compositor took it; offering it again with
  // the next input event's serial makes sure it did.
  m_offerCutTextAgain = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void DesktopInput::offerCutTextAgain() {
  if (!m_offerCutTextAgain) return;
  // Cleared before anything else, so each received text is offered again at most once.
  m_offerCutTextAgain = false;
  // Text copied on the desktop since then is newer: it stays.
  if (!m_haveReceivedCutText) return;
  // The clipboard option may have been switched off since the text arrived.
  if (m_options != nullptr && !m_options->isClipboardEnabled()) return;
  QApplication::clipboard()->setText(m_lastReceivedCutText);
}
