#pragma once

#include <QString>
#include <QTextBrowser>
#include <QTime>

#include <deque>
#include <functional>
#include <memory>

// The conversation view of the chat panel: the chat page (a light blue page
// with the technician's bubbles on the right, the customer's on the left and
// centred system notices) and its three operations as C++ calls.
//
// The operations take HTML fragments that the caller made safe
// (chat::chatTextToHtml, chat::noticeToHtml). The view loads nothing from
// anywhere: links are not followed and every resource a fragment names
// resolves to nothing.
class CChatView : public QTextBrowser {
  Q_OBJECT
public:
  // Most entries kept; the oldest go first.
  static constexpr size_t kMaxEntries = 500;

  explicit CChatView(QWidget *parent = nullptr);

  // The page has finished loading (set shortly after construction).
  bool isPageReady() const { return m_pageReady; }

  // The chat page's operations. Each does nothing for an empty message (or a
  // type other than "text"), stamps the entry with the local time and
  // scrolls to the end.
  void sendMessage_agent(const QString &message, const QString &type);
  void sendMessage_client(const QString &message, const QString &type);
  void system_alert(const QString &message);

  // For tests: the clock the entries are stamped with.
  void setClock(std::function<QTime()> clock) { m_clock = std::move(clock); }

  struct Entry {
    enum Kind { Agent, Client, System } kind;
    QString html;
    QString time;
  };
  const std::deque<Entry> &entries() const { return m_entries; }

  // The whole page for the entries kept, as one render of it would show them.
  QString pageHtml() const;

signals:
  void pageLoaded();

protected:
  QVariant loadResource(int type, const QUrl &name) override;

private:
  void append(Entry::Kind kind, const QString &html);
  void render();
  void addNewestToPage();
  void dropOldestFromPage();
  static QString entryHtml(const Entry &e);
  std::unique_ptr<QTextDocument> pageOf(const Entry &e);
  void scrollToEnd();

  bool m_pageReady = false;
  std::deque<Entry> m_entries;
  // Lines taken off the top since the page was last rendered whole. A text
  // document keeps every format it was ever given, also those of the lines
  // removed, so the page is rendered afresh once a whole page's worth of
  // lines has gone: its memory then stays bounded however long the chat.
  size_t m_droppedSinceRender = 0;
  std::function<QTime()> m_clock;
};
