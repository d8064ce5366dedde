#pragma once

#include <QColor>
#include <QVariant>

class QAbstractItemView;
class QTableView;

// The look of the tool lists: dark blue text, every other row tinted
// (the first one included), a grey-blue selection whether or not the list
// has the focus, 25-pixel rows with grid lines.
namespace toolstyle {

inline const QColor kText{0x00, 0x18, 0x5D};
inline const QColor kTint{0xE8, 0xF6, 0xFF};
inline const QColor kSelected{0xB6, 0xBA, 0xCD};
inline const QColor kGreyText{0x96, 0x96, 0x96};
inline const QColor kBarColour{0x33, 0x99, 0xFF};
inline const QColor kCheckLabel{68, 68, 68};
constexpr int kRowHeight = 25;

// Background of row r: tinted on even rows.
inline QColor rowBackground(int row) { return row % 2 == 0 ? kTint : QColor(Qt::white); }

// The colour roles of a cell of row r; an invalid variant for other roles.
QVariant cellRole(int row, int role);

// Report view with whole-row selection, grid, fixed 25-pixel rows, no
// vertical header; the palette gives the selection colour in every state.
void styleTable(QTableView *view);
void styleSelection(QAbstractItemView *view);

}  // namespace toolstyle
