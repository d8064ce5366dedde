#pragma once

#include <QString>

class QLabel;
class QMessageBox;
class QWidget;

// Texts that come from outside the program (the device, the customer, the
// supporter program, a web service, a file name, a proxy) are shown as they
// were written. Qt reads the text of a label or a message box as rich text
// when it looks like markup, so a device could style or spoof what the
// technician reads; these helpers switch that off.
namespace plaintext {

// A label that never reads its text as markup.
QLabel *newLabel(const QString &text, QWidget *parent = nullptr);
// Makes an existing label one that never reads its text as markup.
void keep(QLabel *label);
// The same for a message box's text.
void keep(QMessageBox &box);

// A window title that shows text as written: Qt takes "[*]" in a title as
// the place of the "modified" mark and drops it.
QString windowTitle(const QString &text);

}  // namespace plaintext
