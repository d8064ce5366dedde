#include "tools/chat/CChatView.h"

#include <QFile>
#include <QScrollBar>
#include <QTimer>

#include "tools/chat/ChatLogic.h"

namespace {

const QString kEntriesMark = QStringLiteral("<!--entries-->");

QString pageTemplate() {
  static const QString page = [] {
    QFile f(QStringLiteral(":/chat/chat.html"));
    if (f.open(QIODevice::ReadOnly)) return QString::fromUtf8(f.readAll());
    return QStringLiteral("<html><body bgcolor=\"#e8f6ff\">") + kEntriesMark + QStringLiteral("</body></html>");
  }();
  return page;
}

// A bubble: 80 % of the width, on its side, 10 pixels from the edge, its
// time below it on the same side.
QString bubbleHtml(bool agent, const QString &html, const QString &time) {
  const QString fill = agent ? QStringLiteral("#ced7f0") : QStringLiteral("#ffffff");
  const QString border = agent ? QStringLiteral("#bec9e7") : QStringLiteral("#e0e0e0");
  const QString side = agent ? QStringLiteral("right") : QStringLiteral("left");
  const QString bubble =
      QStringLiteral("<table width=\"100%\" cellspacing=\"0\" cellpadding=\"7\" bgcolor=\"%1\" border=\"1\" "
                     "style=\"border-style:solid; border-color:%2; border-collapse:collapse;\">"
                     "<tr><td class=\"text\">%3</td></tr></table>"
                     "<p class=\"time\" align=\"%4\">%5</p>")
          .arg(fill, border, html, side, time);
  const QString gap = QStringLiteral("<td width=\"20%\"></td>");
  const QString cell = QStringLiteral("<td width=\"80%\">") + bubble + QStringLiteral("</td>");
  const QString edge = QStringLiteral("<td width=\"10\"></td>");
  return QStringLiteral("<table width=\"100%\" cellspacing=\"0\" cellpadding=\"0\" style=\"margin-top:6px;\"><tr>") +
         (agent ? gap + cell + edge : edge + cell + gap) + QStringLiteral("</tr></table>");
}

QString systemHtml(const QString &html, const QString &time) {
  return QStringLiteral("<p class=\"system\" align=\"center\">%1<br/><span class=\"systemtime\">%2</span></p>")
      .arg(html, time);
}

}  // namespace

CChatView::CChatView(QWidget *parent) : QTextBrowser(parent), m_clock([] { return QTime::currentTime(); }) {
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setContextMenuPolicy(Qt::NoContextMenu);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QPalette p = palette();
  p.setColor(QPalette::Base, QColor(0xE8, 0xF6, 0xFF));
  setPalette(p);
  render();
  // The page reports that its document is complete once the window system
  // had a turn; texts that come earlier are not shown.
  QTimer::singleShot(0, this, [this] {
    m_pageReady = true;
    emit pageLoaded();
  });
}

QVariant CChatView::loadResource(int, const QUrl &) { return QVariant(); }

void CChatView::sendMessage_agent(const QString &message, const QString &type) {
  if (message.isEmpty() || type != QLatin1String("text")) return;
  append(Entry::Agent, message);
}

void CChatView::sendMessage_client(const QString &message, const QString &type) {
  if (message.isEmpty() || type != QLatin1String("text")) return;
  append(Entry::Client, message);
}

void CChatView::system_alert(const QString &message) {
  if (message.isEmpty()) return;
  append(Entry::System, message);
}

void CChatView::append(Entry::Kind kind, const QString &html) {
  const QTime now = m_clock();
  const QString time = QString::fromStdString(chat::timeStamp(now.hour(), now.minute(), now.second()));
  m_entries.push_back(Entry{kind, html, time});
  while (m_entries.size() > kMaxEntries) m_entries.pop_front();
  render();
  scrollToEnd();
}

QString CChatView::pageHtml() const {
  QString body;
  for (const Entry &e : m_entries)
    body += e.kind == Entry::System ? systemHtml(e.html, e.time) : bubbleHtml(e.kind == Entry::Agent, e.html, e.time);
  QString page = pageTemplate();
  page.replace(kEntriesMark, body);
  return page;
}

void CChatView::render() { setHtml(pageHtml()); }

void CChatView::scrollToEnd() {
  // Five equal steps towards the end and the left edge, finishing exactly there.
  QScrollBar *v = verticalScrollBar();
  QScrollBar *h = horizontalScrollBar();
  const int top = v->value(), height = v->maximum(), left = h->value();
  for (int step = 1; step <= 5; ++step) {
    v->setValue(top + (height - top) * step / 5);
    h->setValue(left - left * step / 5);
  }
  v->setValue(v->maximum());
  h->setValue(0);
}
