// A list cell or header section cut to its width shows its whole text in a
// tooltip, as written; cells that fit, and cells with a tooltip of their own,
// keep what they had.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QStandardItemModel>
#include <QTableView>
#include <QTextDocument>
#include <QToolTip>

#include "ui/CutCellTips.h"

namespace {

// Builds the one QApplication a process may have, on first use. The platform is set before
// construction, when Qt reads it, so no display is needed. argc and argv are static because
// QApplication keeps referring to them, and the object is left alive until the process ends.
QApplication *app() {
  static int argc = 1;
  static char name[] = "cell_tips_test";
  static char *argv[] = {name, nullptr};
  static QApplication *a = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return a;
}

// Asks the widget for a tooltip at pos, as hovering does; returns whether
// the event was taken (an ignored one shows no tooltip).
bool hover(QWidget *widget, QPoint pos) {
  QHelpEvent event(QEvent::ToolTip, pos, widget->mapToGlobal(pos));
  QApplication::sendEvent(widget, &event);
  app()->processEvents();
  return event.isAccepted();
}

// Renders the tip as HTML and reads the plain text back, so the comparison is with what a user
// would see, not with escaped source.
QString shownTip() {
  QTextDocument doc;
  doc.setHtml(QToolTip::text());
  return doc.toPlainText();
}

}  // namespace

TEST(CutCellTips, CutCellsAndHeadersShowTheirWholeTextAsWritten) {
  app();
  // If this were shown as rich text, the tags would vanish from the rendered tip and the
  // comparison would fail.
  const QString markup = QStringLiteral("<b>Build</b> <img src=x onerror=alert(1)> 14.2.0-release-candidate-7");
  const QString lines = QStringLiteral("first line\nsecond line");
  const QString header = QStringLiteral("A header far too long for its narrow column");
  QStandardItemModel model(4, 2);
  model.setHorizontalHeaderLabels({QStringLiteral("Name"), header});
  model.setItem(0, 0, new QStandardItem(markup));
  model.setItem(1, 0, new QStandardItem(QStringLiteral("ok")));
  auto *own = new QStandardItem(QStringLiteral("a value that does not fit in the column either"));
  own->setToolTip(QStringLiteral("its own tip"));
  model.setItem(2, 0, own);
  model.setItem(3, 0, new QStandardItem(lines));

  QTableView view;
  view.setModel(&model);
  // Without wrapping, a long text is cut at the column's edge instead of flowing onto more lines.
  view.setWordWrap(false);
  view.horizontalHeader()->resizeSection(0, 120);
  view.horizontalHeader()->resizeSection(1, 40);
  view.resize(300, 200);
  celltips::showCutText(&view);
  view.show();
  // Lets the view lay itself out before cell positions are asked for below.
  app()->processEvents();

  const auto cellCentre = [&](int row) { return view.visualRect(model.index(row, 0)).center(); };
  // Positions are in viewport coordinates; the cut header is hit 20 pixels into its 40-pixel
  // section. Where tip is false, text is what must not appear.
  const struct {
    const char *what;
    QWidget *widget;
    QPoint pos;
    bool tip;
    QString text;
  } cases[] = {
      {"a cut cell that looks like markup", view.viewport(), cellCentre(0), true, markup},
      {"a cell that fits", view.viewport(), cellCentre(1), false, QStringLiteral("ok")},
      {"a cut cell with its own tooltip", view.viewport(), cellCentre(2), true, QStringLiteral("its own tip")},
      {"a cell of two lines", view.viewport(), cellCentre(3), true, lines},
      {"a cut header section", view.horizontalHeader()->viewport(),
       QPoint(view.horizontalHeader()->sectionViewportPosition(1) + 20, 5), true, header},
      {"a header section that fits", view.horizontalHeader()->viewport(), QPoint(10, 5), false,
       QStringLiteral("Name")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const bool taken = hover(c.widget, c.pos);
    if (c.tip) {
      EXPECT_TRUE(QToolTip::isVisible());
      EXPECT_EQ(shownTip(), c.text);
    } else {
      // A tip from the case before may still be up, so this checks that the event was refused and
      // that this cell's text is not shown, not that no tip is visible.
      EXPECT_FALSE(taken);
      EXPECT_NE(shownTip(), c.text);
    }
  }
}

TEST(CutCellTips, HugeTextsGiveABoundedTip) {
  app();
  const QString tip = celltips::plainTip(QString(100000, QLatin1Char('x')));
  QTextDocument doc;
  doc.setHtml(tip);
  // The 100000 characters must come down to fewer than 4100, with an ellipsis at the end to mark
  // the cut.
  EXPECT_LT(doc.toPlainText().size(), 4100);
  EXPECT_TRUE(doc.toPlainText().endsWith(QChar(0x2026)));
}
