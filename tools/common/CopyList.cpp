/*
 * Flattens a table model into one string, built row by row through listtext::appendRow, and hands
 * it to the clipboard in a single call. A model without rows still sets the clipboard, to an empty
 * text.
 */
#include "tools/common/CopyList.h"

#include <QAbstractItemModel>
#include <QClipboard>
#include <QGuiApplication>

#include <vector>

#include "tools/logic/ListText.h"

bool copyTextToClipboard(const std::string &utf8) {
  QClipboard *clipboard = QGuiApplication::clipboard();
  if (!clipboard) return false;
  clipboard->setText(QString::fromStdString(utf8));
  return true;
}

bool copyListToClipboard(const QAbstractItemModel &model, int columns) {
  // Asking for 5 columns of a 3-column model copies 3.
  const int cols = columns < 0 ? model.columnCount() : std::min(columns, model.columnCount());
  std::string text;
  std::vector<std::string> cells;
  for (int r = 0; r < model.rowCount(); ++r) {
    cells.clear();
    for (int c = 0; c < cols; ++c) cells.push_back(model.index(r, c).data(Qt::DisplayRole).toString().toStdString());
    listtext::appendRow(text, cells);
  }
  return copyTextToClipboard(text);
}
