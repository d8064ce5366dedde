/*
 * Draws the strip of device buttons and turns a click into a command for the connected device. The
 * constructor makes one image button per toolbar::Button value; a click enters press(), which
 * tests the access state, asks for the core anew and sends through its mobile command writer. The
 * look of the buttons is worked out separately in applyButtonStates(), which runs again when the
 * screen panel reports that it applied an access state. The speakerphone state is set from outside
 * through setSpeakerPhoneOn(); a press asks the device for the opposite state but leaves the
 * stored one alone.
 */
#include "view/CToolbarDlg.h"

#include <QLinearGradient>
#include <QPainter>

#include "base/Exception.h"
#include "core/RemoteViewerCore.h"
#include "core/mobile/MobileCommandWriter.h"
#include "resources/strings/StringTable.h"
#include "base/log/AppLog.h"
#include "session/report/SessionReport.h"
#include "ui/CImageButton.h"
#include "ui/SkinArt.h"
#include "view/CMainViewDlg.h"
#include "view/ScreenFacts.h"

using namespace toolbar;
using skin::Glyph;

namespace {

// Device keys of subtype 0.
constexpr uint16_t kKeyHome = 1, kKeyBack = 2, kKeyList = 3, kKeyVolumeUp = 4, kKeyVolumeDown = 5;
// Transfer directions of subtype 14 and swipe directions of subtype 21.
constexpr uint32_t kDirectionDownload = 1, kDirectionUpload = 2;
constexpr uint32_t kSwipeLeft = 3, kSwipeRight = 4;

Glyph glyphOf(Button b) {
  switch (b) {
  case List: return Glyph::List;
  case Home: return Glyph::Home;
  case Back: return Glyph::Back;
  case Speaker: return Glyph::Speaker;
  case VolumeDown: return Glyph::VolumeDown;
  case VolumeUp: return Glyph::VolumeUp;
  case LeftSwipe: return Glyph::SwipeLeft;
  case RightSwipe: return Glyph::SwipeRight;
  case Camera: return Glyph::Camera;
  case Config: return Glyph::Config;
  case Upload: return Glyph::Upload;
  case Download: return Glyph::Download;
  case Refresh: return Glyph::Refresh;
  case kButtonCount: break;
  }
  return Glyph::None;
}

// Passes width and height instead of two corners, because QRect's corner constructor counts the
// bottom right point as part of the rectangle.
QRect toQRect(const Rect &r) { return QRect(r.left, r.top, r.getWidth(), r.getHeight()); }

}  // namespace

CToolbarDlg::CToolbarDlg(CMainViewDlg &screen, ScreenFactsSource &facts, std::function<RemoteViewerCore *()> core,
                         QWidget *parent)
    : QWidget(parent), m_screen(screen), m_facts(facts), m_core(std::move(core)) {
  // Qt no longer clears the background first, so paintEvent() has to cover the whole widget
  // itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  for (int i = 0; i < kButtonCount; ++i) {
    const Button b = static_cast<Button>(i);
    auto *button = new CImageButton(this);
    button->setImages(skin::toolbarButton(glyphOf(b), false), skin::toolbarButton(glyphOf(b), true));
    button->setText(QString::fromLatin1(caption(b)));
    button->setToolTip(QString::fromLatin1(caption(b)));
    button->setAccessibleName(QString::fromLatin1(caption(b)));
    // b is captured by value, so each button keeps its own id after the loop has moved on.
    connect(button, &QAbstractButton::clicked, this, [this, b] { press(b); });
    m_buttons[i] = button;
  }
  const QString show = QString::fromStdString(loadString(629));
  const QString hide = QString::fromStdString(loadString(630));
  m_showTabs = new CImageButton(this);
  m_showTabs->setImages(skin::tabsToggleButton(show, true, false), skin::tabsToggleButton(show, true, true));
  m_showTabs->setText(show);
  m_hideTabs = new CImageButton(this);
  m_hideTabs->setImages(skin::tabsToggleButton(hide, false, false), skin::tabsToggleButton(hide, false, true));
  m_hideTabs->setText(hide);
  // The signal is emitted here and not in setTabsShown(), so code that calls setTabsShown() itself
  // is not notified of its own change.
  connect(m_showTabs, &QAbstractButton::clicked, this, [this] {
    setTabsShown(true);
    emit tabsShownChanged(true);
  });
  connect(m_hideTabs, &QAbstractButton::clicked, this, [this] {
    setTabsShown(false);
    emit tabsShownChanged(false);
  });
  // The access state passed along is ignored; applyButtonStates() reads it from the screen
  // together with the other facts.
  connect(&m_screen, &CMainViewDlg::accessStateApplied, this, [this](ScreenAccess) { applyButtonStates(); });
  resize(634, 36);
  // Qt holds back the resize event of a widget that is not yet shown, so the first layout is done
  // directly. The buttons and both toggles must exist by now, as layoutButtons() dereferences
  // them.
  layoutButtons();
  applyButtonStates();
}

QWidget *CToolbarDlg::control(Control id) const { return id == ShowTabs ? m_showTabs : m_hideTabs; }

void CToolbarDlg::setTabsShown(bool shown) {
  m_hideTabs->setVisible(shown);
  m_showTabs->setVisible(!shown);
}

void CToolbarDlg::applyButtonStates() {
  const ScreenFacts f = m_facts.screenFacts();
  StateInput in;
  in.access = m_screen.screenAccess();
  in.speakerPhoneEnable = f.speakerPhoneEnable;
  in.multipleDisplaySupported = f.multipleDisplaySupported;
  in.displayCount = f.displayCount;
  in.currentDisplayId = f.currentDisplayId;
  const std::array<bool, kButtonCount> g = greyed(in);
  for (int i = 0; i < kButtonCount; ++i) {
    m_buttons[i]->setGreyed(g[i]);
    m_buttons[i]->update();
  }
}

void CToolbarDlg::setSpeakerPhoneOn(bool on) {
  m_speakerOn = on;
  updateSpeakerLook();
}

void CToolbarDlg::updateSpeakerLook() {
  CImageButton *b = m_buttons[Speaker];
  // The on state is part of both pictures, so the pair is replaced together.
  b->setImages(skin::toolbarButton(Glyph::Speaker, false, m_speakerOn), skin::toolbarButton(Glyph::Speaker, true, m_speakerOn));
  b->update();
}

void CToolbarDlg::press(Button b) {
  const ScreenAccess access = m_screen.screenAccess();
  if (!commandAllowed(b, access)) return;
  // The core is fetched for each press and not kept, since it exists only while the session is
  // connected.
  RemoteViewerCore *core = m_core ? m_core() : nullptr;
  MobileCommandWriter *w = core ? core->getMobileCommands() : nullptr;
  if (w == nullptr) return;
  const ScreenFacts f = m_facts.screenFacts();
  sessionreport::deviceButton(caption(b));
  try {
    switch (b) {
    case Home: w->sendDeviceKey(kKeyHome); break;
    case Back: w->sendDeviceKey(kKeyBack); break;
    case List: w->sendDeviceKey(kKeyList); break;
    case VolumeUp: w->sendDeviceKey(kKeyVolumeUp); break;
    case VolumeDown: w->sendDeviceKey(kKeyVolumeDown); break;
    case Speaker:
      // Sends the opposite of the stored state. While it is off, each press sends true until
      // setSpeakerPhoneOn(true) is called.
      if (f.speakerPhoneEnable) w->sendSpeakerPhone(!m_speakerOn);
      break;
    case Camera: w->sendCamera(); break;
    case Config: w->sendMoveToSettingScreen(0); break;
    case Upload: w->sendFileTransferDirection(kDirectionUpload); break;
    case Download: w->sendFileTransferDirection(kDirectionDownload); break;
    case LeftSwipe: w->sendSwipe(kSwipeLeft); break;
    case RightSwipe: w->sendSwipe(kSwipeRight); break;
    case Refresh: refreshScreen(*core); break;
    case kButtonCount: break;
    }
  } catch (const Exception &e) {
    // The failure ends here because press() runs as a slot, and Qt does not support exceptions
    // leaving a slot.
    writeAppLog("[Toolbar] %s not sent: %s", caption(b), e.getMessage());
  }
}

// With server scaling on, this only refreshes the frame buffer. Otherwise the rotate request,
// where the agent handles rotation, goes out before the refresh, and the end notice and update
// request follow it. An exception skips the remaining steps and is logged by press().
void CToolbarDlg::refreshScreen(RemoteViewerCore &core) {
  const ScreenFacts f = m_facts.screenFacts();
  MobileCommandWriter *w = core.getMobileCommands();
  // newer device apps rotate and redraw on their own request
  if (!f.serverScaleEnabled && f.useRotateByAgent && w) w->sendRotateRefresh();
  core.refreshFrameBuffer();
  if (!f.serverScaleEnabled) {
    if (w) w->sendRefreshEnd();
    core.sendFbUpdateRequest(false);
  }
}

void CToolbarDlg::layoutButtons() {
  std::array<Dimension, kButtonCount> sizes{};
  for (int i = 0; i < kButtonCount; ++i) {
    const QSize s = m_buttons[i]->sizeHint();
    sizes[i] = Dimension(s.width(), s.height());
  }
  const std::array<Rect, kButtonCount> r = toolbar::layout(width(), sizes);
  for (int i = 0; i < kButtonCount; ++i) m_buttons[i]->setGeometry(toQRect(r[i]));
  // Both toggles get the same place; setTabsShown() shows one and hides the other.
  m_showTabs->setGeometry(toQRect(tabsToggleRect()));
  m_hideTabs->setGeometry(toQRect(tabsToggleRect()));
  for (CImageButton *b : m_buttons) b->update();
  m_showTabs->update();
  m_hideTabs->update();
}

void CToolbarDlg::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  layoutButtons();
}

void CToolbarDlg::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(rect(), skin::kToolbarBackground);
  // a faint sheen over the dark strip and a hairline at its foot
  QLinearGradient sheen(0, 0, 0, height());
  // The white fades from an alpha of 18 out of 255 at the top to nothing at the bottom.
  sheen.setColorAt(0, QColor(255, 255, 255, 18));
  sheen.setColorAt(1, QColor(255, 255, 255, 0));
  p.fillRect(rect(), sheen);
  // Row height() - 1 is the last one: row 35 at the initial height of 36.
  p.fillRect(0, height() - 1, width(), 1, QColor(0x1B, 0x3D, 0x5C));
}
