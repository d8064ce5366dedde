/*
 * Draws a frameless dialog's own title band and border and does the work of the missing system
 * frame. Presses in the band start a drag that the move and release handlers carry on through
 * m_dragging and m_dragOffset. The close button leads to a virtual method, so a derived dialog can
 * decide what closing means. The static helpers give such dialogs a common font and button look.
 */
#include "ui/CSkinDialog.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include <algorithm>

#include "resources/strings/StringTable.h"

namespace {
const QColor kBand(0x33, 0x99, 0xFF);
const QColor kTint(0xE8, 0xF6, 0xFF);
const QColor kBorder(0x1F, 0x6F, 0xC0);
}  // namespace

CSkinDialog::CSkinDialog(const QString &title, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
  setWindowTitle(title);
  m_close = new QPushButton(QStringLiteral("\u2715"), this);
  m_close->setObjectName(QStringLiteral("close1004"));
  m_close->setFocusPolicy(Qt::NoFocus);
  // Push buttons in a QDialog are auto-default otherwise, and Enter could then press the close
  // button.
  m_close->setAutoDefault(false);
  m_close->setCursor(Qt::PointingHandCursor);
  m_close->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: white; border: none;"
                                        " font-size: 13px; font-weight: bold; }"
                                        "QPushButton:hover { color: #d8ecff; }"));
  // The lambda makes the virtual call at click time, so it reaches a derived dialog's override.
  connect(m_close, &QPushButton::clicked, this, [this] { closeButtonPressed(); });
}

QFont CSkinDialog::uiFont(int pixels, bool bold) {
  QFont f(QString::fromStdString(loadString(408)));
  f.setPixelSize(pixels);
  f.setBold(bold);
  return f;
}

QPushButton *CSkinDialog::makeButton(const QString &caption, QWidget *parent) {
  auto *b = new QPushButton(caption, parent);
  b->setFixedSize(56, 30);
  // A caption wider than the button (Japanese "Cancel" is five full-width
  // characters) keeps its size and closes up its letters instead of being cut.
  QFont font = uiFont(12);
  constexpr int kRoom = 56 - 4;
  // Spreads the excess over the letters: a caption 60 pixels wide with five characters has 8 too
  // many for 52, so each advance shrinks by 1.6. The max() keeps an empty caption from dividing by
  // zero.
  if (const int wide = QFontMetrics(font).horizontalAdvance(caption); wide > kRoom)
    font.setLetterSpacing(QFont::AbsoluteSpacing, -qreal(wide - kRoom) / std::max(1, int(caption.size())));
  b->setFont(font);
  b->setAutoDefault(false);
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet(QStringLiteral(
      "QPushButton { color: white; border: 1px solid #1f6fc0; border-radius: 3px; padding: 0px;"
      " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #5aaeff, stop:1 #2b86e0); }"
      "QPushButton:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #6cb8ff, stop:1 #3399ff); }"
      "QPushButton:pressed { background: #1f6fc0; }"
      "QPushButton:disabled { background: #a9c7e4; border-color: #a9c7e4; }"));
  return b;
}

void CSkinDialog::paintEvent(QPaintEvent *) {
  QPainter p(this);
  const QRect r = rect();
  p.fillRect(r, kTint);
  p.fillRect(QRect(0, 0, r.width(), kTitleBandHeight), kBand);
  p.setPen(Qt::white);
  p.setFont(uiFont(13, true));
  // The text area ends 40 pixels before the right edge, clear of the close button, which starts 28
  // before it.
  p.drawText(QRect(10, 0, r.width() - 50, kTitleBandHeight), Qt::AlignLeft | Qt::AlignVCenter, windowTitle());
  p.setPen(kBorder);
  // A one pixel outline reaches one past the rectangle's width and height, so without the
  // adjustment the right and bottom lines would fall outside the window.
  p.drawRect(r.adjusted(0, 0, -1, -1));
}

void CSkinDialog::resizeEvent(QResizeEvent *event) {
  QDialog::resizeEvent(event);
  m_close->setGeometry(width() - 28, 7, 18, 16);
  m_close->raise();
}

void CSkinDialog::mousePressEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton && event->position().y() <= kTitleBandHeight) {
    m_dragging = true;
    // Remembers where in the window it was grabbed, so it does not jump to the pointer. Grabbed at
    // (500, 310) with its corner at (400, 300), the offset is (100, 10), and a pointer at (520,
    // 330) puts the corner at (420, 320).
    m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
    return;
  }
  QDialog::mousePressEvent(event);
}

void CSkinDialog::mouseMoveEvent(QMouseEvent *event) {
  if (m_dragging) {
    move(event->globalPosition().toPoint() - m_dragOffset);
    return;
  }
  QDialog::mouseMoveEvent(event);
}

void CSkinDialog::mouseReleaseEvent(QMouseEvent *event) {
  // The release of any button ends the drag.
  m_dragging = false;
  QDialog::mouseReleaseEvent(event);
}
