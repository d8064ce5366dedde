/*
 * Paints one cell per call and chooses among three routes by column and content. Status text
 * marked as progress becomes a two-part bar, the direction column becomes a background plus an
 * arrow taken from its role data, and whatever is left, including ordinary status text, goes to
 * the base delegate. Both custom routes save and restore the painter around their changes, since
 * the view goes on to paint other cells with it.
 */
#include "filetransfer/panel/CListCtrlEx.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

#include "filetransfer/panel/FtPanelText.h"

void CListCtrlEx::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const {
  const QPalette &pal = option.palette;
  bool selected = option.state & QStyle::State_Selected;
  if (index.column() == kStatusColumn) {
    std::string text = index.data().toString().toStdString();
    if (ftpanel::isProgressText(text)) {
      p->save();
      QRect r = option.rect;
      p->fillRect(r, selected ? pal.highlight() : pal.base());
      r.adjust(2, 1, -2, -1);
      p->setPen(pal.color(QPalette::WindowText));
      p->drawRect(r.adjusted(0, 0, -1, -1));
      r.adjust(1, 1, -1, -1);
      int pct = ftpanel::progressPercent(text);
      // Adding 50 rounds to the nearest pixel: width 150 at 37% gives (5550 + 50) / 100 = 56,
      // leaving 94 for the right part, so the two always fill the width exactly.
      int split = (r.width() * pct + 50) / 100;
      QRect left(r.left(), r.top(), split, r.height()), right(r.left() + split, r.top(), r.width() - split, r.height());
      QColor hot = pal.color(QPalette::Highlight).lighter(115);
      p->fillRect(left, selected ? pal.button() : QBrush(hot));
      p->fillRect(right, selected ? pal.base() : pal.button());
      // Drops the marker, so "37%|" shows as "37%"; progress text is never empty, so the
      // subtraction cannot wrap.
      QString label = QString::fromStdString(text.substr(0, text.size() - 1));
      if (selected) {
        p->setPen(pal.color(QPalette::WindowText));
        p->drawText(r, Qt::AlignCenter, label);
      } else {
        // The same label is drawn twice at the same position under complementary clips, so its
        // colour changes exactly where the bar ends, even within a digit.
        p->setClipRect(left);
        p->setPen(pal.color(QPalette::Base));
        p->drawText(r, Qt::AlignCenter, label);
        p->setClipRect(right);
        p->setPen(pal.color(QPalette::WindowText));
        p->drawText(r, Qt::AlignCenter, label);
      }
      p->restore();
      return;
    }
  }
  if (index.column() == kDirectionColumn) {
    // Only the cell's background: the column has no text of its own.
    QStyleOptionViewItem o(option);
    // This fills the option's text from the model, so the text has to be cleared afterwards.
    initStyleOption(&o, index);
    o.text.clear();
    o.features &= ~QStyleOptionViewItem::HasDisplay;
    const QWidget *w = option.widget;
    (w ? w->style() : QApplication::style())->drawControl(QStyle::CE_ItemViewItem, &o, p, w);
    // A row without this role data yields 0 and keeps just its background.
    int dir = index.data(kDirectionRole).toInt();
    if (dir == 0) return;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    QRect box(0, 0, 16, 16);
    box.moveCenter(option.rect.center());
    QPainterPath arrow;
    bool up = dir == 1;
    qreal cx = box.center().x() + 0.5, top = box.top() + 2, bottom = box.bottom() - 1;
    if (up) {
      arrow.moveTo(cx, top);
      arrow.lineTo(cx + 6, top + 7);
      arrow.lineTo(cx + 2.5, top + 7);
      arrow.lineTo(cx + 2.5, bottom);
      arrow.lineTo(cx - 2.5, bottom);
      arrow.lineTo(cx - 2.5, top + 7);
      arrow.lineTo(cx - 6, top + 7);
    } else {
      arrow.moveTo(cx, bottom);
      arrow.lineTo(cx + 6, bottom - 7);
      arrow.lineTo(cx + 2.5, bottom - 7);
      arrow.lineTo(cx + 2.5, top);
      arrow.lineTo(cx - 2.5, top);
      arrow.lineTo(cx - 2.5, bottom - 7);
      arrow.lineTo(cx - 6, bottom - 7);
    }
    arrow.closeSubpath();
    p->fillPath(arrow, up ? QColor(220, 30, 30) : QColor(30, 70, 220));
    p->restore();
    return;
  }
  QStyledItemDelegate::paint(p, option, index);
}
