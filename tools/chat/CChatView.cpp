#include "tools/chat/CChatView.h"

#include <QFile>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTimer>

#include "tools/chat/ChatLogic.h"

namespace {

const QString kEntriesMark = QStringLiteral("<!--entries-->");

// Read once and kept for later calls. If the resource cannot be opened, a minimal page with the
// same entries mark takes its place, so the conversation is still shown.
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

namespace {
// A document that loads nothing a page names. QTextDocument reads a file
// named by an image or a style sheet itself when its owner gives no answer,
// so the refusal has to live in the document, not only in the view.
class SealedDocument : public QTextDocument {
public:
  explicit SealedDocument(QObject *parent) : QTextDocument(parent) {}

protected:
  QVariant loadResource(int, const QUrl &) override { return QVariant(); }
};
}  // namespace

CChatView::CChatView(QWidget *parent) : QTextBrowser(parent), m_clock([] { return QTime::currentTime(); }) {
  setDocument(new SealedDocument(this));
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setContextMenuPolicy(Qt::NoContextMenu);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QPalette p = palette();
  p.setColor(QPalette::Base, QColor(0xE8, 0xF6, 0xFF));
  setPalette(p);
  render();
  // Lines are added to and removed from the page in place; none of that may
  // pile up as steps to undo over a long session.
  document()->setUndoRedoEnabled(false);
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
  if (m_entries.size() > kMaxEntries && m_droppedSinceRender + 1 >= kMaxEntries) {
    while (m_entries.size() > kMaxEntries) m_entries.pop_front();
    render();
  } else {
    addNewestToPage();
    while (m_entries.size() > kMaxEntries) {
      dropOldestFromPage();
      m_entries.pop_front();
      ++m_droppedSinceRender;
    }
  }
  scrollToEnd();
}

QString CChatView::entryHtml(const Entry &e) {
  return e.kind == Entry::System ? systemHtml(e.html, e.time) : bubbleHtml(e.kind == Entry::Agent, e.html, e.time);
}

QString CChatView::pageHtml() const {
  QString body;
  for (const Entry &e : m_entries) body += entryHtml(e);
  QString page = pageTemplate();
  page.replace(kEntriesMark, body);
  return page;
}

std::unique_ptr<QTextDocument> CChatView::pageOf(const Entry &e) {
  QString page = pageTemplate();
  page.replace(kEntriesMark, entryHtml(e));
  // A sealed child of the view: any resource the entry names resolves to
  // nothing, as on the shown page.
  std::unique_ptr<QTextDocument> doc = std::make_unique<SealedDocument>(this);
  doc->setDefaultFont(document()->defaultFont());
  doc->setHtml(page);
  return doc;
}

// Rendering the whole page for every line costs more the longer the
// conversation gets. The newest entry is rendered on a page of its own and
// copied to the end; the seam is then made what one render of the whole page
// gives: a notice is a paragraph of its own, the space the page's closing
// whitespace leaves after a notice stays only after the last entry, and a
// bubble's table follows directly.
void CChatView::addNewestToPage() {
  const Entry &e = m_entries.back();
  const std::unique_ptr<QTextDocument> single = pageOf(e);
  QTextCursor c(document());
  c.movePosition(QTextCursor::End);
  const bool afterNotice = m_entries.size() > 1 && m_entries[m_entries.size() - 2].kind == Entry::System;
  if (afterNotice && document()->characterAt(c.position() - 1) == QLatin1Char(' ')) c.deletePreviousChar();
  if (e.kind == Entry::System) {
    // A fresh paragraph in the notice's own formats: the cursor would carry
    // the previous line's (the time's smaller font) onto it.
    const QTextBlock first = single->firstBlock();
    if (c.block().length() > 1) {
      c.insertBlock(first.blockFormat(), first.charFormat());
    } else {
      c.setBlockFormat(first.blockFormat());
      c.setBlockCharFormat(first.charFormat());
    }
  }
  c.insertFragment(QTextDocumentFragment(single.get()));
}

// Removes the oldest entry's blocks from the top; the entry after it becomes
// the first and starts the page as it would on a page of its own.
void CChatView::dropOldestFromPage() {
  const Entry &oldest = m_entries.front();
  const Entry &next = m_entries[1];
  QTextDocument *doc = document();
  QTextCursor c(doc);
  int end = 0;
  if (oldest.kind == Entry::System) {
    const QTextBlock first = doc->firstBlock();
    // A following notice has its own paragraph; a following bubble's table
    // comes right after this one.
    end = next.kind == Entry::System ? first.next().position() : first.position() + first.length() - 1;
  } else {
    // The bubble's table is the page's first frame, after the empty
    // paragraph the page starts with.
    QTextFrame *table = nullptr;
    for (auto it = doc->rootFrame()->begin(); !it.atEnd() && !table; ++it) table = it.currentFrame();
    if (!table) return;
    end = table->lastPosition() + 1;
  }
  c.setPosition(0);
  c.setPosition(end, QTextCursor::KeepAnchor);
  c.removeSelectedText();
  const std::unique_ptr<QTextDocument> single = pageOf(next);
  const QTextBlock first = single->firstBlock();
  c.setPosition(0);
  c.setBlockFormat(first.blockFormat());
  c.setBlockCharFormat(first.charFormat());
  // The merged first paragraph keeps a stale layout of its own otherwise
  // (its text goes unpainted in the space it takes).
  doc->markContentsDirty(0, doc->firstBlock().length());
}

void CChatView::render() {
  setHtml(pageHtml());
  m_droppedSinceRender = 0;
}

void CChatView::scrollToEnd() {
  // Five equal steps towards the end and the left edge, finishing exactly there.
  QScrollBar *v = verticalScrollBar();
  QScrollBar *h = horizontalScrollBar();
  const int top = v->value(), height = v->maximum(), left = h->value();
  for (int step = 1; step <= 5; ++step) {
    // Multiplying before dividing keeps the rounding small: from 100 to 403 the steps are 160,
    // 221, 281, 342 and 403.
    v->setValue(top + (height - top) * step / 5);
    h->setValue(left - left * step / 5);
  }
  // The maximum is read again here, so the end is reached even if the range changed during the
  // steps.
  v->setValue(v->maximum());
  h->setValue(0);
}
