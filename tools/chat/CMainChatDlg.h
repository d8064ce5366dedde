#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>

#include "tools/chat/ChatLogic.h"

class CChatView;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class RemoteViewerCore;

// The chat panel: the conversation with the customer and the session's
// system notices, and an input box that sends in one of three modes (a chat
// message, a message the device shows, a text the device types for the
// customer). Lives below the tab panel; the session controller hands it the
// customer's texts and the notices.
class CMainChatDlg : public QWidget {
  Q_OBJECT
public:
  // The running core while the session is connected, else nullptr; asked at
  // every send, since a restored session has a new core.
  using CoreSource = std::function<RemoteViewerCore *()>;

  explicit CMainChatDlg(CoreSource coreSource, QWidget *parent = nullptr);

  chat::Mode mode() const { return m_mode; }
  CChatView *view() const { return m_view; }
  QPlainTextEdit *input() const { return m_input; }
  QPushButton *leftButton() const { return m_left; }
  QPushButton *rightButton() const { return m_right; }
  QPushButton *unicodeButton() const { return m_unicode; }
  QPushButton *sendButton() const { return m_send; }
  QString title() const;

public slots:
  // A line of the conversation from the controller: the customer's chat
  // text, or a system notice.
  void addChatLine(const QString &text, bool system);
  void onInputMethodResult(uint32_t) {}
  // "Send", Enter, or Ctrl with a digit.
  void send();
  void onLeft();
  void onRight();
  void onUnicode();

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;

private:
  void setMode(chat::Mode mode);
  void layoutPanel();

  CoreSource m_coreSource;
  chat::Mode m_mode = chat::Mode::Chat;
  QPushButton *m_left = nullptr;
  QPushButton *m_right = nullptr;
  QLabel *m_title = nullptr;
  QPushButton *m_unicode = nullptr;
  CChatView *m_view = nullptr;
  QPlainTextEdit *m_input = nullptr;
  QPushButton *m_send = nullptr;
};
