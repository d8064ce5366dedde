#pragma once

#include <QStyledItemDelegate>

// Draws the transfer queue's cells: a status that ends in "|" is a
// progress bar with its percentage centred, the direction column an arrow
// (red up: upload, blue down: download), everything else as usual.
class CListCtrlEx : public QStyledItemDelegate {
  Q_OBJECT
public:
  static constexpr int kStatusColumn = 2;
  static constexpr int kDirectionColumn = 5;
  // Item data role of the direction column: 1 upload, 2 download.
  static constexpr int kDirectionRole = Qt::UserRole + 1;
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
