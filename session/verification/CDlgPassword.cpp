/*
 * A frameless modal dialog that asks for a key and hides what is typed. Each change of the edit
 * box goes to m_input, which keeps the key and returns the text to show in its place; key()
 * therefore reads m_input and not the box. OK and Enter lead to confirm(), which accepts only a
 * non-empty key. The close button, Escape and a close by the window system lead to giveUp(), which
 * asks before rejecting. With no system frame, the dialog paints its own title band and handles
 * dragging itself.
 */
#include "session/verification/CDlgPassword.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include "base/TextCodec.h"
#include "resources/strings/StringTable.h"

namespace {

constexpr int kWidth = 300;
constexpr int kHeight = 130;
// Height of the painted title band and also of the area that starts a drag, so the two stay in
// step.
constexpr int kTitleBand = 30;

QString text(int id) { return QString::fromStdString(loadString(id)); }

// The font family is itself an entry of the string table, so it can differ by language.
QFont uiFont(int pixels, bool bold = false) {
  QFont f(text(408));
  f.setPixelSize(pixels);
  f.setBold(bold);
  return f;
}

}  // namespace

CDlgPassword::CDlgPassword(MessageBox messageBox, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_messageBox(std::move(messageBox)) {
  setWindowTitle(text(656));
  setFixedSize(kWidth, kHeight);
  setModal(true);

  m_edit = new QLineEdit(this);
  m_edit->setGeometry(10, 80, 190, 32);
  m_edit->setFont(uiFont(12));
  m_edit->setTextMargins(10, 0, 0, 0);
  m_edit->setPlaceholderText(text(655));
  m_edit->setContextMenuPolicy(Qt::NoContextMenu);
  m_edit->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid #9aa5b5; background: white; color: #333333; }"));

  m_ok = new QPushButton(text(530), this);
  m_ok->setGeometry(210, 80, 80, 32);
  m_ok->setFont(uiFont(12, true));
  // Buttons in a QDialog are auto-default unless told otherwise, and Enter could then press one;
  // here Enter is left to confirm().
  m_ok->setAutoDefault(false);
  m_ok->setStyleSheet(QStringLiteral("QPushButton { background: #3399ff; color: white; border: none; border-radius: 3px; }"
                                     "QPushButton:hover { background: #2b86e0; }"));

  m_close = new QPushButton(QStringLiteral("\u2715"), this);
  m_close->setGeometry(274, 8, 16, 16);
  m_close->setAutoDefault(false);
  // Clicking the close button leaves the keyboard focus in the edit box, ready if the user decides
  // to stay.
  m_close->setFocusPolicy(Qt::NoFocus);
  m_close->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: white; border: none; font-size: 12px; }"
                                        "QPushButton:hover { color: #ffb0b0; }"));

  connect(m_edit, &QLineEdit::textChanged, this, &CDlgPassword::onTextEdited);
  connect(m_edit, &QLineEdit::returnPressed, this, &CDlgPassword::confirm);
  connect(m_ok, &QPushButton::clicked, this, &CDlgPassword::confirm);
  connect(m_close, &QPushButton::clicked, this, &CDlgPassword::giveUp);
  m_edit->setFocus();
}

CDlgPassword::~CDlgPassword() { m_input.clear(); }

std::string CDlgPassword::key() const { return textcodec::utf16ToUtf8(m_input.key()); }

void CDlgPassword::onTextEdited(const QString &boxText) {
  const std::u16string shown = m_input.onTextChanged(boxText.toStdU16String());
  const QString masked = QString::fromStdU16String(shown);
  if (masked != boxText) {
    // setText() would emit textChanged again and feed the masked text back into m_input as if it
    // had been typed.
    const QSignalBlocker block(m_edit);
    m_edit->setText(masked);
  }
  // Runs even when the text was not replaced, so after each change the cursor stands at the end.
  m_edit->setCursorPosition(int(masked.size()));
}

void CDlgPassword::confirm() {
  if (m_input.empty()) {
    // The second argument is false for a plain notice and true in giveUp(), where the answer
    // counts.
    if (m_messageBox) m_messageBox(text(655), false);
    m_edit->setFocus();
    return;
  }
  accept();
}

void CDlgPassword::giveUp() {
  // Without a message box callback there is nobody to ask, so the dialog closes at once.
  const int answer = m_messageBox ? m_messageBox(text(654), true) : int(QMessageBox::Ok);
  if (answer != QMessageBox::Ok) return;
  // Set before closing, so that a further reject() goes straight to QDialog and does not ask
  // again.
  m_givingUp = true;
  QDialog::reject();
}

void CDlgPassword::reject() {
  // Escape and the window system's close ask first, like the close button.
  if (m_givingUp)
    QDialog::reject();
  else
    giveUp();
}

// Enter stops here and never reaches QDialog's default-button handling. Other keys go on to
// QDialog, which turns Escape into reject().
void CDlgPassword::keyPressEvent(QKeyEvent *event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (m_edit->hasFocus()) confirm();
    return;
  }
  QDialog::keyPressEvent(event);
}

void CDlgPassword::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QRect r = rect();
  p.fillRect(r, QColor(0, 0, 0));
  // Shrinking the rectangle by one pixel on each side leaves the black fill showing as a border.
  // The white area below keeps it too: it covers rows 30 to 128 of 130.
  p.fillRect(r.adjusted(1, 1, -1, -1), QColor(0x40, 0x49, 0x58));
  p.fillRect(QRect(1, kTitleBand, r.width() - 2, r.height() - kTitleBand - 1), Qt::white);
  p.setFont(uiFont(12, true));
  p.setPen(Qt::white);
  p.drawText(QRect(5, 2, 200, 30), Qt::AlignLeft | Qt::AlignVCenter, text(656));
  p.setFont(uiFont(12));
  p.setPen(QColor(0x5A, 0x5A, 0x5A));
  p.drawText(QRect(10, 40, 280, 30), Qt::AlignLeft | Qt::AlignVCenter, text(658));
}

void CDlgPassword::mousePressEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton && event->position().y() <= kTitleBand) {
    m_dragging = true;
    // Remembers where in the window it was grabbed. Window at (100, 100), press at (150, 110): the
    // offset is (50, 10), and moving the pointer to (170, 130) puts the window at (120, 120).
    m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
    return;
  }
  QDialog::mousePressEvent(event);
}

void CDlgPassword::mouseMoveEvent(QMouseEvent *event) {
  if (m_dragging) {
    move(event->globalPosition().toPoint() - m_dragOffset);
    return;
  }
  QDialog::mouseMoveEvent(event);
}

void CDlgPassword::mouseReleaseEvent(QMouseEvent *event) {
  m_dragging = false;
  QDialog::mouseReleaseEvent(event);
}
