/*
 * Shows a notice above an anchor and lets a repeating timer decide when it goes. Each showNotice
 * call replaces the text and restarts the time.
 */
#include "ui/CNoticePopup.h"

#include <QApplication>
#include <QCursor>
#include <QFontDatabase>

#include "ui/PlainText.h"

CNoticePopup::CNoticePopup(QWidget *owner)
    : QLabel(owner, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
  setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
  setMargin(6);
  // chat lines and notices carry the customer's and the device's texts
  plaintext::keep(this);
  setStyleSheet(QStringLiteral("QLabel { background: #fffff0; color: #202020; border: 1px solid #808080; }"));
  m_check.setInterval(kCheckMs);
  connect(&m_check, &QTimer::timeout, this, &CNoticePopup::check);
}

void CNoticePopup::showNotice(const QString &text, const QPoint &anchorTopLeft) {
  setText(text);
  adjustSize();
  // Needs the height that adjustSize() has just set, so the order matters.
  move(anchorTopLeft.x(), anchorTopLeft.y() - height());
  show();
  m_shown.restart();
  m_check.start();
}

void CNoticePopup::check() {
  // Hiding leaves the timer running; the next tick stops it here.
  if (!isVisible()) {
    m_check.stop();
    return;
  }
  if (QApplication::activeWindow() == nullptr) {
    hide();
    return;
  }
  // A pointer resting on the notice keeps it past 5000 ms, until a tick finds the pointer
  // elsewhere.
  if (m_shown.elapsed() >= kShowMs && !geometry().contains(QCursor::pos())) hide();
}
