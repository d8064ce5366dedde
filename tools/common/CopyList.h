#pragma once

#include <string>

class QAbstractItemModel;

// Puts text on the clipboard as Unicode text; false when there is no
// clipboard to take it (nothing is reported then).
bool copyTextToClipboard(const std::string &utf8);

// Every row of the model, top to bottom: the display texts of the first
// `columns` columns (all when negative) joined by a tab, each row ending
// with CR LF. The text replaces the clipboard's contents.
bool copyListToClipboard(const QAbstractItemModel &model, int columns = -1);
