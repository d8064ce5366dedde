#pragma once

#include <QStyledItemDelegate>

// A cell that carries a clickable picture (end process, stop, delete): the
// picture is centred when the cell has no text, else drawn left of it. A
// click released on the picture reports the cell. With keepBackground the
// cell keeps its row colour when the row is selected.
class CIconCellDelegate : public QStyledItemDelegate {
  Q_OBJECT
public:
  CIconCellDelegate(bool keepBackground, QObject *parent);

  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

  // Where the picture of a cell lies.
  static QRect iconRect(const QRect &cell, const QModelIndex &index);

signals:
  void iconClicked(const QModelIndex &index);

private:
  bool m_keepBackground;
};
