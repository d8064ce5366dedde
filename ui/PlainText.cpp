/*
 * Fixes labels and message boxes to plain text and doubles title marks; newLabel sets the format
 * before the text, so that text is not first read as markup.
 */
#include "ui/PlainText.h"

#include <QLabel>
#include <QMessageBox>

namespace plaintext {

QLabel *newLabel(const QString &text, QWidget *parent) {
  auto *label = new QLabel(parent);
  keep(label);
  label->setText(text);
  return label;
}

void keep(QLabel *label) { label->setTextFormat(Qt::PlainText); }

void keep(QMessageBox &box) { box.setTextFormat(Qt::PlainText); }

QString windowTitle(const QString &text) {
  QString t = text;
  // "[*][*]" is shown as one literal "[*]"
  t.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
  return t;
}

}  // namespace plaintext
