#include "view/CMainViewDlg.h"

#include <QCursor>
#include <algorithm>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>

#include "base/Exception.h"
#include "core/RemoteViewerCore.h"
#include "decoding/FbUpdateListener.h"
#include "session/PictureSource.h"
#include "core/mobile/MobileCommandWriter.h"
#include "base/log/AppLog.h"
#include "ui/CImageButton.h"
#include "ui/PlainText.h"
#include "view/DesktopWindow.h"
#include "view/ServerScale.h"
#include "session/ViewerSessionOptions.h"

namespace {

const QColor kPanelColour(0x08, 0x23, 0x38);
const QColor kMessageColour(0x48, 0x50, 0x63);

const char *const kStartScreenShare = "Start Screen Share";
const char *const kStartScreenShareNoControl = "Start Screen Share\n(Control Unavailable)";
const char *const kNoScreenShare = "The device doesn't support screen share function. ";
const char *const kPauseScreenTransfer = "Pause Screen Transfer";
const char *const kBacklightOff = "Screen Backlight Off";
const char *const kRecovering = "Trying to recover the session\xE2\x80\xA6 ";
const char *const kConnecting = "Trying to connect to a customer.\r\n-Please wait for a second.";

// Device keys of the navigation and centre buttons.
constexpr uint16_t kKeyHome = 1;
constexpr uint16_t kKeyBack = 2;
constexpr uint16_t kKeyList = 3;
constexpr uint16_t kKeyBacklight = 7;
// Agent notice that asks for the screen capture the customer allowed.
constexpr uint32_t kNoticeScreenCapture = 16;

QRect toQRect(const Rect &r) { return QRect(r.left, r.top, r.getWidth(), r.getHeight()); }

// The label font: the UI face with a fallback that every system has.
QFont uiFont(int pointSize, bool bold) {
  QFont f;
  f.setFamilies({QStringLiteral("Gulim"), QStringLiteral("DejaVu Sans")});
  f.setPointSize(pointSize);
  f.setBold(bold);
  return f;
}

// kConnecting breaks its line with a carriage return and a line feed; with the first removed, Qt
// draws one plain line break.
QString displayText(const char *text) { return QString::fromUtf8(text).remove(QLatin1Char('\r')); }

// The 64 x 64 spinner turned by `angle` inside an 84 x 84 square, at the
// spinner's own pixel ratio so it stays sharp on scaled screens.
QImage rotatedSpinner(const QImage &spinner, int angle) {
  const qreal ratio = spinner.isNull() ? 1.0 : spinner.devicePixelRatio();
  QImage out(qRound(84 * ratio), qRound(84 * ratio), QImage::Format_ARGB32_Premultiplied);
  out.setDevicePixelRatio(ratio);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // The origin moves to the square's middle (42, 42) before the turn, and the picture is drawn
  // from (-32, -32), so it spins about its own centre and not about a corner. A null spinner draws
  // nothing and leaves the square transparent.
  p.translate(42, 42);
  p.rotate(angle);
  p.drawImage(QPoint(-32, -32), spinner);
  return out;
}

}  // namespace

CConnectingIndicator::CConnectingIndicator(QWidget *parent) : QWidget(parent) {
  // Qt does not clear the background of a widget with this attribute, so paintEvent has to cover
  // the whole rectangle itself; its first fillRect does that.
  setAttribute(Qt::WA_OpaquePaintEvent);
  m_timer.setInterval(200);
  connect(&m_timer, &QTimer::timeout, this, [this] {
    // Twelve steps of 30 degrees make a full turn, 2.4 seconds at 200 ms a step; after 330 comes
    // 0.
    m_angle = (m_angle + 30) % 360;
    update();
  });
}

void CConnectingIndicator::start() {
  show();
  raise();
  m_timer.start();
}

void CConnectingIndicator::stop() {
  m_timer.stop();
  hide();
}

void CConnectingIndicator::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(rect(), kMessageColour);
  const QPoint centre = rect().center();
  // The 84 high square starts 60 above the centre and ends 24 below it. The text starts 30 below,
  // so the two do not overlap.
  if (!m_spinner.isNull()) p.drawImage(centre - QPoint(42, 60), rotatedSpinner(m_spinner, m_angle));
  p.setPen(Qt::white);
  p.setFont(uiFont(10, false));
  p.drawText(QRect(0, centre.y() + 30, width(), 60), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_text);
}

CMainViewDlg::CMainViewDlg(QWidget *parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  // m_current indexes this array with the value frameKindForOrientation returns, so the order here
  // has to match the values of that enum.
  m_frames[0] = std::make_unique<PhoneImagePortrait>();
  m_frames[1] = std::make_unique<PhoneImageLandscape>();
  m_frames[2] = std::make_unique<PhoneImageLandscapeReverse>();
  for (auto &f : m_frames) {
    if (!f->loadImages()) writeAppLog("[RemoteScreen] phone frame images missing");
  }

  auto makeButton = [this](const char *name, int id) {
    auto *b = new CImageButton(this);
    b->setImages(QStringLiteral(":/phone/btn_%1.png").arg(QLatin1String(name)),
                 QStringLiteral(":/phone/btn_%1_hot.png").arg(QLatin1String(name)));
    b->setObjectName(QString::number(id));
    return b;
  };
  m_list = makeButton("list", List);
  m_list->setText(QStringLiteral("List"));
  m_home = makeButton("home", Home);
  m_home->setText(QStringLiteral("Home"));
  m_back = makeButton("back", Back);
  m_back->setText(QStringLiteral("Back"));
  m_centre = makeButton("centre", Centre);
  m_centre->setText(QStringLiteral("Freeze"));
  m_centre->hide();
  m_captureRequest = makeButton("capture", CaptureRequest);
  m_captureRequest->setText(QStringLiteral("ScreenCaptureRequest"));
  m_captureRequest->hide();
  connect(m_list, &QAbstractButton::clicked, this, [this] { onNavButton(kKeyList); });
  connect(m_home, &QAbstractButton::clicked, this, [this] { onNavButton(kKeyHome); });
  connect(m_back, &QAbstractButton::clicked, this, [this] { onNavButton(kKeyBack); });
  connect(m_centre, &QAbstractButton::clicked, this, [this] { onCentreButton(); });
  connect(m_captureRequest, &QAbstractButton::clicked, this, [this] { onCaptureRequestButton(); });

  m_label = plaintext::newLabel(QString(), this);
  m_label->setObjectName(QString::number(Label));
  m_label->setFont(uiFont(12, false));
  m_label->setAlignment(Qt::AlignCenter);
  m_label->setWordWrap(true);
  m_label->setAutoFillBackground(true);
  QPalette pal = m_label->palette();
  pal.setColor(QPalette::Window, kMessageColour);
  pal.setColor(QPalette::WindowText, Qt::white);
  m_label->setPalette(pal);
  m_label->hide();

  m_hBar = new QScrollBar(Qt::Horizontal, this);
  m_vBar = new QScrollBar(Qt::Vertical, this);
  m_hBar->hide();
  m_vBar->hide();
  connect(m_hBar, &QScrollBar::valueChanged, this, [this] { onScrolled(); });
  connect(m_vBar, &QScrollBar::valueChanged, this, [this] { onScrolled(); });
  // actionTriggered comes from the user working a bar, not from setValue, so the wheel goes on
  // moving the bar that was last used by hand.
  connect(m_hBar, &QScrollBar::actionTriggered, this, [this] { m_wheelVertical = false; });
  connect(m_vBar, &QScrollBar::actionTriggered, this, [this] { m_wheelVertical = true; });

  m_view = new DesktopWindow(this);
  m_view->show();
  m_view->raise();
  writeAppLog("[RemoteScreen] create window success");
  // The same filter watches the picture and the panel, so Ctrl+V is caught whichever of the two
  // has the focus.
  m_view->installEventFilter(this);
  installEventFilter(this);

  m_connecting = new CConnectingIndicator(this);
  m_connecting->setSpinner(m_frames[0]->image(PhoneImage::Spinner));
  m_connecting->setText(displayText(kConnecting));
  // Done after the view was created and raised, so start() puts the indicator on top of it. It
  // stays there until onConnected or onRecovering stops it.
  m_connecting->start();

  // A second spinner, for a broken session. The panel paints this one itself, so a tick turns the
  // frame's angle and repaints just the screen area. It runs from onRecovering to onRecovered.
  m_spinnerTimer.setInterval(200);
  connect(&m_spinnerTimer, &QTimer::timeout, this, [this] {
    m_frames[m_current]->advanceSpinner();
    update(toQRect(m_frames[m_current]->rects().screen));
  });
}

// The panel's subscription: the notifier's calls go to the view's copy.
class CMainViewDlg::PictureFeed : public FbUpdateListener {
public:
  explicit PictureFeed(CMainViewDlg *panel) : m_panel(panel) {}
  void onFrameBufferRectUpdated(const FrameBuffer *fb, const Rect *rect) override {
    // Calls without a buffer or a rectangle end here, so the panel's methods can use both without
    // a check.
    if (fb && rect) m_panel->onFrameBufferUpdate(fb, *rect);
  }
  void onFrameBufferResized(const FrameBuffer *fb) override {
    if (fb) m_panel->onFrameBufferChanged(fb);
  }

private:
  CMainViewDlg *m_panel;
};

CMainViewDlg::~CMainViewDlg() {
  // A source still set here would call into a destroyed panel.
  setPictureSource(nullptr);
}

void CMainViewDlg::setPictureSource(PictureSource *source) {
  if (source == m_picture) return;
  if (m_picture) m_picture->unsubscribe(m_pictureFeed.get());
  m_picture = source;
  m_view->setPictureSource(source);
  if (m_picture) {
    if (!m_pictureFeed) m_pictureFeed = std::make_unique<PictureFeed>(this);
    m_picture->subscribe(m_pictureFeed.get());
  }
}

// Gives a copy of the state at this moment, or default values without a provider. A handler that
// changes the facts has to read them again to see the change.
ScreenFacts CMainViewDlg::facts() const { return m_facts ? m_facts->screenFacts() : ScreenFacts(); }

// Nothing is cached: a call collects the facts, the core's pause state and the view-only option
// and leaves the verdict to computeScreenAccess. Without a core the updates count as not paused,
// and without options the session counts as not view-only.
ScreenAccess CMainViewDlg::screenAccess() const {
  const ScreenFacts f = facts();
  ScreenAccessInputs in;
  in.abnormallyDisconnected = f.abnormallyDisconnected;
  in.hasCore = m_core != nullptr;
  in.connected = f.connected;
  in.screenFrozen = f.screenFrozen;
  in.backlightOff = f.backlightOff;
  in.updatesPaused = m_core != nullptr && m_core->isUpdatesPaused();
  in.addonSupported = f.addonSupported;
  in.lollipopScreenshotSupported = f.lollipopScreenshotSupported;
  in.lollipopScreenControl = f.lollipopScreenControl;
  in.lollipopScreenCaptureStarted = f.lollipopScreenCaptureStarted;
  in.multipleDisplaySupported = f.multipleDisplaySupported;
  in.displayCount = f.displayCount;
  in.currentDisplayId = f.currentDisplayId;
  in.modeFlags = f.modeFlags;
  in.viewOnlyOption = m_options != nullptr && m_options->isViewOnly();
  return computeScreenAccess(in);
}

QWidget *CMainViewDlg::control(Control id) const {
  switch (id) {
  case Home: return m_home;
  case List: return m_list;
  case Back: return m_back;
  case Centre: return m_centre;
  case Label: return m_label;
  case CaptureRequest: return m_captureRequest;
  }
  return nullptr;
}

QString CMainViewDlg::labelText() const { return m_label->text(); }

void CMainViewDlg::chooseFrame() {
  const int orientation = m_options ? m_options->getOrientation() : 1;
  m_current = static_cast<int>(frameKindForOrientation(orientation));
}

int CMainViewDlg::currentZoom() const { return m_frames[m_current]->currentZoom(); }
int CMainViewDlg::minimumZoom() const { return m_frames[m_current]->minimumZoom(); }
QImage CMainViewDlg::snapshot() const { return m_view->snapshot(); }

bool CMainViewDlg::isCursorInView() const {
  return m_view->isVisible() && m_view->rect().contains(m_view->mapFromGlobal(QCursor::pos()));
}

void CMainViewDlg::relayout() {
  // A call that arrives while a layout is running is dropped. The flag is cleared at the end
  // alone, so an early return added in between would have to clear it too, or no later layout
  // would run.
  if (m_inLayout) return;
  m_inLayout = true;
  chooseFrame();
  const ScreenFacts f = facts();
  for (auto &frame : m_frames) frame->setDeviceSize(f.width, f.height);
  PhoneImage &frame = *m_frames[m_current];

  const int zoom = f.zoomPercent;
  const Rect client(0, 0, width(), height());
  const Dimension preferred = frame.preferredSize(zoom);
  // The first pass uses the full client area. A bar that turns out to be needed takes room, which
  // can make the other one necessary too, so the layout is then computed again for what is left: a
  // 400 x 300 panel with a vertical bar 16 wide is laid out as 384 x 300.
  ScrollLayout s = computeScrollLayout(client, preferred, zoom, m_hPos, m_vPos);
  if (s.horizontal.shown || s.vertical.shown) {
    // the bars take room from the client
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    Rect reduced = client;
    if (s.vertical.shown) reduced.right -= extent;
    if (s.horizontal.shown) reduced.bottom -= extent;
    s = computeScrollLayout(reduced, preferred, zoom, m_hPos, m_vPos);
    // With both bars shown, each stops short of the corner, so they do not overlap.
    const int hExtent = s.vertical.shown ? extent : 0;
    const int vExtent = s.horizontal.shown ? extent : 0;
    m_hBar->setGeometry(0, height() - extent, width() - hExtent, extent);
    m_vBar->setGeometry(width() - extent, 0, extent, height() - vExtent);
  }
  // Taken back from the result, so that the stored positions, the bars and the shift of the frame
  // below agree after a change of size or zoom.
  m_hPos = s.horizontal.pos;
  m_vPos = s.vertical.pos;
  m_content = s.content;
  auto configure = [](QScrollBar *bar, const ScrollAxis &axis) {
    // setRange and setValue would emit valueChanged, and onScrolled would then overwrite m_hPos
    // and m_vPos from bars that are half set up, even though its nested relayout returns at once.
    const QSignalBlocker block(bar);
    bar->setVisible(axis.shown);
    if (!axis.shown) return;
    // The largest value is the one that shows the last page: a range of 1000 with a page of 400
    // scrolls from 0 to 600.
    bar->setRange(0, axis.range - axis.page);
    bar->setPageStep(axis.pageStep());
    bar->setSingleStep(axis.lineStep());
    bar->setValue(axis.pos);
    bar->raise();
  };
  configure(m_hBar, s.horizontal);
  configure(m_vBar, s.vertical);

  // The order counts: layout() is given no scroll position, so shift() has to move the rectangles
  // afterwards, and placeControls and applyServerScale read the result.
  frame.layout(s.content, zoom);
  frame.shift(-m_hPos, -m_vPos);
  placeControls();
  applyServerScale();
  update();
  m_inLayout = false;
}

void CMainViewDlg::placeControls() {
  const ScreenFacts f = facts();
  const PhoneRects &r = m_frames[m_current]->rects();
  m_list->setGeometry(toQRect(r.list));
  m_home->setGeometry(toQRect(r.home));
  m_back->setGeometry(toQRect(r.back));
  // Shares the place of the Home button; applyAccessState shows one of the two and hides the
  // other.
  m_captureRequest->setGeometry(toQRect(r.home));
  m_centre->setGeometry(toQRect(r.centre));
  // The label has two places. A break, a covering message or lollipopScreenshotSupported puts it
  // on B. A break on a device with neither the addon nor screenshot support puts it on A, even
  // while m_messageShown is set, which is the place onRecovering picks for its text as well.
  bool onB = f.abnormallyDisconnected || m_messageShown || f.lollipopScreenshotSupported;
  // a device without its own picture shows the recovery text mid-screen
  if (f.abnormallyDisconnected && !f.addonSupported && !f.lollipopScreenshotSupported) onB = false;
  m_label->setGeometry(toQRect(onB ? r.labelB : r.labelA));
  m_view->setGeometry(toQRect(r.screen));
  m_connecting->setGeometry(toQRect(r.screen));
}

// Collects the inputs and carries out what decideServerScale decides. It runs at the end of a
// layout, on connecting and after a recovery, since the screen rectangle or the state of the
// connection may then be different.
void CMainViewDlg::applyServerScale() {
  const ScreenFacts f = facts();
  const Rect screen = m_frames[m_current]->rects().screen;
  ServerScaleInputs in;
  in.started = m_started;
  in.invitedSession = f.invitedSession;
  in.serverScaleSwitch = f.serverScaleSwitch;
  in.connected = f.connected;
  in.hasCore = m_core != nullptr;
  in.serverScaleEnabled = f.serverScaleEnabled;
  in.deviceWidth = f.width;
  in.screenWidth = screen.getWidth();
  in.screenHeight = screen.getHeight();
  in.currentScale = m_options ? m_options->getServerScale() : 100;
  const ServerScaleDecision d = decideServerScale(in);
  if (d.computed)
    writeAppLog("[RemoteScreen] [phoneWidth : %d][remoteScreenWidth : %d][remoteScreenHeight : %d]"
                "[newServerScaleSetting : %d][m_serverScaleSetting : %d]",
                f.width, f.height, screen.getWidth(), d.newScale, in.currentScale);
  switch (d.action) {
  case ServerScaleDecision::Action::None: break;
  case ServerScaleDecision::Action::SetScale:
    sendToDevice("set scale", [&](RemoteViewerCore *core) {
      core->sendSetScale(static_cast<uint8_t>(d.newScale));
      // Stored inside the callback and after the send: without a core, or when sending throws, the
      // option keeps the old scale, and the next decision starts from what was last sent.
      if (m_options) m_options->setServerScale(d.newScale);
    });
    break;
  case ServerScaleDecision::Action::ViewerSize:
    sendToDevice("viewer size", [&](RemoteViewerCore *core) {
      // Without a command writer nothing is sent. A negative size is raised to 0 first, because
      // the cast would turn -1 into 4294967295.
      if (MobileCommandWriter *w = core->getMobileCommands())
        w->sendViewerSize(static_cast<uint32_t>(std::max(0, d.viewerWidth)),
                          static_cast<uint32_t>(std::max(0, d.viewerHeight)));
    });
    break;
  }
}

// Without a core the command is dropped silently. An Exception is logged under the given name and
// goes no further, so a button's handler does not throw it into Qt's event loop. The callback runs
// before this returns, so callers may capture locals by reference.
template <class F> void CMainViewDlg::sendToDevice(const char *what, F f) {
  if (m_core == nullptr) return;
  try {
    f(m_core);
  } catch (const Exception &e) {
    writeAppLog("[RemoteScreen] %s not sent: %s", what, e.getMessage());
  }
}

// Places the label at once, without waiting for a relayout, and raises it over the view. It leaves
// m_messageShown alone: callers that want the picture to stay covered set that flag themselves,
// while onRecovering shows its text without it.
void CMainViewDlg::showMessage(const QString &text, bool onRectB) {
  m_labelOnB = onRectB;
  m_label->setText(text);
  const PhoneRects &r = m_frames[m_current]->rects();
  m_label->setGeometry(toQRect(onRectB ? r.labelB : r.labelA));
  m_label->show();
  m_label->raise();
}

void CMainViewDlg::hideMessage() { m_label->hide(); }

void CMainViewDlg::setViewVisible(bool visible) {
  m_view->setVisible(visible);
  // Raising puts the view over its siblings, a visible label included.
  if (visible) m_view->raise();
}

// m_started is set before relayout, because applyServerScale passes it to the decision. A device
// still waiting for its capture service gets the start text and the centre button, whose click
// asks for that service. applyAccessState comes before relayout, so the label is placed by the
// final value of m_messageShown.
void CMainViewDlg::onDeviceFactsReceived() {
  m_started = true;
  const ScreenFacts f = facts();
  for (auto &frame : m_frames) frame->setDeviceSize(f.width, f.height);
  if (f.waitsForCaptureService()) {
    setViewVisible(false);
    m_messageShown = true;
    showMessage(displayText(f.lollipopScreenControl ? kStartScreenShare : kStartScreenShareNoControl), true);
    m_centre->show();
    m_centre->raise();
  }
  applyAccessState();
  relayout();
}

void CMainViewDlg::onFrameBufferUpdate(const FrameBuffer *fb, const Rect &rect) { m_view->onFrameBufferUpdate(fb, rect); }

void CMainViewDlg::onFrameBufferChanged(const FrameBuffer *fb) {
  const Dimension d = fb->getDimension();
  writeAppLog("[RemoteConnection] CMainViewDlg::onFrameBuffer Changed [width : %d][height : %d]", d.width, d.height);
  m_view->onFrameBufferChanged(fb);
}

void CMainViewDlg::onScreenOrientationChanged(int orientation) {
  const int old = m_options ? m_options->getOrientation() : 1;
  writeAppLog("[RemoteConnection] CMainViewDlg::onScreenOrientationChanged [oldOrientation : %d][newOrientation : %d]",
              old, orientation);
  // Stored first, because relayout picks the frame from the options. Without options the
  // orientation counts as 1 and the frame stays the same.
  if (m_options) m_options->setOrientation(orientation);
  relayout();
}

void CMainViewDlg::onConnected() {
  m_view->setConnected(true);
  m_connecting->stop();
  applyServerScale();
}

// Brings the buttons, the view and the label in line with the facts and may be called repeatedly.
// It can set m_messageShown but does not clear it, so a caller that wants the picture back has to
// clear the flag first.
void CMainViewDlg::applyAccessState() {
  const ScreenFacts f = facts();
  const ScreenAccess access = screenAccess();
  if (f.sharesScreen()) {
    m_captureRequest->hide();
    for (CImageButton *b : {m_list, m_home, m_back}) {
      b->show();
      // The three keys stay visible but can be pressed in the Controllable state alone; the centre
      // button below is enabled in any state but Recovering.
      b->setEnabled(access == ScreenAccess::Controllable);
    }
    m_centre->setEnabled(access != ScreenAccess::Recovering);
    if (f.lollipopScreenshotSupported) {
      if (f.lollipopScreenCaptureStarted) {
        // The picture returns when the state allows viewing and no message covers it. Otherwise
        // the screen stays as it is, so a refresh does not uncover a frozen one.
        if ((access == ScreenAccess::ViewOnly || access == ScreenAccess::Controllable) && !m_messageShown) {
          writeAppLog("[RemoteConnection] CMainViewDlg::m_lollipopScreenCaptureStarted ==> FALSE");
          setViewVisible(true);
          m_centre->hide();
          hideMessage();
        }
      } else {
        writeAppLog("[RemoteConnection] CMainViewDlg::m_lollipopScreenCaptureStarted ==> TRUE");
        m_messageShown = true;
        setViewVisible(false);
        showMessage(displayText(f.lollipopScreenControl ? kStartScreenShare : kStartScreenShareNoControl), true);
        m_centre->show();
        m_centre->raise();
      }
    }
  } else {
    // Nothing is shared here: the picture gives way to a text, or to a still image received
    // earlier, and the capture button takes the place of the three keys.
    setViewVisible(false);
    m_messageShown = true;
    for (CImageButton *b : {m_list, m_home, m_back}) b->hide();
    m_captureRequest->show();
    // the message is shown, so it sits on rectangle B like every message
    if (!m_stillImageShown) showMessage(displayText(kNoScreenShare), true);
  }
  update();
  emit accessStateApplied(access);
}

void CMainViewDlg::onScreenFrozen(bool on) {
  const ScreenFacts f = facts();
  // The texts for a device that shares nothing or waits for its capture service outrank this one,
  // so the notice must not replace or remove them.
  if (!f.sharesScreen() || f.waitsForCaptureService()) return;
  if (!f.addonSupported && !f.lollipopScreenshotSupported) return;
  showCoveringMessage(on, kPauseScreenTransfer);
}

// Covers or uncovers the picture for a frozen or dark screen. m_messageShown is settled before
// applyAccessState, which reads it. Uncovering is provisional: if the capture has not started on a
// device that needs it, applyAccessState covers the view again.
void CMainViewDlg::showCoveringMessage(bool on, const char *text) {
  if (on) {
    m_messageShown = true;
    showMessage(displayText(text), true);
    setViewVisible(false);
    m_centre->show();
    m_centre->raise();
  } else {
    m_messageShown = false;
    setViewVisible(true);
    hideMessage();
    m_centre->hide();
  }
  applyAccessState();
}

void CMainViewDlg::onBacklightOff(bool on) {
  const ScreenFacts f = facts();
  if (!f.sharesScreen() || f.waitsForCaptureService()) return;
  // While updates are paused, on and off are both ignored, so a backlight notice can neither
  // replace the pause text nor uncover the picture.
  if (m_core != nullptr && m_core->isUpdatesPaused()) return;
  if (!f.addonSupported && !f.lollipopScreenControl) return;
  showCoveringMessage(on, kBacklightOff);
}

void CMainViewDlg::onCutText(const std::string &text) {
  // Kept even when the clipboard option is off; the option holds back just the signal. Without
  // options the clipboard counts as enabled.
  m_lastCutText = text;
  if (m_options == nullptr || m_options->isClipboardEnabled()) emit cutTextReceived(QString::fromStdString(text));
}

void CMainViewDlg::onRecovering() {
  const ScreenFacts f = facts();
  // The broken session's picture stays as a snapshot; the view itself is no
  // longer connected until the session is back.
  m_view->setConnected(false);
  m_snapshot = m_view->shownPicture();
  const bool ownPicture = f.addonSupported || f.lollipopScreenshotSupported;
  showMessage(displayText(kRecovering), ownPicture);
  setViewVisible(false);
  m_connecting->stop();
  m_spinnerTimer.start();
  applyAccessState();
  update();
}

void CMainViewDlg::onRecovered() {
  m_spinnerTimer.stop();
  // the broken session's picture is only shown while it recovers (a whole
  // screen's worth of memory)
  m_snapshot = QImage();
  const ScreenFacts f = facts();
  if (f.abnormallyDisconnected) applyServerScale();
  // A frozen or dark screen belonged to the broken session: the new one
  // reports its own. Without this the panel stayed grey, with neither the
  // picture nor a text.
  m_messageShown = false;
  m_centre->hide();
  if (f.addonSupported || f.lollipopScreenshotSupported) {
    hideMessage();
    setViewVisible(true);
  }
  // covers the view again where the device still waits for its capture
  // service or shares nothing
  applyAccessState();
  update();
}

bool CMainViewDlg::onStillImage(const uint8_t *bytes, size_t length) {
  // Empty input and more than 64 MiB (67108864 bytes) are refused; the limit also keeps the length
  // within the int that the cast produces. Data that does not decode returns false as well and
  // leaves the screen as it was.
  if (bytes == nullptr || length == 0 || length > size_t(64) << 20) return false;
  QImage img = QImage::fromData(bytes, static_cast<int>(length));
  if (img.isNull()) return false;
  m_stillImage = img;
  // The panel paints the still image itself, so the label and the view, which lie above it, have
  // to go.
  hideMessage();
  setViewVisible(false);
  m_stillImageShown = true;
  update();
  return true;
}

void CMainViewDlg::onLollipopScreenCaptureResult(bool started) {
  writeAppLog("[RemoteConnection] CMainViewDlg::onLollipopScreenCaptureResult  : %d", started ? 1 : 0);
  const ScreenFacts f = facts();
  if ((f.addonSupported || f.lollipopScreenshotSupported) && started) {
    // Written to the facts before applyAccessState, which reads them again: with the old value it
    // would take the capture for not started and cover the picture once more. The local copy f
    // does not see this change.
    if (m_facts) m_facts->setLollipopScreenCaptureStarted(true);
    m_messageShown = false;
    setViewVisible(true);
    hideMessage();
    m_centre->hide();
    applyAccessState();
  }
}

void CMainViewDlg::onNavButton(int key) {
  // Checked again on the click, since the state may have changed after the buttons were last
  // enabled.
  if (screenAccess() != ScreenAccess::Controllable) return;
  sendToDevice("device key", [key](RemoteViewerCore *core) {
    if (MobileCommandWriter *w = core->getMobileCommands()) w->sendDeviceKey(static_cast<uint16_t>(key));
  });
}

void CMainViewDlg::onCentreButton() {
  const ScreenAccess access = screenAccess();
  if (access != ScreenAccess::ViewOnly && access != ScreenAccess::Controllable && access != ScreenAccess::Suspended)
    return;
  const ScreenFacts f = facts();
  sendToDevice("centre button", [&f](RemoteViewerCore *core) {
    MobileCommandWriter *w = core->getMobileCommands();
    if (w == nullptr) return;
    // The first match wins: with the backlight off the click sends the backlight key, even if the
    // capture service is waiting too. Next comes the request to start that service, and in any
    // other state the click toggles the freeze.
    if (f.backlightOff)
      w->sendDeviceKey(kKeyBacklight);
    else if (f.waitsForCaptureService())
      w->sendStartScreenCaptureService();
    else
      w->sendScreenFreezeToggle();
  });
}

void CMainViewDlg::onCaptureRequestButton() {
  const ScreenAccess access = screenAccess();
  if (access != ScreenAccess::ViewOnly && access != ScreenAccess::Controllable && access != ScreenAccess::Suspended)
    return;
  const bool granted = m_capturePermissionGranted;
  const QSize viewSize = m_view->size();
  sendToDevice("screen capture request", [granted, viewSize](RemoteViewerCore *core) {
    MobileCommandWriter *w = core->getMobileCommands();
    if (w == nullptr) return;
    // With the permission granted a notice is enough; otherwise a request goes out with the view's
    // size, in logical pixels.
    if (granted)
      w->sendAgentNotice(kNoticeScreenCapture);
    else
      w->sendScreenCaptureRequest(static_cast<uint32_t>(viewSize.width()), static_cast<uint32_t>(viewSize.height()));
  });
}

// Returns true even when nothing was sent, so the key press ends here and does not go on to the
// view.
bool CMainViewDlg::handleCtrlV() {
  if (m_core != nullptr && facts().connected) {
    sendToDevice("paste", [](RemoteViewerCore *core) {
      if (MobileCommandWriter *w = core->getMobileCommands()) w->sendPaste();
    });
  }
  return true;
}

bool CMainViewDlg::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::KeyPress) {
    auto *key = static_cast<QKeyEvent *>(event);
    // The modifier is tested as a mask, so Ctrl+Shift+V counts as well. Key releases are not held
    // back.
    if (key->key() == Qt::Key_V && (key->modifiers() & Qt::ControlModifier)) return handleCtrlV();
  }
  return QWidget::eventFilter(watched, event);
}

void CMainViewDlg::onScrolled() {
  // A hidden bar may still hold an old value, so it counts as 0. relayout then lays the frame out
  // afresh before shifting it, so shifts do not add up.
  m_hPos = m_hBar->isVisible() ? m_hBar->value() : 0;
  m_vPos = m_vBar->isVisible() ? m_vBar->value() : 0;
  relayout();
}

void CMainViewDlg::wheelEvent(QWheelEvent *event) {
  QScrollBar *bar = m_wheelVertical ? m_vBar : m_hBar;
  // Without a visible bar the event goes to the base class, which leaves it for the parent widget.
  if (!bar->isVisible()) {
    QWidget::wheelEvent(event);
    return;
  }
  const int step = bar->singleStep();
  // An event moves one step, whatever the size of its angle; a positive angle scrolls back.
  // setValue stays within the range, and its valueChanged leads through onScrolled to relayout.
  bar->setValue(bar->value() + (event->angleDelta().y() > 0 ? -step : step));
  event->accept();
}

void CMainViewDlg::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  relayout();
}

// Paints what lies beneath the children. In the screen area a still image comes first, then a
// broken session, then plain grey while unconnected or covered. In the remaining case nothing is
// painted there, since that area belongs to the view.
void CMainViewDlg::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(rect(), kPanelColour);
  const PhoneImage &frame = *m_frames[m_current];
  frame.draw(p);
  const QRect screen = toQRect(frame.rects().screen);
  if (screen.isEmpty()) return;
  const ScreenFacts f = facts();
  if (m_stillImageShown) {
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(screen, m_stillImage);
  } else if (f.abnormallyDisconnected) {
    // the break's last picture (where the device has one) under the spinner
    if ((f.addonSupported || f.lollipopScreenshotSupported) && !m_snapshot.isNull()) {
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.drawImage(screen, m_snapshot);
      // dimmed, so the white spinner stands out on any picture
      p.fillRect(screen, QColor(0, 0, 0, 110));
    } else {
      p.fillRect(screen, kMessageColour);
    }
    // QRect::center() of an 84 wide square at 0 is 41, so stepping back by 41 centres the
    // spinner's square.
    p.drawImage(screen.center() - QPoint(41, 41), rotatedSpinner(frame.image(PhoneImage::Spinner), frame.spinnerAngle()));
    // When the label is hidden during a break, the text is painted directly on rectangle B, so the
    // spinner does not stand without an explanation.
    if (!m_label->isVisible()) {
      p.setPen(Qt::white);
      p.setFont(uiFont(12, true));
      p.drawText(toQRect(frame.rects().labelB), Qt::AlignHCenter | Qt::AlignTop, displayText(kRecovering));
    }
  } else if (!f.connected || m_messageShown) {
    p.fillRect(screen, kMessageColour);
  }
}
