// The conversation view adds each line to the page it already shows. Whatever
// the sequence, the page must look exactly like the same entries rendered as
// one page at once, and hold the same text.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QUrl>
#include <QImage>
#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/log/AppLog.h"
#include "tests/OffscreenApp.h"
#include "tools/chat/CChatView.h"
#include "tools/chat/ChatLogic.h"

namespace {

QApplication *app() { return offscreenApp("tools_chat_view_test"); }

struct Line {
  char who;  // 'a' agent, 'c' client, 's' system
  std::string text;
};

void say(CChatView &view, const Line &line) {
  const QString html = QString::fromStdString(line.who == 's' ? chat::noticeToHtml(line.text) : chat::chatTextToHtml(line.text));
  if (line.who == 'a') view.sendMessage_agent(html, QStringLiteral("text"));
  if (line.who == 'c') view.sendMessage_client(html, QStringLiteral("text"));
  if (line.who == 's') view.system_alert(html);
}

// A long page is laid out bit by bit while the window system is idle; the
// comparison needs all of it.
void settle(CChatView &view) {
  QTextDocument *doc = view.document();
  doc->documentLayout()->blockBoundingRect(doc->lastBlock());
  QApplication::processEvents();
}

// The viewport as the user sees it with the scroll bar at `value`.
QImage shot(CChatView &view, int value) {
  view.verticalScrollBar()->setValue(value);
  QApplication::processEvents();
  return view.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

struct Sequence {
  const char *name;
  std::vector<Line> lines;
};

// More lines than the view keeps, the kinds repeating `kinds`, so that the
// oldest entry goes with every kind of entry after it.
std::vector<Line> pastTheCap(const std::string &kinds) {
  std::vector<Line> lines;
  for (size_t i = 0; i < CChatView::kMaxEntries + 2 * kinds.size(); ++i)
    lines.push_back({kinds[i % kinds.size()], "line " + std::to_string(i) + (i % 7 == 0 ? "\nwith a second line" : "")});
  return lines;
}

const std::vector<Sequence> &sequences() {
  static const std::vector<Sequence> all = {
      {"one agent line", {{'a', "Hello, can you see the screen?"}}},
      {"one client line", {{'c', "Yes."}}},
      {"one notice", {{'s', "The agent captured screen."}}},
      {"a conversation",
       {{'a', "Hello"}, {'c', "Hi"}, {'s', "The agent gathered system information."}, {'a', "Thanks"}, {'c', "ok"}}},
      {"notices in a row then bubbles",
       {{'s', "The agent started to draw."}, {'s', "The agent captured screen."}, {'c', "what?"}, {'s', "x"}}},
      {"bubbles of one side in a row", {{'c', "1"}, {'c', "2"}, {'c', "3"}, {'a', "4"}, {'a', "5"}}},
      {"markup made safe",
       {{'c', "<b>bold</b> <img src=\"http://127.0.0.1:9/x.png\"> & <a href=\"x\">link</a>"},
        {'a', "<table><tr><td>cell</td></tr></table>"},
        {'s', "<font size=7>big</font>"},
        {'c', "first\nsecond\r\nthird"}}},
      {"a long line that wraps",
       {{'a', std::string(40, 'w') + " " + std::string(300, 'x')}, {'c', "short"}}},
      {"past the cap", pastTheCap("acs")},
      {"past the cap with notices in a row", pastTheCap("ssaacs")},
  };
  return all;
}

void PrintTo(const Sequence &s, std::ostream *os) { *os << s.name; }

class ChatViewAppend : public ::testing::TestWithParam<Sequence> {};

TEST_P(ChatViewAppend, LooksAndReadsLikeTheWholePageRenderedAtOnce) {
  app();
  CChatView view;
  view.setClock([] { return QTime(9, 5, 7); });
  view.resize(300, 400);
  view.show();
  for (const Line &line : GetParam().lines) say(view, line);
  QApplication::processEvents();
  ASSERT_EQ(view.entries().size(), std::min(GetParam().lines.size(), CChatView::kMaxEntries));
  EXPECT_EQ(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum()) << "not at the end";

  CChatView whole;
  whole.resize(view.size());
  whole.show();
  whole.setHtml(view.pageHtml());
  settle(view);
  settle(whole);

  EXPECT_EQ(view.toPlainText().toStdString(), whole.toPlainText().toStdString());
  EXPECT_EQ(view.document()->blockCount(), whole.document()->blockCount());
  ASSERT_EQ(view.verticalScrollBar()->maximum(), whole.verticalScrollBar()->maximum()) << "page heights differ";
  const int end = view.verticalScrollBar()->maximum();
  for (int at : {0, end / 2, end}) {
    const QImage a = shot(view, at), b = shot(whole, at);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b) << "pictures differ with the scroll bar at " << at << " of " << end;
  }

  // The page follows a new width as the whole page does.
  view.resize(420, 300);
  whole.resize(420, 300);
  settle(view);
  settle(whole);
  ASSERT_EQ(view.verticalScrollBar()->maximum(), whole.verticalScrollBar()->maximum()) << "heights differ after a resize";
  EXPECT_TRUE(shot(view, 0) == shot(whole, 0)) << "pictures differ after a resize";
}

INSTANTIATE_TEST_SUITE_P(Sequences, ChatViewAppend, ::testing::ValuesIn(sequences()),
                         [](const ::testing::TestParamInfo<Sequence> &info) {
                           std::string n;
                           for (char ch : std::string(info.param.name)) n += std::isalnum((unsigned char)ch) ? ch : '_';
                           return n;
                         });

// Every text reaches the view made safe; should markup ever slip through,
// the view still loads nothing it names: not a file of the technician's.
TEST(ChatView, LoadsNoFileThatMarkupNames) {
  app();
  const QString path = QDir::temp().filePath(QStringLiteral("tirv-chat-view-%1.png").arg(QCoreApplication::applicationPid()));
  QImage red(8, 8, QImage::Format_RGB32);
  red.fill(Qt::red);
  ASSERT_TRUE(red.save(path));
  const QString markup = QStringLiteral("<img src=\"%1\" width=\"60\" height=\"60\">").arg(QUrl::fromLocalFile(path).toString());
  CChatView view;
  view.resize(300, 400);
  view.show();
  view.system_alert(markup);
  view.sendMessage_client(markup, QStringLiteral("text"));
  settle(view);
  const QImage picture = shot(view, 0);
  int redPixels = 0;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) redPixels += picture.pixel(x, y) == qRgb(255, 0, 0);
  EXPECT_EQ(redPixels, 0) << "the view showed the file";
  EXPECT_FALSE(view.document()->resource(QTextDocument::ImageResource, QUrl::fromLocalFile(path)).isValid());
  QFile::remove(path);
}

// A document keeps every format it was given, those of removed lines too: a
// day of chat past the cap must not make the page hold more of them than a
// few pages' worth, and the page still ends with the newest line.
TEST(ChatView, FormatsStayBoundedPastTheCap) {
  app();
  const auto formatsAfter = [](size_t lines, CChatView &view) {
    view.resize(300, 400);
    view.show();
    for (size_t i = 0; i < lines; ++i) say(view, Line{i % 3 == 2 ? 's' : (i % 2 ? 'c' : 'a'), "line " + std::to_string(i)});
    return view.document()->allFormats().size();
  };
  CChatView onePage, long_;
  const auto page = formatsAfter(CChatView::kMaxEntries, onePage);
  const auto later = formatsAfter(CChatView::kMaxEntries * 5 + 17, long_);
  EXPECT_LE(later, page * 2) << "formats of one page " << page;
  EXPECT_EQ(long_.entries().size(), CChatView::kMaxEntries);
  EXPECT_TRUE(long_.toPlainText().contains(QStringLiteral("line %1").arg(CChatView::kMaxEntries * 5 + 16)));
}

}  // namespace
