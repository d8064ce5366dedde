#pragma once

#include <QString>

class QAbstractItemView;

// Lists keep the widths they are given, so a long value (a system value, an
// application's version, a log message, a file name) is cut with an
// ellipsis. Hovering such a cell, or a header section cut the same way,
// shows the whole text in a tooltip, always as plain text: device texts may
// look like markup. A cell whose model gives a tooltip of its own keeps it.
namespace celltips {

void showCutText(QAbstractItemView *view);

// The tooltip for a text shown as written, bounded so a huge cell cannot
// make a tooltip larger than the screen.
QString plainTip(const QString &text);

}  // namespace celltips
