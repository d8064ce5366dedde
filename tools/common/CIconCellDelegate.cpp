/*
 * Paints cells that may hold a picture, a text or both, and turns a left-button release on the
 * picture into iconClicked. Painting and hit testing both take their rectangle from iconRect, so
 * the clickable area matches the drawn picture; a change of placement belongs there and not in one
 * of the two.
 */
#include "tools/common/CIconCellDelegate.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

CIconCellDelegate::CIconCellDelegate(bool keepBackground, QObject *parent)
    : QStyledItemDelegate(parent), m_keepBackground(keepBackground) {}

QRect CIconCellDelegate::iconRect(const QRect &cell, const QModelIndex &index) {
  const QPixmap pm = index.data(Qt::DecorationRole).value<QPixmap>();
  if (pm.isNull()) return QRect();
  // Layout size, not raw pixels: a 32-pixel picture with ratio 2 takes up 16.
  const QSize s = pm.size() / pm.devicePixelRatio();
  const bool hasText = !index.data(Qt::DisplayRole).toString().isEmpty();
  const int x = hasText ? cell.left() + 4 : cell.center().x() - s.width() / 2;
  return QRect(QPoint(x, cell.center().y() - s.height() / 2), s);
}

void CIconCellDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
  const bool selected = option.state & QStyle::State_Selected;
  QColor background = index.data(Qt::BackgroundRole).value<QColor>();
  if (selected && !m_keepBackground) background = option.palette.color(QPalette::Highlight);
  if (background.isValid()) painter->fillRect(option.rect, background);
  const QRect icon = iconRect(option.rect, index);
  if (!icon.isNull()) painter->drawPixmap(icon, index.data(Qt::DecorationRole).value<QPixmap>());
  const QString text = index.data(Qt::DisplayRole).toString();
  if (!text.isEmpty()) {
    // With a 16-pixel icon at left + 4, right() is left + 19, so the text starts at left + 24,
    // four pixels clear of the icon.
    QRect textRect = option.rect.adjusted(icon.isNull() ? 4 : icon.right() - option.rect.left() + 5, 0, -2, 0);
    painter->setPen(index.data(Qt::ForegroundRole).value<QColor>());
    painter->setFont(option.font);
    painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text);
  }
}

bool CIconCellDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                    const QModelIndex &index) {
  if (event->type() == QEvent::MouseButtonRelease) {
    auto *m = static_cast<QMouseEvent *>(event);
    // A cell without a picture has a null rectangle that contains no point, so its clicks go on to
    // the base class.
    if (m->button() == Qt::LeftButton && iconRect(option.rect, index).contains(m->position().toPoint())) {
      emit iconClicked(index);
      return true;
    }
  }
  return QStyledItemDelegate::editorEvent(event, model, option, index);
}
