/*
 * Lets the technician type texts for the device and shows the chat conversation above the input.
 * The current mode decides through chat::planSend where a text goes: to the text chat, out as a
 * short message or in as multi-language input. The button and the keys caught in eventFilter all
 * end in send, while incoming lines enter through addChatLine. The core is asked for at each send
 * and not kept.
 */
#include "tools/chat/CMainChatDlg.h"

#include <QKeyEvent>

#include <algorithm>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "base/Exception.h"
#include "core/RemoteViewerCore.h"
#include "core/mobile/MobileCommandWriter.h"
#include "resources/strings/PageTexts.h"
#include "resources/strings/StringTable.h"
#include "base/log/AppLog.h"
#include "tools/chat/CChatView.h"
#include "session/report/SessionReport.h"

namespace {

constexpr int kHeaderHeight = 26;
constexpr int kViewTop = 28;
constexpr int kSendWidth = 64;
constexpr int kInputHeight = 40;

QString text(int id) { return QString::fromStdString(loadString(id)); }

QFont uiFont(int pixels, bool bold = false) {
  QFont f(QString::fromStdString(loadString(408)));
  f.setPixelSize(pixels);
  f.setBold(bold);
  return f;
}

QPushButton *headerButton(QWidget *parent, const QString &text, const QString &tip) {
  auto *b = new QPushButton(text, parent);
  b->setToolTip(tip);
  // Without focus on click, the keyboard stays with the input while the mode is switched.
  b->setFocusPolicy(Qt::NoFocus);
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet(QStringLiteral(
      "QPushButton { background: #e8f6ff; color: #3399ff; border: 1px solid #b9d9f2; border-radius: 3px;"
      " font-weight: bold; font-size: 11px; padding: 0px; }"
      "QPushButton:hover { background: #d3ecff; }"
      "QPushButton:disabled { color: #c4d3de; border-color: #dde8f0; background: #f4f9fc; }"));
  return b;
}

}  // namespace

CMainChatDlg::CMainChatDlg(CoreSource coreSource, QWidget *parent) : QWidget(parent), m_coreSource(std::move(coreSource)) {
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, Qt::white);
  setPalette(p);

  m_left = headerButton(this, QStringLiteral("\u25C0"), text(pagetext::kLeft));
  m_right = headerButton(this, QStringLiteral("\u25B6"), text(pagetext::kRight));
  m_unicode = headerButton(this, text(pagetext::kChatInputGlyph), text(pagetext::kChatMultiLanguageInput));
  m_title = new QLabel(this);
  m_title->setFont(uiFont(12, true));
  m_title->setStyleSheet(QStringLiteral("color: #444444;"));

  m_view = new CChatView(this);

  m_input = new QPlainTextEdit(this);
  m_input->setFont(uiFont(12));
  m_input->setTabChangesFocus(true);
  m_input->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid #b9d9f2; background: white; color: #333333; }"));
  // The editor receives its keys itself, so Enter and the other special keys have to be caught by
  // a filter before it acts on them.
  m_input->installEventFilter(this);

  m_send = new QPushButton(QString::fromStdString(loadString(530)), this);
  m_send->setFont(uiFont(12, true));
  m_send->setCursor(Qt::PointingHandCursor);
  m_send->setStyleSheet(QStringLiteral(
      "QPushButton { background: #3399ff; color: white; border: none; border-radius: 3px; }"
      "QPushButton:hover { background: #2b86e0; } QPushButton:pressed { background: #1f6fc0; }"));

  connect(m_left, &QPushButton::clicked, this, &CMainChatDlg::onLeft);
  connect(m_right, &QPushButton::clicked, this, &CMainChatDlg::onRight);
  connect(m_unicode, &QPushButton::clicked, this, &CMainChatDlg::onUnicode);
  connect(m_send, &QPushButton::clicked, this, &CMainChatDlg::send);

  // Comes after the children exist, because it writes the title and enables the arrows.
  setMode(chat::Mode::Chat);
  layoutPanel();
}

QString CMainChatDlg::title() const { return m_title->text(); }

// The single place where the mode changes, which keeps title and arrow buttons in step with it.
void CMainChatDlg::setMode(chat::Mode mode) {
  m_mode = mode;
  m_title->setText(QString::fromUtf8(chat::modeTitle(mode)));
  m_left->setEnabled(chat::leftEnabled(mode));
  m_right->setEnabled(chat::rightEnabled(mode));
}

void CMainChatDlg::onLeft() { setMode(chat::modeLeft(m_mode)); }
void CMainChatDlg::onRight() { setMode(chat::modeRight(m_mode)); }
void CMainChatDlg::onUnicode() { setMode(chat::modeUnicode(m_mode)); }

// An empty plan, channel None, leaves the typed text where it is and only returns the focus to the
// input.
void CMainChatDlg::send() {
  const chat::SendPlan plan = chat::planSend(m_mode, m_input->toPlainText().toStdString());
  if (plan.channel != chat::SendPlan::Channel::None) {
    if (RemoteViewerCore *core = m_coreSource ? m_coreSource() : nullptr) {
      try {
        switch (plan.channel) {
          case chat::SendPlan::Channel::TextChat:
            core->sendTextChat(plan.text);
            // Entered after the send, so a text whose sending threw an exception does not get into
            // the report.
            sessionreport::chat(sessionreport::ChatSide::Technician, plan.text);
            break;
          case chat::SendPlan::Channel::ShortMessage:
            // This channel and the next need the mobile writer; without one nothing is sent.
            if (MobileCommandWriter *w = core->getMobileCommands()) w->sendShortMessage(plan.text);
            break;
          case chat::SendPlan::Channel::MultiLanguageInput:
            if (MobileCommandWriter *w = core->getMobileCommands()) w->sendMultiLanguageInput(plan.text);
            break;
          case chat::SendPlan::Channel::None: break;
        }
      } catch (const Exception &e) {
        // the session reports the broken channel itself
        writeAppLog("[Chat] send failed: %s", e.getMessage());
      }
    }
    if (plan.showBubble && m_view->isPageReady())
      m_view->sendMessage_agent(QString::fromStdString(chat::chatTextToHtml(plan.text)), QStringLiteral("text"));
    m_input->clear();
  }
  m_input->setFocus();
}

void CMainChatDlg::addChatLine(const QString &text, bool system) {
  // Lines that arrive before the page is ready are dropped, not queued.
  if (!m_view->isPageReady()) return;
  const std::string utf8 = text.toStdString();
  if (system)
    m_view->system_alert(QString::fromStdString(chat::noticeToHtml(utf8)));
  else
    m_view->sendMessage_client(QString::fromStdString(chat::chatTextToHtml(utf8)), QStringLiteral("text"));
}

// Returning true consumes the key, so the editor never sees it. Other keys go on to the base class
// and from there to the editor.
bool CMainChatDlg::eventFilter(QObject *watched, QEvent *event) {
  if (watched == m_input && event->type() == QEvent::KeyPress) {
    auto *key = static_cast<QKeyEvent *>(event);
    const bool ctrl = key->modifiers().testFlag(Qt::ControlModifier);
    if (key->key() == Qt::Key_F1) return true;
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
      // Only Ctrl makes a new line; Enter with Shift sends like plain Enter.
      if (ctrl) {
        m_input->insertPlainText(QStringLiteral("\n"));
        return true;
      }
      send();
      return true;
    }
    // Ctrl with a digit from 0 to 9 sends as well, whichever digit it is.
    if (ctrl && key->key() >= Qt::Key_0 && key->key() <= Qt::Key_9) {
      send();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void CMainChatDlg::keyPressEvent(QKeyEvent *event) {
  // The base class would ignore the event and so pass it on to the parent; returning here ends F1
  // in this panel.
  if (event->key() == Qt::Key_F1) return;
  QWidget::keyPressEvent(event);
}

void CMainChatDlg::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  layoutPanel();
}

void CMainChatDlg::layoutPanel() {
  const int W = width(), H = height();
  m_left->setGeometry(3, 8, 18, 16);
  m_right->setGeometry(23, 8, 18, 16);
  m_title->setGeometry(47, 3, std::min(298, std::max(0, W - 47 - 40)), 25);
  m_unicode->setGeometry(W - 3 - 34, 6, 34, 18);
  // Measured from the bottom but never above the view's top. At 300 x 400 the input row starts at
  // 355, the button at x 234, the input is 230 wide and the view 324 high. In a very low panel the
  // view shrinks to height 0.
  const int inputTop = std::max(kViewTop, H - 5 - kInputHeight);
  m_send->setGeometry(W - 2 - kSendWidth, inputTop, kSendWidth, kInputHeight);
  m_input->setGeometry(2, inputTop, std::max(0, W - 2 - kSendWidth - 2 - 2), kInputHeight);
  m_view->setGeometry(2, kViewTop, std::max(0, W - 4), std::max(0, inputTop - 3 - kViewTop));
}
