/*
 * Gives the tool lists one common look: cellRole answers the colour roles for a row's cells, while
 * styleTable sets up a view's behaviour, headers and palette. styleSelection changes only the
 * palette, so it also suits item views that are not tables.
 */
#include "tools/common/ToolListStyle.h"

#include <QHeaderView>
#include <QTableView>

#include "ui/CutCellTips.h"

namespace toolstyle {

QVariant cellRole(int row, int role) {
  switch (role) {
    case Qt::BackgroundRole: return rowBackground(row);
    case Qt::ForegroundRole: return kText;
    default: return QVariant();
  }
}

void styleSelection(QAbstractItemView *view) {
  QPalette pal = view->palette();
  // Qt paints with the Inactive group while the window is not the active one; without it the
  // selection could change colour then. The Disabled group stays as it was.
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    pal.setColor(group, QPalette::Highlight, kSelected);
    pal.setColor(group, QPalette::HighlightedText, kText);
    pal.setColor(group, QPalette::Text, kText);
  }
  view->setPalette(pal);
}

void styleTable(QTableView *view) {
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setShowGrid(true);
  view->setWordWrap(false);
  view->verticalHeader()->hide();
  view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view->verticalHeader()->setDefaultSectionSize(kRowHeight);
  view->horizontalHeader()->setHighlightSections(false);
  view->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view->setFocusPolicy(Qt::NoFocus);
  styleSelection(view);
  celltips::showCutText(view);
}

}  // namespace toolstyle
