#pragma once

#include <QAbstractNativeEventFilter>
#include <QCursor>
#include <QObject>
#include <QPoint>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "view/DesktopWindow.h"
#include "view/DrawManager.h"
#include "view/PointerInput.h"
#include "view/RfbKeySym.h"

class CMainViewDlg;
class MenuCommands;
class RemoteViewerCore;
class ScreenFactsSource;
class ViewerSessionOptions;
class XkbKeyboardLayout;
class XkbSystemState;

// The technician's hands on the remote screen view: keys through the
// keyboard translator, mouse clicks, drags and the wheel as pointer events,
// the laser pointer, the drawing overlay and the clipboard in both
// directions. Lives on the window's thread; sends through the core.
class DesktopInput : public QObject,
                     public DesktopInputHandler,
                     public RfbKeySymListener,
                     public PointerSink,
                     public DrawSink {
  Q_OBJECT
public:
  // The panel's view receives the input; facts and options are read from
  // the controller's sources (none owned).
  DesktopInput(CMainViewDlg *panel, ScreenFactsSource *facts);
  ~DesktopInput() override;

  void setSessionOptions(ViewerSessionOptions *options) { m_options = options; }
  void setCore(RemoteViewerCore *core);
  // Shows the agent's own actions (chat line and pop-up).
  void setNoticeHandler(std::function<void(const std::string &)> f) { m_notice = std::move(f); }
  // Installs the laser and Draw menu handlers and item states.
  void registerCommands(MenuCommands &commands, int modeFlags);

  // "Laser Pointer": on or off.
  void setLaserPointer(bool on);
  // The device changed its display: drawing ends and the laser's menu
  // item follows the options (the controller already took the laser off).
  void onDisplayChanged();

  DrawManager &drawManager() { return m_draw; }
  RfbKeySym &keySym() { return *m_keySym; }
  // Pointer moves sent so far (drags are coalesced to one per loop turn).
  uint64_t pointerMovesSent() const { return m_movesSent; }

  // DesktopInputHandler
  bool onMouseEvent(QMouseEvent *event) override;
  bool onWheelEvent(QWheelEvent *event) override;
  bool onKeyEvent(QKeyEvent *event) override;
  void onFocusChanged(bool focused) override;
  void paintOverlay(QPainter &painter) override;

  // RfbKeySymListener
  void onRfbKeySymEvent(uint32_t keySym, bool down) override;
  // PointerSink
  void sendPointerEvent(uint8_t buttonMask, const Point &position) override;
  void sendLaserEvent(uint8_t action, uint16_t x, uint16_t y) override;
  // DrawSink
  void sendDrawing(uint8_t type, uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint16_t width,
                   uint32_t colour) override;
  void sendAgentNotice(uint32_t notice) override;
  void showNotice(const std::string &text) override;
  void requestFullRefresh() override;
  void repaintView() override;
  void runLater(int ms, std::function<void()> f) override;
  void turnLaserOff() override;
  bool isSessionConnected() const override;

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  PointerConditions conditions() const;
  void pointer(uint8_t mask, const QPoint &pos, int notches);
  void flushPendingMove();
  void onLocalClipboardChanged();
  void onDeviceCutText(const QString &text);
  // Called at an input event or focus: offers the device's text again when
  // the compositor may have refused it.
  void offerCutTextAgain();
  void updateCursor();
  void reloadKeymapIfNeeded();

  CMainViewDlg *m_panel;
  DesktopWindow *m_view;
  ScreenFactsSource *m_facts;
  ViewerSessionOptions *m_options = nullptr;
  RemoteViewerCore *m_core = nullptr;
  MenuCommands *m_commands = nullptr;
  std::function<void(const std::string &)> m_notice;

  std::unique_ptr<XkbKeyboardLayout> m_layout;
  std::unique_ptr<XkbSystemState> m_system;
  std::unique_ptr<RfbKeySym> m_keySym;
  PointerInput m_pointer;
  DrawManager m_draw;

  // A move waiting for the end of this event-loop turn.
  bool m_movePending = false;
  uint8_t m_pendingMask = 0;
  QPoint m_pendingPos;
  uint64_t m_movesSent = 0;
  int m_wheelRemainder = 0;
  QTimer m_focusLossTimer;
  QString m_lastReceivedCutText;
  bool m_haveReceivedCutText = false;
  // The device's text (m_lastReceivedCutText) goes to the desktop's
  // clipboard once more at the next input event or focus, unless newer
  // desktop text replaced it: a Wayland compositor refuses a selection
  // that does not follow an input event of the window.
  bool m_offerCutTextAgain = false;
};
