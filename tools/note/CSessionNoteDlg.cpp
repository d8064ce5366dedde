/*
 * Shows a fixed-size modal editor filled with the session report's current note and writes the
 * text back only when it is accepted. The constructor reads the note once, accept cuts and stores
 * it, and reject leaves the report alone. edit wraps construction and the modal run in one call.
 */
#include "tools/note/CSessionNoteDlg.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "resources/strings/StringTable.h"
#include "session/report/SessionReport.h"

namespace {
constexpr int kWidth = 420;
constexpr int kHeight = 270;
constexpr int kMargin = 12;
constexpr int kButtonWidth = 56;
constexpr int kButtonHeight = 30;

QString text(int id) { return QString::fromStdString(loadString(id)); }
constexpr int kTextTitle = 62059;
constexpr int kTextPrompt = 62060;
constexpr int kTextOk = 531;
constexpr int kTextCancel = 411;
}  // namespace

CSessionNoteDlg::CSessionNoteDlg(QWidget *parent) : CSkinDialog(text(kTextTitle), parent) {
  setModal(true);
  resize(kWidth, kHeight);
  auto *prompt = new QLabel(text(kTextPrompt), this);
  prompt->setFont(uiFont(12));
  prompt->setWordWrap(true);
  prompt->setStyleSheet(QStringLiteral("color: #00185d; background: transparent;"));
  prompt->setGeometry(kMargin + 2, kTitleBandHeight + 8, kWidth - 2 * kMargin, 24);

  m_editor = new QPlainTextEdit(this);
  m_editor->setFont(uiFont(12));
  m_editor->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid #9fb6c9; background: white; color: #00185d; }"));
  const int editorTop = kTitleBandHeight + 38;
  const int buttonsTop = kHeight - kMargin - kButtonHeight;
  // The editor fills the space down to 10 above the buttons, whose top is 270 - 12 - 30 = 228.
  m_editor->setGeometry(kMargin, editorTop, kWidth - 2 * kMargin, buttonsTop - 10 - editorTop);
  m_editor->setPlainText(QString::fromStdString(sessionreport::note()));

  m_ok = makeButton(text(kTextOk), this);
  m_cancel = makeButton(text(kTextCancel), this);
  m_cancel->move(kWidth - kMargin - kButtonWidth, buttonsTop);
  // Placed from the right edge: Cancel at 352, OK at 288, with 8 between them.
  m_ok->move(kWidth - kMargin - 2 * kButtonWidth - 8, buttonsTop);
  connect(m_ok, &QPushButton::clicked, this, &CSessionNoteDlg::accept);
  connect(m_cancel, &QPushButton::clicked, this, &CSessionNoteDlg::reject);
  m_editor->setFocus();
}

void CSessionNoteDlg::accept() {
  // The cut comes before the comparison, so text beyond the limit does not count as a change.
  const QString note = m_editor->toPlainText().left(kMaxNoteLength);
  // an unchanged note is not written again
  if (note.toStdString() != sessionreport::note()) sessionreport::setNote(note.toStdString());
  CSkinDialog::accept();
}

// Blocks until the dialog closes. The result is also true when OK was pressed on an unchanged
// note.
bool CSessionNoteDlg::edit(QWidget *parent) {
  CSessionNoteDlg dlg(parent);
  return dlg.exec() == QDialog::Accepted;
}
