#pragma once

#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>

// A small borderless tool window that shows one notice near an anchor and
// never takes the focus. Its text is shown as written, never as markup. It
// hides at once when the program has no active window, otherwise after
// kShowMs while the pointer is not over it.
class CNoticePopup : public QLabel {
  Q_OBJECT
public:
  static constexpr int kCheckMs = 500;
  static constexpr int kShowMs = 5000;

  explicit CNoticePopup(QWidget *owner);
  // Sizes the window to the text and puts it just above the anchor's
  // top-left corner (global coordinates).
  void showNotice(const QString &text, const QPoint &anchorTopLeft);

private:
  void check();

  QTimer m_check;
  QElapsedTimer m_shown;
};
