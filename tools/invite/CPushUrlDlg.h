#pragma once

#include <functional>

#include "ui/CSkinDialog.h"

class CPlovernestProperties;
class QLineEdit;
class QPushButton;
class RemoteViewerCore;

// The URL dialog: the technician types a web address and "Send" (or Enter
// anywhere in the dialog) has the device open it. Runs modally; only the
// title band's close button closes it without sending.
class CPushUrlDlg : public CSkinDialog {
  Q_OBJECT
public:
  using CoreSource = std::function<RemoteViewerCore *()>;
  static constexpr int kMaxUrlLength = 1024;

  CPushUrlDlg(CoreSource coreSource, CPlovernestProperties *props, QWidget *parent = nullptr);

  // Sends the address and closes; nothing while there is no connected session.
  void onSend();

  QLineEdit *field() const { return m_field; }
  QPushButton *sendButton() const { return m_send; }

protected:
  void keyPressEvent(QKeyEvent *event) override;
  void reject() override;
  void closeButtonPressed() override;

private:
  CoreSource m_coreSource;
  CPlovernestProperties *m_props;
  QLineEdit *m_field = nullptr;
  QPushButton *m_send = nullptr;
  bool m_closing = false;
};
