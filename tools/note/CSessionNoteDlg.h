#pragma once

#include "ui/CSkinDialog.h"

class QPlainTextEdit;

// The technician's note on the session: a small plain-text editor that
// starts with the note written so far. "OK" puts the text into the
// session's report; "Cancel" and the close button leave the note as it was.
class CSessionNoteDlg : public CSkinDialog {
  Q_OBJECT
public:
  // Longer notes are cut to this many characters.
  static constexpr int kMaxNoteLength = 4000;

  explicit CSessionNoteDlg(QWidget *parent = nullptr);

  // Opens the dialog modally; true when a note was kept.
  static bool edit(QWidget *parent);

  QPlainTextEdit *editor() const { return m_editor; }
  QPushButton *okButton() const { return m_ok; }
  QPushButton *cancelButton() const { return m_cancel; }

  void accept() override;

private:
  QPlainTextEdit *m_editor = nullptr;
  QPushButton *m_ok = nullptr;
  QPushButton *m_cancel = nullptr;
};
