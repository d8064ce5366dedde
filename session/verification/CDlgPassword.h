#pragma once

#include <QDialog>

#include <functional>
#include <string>

#include "session/verification/VerificationKeyInput.h"

class QLineEdit;
class QPushButton;

// The verification-key dialog: a small drawn dialog that asks for the key
// set on the agent's side, shows one asterisk per typed character and keeps
// the key itself. Ends with Accepted on "Send" with a key, with Rejected
// when the technician gives up (the close button, confirmed).
class CDlgPassword : public QDialog {
  Q_OBJECT
public:
  // Shows a text in a top-most box; with question, OK and Cancel, and the
  // result is QMessageBox::Ok or ::Cancel.
  using MessageBox = std::function<int(const QString &text, bool question)>;

  explicit CDlgPassword(MessageBox messageBox, QWidget *parent = nullptr);
  ~CDlgPassword() override;

  // The typed key (UTF-8).
  std::string key() const;
  QLineEdit *edit() const { return m_edit; }
  QPushButton *okButton() const { return m_ok; }
  QPushButton *closeButton() const { return m_close; }

  // "Send" (or Enter in the box).
  void confirm();
  // The title band's close button.
  void giveUp();

protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void reject() override;

private:
  void onTextEdited(const QString &text);

  MessageBox m_messageBox;
  VerificationKeyInput m_input;
  QLineEdit *m_edit = nullptr;
  QPushButton *m_ok = nullptr;
  QPushButton *m_close = nullptr;
  bool m_dragging = false;
  QPoint m_dragOffset;
  bool m_givingUp = false;
};
