/*
 * Runs the viewer's borderless main window: it builds the caption, border and panel widgets,
 * paints the frame itself and turns mouse input on it into moving, sizing and maximising. Sizes,
 * flag changes, a dragged column edge and swapped panels all end in one layout pass, which asks
 * computeMainWindowLayout for the rectangles and applies them. That pass does nothing until a
 * screen widget is set, and from then on it uses the chrome widgets unchecked, so the chrome has
 * to be built first. The maximised flag records what was asked for, while isMaximized reports what
 * the window system has done.
 */
#include "app/viewer/CMainFrame.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <functional>
#include <utility>

#include "resources/strings/StringTable.h"
#include "session/PlovernestProperties.h"
#include "session/Startup.h"
#include "session/controller/MainWindowLayout.h"
#include "session/controller/Permissions.h"
#include "ui/CImageButton.h"
#include "ui/CNoticePopup.h"
#include "ui/CPanelPlaceholder.h"
#include "ui/PlainText.h"
#include "ui/ScaledImage.h"

// Serves as window title and caption text until setDeviceName replaces both.
const char *const CMainFrame::kCaption = "Plovernest";

namespace {

// The strip between the tool column and the screen: dragging it moves the
// column's edge (the frame keeps it within bounds), a double click puts it
// back where it started.
class CColumnSplitter : public QWidget {
public:
  // Both callbacks are invoked unchecked, so neither may be empty. The splitter never moves
  // itself; the owner's layout does that in response.
  CColumnSplitter(QWidget *parent, std::function<void(int)> moved, std::function<void()> reset)
      : QWidget(parent), m_moved(std::move(moved)), m_reset(std::move(reset)) {
    setObjectName(QStringLiteral("columnSplitter"));
    setCursor(Qt::SplitHCursor);
  }

protected:
  void mousePressEvent(QMouseEvent *event) override {
    // A press of another button during a left drag ends the drag, because the flag follows the
    // latest press.
    m_dragging = event->button() == Qt::LeftButton;
    event->accept();
  }
  void mouseMoveEvent(QMouseEvent *event) override {
    // The position is converted to the parent's coordinates because the splitter moves under the
    // pointer while dragged; its own coordinates would shift with each layout.
    if (m_dragging) m_moved(mapToParent(event->position().toPoint()).x());
    event->accept();
  }
  void mouseReleaseEvent(QMouseEvent *event) override {
    m_dragging = false;
    event->accept();
  }
  void mouseDoubleClickEvent(QMouseEvent *event) override {
    // Replaces Qt's default, which treats a double click as another press. The release of the
    // first click has already cleared m_dragging, so moving with the button still held does not
    // drag the edge away from its reset place.
    m_reset();
    event->accept();
  }

private:
  std::function<void(int)> m_moved;
  std::function<void()> m_reset;
  bool m_dragging = false;
};

const QColor kFrameColour(0x33, 0x99, 0xFF);
const QColor kToolbarColour(0x08, 0x23, 0x38);
const QColor kPanelColour(0xF4, 0xF6, 0xF9);
const QColor kChatColour(0xFF, 0xFF, 0xFF);

// The frame's texts: the UI face (text 408) at a character height in
// pixels, with a face every system has behind it.
QFont frameFont(int pixelSize) {
  QFont f;
  f.setFamilies({QString::fromStdString(loadString(408)), QStringLiteral("DejaVu Sans")});
  f.setPixelSize(pixelSize);
  return f;
}

// The caption's title (the device's name), the status line and the time.
QLabel *frameLabel(QWidget *parent, int pixelSize, const QString &initial) {
  auto *l = plaintext::newLabel(initial, parent);
  l->setFont(frameFont(pixelSize));
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, Qt::white);
  l->setPalette(pal);
  // Presses on the label fall through to the frame, so the caption can be dragged by its text.
  l->setAttribute(Qt::WA_TransparentForMouseEvents);
  return l;
}

// QRect takes width and height here, and its right() is then left + width - 1, which matters to
// the elapsed time arithmetic in layoutWindow.
QRect toQRect(const Rect &r) { return QRect(r.left, r.top, r.getWidth(), r.getHeight()); }

// Maps a sizing part to the edges that startSystemResize should move. Caption gives no edges;
// mousePressEvent starts a move for it instead.
Qt::Edges edgesOf(FramePart part) {
  switch (part) {
  case FramePart::Left: return Qt::LeftEdge;
  case FramePart::Top: return Qt::TopEdge;
  case FramePart::Right: return Qt::RightEdge;
  case FramePart::Bottom: return Qt::BottomEdge;
  case FramePart::TopLeft: return Qt::TopEdge | Qt::LeftEdge;
  case FramePart::TopRight: return Qt::TopEdge | Qt::RightEdge;
  case FramePart::BottomLeft: return Qt::BottomEdge | Qt::LeftEdge;
  case FramePart::BottomRight: return Qt::BottomEdge | Qt::RightEdge;
  case FramePart::Caption: break;
  }
  return {};
}

// The diagonal shapes pair opposite corners: top right with bottom left, top left with bottom
// right. The caption keeps the plain arrow.
Qt::CursorShape cursorOf(FramePart part) {
  switch (part) {
  case FramePart::Left:
  case FramePart::Right: return Qt::SizeHorCursor;
  case FramePart::Top:
  case FramePart::Bottom: return Qt::SizeVerCursor;
  case FramePart::TopRight:
  case FramePart::BottomLeft: return Qt::SizeBDiagCursor;
  case FramePart::TopLeft:
  case FramePart::BottomRight: return Qt::SizeFDiagCursor;
  case FramePart::Caption: break;
  }
  return Qt::ArrowCursor;
}

}  // namespace

CMainFrame::CMainFrame(CPlovernestProperties &props)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), m_frameProps(props) {
  setWindowTitle(QString::fromLatin1(kCaption));
  // Qt skips clearing the background, so paintEvent has to cover what the child widgets leave
  // bare.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Without tracking, move events would arrive only while a button is held, and the cursor could
  // not change on hovering over an edge.
  setMouseTracking(true);
}

void CMainFrame::buildChrome() {
  m_title = frameLabel(this, 13, QString::fromLatin1(kCaption));
  m_status = frameLabel(this, 12, QString());
  m_elapsed = frameLabel(this, 12, QStringLiteral("00:00:00"));
  m_elapsed->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  m_cornerMark = new QLabel(this);
  m_cornerMark->setPixmap(QPixmap::fromImage(loadScaledImage(QStringLiteral(":/phone/corner_mark.png"))));
  m_cornerMark->adjustSize();
  m_cornerMark->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Created before the panels, so it starts beneath them; layoutWindow raises it.
  m_columnSplitter = new CColumnSplitter(
      this,
      [this](int x) {
        // x is already in frame coordinates, and the stored value is the bounded one, so every
        // later layout starts from a valid edge.
        m_columnRight = toolColumnRight(width(), x);
        layoutWindow();
      },
      [this] {
        m_columnRight = kLeftColumnRight;
        layoutWindow();
      });

  auto captionButton = [this](const char *name) {
    auto *b = new CImageButton(this);
    b->setImages(QStringLiteral(":/phone/caption_%1.png").arg(QLatin1String(name)),
                 QStringLiteral(":/phone/caption_%1_hot.png").arg(QLatin1String(name)));
    b->resize(kCaptionButtonWidth, kCaptionButtonHeight);
    return b;
  };
  m_minButton = captionButton("min");
  m_maxButton = captionButton("max");
  m_restoreButton = captionButton("restore");
  // Shares its rectangle with the maximise button; layoutWindow shows one of the two.
  m_restoreButton->hide();
  m_closeButton = captionButton("close");
  connect(m_minButton, &QAbstractButton::clicked, this, [this] { showMinimized(); });
  connect(m_maxButton, &QAbstractButton::clicked, this, [this] {
    m_maximised = true;
    showMaximized();
  });
  connect(m_restoreButton, &QAbstractButton::clicked, this, [this] {
    m_maximised = false;
    showNormal();
    centreOnScreen();
  });
  connect(m_closeButton, &QAbstractButton::clicked, this, [this] { onCloseButton(); });

  // The menu bar, tab, chat and toolbar panels keep their places here.
  m_menuBar = new CPanelPlaceholder(kFrameColour, this);
  m_tabPanel = new CPanelPlaceholder(kPanelColour, this);
  m_chatPanel = new CPanelPlaceholder(kChatColour, this);
  m_toolbar = new CPanelPlaceholder(kToolbarColour, this);
}

void CMainFrame::placeInitially(int modeFlags) {
  // With no screen to ask, a work area of 1024 by 768 is assumed.
  const QRect work = screen() ? screen()->availableGeometry() : QRect(0, 0, 1024, 768);
  const startup::InitialWindowGeometry g = startup::initialWindowGeometry(work.height(), modeFlags);
  const Dimension minimum = minimumTrackingSize(m_frameProps.tabsShown.load(), work.height());
  // Set before the geometry, so that a smaller starting size is raised to the minimum before the
  // window is centred.
  setMinimumSize(minimum.width, minimum.height);
  setGeometry(work.left(), work.top(), g.width, g.height);
  centreOnScreen();
  // Either the computed geometry or the mode flag is enough to start maximised. The normal size is
  // set beforehand, giving the window something to return to.
  if (g.maximised || (modeFlags & permissions::ModeStartMaximised)) {
    m_maximised = true;
    setWindowState(windowState() | Qt::WindowMaximized);
  }
}

QWidget *CMainFrame::panel(Panel which) const {
  switch (which) {
  case Panel::MenuBar: return m_menuBar;
  case Panel::TabPanel: return m_tabPanel;
  case Panel::ChatPanel: return m_chatPanel;
  case Panel::Toolbar: return m_toolbar;
  }
  return nullptr;
}

// Takes ownership of the panel through Qt's parent link and destroys the one it replaces, so
// pointers obtained earlier from panel() for that place become invalid. A null panel leaves the
// current one in position.
void CMainFrame::installPanel(Panel which, QWidget *panel) {
  if (panel == nullptr) return;
  QWidget **slot = nullptr;
  switch (which) {
  case Panel::MenuBar: slot = &m_menuBar; break;
  case Panel::TabPanel: slot = &m_tabPanel; break;
  case Panel::ChatPanel: slot = &m_chatPanel; break;
  case Panel::Toolbar: slot = &m_toolbar; break;
  }
  // Installing the current panel again must stop here, or the next line would delete the widget
  // being installed.
  if (*slot == panel) return;
  delete *slot;
  *slot = panel;
  panel->setParent(this);
  // setParent hides a widget, so it has to be shown again. The layout that follows may still hide
  // a tab or chat panel.
  panel->show();
  layoutWindow();
}

void CMainFrame::layoutWindow() {
  // A minimised window is skipped; changeEvent runs the layout again when its state changes back.
  if (m_screen == nullptr || isMinimized()) return;
  const bool tabs = m_frameProps.tabsShown.load();
  const bool detail = m_frameProps.tabDetailShown.load();
  const QSize mark = m_cornerMark->size();
  const MainWindowLayout l =
      computeMainWindowLayout(width(), height(), tabs, detail, Dimension(mark.width(), mark.height()), m_columnRight);
  m_title->setGeometry(toQRect(l.title));
  m_minButton->setGeometry(toQRect(l.minButton));
  m_maxButton->setGeometry(toQRect(l.maxButton));
  m_restoreButton->setGeometry(toQRect(l.maxButton));
  m_closeButton->setGeometry(toQRect(l.closeButton));
  m_menuBar->setGeometry(toQRect(l.menuBar));
  m_tabPanel->setVisible(l.tabPanelShown);
  if (l.tabPanelShown) m_tabPanel->setGeometry(toQRect(l.tabPanel));
  m_chatPanel->setVisible(l.chatPanelShown);
  if (l.chatPanelShown) m_chatPanel->setGeometry(toQRect(l.chatPanel));
  m_toolbar->setGeometry(toQRect(l.toolbar));
  m_screen->setGeometry(toQRect(l.screenPanel));
  m_columnSplitter->setVisible(l.tabPanelShown);
  if (l.tabPanelShown) {
    m_columnSplitter->setGeometry(toQRect(l.columnSplitter));
    // Keeps the strip above panels installed later, which would otherwise cover it and take its
    // mouse events.
    m_columnSplitter->raise();
  }
  m_cornerMark->setGeometry(toQRect(l.cornerMark));
  m_status->setGeometry(toQRect(l.statusLine));
  // the elapsed time keeps its right edge; a wider substitute face grows it leftwards
  QRect elapsed = toQRect(l.elapsedTime);
  // Measured on a fixed sample rather than the current text, so the label does not change width as
  // the digits change; two pixels are spare.
  const int needed = m_elapsed->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00")) + 2;
  // The + 1 offsets QRect's inclusive right edge. With left 700 and width 50, right() is 749; if
  // 60 is needed, left becomes 749 + 1 - 60 = 690 and the width is exactly 60.
  if (needed > elapsed.width()) elapsed.setLeft(elapsed.right() + 1 - needed);
  m_elapsed->setGeometry(elapsed);
  // The buttons follow the window's actual state, so they are also right when the window system
  // changed it without a click here.
  const bool maximised = isMaximized();
  m_maxButton->setVisible(!maximised);
  m_restoreButton->setVisible(maximised);
  m_minButton->update();
  m_maxButton->update();
  m_restoreButton->update();
  m_closeButton->update();
  m_cornerMark->update();
}

void CMainFrame::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  layoutWindow();
}

void CMainFrame::changeEvent(QEvent *event) {
  QWidget::changeEvent(event);
  // Maximising, restoring and minimising arrive here, and the buttons must be swapped even if no
  // resize comes with the change.
  if (event->type() == QEvent::WindowStateChange) layoutWindow();
}

void CMainFrame::paintEvent(QPaintEvent *) {
  QPainter p(this);
  const int W = width(), H = height();
  p.fillRect(0, 0, W, kCaptionHeight, kFrameColour);
  // The side strips start below the caption and stop above the bottom strip, so their height is H
  // less both and nothing is painted twice.
  p.fillRect(0, kCaptionHeight, kBorderWidth, H - kBottomStripHeight - kCaptionHeight, kFrameColour);
  p.fillRect(W - kBorderWidth, kCaptionHeight, kBorderWidth, H - kBottomStripHeight - kCaptionHeight, kFrameColour);
  p.fillRect(0, H - kBottomStripHeight, W, kBottomStripHeight, kFrameColour);
}

void CMainFrame::mousePressEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  // a maximised window neither moves nor sizes
  if (m_maximised || isMaximized()) {
    event->accept();
    return;
  }
  const QPoint pos = event->position().toPoint();
  const FramePart part = hitTestFrame(Point(pos.x(), pos.y()), width(), height(), false);
  setCursor(cursorOf(part));
  // There is no native window handle until the window has been created. The drag itself is then
  // run by the window system, not by move events here.
  if (QWindow *w = windowHandle()) {
    if (part == FramePart::Caption)
      w->startSystemMove();
    else
      w->startSystemResize(edgesOf(part));
  }
  event->accept();
}

void CMainFrame::mouseMoveEvent(QMouseEvent *event) {
  const QPoint pos = event->position().toPoint();
  setCursor(cursorOf(hitTestFrame(Point(pos.x(), pos.y()), width(), height(), m_maximised || isMaximized())));
  QWidget::mouseMoveEvent(event);
}

void CMainFrame::mouseDoubleClickEvent(QMouseEvent *event) {
  // The base handler is not called, since it would treat the double click as a press and begin a
  // system move.
  if (event->button() == Qt::LeftButton && event->position().y() < kCaptionHeight) toggleMaximised();
}

void CMainFrame::toggleMaximised() {
  // Goes by the requested state, which is set before the show call so that events raised by that
  // call already see the new value.
  if (m_maximised) {
    m_maximised = false;
    showNormal();
    centreOnScreen();
  } else {
    m_maximised = true;
    showMaximized();
  }
}

void CMainFrame::centreOnScreen() {
  if (QScreen *s = screen()) {
    const QRect work = s->availableGeometry();
    // For a 1920 by 1040 work area at 0,0 the centre is 959,519, so a 1000 by 700 window is moved
    // to 459,169.
    move(work.center() - QPoint(width() / 2, height() / 2));
  }
}

// The argument sets only the minimum size; layoutWindow reads tabsShown from the properties, so
// the caller must have stored the same value there first.
void CMainFrame::applyTabsShown(bool shown) {
  const int workH = screen() ? screen()->availableGeometry().height() : 768;
  const Dimension minimum = minimumTrackingSize(shown, workH);
  setMinimumSize(minimum.width, minimum.height);
  layoutWindow();
  update();
}

void CMainFrame::setDeviceName(const QString &name) {
  m_title->setText(name);
  setWindowTitle(plaintext::windowTitle(name));
}

// The two setters need buildChrome to have run, whereas the getters return an empty string before
// that.
void CMainFrame::setStatusText(const QString &text) { m_status->setText(text); }
void CMainFrame::setElapsedText(const QString &text) { m_elapsed->setText(text); }
QString CMainFrame::statusText() const { return m_status ? m_status->text() : QString(); }
QString CMainFrame::elapsedText() const { return m_elapsed ? m_elapsed->text() : QString(); }

void CMainFrame::showNotice(const QString &notice) {
  // Created on the first notice and reused afterwards; the frame owns it as its parent.
  if (m_noticePopup == nullptr) m_noticePopup = new CNoticePopup(this);
  // The popup is given the status line's top left corner in global coordinates, worked out anew on
  // each call because the window may have moved.
  m_noticePopup->showNotice(notice, m_status->mapToGlobal(QPoint(0, 0)));
}
