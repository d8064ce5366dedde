/*
 * Shows the viewer's menu bar and keeps its menus, display buttons and zoom list in step with the
 * session. The constructor builds the controls and popups; from then on the registry m_commands
 * holds the enabled and checked states, and the menu items merely copy them through applyState().
 * Clicks go the other way, into the registry, to the connected core or out as signals. m_openPopup
 * and m_openIndex record the open menu, which follows the pointer from button to button. Widgets
 * are touched on the GUI thread, so registry changes from elsewhere are queued to it.
 */
#include "tools/menu/CMenuDlg.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QThread>

#include "base/Exception.h"
#include "core/RemoteViewerCore.h"
#include "core/mobile/MobileCommandWriter.h"
#include "resources/strings/PageTexts.h"
#include "resources/strings/StringTable.h"
#include "session/PlovernestProperties.h"
#include "base/log/AppLog.h"
#include "session/ToolReports.h"
#include "session/commands/MenuCommands.h"
#include "ui/CImageButton.h"
#include "ui/SkinArt.h"
#include "session/commands/ZoomControl.h"
#include "session/commands/CommandIds.h"

using namespace menubar;
using skin::Glyph;

namespace {

QString text(int id) { return QString::fromStdString(loadString(id)); }

// A command not listed here still gets its menu item, made with Glyph::None.
Glyph glyphOf(uint32_t command) {
  switch (command) {
  case command::kRemoteControl: return Glyph::Stop;
  case command::kLaserPointer: return Glyph::Laser;
  case command::kInvite: return Glyph::Invite;
  case command::kRefresh: return Glyph::Refresh;
  case command::kCloseApplication: return Glyph::Close;
  case command::kEnlarge: return Glyph::ZoomIn;
  case command::kSqueeze: return Glyph::ZoomOut;
  case command::kAutoZoom: return Glyph::ZoomAuto;
  case command::kEndDraw: return Glyph::EndDraw;
  case command::kFreeLine: return Glyph::FreeLine;
  case command::kLine: return Glyph::Line;
  case command::kCircle: return Glyph::Circle;
  case command::kRectangle: return Glyph::Rectangle;
  case command::kDeleteDrawing: return Glyph::Erase;
  case command::kThinner: return Glyph::Thin;
  case command::kNormalThickness: return Glyph::Normal;
  case command::kThicker: return Glyph::Thick;
  case command::kRed: return Glyph::Red;
  case command::kYellow: return Glyph::Yellow;
  case command::kBlue: return Glyph::Blue;
  case command::kSaveScreen: return Glyph::SaveScreen;
  case command::kUrl: return Glyph::Url;
  case command::kRecordingStart: return Glyph::Record;
  case command::kRecordingPause: return Glyph::Pause;
  case command::kRecordingStop: return Glyph::RecordStop;
  case command::kSettings: return Glyph::Settings;
  default: return Glyph::None;
  }
}

struct ButtonSpec {
  MenuId menu;
  Glyph glyph;
  int caption;  // string-table number
  int control;
};
// A row's index is also the index into m_menuButtons, m_popups and m_model, and openMenu(),
// popup() and menuButton() cast a MenuId to it. The rows must therefore stay in the order of that
// enum.
constexpr ButtonSpec kMenuButtons[4] = {
    {MenuId::Control, Glyph::Control, pagetext::kMenuControl, CMenuDlg::ControlMenu},
    {MenuId::View, Glyph::View, pagetext::kMenuView, CMenuDlg::ViewMenu},
    {MenuId::Draw, Glyph::Draw, pagetext::kMenuDraw, CMenuDlg::DrawMenu},
    {MenuId::Tools, Glyph::Tools, pagetext::kMenuTools, CMenuDlg::ToolsMenu},
};

QRect toQRect(const Rect &r) { return QRect(r.left, r.top, r.getWidth(), r.getHeight()); }
Dimension sizeOf(const QWidget *w) { return Dimension(w->width(), w->height()); }

// In screen coordinates, to be compared with QCursor::pos().
QRect globalRect(const QWidget *w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

// The zoom list in the skin's look: white with a grey line (blue under the
// pointer), grey text and a small arrow.
class CZoomList : public QComboBox {
public:
  explicit CZoomList(QWidget *parent) : QComboBox(parent) {
    // Makes Qt repaint the box when the pointer enters or leaves; without it the line colour that
    // paintEvent() takes from underMouse() would go stale.
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::NoFocus);
    setFont(skin::uiFont(12));
    auto *list = new QListView(this);
    list->setStyleSheet(QStringLiteral(
        "QListView { color: #666666; background: white; border: 1px solid #B1B1B2; outline: 0; }"
        "QListView::item { padding: 2px 4px; }"
        "QListView::item:selected { background: #B3D7F4; color: #00185D; }"));
    setView(list);
  }

protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards puts the one-pixel line on pixel centres; on the very edge half of it
    // would be cut off.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QColor(underMouse() ? 0x3399FF : 0xB1B1B2));
    p.setBrush(Qt::white);
    p.drawRoundedRect(box, 2, 2);
    p.setPen(QColor(0x66, 0x66, 0x66));
    // The text ends 14 pixels before the right edge to stay clear of the arrow, which is centred 9
    // pixels from that edge and 7 wide, so it covers 5.5 to 12.5.
    p.drawText(rect().adjusted(6, 0, -14, 0), Qt::AlignVCenter | Qt::AlignLeft, currentText());
    QPainterPath arrow;
    const double cx = width() - 9, cy = height() / 2.0;
    arrow.moveTo(cx - 3.5, cy - 1.5);
    arrow.lineTo(cx + 3.5, cy - 1.5);
    arrow.lineTo(cx, cy + 2.5);
    arrow.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x66, 0x66, 0x66));
    p.drawPath(arrow);
  }
};

}  // namespace

CMenuDlg::CMenuDlg(MenuCommands &commands, CPlovernestProperties &props, ToolSessionLink &session, QWidget *parent)
    : QWidget(parent), m_commands(commands), m_props(props), m_session(session),
      m_alive(std::make_shared<QPointer<CMenuDlg>>(this)) {
  setAutoFillBackground(false);
  // Qt then does not erase the background first, so paintEvent() has to fill the whole rectangle.
  setAttribute(Qt::WA_OpaquePaintEvent);

  // 1. the buttons and their pictures
  for (int i = 0; i < 4; ++i) {
    const ButtonSpec &s = kMenuButtons[i];
    auto *b = new CImageButton(this);
    const QString caption = text(s.caption);
    b->setImages(skin::menuBarButton(s.glyph, caption, false), skin::menuBarButton(s.glyph, caption, true));
    b->setText(caption);
    b->setAccessibleName(caption);
    // Lets eventFilter() notice the pointer entering this button while another button's menu is
    // open.
    b->installEventFilter(this);
    connect(b, &QAbstractButton::clicked, this, [this, i] { openMenu(kMenuButtons[i].menu); });
    m_menuButtons[i] = b;
  }
  m_chat = new CImageButton(this);
  m_chat->setImages(skin::menuBarButton(Glyph::Chat, text(422), false), skin::menuBarButton(Glyph::Chat, text(422), true));
  m_chat->setText(text(422));
  // The signal carries the wanted state, the opposite of the present one; the property itself is
  // not changed here.
  connect(m_chat, &QAbstractButton::clicked, this, [this] { emit chatToggled(!m_props.tabDetailShown.load()); });
  m_file = new CImageButton(this);  // kept hidden
  m_file->setText(text(pagetext::kTabFile));
  m_file->hide();

  // 2. the display buttons and their label
  m_m1 = new CImageButton(this);
  m_m1->setText(text(pagetext::kMenuDisplay1));
  m_m2 = new CImageButton(this);
  m_m2->setText(text(pagetext::kMenuDisplay2));
  connect(m_m1, &QAbstractButton::clicked, this, [this] { chooseDisplay(0); });
  connect(m_m2, &QAbstractButton::clicked, this, [this] { chooseDisplay(1); });
  m_label = new QLabel(text(pagetext::kMenuExternalDisplay), this);
  m_label->setFont(skin::uiFont(16));
  QPalette pal = m_label->palette();
  pal.setColor(QPalette::WindowText, QColor(0x99, 0x18, 0x5D));
  pal.setColor(QPalette::Window, skin::kBarBackground);
  m_label->setPalette(pal);
  m_label->setAutoFillBackground(true);
  // Also gives both display buttons their first pictures, as they were made without any.
  setDisplaySelection(false, false);
  // Both stay hidden until updateDisplays() finds that they are to be shown.
  m_m1->hide();
  m_m2->hide();

  // 3. the menus, with the session's flags as they are now
  buildMenus();

  // 4. the zoom list
  m_zoomList = new CZoomList(this);
  // activated comes from the user's choice alone, unlike currentIndexChanged, so the
  // setCurrentIndex() in selectZoom() does not send zoomChosen.
  connect(m_zoomList, &QComboBox::activated, this, [this](int index) {
    emit zoomChosen(m_zoomList->itemData(index).toInt());
  });
  fillZoomList(20);
  selectZoom(m_props.zoomPercent.load());

  // the registry's changes reach the items on this thread
  std::shared_ptr<QPointer<CMenuDlg>> alive = m_alive;
  // The callback may run on another thread, so the widget work is then queued through qApp. It
  // holds the shared pointer instead of this, and tests it inside apply, because the bar can be
  // destroyed between the queueing and the run. The submenus follow each change, since one item
  // can decide whether its submenu opens.
  m_commands.addListener([alive](uint32_t command, MenuCommands::ItemState, bool) {
    auto apply = [alive, command] {
      if (CMenuDlg *bar = *alive) {
        bar->applyState(command);
        bar->applySubmenuStates();
      }
    };
    if (QThread::currentThread() == qApp->thread())
      apply();
    else
      QMetaObject::invokeMethod(qApp, apply, Qt::QueuedConnection);
  });

  // Runs while a menu is open: openMenu() starts it and forgetOpenMenu() stops it. An open popup
  // grabs the mouse, so the buttons may not get the Enter events that eventFilter() waits for.
  m_pointerCheck.setInterval(kPointerCheckMs);
  connect(&m_pointerCheck, &QTimer::timeout, this, &CMenuDlg::checkPointer);

  // 5. layout
  resize(800, 37);
  layoutControls();
}

// The listener is not taken out of the registry here, so its shared pointer is cleared to make
// late and queued calls do nothing. The QPointer would clear itself only in the base class's
// destructor, after members such as m_actions are gone.
CMenuDlg::~CMenuDlg() { *m_alive = nullptr; }

// The session's facts are read once, so a flag that changes later does not reshape the menus.
void CMenuDlg::buildMenus() {
  MenuFacts facts;
  facts.modeFlags = m_props.modeFlags.load();
  facts.invitedSession = m_props.invitedSession.load();
  facts.zoomPercent = m_props.zoomPercent.load();
  m_model = menubar::buildMenus(facts);
  // The registry must hold the starting states before the loop further down copies them into the
  // items.
  seedCommandStates(m_model, m_commands);
  for (int i = 0; i < 4; ++i) {
    auto *menu = new QMenu(this);
    menu->setStyleSheet(skin::menuStyleSheet());
    menu->setFont(skin::uiFont(12));
    fillMenu(menu, m_model[i].items);
    // When openMenu() moves to another menu, the old popup is no longer m_openPopup by the time it
    // hides, so the new menu's record is left alone.
    connect(menu, &QMenu::aboutToHide, this, [this, menu] {
      if (m_openPopup == menu) forgetOpenMenu();
    });
    m_popups[i] = menu;
  }
  for (auto &[command, action] : m_actions) {
    (void)action;
    applyState(command);
  }
  // Comes after the items, because a submenu's state is derived from theirs.
  applySubmenuStates();
}

// Calls itself for a submenu, so items at any depth end up in m_actions and are kept up to date
// alike.
void CMenuDlg::fillMenu(QMenu *menu, const std::vector<MenuItem> &items) {
  for (const MenuItem &item : items) {
    switch (item.kind) {
    case MenuItem::Kind::Separator: menu->addSeparator(); break;
    case MenuItem::Kind::Submenu: {
      QMenu *sub = menu->addMenu(text(item.textId));
      sub->setStyleSheet(skin::menuStyleSheet());
      sub->setFont(skin::uiFont(12));
      sub->setIcon(skin::menuIcon(item.textId == 272 ? Glyph::Normal : Glyph::Blue));
      fillMenu(sub, item.children);
      // Added after its children are filled, so an inner submenu stands before the outer one.
      // applySubmenuStates() needs this order: it judges the outer submenu by the inner one's
      // state, which must be settled by then.
      m_submenus.push_back(sub);
      break;
    }
    case MenuItem::Kind::Command: {
      QAction *a = menu->addAction(skin::menuIcon(glyphOf(item.command)), text(item.textId));
      // Needed for the check mark that applyState() sets. It also makes Qt toggle the item on a
      // click, which the handler below undoes by copying the registry's state again.
      a->setCheckable(true);
      a->setData(item.command);
      const uint32_t command = item.command;
      connect(a, &QAction::triggered, this, [this, command] {
        m_commands.run(command);
        // the item shows what the registry says, not what the click toggled
        applyState(command);
      });
      // A command may have several items, and each is kept here so that applyState() reaches them
      // all.
      m_actions.emplace(command, a);
      break;
    }
    }
  }
}

// Copies the registry's state to the items of one command; a command without items is ignored.
// setChecked() does not emit triggered, so the command is not run again.
void CMenuDlg::applyState(uint32_t command) {
  auto range = m_actions.equal_range(command);
  if (range.first == range.second) return;
  const bool enabled = m_commands.isEffectivelyEnabled(command);
  const bool checked = m_commands.state(command).checked;
  for (auto it = range.first; it != range.second; ++it) {
    it->second->setEnabled(enabled);
    it->second->setChecked(checked);
  }
}

void CMenuDlg::applySubmenuStates() {
  // a submenu can be opened while one of its items can be chosen
  for (QMenu *sub : m_submenus) {
    // Separators are left out because Qt has them enabled by default: a submenu with one separator
    // and two disabled commands must count as having nothing to choose.
    bool any = false;
    for (QAction *a : sub->actions())
      if (a->isEnabled() && !a->isSeparator()) any = true;
    sub->menuAction()->setEnabled(any);
  }
}

void CMenuDlg::refreshItems() {
  // upper_bound() skips the remaining items of the same command, as applyState() has already
  // served them: with the keys 5, 5, 9 it is called for 5 and 9.
  for (auto it = m_actions.begin(); it != m_actions.end(); it = m_actions.upper_bound(it->first)) applyState(it->first);
  applySubmenuStates();
}

QMenu *CMenuDlg::popup(MenuId menu) const { return m_popups[static_cast<int>(menu)]; }

std::vector<QAction *> CMenuDlg::actions(uint32_t command) const {
  std::vector<QAction *> out;
  auto range = m_actions.equal_range(command);
  for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
  return out;
}

CImageButton *CMenuDlg::menuButton(MenuId menu) const { return m_menuButtons[static_cast<int>(menu)]; }

QWidget *CMenuDlg::control(Control id) const {
  switch (id) {
  case ControlMenu: return m_menuButtons[0];
  case ViewMenu: return m_menuButtons[1];
  case DrawMenu: return m_menuButtons[2];
  case ToolsMenu: return m_menuButtons[3];
  case Chat: return m_chat;
  case File: return m_file;
  case M1: return m_m1;
  case M2: return m_m2;
  case DisplayLabel: return m_label;
  case ZoomList: return m_zoomList;
  }
  return nullptr;
}

// --- opening and moving between menus --------------------------------------------------

void CMenuDlg::openMenu(MenuId menu) {
  const int index = static_cast<int>(menu);
  // The old menu is forgotten before it is hidden, so the aboutToHide handler finds nothing left
  // to do. The new menu is recorded after that.
  if (m_openPopup) {
    QMenu *old = m_openPopup;
    forgetOpenMenu();
    old->hide();
  }
  CImageButton *button = m_menuButtons[index];
  m_openIndex = index;
  m_openPopup = m_popups[index];
  // popup() returns at once, unlike exec(), so the timer can start while the menu is showing. The
  // menu hangs from the button's lower left corner.
  m_popups[index]->popup(button->mapToGlobal(QPoint(0, button->height())));
  m_pointerCheck.start();
}

// Clears the record and stops the timer; hiding the popup is left to the caller.
void CMenuDlg::forgetOpenMenu() {
  m_openPopup = nullptr;
  m_openIndex = -1;
  m_pointerCheck.stop();
}

bool CMenuDlg::overOpenPopups(const QPoint &global) const {
  // A popup is a window of its own, so its geometry() is already in screen coordinates like the
  // pointer.
  if (m_openPopup && m_openPopup->isVisible() && m_openPopup->geometry().contains(global)) return true;
  for (QMenu *sub : m_submenus)
    if (sub->isVisible() && sub->geometry().contains(global)) return true;
  return false;
}

void CMenuDlg::checkPointer() {
  if (!m_openPopup || !m_openPopup->isVisible()) {
    forgetOpenMenu();
    return;
  }
  const QPoint pos = QCursor::pos();
  // A popup can cover a neighbouring button; the pointer then belongs to the menu, and switching
  // would pull it away from under the user.
  if (overOpenPopups(pos)) return;
  for (int i = 0; i < 4; ++i) {
    // The open menu's own button is skipped. With menu 0 open and the pointer on button 2,
    // openMenu() sets m_openIndex to 2, so the next tick does not open it again.
    if (i == m_openIndex || !m_menuButtons[i]->isVisible()) continue;
    if (globalRect(m_menuButtons[i]).contains(pos)) {
      openMenu(kMenuButtons[i].menu);
      return;
    }
  }
}

bool CMenuDlg::eventFilter(QObject *watched, QEvent *event) {
  // the pointer's arrival on another menu button while a menu is open
  if (event->type() == QEvent::Enter && m_openPopup) {
    for (int i = 0; i < 4; ++i)
      if (watched == m_menuButtons[i] && i != m_openIndex) {
        openMenu(kMenuButtons[i].menu);
        break;
      }
  }
  // The event is passed on, so the button still handles its own Enter.
  return QWidget::eventFilter(watched, event);
}

// --- displays ------------------------------------------------------------------------

void CMenuDlg::setDisplaySelection(bool second, bool labelShown) {
  // One of the two buttons is drawn selected at a time. The selection is part of the picture, so
  // both get new images on a change.
  m_secondSelected = second;
  m_m1->setImages(skin::displayButton(text(pagetext::kMenuDisplay1), !second, false),
                  skin::displayButton(text(pagetext::kMenuDisplay1), !second, true));
  m_m2->setImages(skin::displayButton(text(pagetext::kMenuDisplay2), second, false),
                  skin::displayButton(text(pagetext::kMenuDisplay2), second, true));
  m_label->setVisible(labelShown);
  m_m1->update();
  m_m2->update();
  m_label->update();
}

void CMenuDlg::updateDisplays(int reportedDisplay) {
  DisplayInput in;
  in.multipleDisplaySupported = m_props.multipleDisplaySupported.load();
  in.displayCount = m_props.displayCount.load();
  in.currentDisplayId = m_props.currentDisplayId.load();
  // -1 means that no display was reported; the log line below then names the id held in the
  // properties.
  in.reportedDisplay = reportedDisplay;
  const DisplayUpdate u = menubar::updateDisplays(in);
  // Without a change the properties, the buttons and the label stay as they are.
  if (!u.changed) return;
  if (u.clampedCount) {
    writeAppLog("[Main UI] impossible display count <displayCount : %d>, taken as %d", in.displayCount, u.displayCount);
    // Written back so that the next call starts from the corrected count.
    m_props.displayCount = u.displayCount;
  }
  if (u.clampedDisplay)
    writeAppLog("[Main UI] impossible display id <displayId : %d><displayCount : %d>, taken as %d",
                reportedDisplay != -1 ? reportedDisplay : in.currentDisplayId, u.displayCount, u.currentDisplayId);
  m_props.currentDisplayId = u.currentDisplayId;
  m_m1->setVisible(u.buttonsShown);
  m_m2->setVisible(u.buttonsShown);
  // Hidden buttons go back to the first display, whatever secondSelected says.
  setDisplaySelection(u.buttonsShown ? u.secondSelected : false, u.labelShown);
}

void CMenuDlg::chooseDisplay(int display) {
  // The property and the buttons follow the click even without a connection; the command and
  // displayChosen need a connected core.
  m_props.currentDisplayId = display;
  RemoteViewerCore *core = m_session.connectedCore();
  if (core != nullptr) {
    // An exception must not leave a Qt slot, so a failed send ends here with a log line.
    try {
      if (MobileCommandWriter *w = core->getMobileCommands()) w->sendChangeDisplay(static_cast<uint32_t>(display));
    } catch (const Exception &e) {
      writeAppLog("[Main UI] SendChangeDisplay failed: %s", e.getMessage());
    }
    writeAppLog("[Main UI] SendChangeDisplay <displayId : %d>", display);
  } else {
    writeAppLog("[Main UI] SendChangeDisplay Fail, disconncted<displayId : %d>", display);
  }
  // 0 selects the first button and any other number the second, which also shows the label.
  setDisplaySelection(display != 0, display != 0);
  if (core != nullptr) emit displayChosen(display);
}

// --- zoom list -----------------------------------------------------------------------

void CMenuDlg::fillZoomList(int minZoom) {
  // Calls with an unchanged minimum leave the list and its selection alone.
  if (minZoom == m_zoomMin) return;
  // Read before clear(), which loses the selection. An empty list counts as 0, the entry that
  // shows text 274.
  const int current = m_zoomList->count() ? selectedZoom() : 0;
  m_zoomMin = minZoom;
  m_zoomList->clear();
  // The number travels as item data, and selecting and reporting go by it, so the shown text may
  // differ by language.
  for (int v : ZoomControl::listValues(minZoom))
    m_zoomList->addItem(v == 0 ? text(274) : QString::fromStdString(ZoomControl::listText(v)), v);
  // If the new list no longer has the earlier value, the first entry is selected.
  selectZoom(current);
}

void CMenuDlg::selectZoom(int value) {
  int index = m_zoomList->findData(value);
  // findData() gives -1 for a zoom that is not listed, and that index would leave the box blank.
  if (index < 0) index = 0;
  m_zoomList->setCurrentIndex(index);
}

int CMenuDlg::selectedZoom() const { return m_zoomList->currentData().toInt(); }

// The states go to the registry and reach the menu items through its listener. Selecting the zoom
// sends no zoomChosen, so a reported zoom does not come back as a new request.
void CMenuDlg::onZoomStateChanged(int zoom, bool autoChecked, bool enlargeEnabled, bool squeezeEnabled) {
  m_commands.setEnabled(command::kEnlarge, enlargeEnabled);
  m_commands.setEnabled(command::kSqueeze, squeezeEnabled);
  m_commands.setChecked(command::kAutoZoom, autoChecked);
  selectZoom(zoom);
}

// --- painting and layout ------------------------------------------------------------

void CMenuDlg::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(rect(), skin::kBarBackground);
}

void CMenuDlg::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  // later size changes move only the zoom list
  if (m_zoomList) m_zoomList->setGeometry(toQRect(zoomListRect(width())));
}

// The menu and chat buttons must have their sizes by now, since layoutBar() works from them.
// m_file gets no place, as it stays hidden.
void CMenuDlg::layoutControls() {
  BarLayoutInput in;
  in.barWidth = width();
  in.control = sizeOf(m_menuButtons[0]);
  in.view = sizeOf(m_menuButtons[1]);
  in.draw = sizeOf(m_menuButtons[2]);
  in.chat = sizeOf(m_chat);
  in.tools = sizeOf(m_menuButtons[3]);
  const BarLayout l = layoutBar(in);
  m_menuButtons[0]->setGeometry(toQRect(l.control));
  m_menuButtons[1]->setGeometry(toQRect(l.view));
  m_menuButtons[2]->setGeometry(toQRect(l.draw));
  m_chat->setGeometry(toQRect(l.chat));
  m_menuButtons[3]->setGeometry(toQRect(l.tools));
  m_m1->setGeometry(toQRect(l.m1));
  m_m2->setGeometry(toQRect(l.m2));
  m_label->setGeometry(toQRect(l.label));
  m_zoomList->setGeometry(toQRect(l.zoomList));
}
