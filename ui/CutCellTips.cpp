/*
 * Shows the full text of a table, tree or list cell, or of a header section, as a tooltip when the
 * text does not fit. An event filter on the viewports catches tooltip requests, measures the text
 * against the space it has and then shows the tip or hides the old one. Tips that the model
 * supplies itself take precedence. Each text passes through plainTip, so markup in it is shown as
 * written.
 */
#include "ui/CutCellTips.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QHelpEvent>
#include <QStyle>
#include <QTableView>
#include <QToolTip>
#include <QTextDocument>
#include <QTreeView>

namespace celltips {

namespace {

constexpr int kMaxTipCharacters = 4000;

class CutCellTipFilter : public QObject {
public:
  // The view is the filter's parent and deletes it, so no caller has to keep it. Events are
  // watched on the viewports because these receive the tooltip requests, with positions in
  // viewport coordinates.
  CutCellTipFilter(QAbstractItemView *view, QHeaderView *header) : QObject(view), m_view(view), m_header(header) {
    m_view->viewport()->installEventFilter(this);
    if (m_header) m_header->viewport()->installEventFilter(this);
  }

  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() != QEvent::ToolTip) return false;
    auto *help = static_cast<QHelpEvent *>(event);
    if (watched == m_view->viewport()) return cellTip(help);
    if (m_header && watched == m_header->viewport()) return headerTip(help);
    return false;
  }

private:
  bool cellTip(QHelpEvent *help) {
    const QModelIndex index = m_view->indexAt(help->pos());
    // Returning false hands the request on to the view, which can show the model's own tip.
    if (!index.isValid() || index.data(Qt::ToolTipRole).isValid()) return false;
    const QRect rect = m_view->visualRect(index);
    const QString text = index.data(Qt::DisplayRole).toString();
    if (text.isEmpty() || !cellIsCut(index, rect, text)) return hide(help);
    // Given the cell's rectangle, Qt hides the tip once the pointer leaves the cell.
    QToolTip::showText(help->globalPos(), plainTip(text), m_view->viewport(), rect);
    return true;
  }

  // Measured from the text itself: some models give every row a fixed size
  // hint, which says nothing about whether the text fits.
  bool cellIsCut(const QModelIndex &index, const QRect &rect, const QString &text) const {
    // A line break counts as cut whatever the width, since the measurement below is for a single
    // line.
    if (text.contains(QLatin1Char('\n'))) return true;
    const QVariant font = index.data(Qt::FontRole);
    const QFontMetrics metrics(font.isValid() ? font.value<QFont>() : m_view->font());
    const int margin = m_view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_view) + 1;
    int wanted = metrics.horizontalAdvance(text) + 2 * margin;
    if (!index.data(Qt::DecorationRole).isNull()) {
      const QSize icon = m_view->iconSize().isValid()
                             ? m_view->iconSize()
                             : QSize(m_view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, m_view), 0);
      // An icon takes its width and two more margins. With margins of 3, a text of 90 and an icon
      // of 16 need 96 + 22 = 118 pixels, so a column of 100 cuts the text.
      wanted += icon.width() + 2 * margin;
    }
    return wanted > rect.width();
  }

  bool headerTip(QHelpEvent *help) {
    const int section = m_header->logicalIndexAt(help->pos());
    const QAbstractItemModel *model = m_header->model();
    // Past the last section the index is -1, and a header may have no model yet.
    if (section < 0 || model == nullptr) return false;
    if (model->headerData(section, m_header->orientation(), Qt::ToolTipRole).isValid()) return false;
    const QString text = model->headerData(section, m_header->orientation(), Qt::DisplayRole).toString();
    const int margin = m_header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, m_header);
    const int wanted = m_header->fontMetrics().horizontalAdvance(text) + 2 * margin;
    if (text.isEmpty() || wanted <= m_header->sectionSize(section)) return hide(help);
    const int x = m_header->sectionViewportPosition(section);
    // The section's position runs along the header, so it is x for a horizontal header and y for a
    // vertical one.
    const QRect rect = m_header->orientation() == Qt::Horizontal
                           ? QRect(x, 0, m_header->sectionSize(section), m_header->height())
                           : QRect(0, x, m_header->width(), m_header->sectionSize(section));
    QToolTip::showText(help->globalPos(), plainTip(text), m_header->viewport(), rect);
    return true;
  }

  // Removes a tip left from a neighbouring cell. Returning true ends the handling here, so the
  // view does not process the request as well.
  static bool hide(QHelpEvent *help) {
    QToolTip::hideText();
    help->ignore();
    return true;
  }

  QAbstractItemView *m_view;
  QHeaderView *m_header;
};

}  // namespace

QString plainTip(const QString &text) {
  // Shortened before the conversion, so the cut cannot split a tag or an entity. A text of 5000
  // characters becomes its first 4000 and an ellipsis.
  QString shown = text.size() > kMaxTipCharacters ? text.left(kMaxTipCharacters) + QChar(0x2026) : text;
  return Qt::convertFromPlainText(shown, Qt::WhiteSpaceNormal);
}

void showCutText(QAbstractItemView *view) {
  // Stays null for a view that is neither table nor tree, and then only cells are watched. A
  // table's vertical header is not covered.
  QHeaderView *header = nullptr;
  if (auto *table = qobject_cast<QTableView *>(view)) header = table->horizontalHeader();
  if (auto *tree = qobject_cast<QTreeView *>(view)) header = tree->header();
  // Every call adds another filter, so one call per view is enough.
  new CutCellTipFilter(view, header);
}

}  // namespace celltips
