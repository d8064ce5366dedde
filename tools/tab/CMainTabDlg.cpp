#include "tools/tab/CMainTabDlg.h"

#include <QAbstractButton>
#include <QMetaObject>
#include <QPainter>
#include <QPointer>

#include <cstdio>

#include "base/Exception.h"
#include "resources/strings/PageTexts.h"
#include "resources/strings/StringTable.h"
#include "session/PlovernestProperties.h"
#include "session/controller/DeviceFacts.h"
#include "base/log/AppLog.h"
#include "tools/tab/PlaceholderPages.h"
#include "ui/CImageButton.h"
#include "ui/SkinArt.h"

using namespace tabstrip;

namespace {

// Quick-settings reports this long or longer are not written to the log.
constexpr size_t kQuickSettingLogLimit = 4096;

constexpr int kTabHeight = 31;
constexpr int kLineY = 35;

// Passes width and height because QRect's two-corner constructor counts the bottom right point as
// inside, which would make the result one pixel larger.
QRect toQRect(const Rect &r) { return QRect(r.left, r.top, r.getWidth(), r.getHeight()); }

// Holds a tab's place until its page is built: a plain page with its name.
class CPlaceholderPage : public QWidget {
public:
  CPlaceholderPage(const QString &caption, QWidget *parent) : QWidget(parent), m_caption(caption) {}

protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setFont(skin::uiFont(13));
    p.setPen(QColor(0xB8, 0xC4, 0xD0));
    p.drawText(rect(), Qt::AlignCenter, m_caption);
  }

private:
  QString m_caption;
};

}  // namespace

// A tab of the strip: its picture at full size, cut off where the strip
// narrows the tab, in its normal, hot and selected looks.
class CTabButton : public QAbstractButton {
public:
  CTabButton(const QString &caption, QWidget *parent) : QAbstractButton(parent) {
    setText(caption);
    setAccessibleName(caption);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    // Hover tracking makes Qt repaint the button when the pointer enters or leaves; paintEvent()
    // needs that to switch to the hot picture.
    setAttribute(Qt::WA_Hover);
    // The three looks are drawn once here, so painting only picks one. The size is in device
    // independent units: a picture 120 pixels wide at a pixel ratio of 2 counts as 60.
    m_normal = skin::tabButton(caption, skin::TabLook::Normal, kTabHeight);
    m_hot = skin::tabButton(caption, skin::TabLook::Hot, kTabHeight);
    m_selected = skin::tabButton(caption, skin::TabLook::Selected, kTabHeight);
    resize(m_normal.deviceIndependentSize().toSize());
  }
  void setSelected(bool selected) {
    m_isSelected = selected;
    update();
  }
  // Gives the full picture width even after the strip has narrowed the button;
  // CMainTabDlg::layoutStrip() relies on this as the natural size.
  QSize sizeHint() const override { return m_normal.deviceIndependentSize().toSize(); }

protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    // Selected wins over hot, so the open tab does not change under the pointer. The picture is
    // drawn unscaled from the left, and a narrowed button cuts off its right side.
    const QImage &img = m_isSelected ? m_selected : (underMouse() ? m_hot : m_normal);
    p.drawImage(0, 0, img);
  }

private:
  QImage m_normal, m_hot, m_selected;
  bool m_isSelected = false;
};

CMainTabDlg::CMainTabDlg(CPlovernestProperties &props, ToolSessionLink &session, QWidget *parent)
    : QWidget(parent), m_props(props), m_session(session) {
  // Tells Qt not to clear the background first, so paintEvent() has to fill the whole panel.
  setAttribute(Qt::WA_OpaquePaintEvent);
  for (int i = 0; i < kToolTabCount; ++i) {
    const Tab tab = static_cast<Tab>(i);
    // The captions are contiguous texts in strip order; tabCaption() keeps
    // the English name for the log.
    const QString caption = QString::fromStdString(loadString(pagetext::kTabSystem + i));
    auto *b = new CTabButton(caption, this);
    // The tab is captured by value; the loop variable is gone by the time a click arrives.
    connect(b, &QAbstractButton::clicked, this, [this, tab] { openTab(tab); });
    m_tabs[i] = b;
    setSelectedLook(tab, false);

    // The placeholder logic stays owned here for the panel's life, so installPage() can fall back
    // on it when a page comes without logic. m_logic holds plain pointers and owns nothing.
    m_placeholderLogic[i] = std::make_unique<PlaceholderPage>(tab);
    m_pages[i] = new CPlaceholderPage(caption, this);
    m_pages[i]->hide();
    m_logic[i] = m_placeholderLogic[i].get();
  }
  m_left = new CImageButton(this);
  m_left->setText(QString::fromStdString(loadString(pagetext::kLeft)));
  m_right = new CImageButton(this);
  m_right->setText(QString::fromStdString(loadString(pagetext::kRight)));
  connect(m_left, &QAbstractButton::clicked, this, &CMainTabDlg::pressLeft);
  connect(m_right, &QAbstractButton::clicked, this, &CMainTabDlg::pressRight);

  // System shown and selected, the strip from System on, "Left" disabled
  m_pages[0]->show();
  setSelectedLook(Tab::System, true);
  // Sets m_firstVisible, which layoutStrip() reads, so it has to come first. The layout is then
  // run directly because a hidden widget gets its resize event only when it is shown.
  applyArrows(ArrowState{Tab::System, false, true});
  resize(380, 400);
  layoutStrip();
}

CMainTabDlg::~CMainTabDlg() {
  // a report in progress finishes before the pages go
  leaveReports();
  std::lock_guard<std::mutex> g(m_logicLock);
  // Cleared under the lock, so pageLogic() gives null from here on instead of a pointer to a page
  // about to be destroyed.
  m_logic.fill(nullptr);
}

// --- pages -------------------------------------------------------------------------------

void CMainTabDlg::installPage(Tab tab, QWidget *page, ToolPage *logic) {
  // Replaces a tab's page and takes ownership of the new widget through setParent(). A null page
  // changes nothing; null logic selects the tab's placeholder logic.
  const int i = static_cast<int>(tab);
  if (page == nullptr) return;
  QWidget *old = m_pages[i];
  ToolPage *next = logic ? logic : m_placeholderLogic[i].get();
  {
    std::lock_guard<std::mutex> g(m_logicLock);
    // the old page hears no report once it is left (a report under way ends first)
    if (m_reports && m_logic[i] != next) {
      m_reports->remove(m_logic[i]);
      m_reports->add(next);
    }
    m_logic[i] = next;
  }
  m_pages[i] = page;
  page->setParent(this);
  page->setGeometry(toQRect(m_layout.pages));
  // setParent() hides a widget, so visibility is set after it. A page installed for the open tab
  // appears at once, others wait for showPage().
  page->setVisible(tab == m_current);
  // The old widget goes last, after m_logic and the report registration have moved on, because a
  // page can be widget and logic in one object. Installing the same widget again must not delete
  // it.
  if (old != page) delete old;
}

QWidget *CMainTabDlg::page(Tab tab) const { return m_pages[static_cast<int>(tab)]; }

ToolPage *CMainTabDlg::pageLogic(Tab tab) const {
  // Takes the lock because installPage() and the destructor change the table.
  std::lock_guard<std::mutex> g(m_logicLock);
  return m_logic[static_cast<int>(tab)];
}

QWidget *CMainTabDlg::tabButton(Tab tab) const { return m_tabs[static_cast<int>(tab)]; }
QWidget *CMainTabDlg::leftArrow() const { return m_left; }
QWidget *CMainTabDlg::rightArrow() const { return m_right; }

// Shows one page and hides the others, keeping the tab looks in step. It checks no permission;
// openTab() and startFileTransferPage() do that before calling.
void CMainTabDlg::showPage(Tab tab) {
  for (int i = 0; i < kToolTabCount; ++i) {
    const bool on = i == static_cast<int>(tab);
    m_pages[i]->setVisible(on);
    setSelectedLook(static_cast<Tab>(i), on);
    m_tabs[i]->update();
  }
  m_current = tab;
}

void CMainTabDlg::openTab(Tab tab) {
  const bool invited = m_props.invitedSession.load();
  // A tab this session does not have is ignored, whatever asked for it.
  if (!tabExists(tab, invited, m_props.modeFlags.load())) return;
  showPage(tab);
  if (openingScrolls(m_layout, tab, invited)) pressRight();

  ToolPage *logic = pageLogic(tab);
  RemoteViewerCore *core = m_session.connectedCore();
  // The page is already visible at this point, so without a connection it simply stays without
  // data. A page that has data is not asked again.
  if (logic == nullptr || core == nullptr || logic->hasData()) return;
  try {
    logic->requestData(*core);
  } catch (const Exception &e) {
    // A failed request is only logged. As long as hasData() stays false, the next click on the tab
    // tries again.
    writeAppLog("[MainTab] %s request failed: %s", tabCaption(tab), e.getMessage());
  }
}

// --- the strip ---------------------------------------------------------------------------

void CMainTabDlg::setSelectedLook(Tab tab, bool selected) { m_tabs[static_cast<int>(tab)]->setSelected(selected); }

// Stores the first visible tab and updates both arrows. It moves nothing, so callers follow it
// with layoutStrip().
void CMainTabDlg::applyArrows(const ArrowState &state) {
  m_firstVisible = state.firstVisible;
  m_left->setEnabled(state.leftEnabled);
  m_right->setEnabled(state.rightEnabled);
  m_left->setImages(skin::arrowButton(true, false, state.leftEnabled), skin::arrowButton(true, true, state.leftEnabled));
  m_right->setImages(skin::arrowButton(false, false, state.rightEnabled),
                     skin::arrowButton(false, true, state.rightEnabled));
}

void CMainTabDlg::pressRight() {
  // The namespace must be written out: inside the class the plain name would find this method and
  // not the free function.
  applyArrows(tabstrip::pressRight(m_firstVisible));
  layoutStrip();
}

void CMainTabDlg::pressLeft() {
  applyArrows(tabstrip::pressLeft(m_firstVisible));
  layoutStrip();
}

void CMainTabDlg::layoutStrip() {
  StripInput in;
  in.panelWidth = width();
  in.panelHeight = height();
  in.invitedSession = m_props.invitedSession.load();
  in.modeFlags = m_props.modeFlags.load();
  in.firstVisible = m_firstVisible;
  // natural sizes: the pictures at their full width
  for (int i = 0; i < kToolTabCount; ++i) {
    // sizeHint() and not the current size: a tab narrowed by the last pass would otherwise count
    // as naturally narrow and never grow back.
    const QSize hint = m_tabs[i]->sizeHint();
    in.tabSizes[i] = Dimension(hint.width(), hint.height());
  }
  in.leftArrow = Dimension(m_left->sizeHint().width(), m_left->sizeHint().height());
  in.rightArrow = Dimension(m_right->sizeHint().width(), m_right->sizeHint().height());
  m_layout = tabstrip::layoutStrip(in);
  for (int i = 0; i < kToolTabCount; ++i) {
    m_tabs[i]->setVisible(m_layout.shown[i]);
    if (m_layout.shown[i]) m_tabs[i]->setGeometry(toQRect(m_layout.tabs[i]));
    // Hidden pages are placed too, so showPage() can reveal one without a new layout.
    m_pages[i]->setGeometry(toQRect(m_layout.pages));
  }
  m_left->setGeometry(toQRect(m_layout.left));
  m_right->setGeometry(toQRect(m_layout.right));
  m_left->setVisible(m_layout.arrowsShown);
  m_right->setVisible(m_layout.arrowsShown);
  // A repaint is asked for because a changed width changes how much of each picture is cut off.
  for (CTabButton *b : m_tabs) b->update();
}

void CMainTabDlg::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  p.fillRect(0, kLineY, width(), 1, skin::kNavy);
}

void CMainTabDlg::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  layoutStrip();
}

// --- file transfer and device facts ------------------------------------------------------

void CMainTabDlg::onFileTransferStart() {
  // A session without the File tab never asked for file transfer: a start
  // notice opens nothing (the File page stays hidden, the manager unstarted).
  if (!tabExists(Tab::File, m_props.invitedSession.load(), m_props.modeFlags.load())) {
    writeAppLog("[RemoteConnection] onFiletransferStart ignored: file transfer is not permitted in this session");
    return;
  }
  writeAppLog("[RemoteConnection] onFiletransferStart");
  // The page work is queued to the panel's own thread. The QPointer turns null if the panel is
  // destroyed before the call runs.
  QPointer<CMainTabDlg> self(this);
  QMetaObject::invokeMethod(this, [self] {
    if (self) self->startFileTransferPage();
  }, Qt::QueuedConnection);
}

void CMainTabDlg::startFileTransferPage() {
  // Checked again because the mode flags may have changed while the call was queued.
  if (!tabExists(Tab::File, m_props.invitedSession.load(), m_props.modeFlags.load())) return;
  showPage(Tab::File);
  ToolPage *logic = pageLogic(Tab::File);
  // A page that already has data has been started, so a repeated notice brings it to the front
  // without starting it twice.
  if (logic == nullptr || logic->hasData()) return;
  char argument[512];
  // With address "relay", port 5000 and server number 3 this gives "-p relay 5000 3". snprintf()
  // ends the text within the buffer, so at most 511 characters are passed.
  std::snprintf(argument, sizeof argument, "-p %s %d %d", m_props.ap2pAddress.get().c_str(), m_props.ap2pPort.load(),
                m_props.serverNum.load());
  logic->onFileTransferStart(argument);
}

void CMainTabDlg::onDeviceFactsReceived() {
  // Queued so that the pages hear of it on the panel's thread; the logic is looked up when the
  // call runs, so a page installed in between is the one told.
  QMetaObject::invokeMethod(this, [this] {
    for (int i = 0; i < kToolTabCount; ++i)
      if (ToolPage *logic = pageLogic(static_cast<Tab>(i))) logic->onDeviceFactsReceived();
  }, Qt::QueuedConnection);
}

void CMainTabDlg::onSessionInterrupted() {
  for (int i = 0; i < kToolTabCount; ++i)
    if (ToolPage *logic = pageLogic(static_cast<Tab>(i))) logic->onSessionInterrupted();
}

// --- reports -----------------------------------------------------------------------------

void CMainTabDlg::leaveReports() {
  // Takes the panel and its current pages out of the sinks; harmless to call before any were set.
  if (!m_reports) return;
  m_reports->remove(this);
  for (ToolPage *logic : m_logic) m_reports->remove(logic);
}

void CMainTabDlg::reportTo(std::shared_ptr<ToolReportSinks> sinks) {
  // Leaves the old sinks before m_reports is replaced, as they could not be reached afterwards.
  // Passing null therefore just ends the reporting.
  leaveReports();
  m_reports = std::move(sinks);
  if (!m_reports) return;
  // the panel's log line comes before the page's own work
  m_reports->add(this);
  for (ToolPage *logic : m_logic) m_reports->add(logic);
}

void CMainTabDlg::onProcessInfoUpdate(const std::string &, uint8_t) {
  writeAppLog("[RemoteConnection] onProcessInfoUpdate");
  writeAppLog("[RemoteConnection] CMainTabDlg::onProcessInfoUpdate");
}

void CMainTabDlg::onMemoryInfo(const std::string &text) {
  writeAppLog("[RemoteConnection] memoryInfo : %s", text.c_str());
}

void CMainTabDlg::onSystemInfoUpdate(const std::string &) { writeAppLog("[RemoteConnection] onSystemInfoUpdate"); }

void CMainTabDlg::onApplicationStopResult(const std::string &text, bool flag) {
  writeAppLog("CTirvalescopeDlg::onApplicationStopResult %s %d", text.c_str(), flag ? 1 : 0);
}

void CMainTabDlg::onQuickSettingReport(uint32_t settingType, bool isEnd, const std::string &text) {
  // A text that reaches the limit is left out entirely, not shortened: 4095 bytes are logged, 4096
  // are not.
  if (text.size() < kQuickSettingLogLimit)
    writeAppLog("[RemoteConnection] onQuickSettingResult [settingType : %d][isEnd : %d][result : %s]",
                static_cast<int>(settingType), isEnd ? 1 : 0, text.c_str());
}

void CMainTabDlg::onQuickSettingAck(uint32_t settingType, uint8_t result) {
  writeAppLog("[RemoteConnection] onQuickSettingResult [settingType : %d][result : %s]", static_cast<int>(settingType),
              result == 1 ? "true" : "false");
}

void CMainTabDlg::onStorageChanged(const std::string &text) {
  writeAppLog("[RemoteConnection] onStorageChanged");
  try {
    // The count is parsed just for this log line. A text that cannot be parsed throws, and the
    // catch keeps that from reaching whoever delivers the report.
    writeAppLog("[RemoteConnection] onStorageChanged <storageCount : %d>", devicefacts::parseStorageCount(text));
  } catch (const std::exception &) {
    writeAppLog("[RemoteConnection] onStorageChanged Exception");
  }
}
