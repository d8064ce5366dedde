/*
 * Builds a modal-style question whose widgets are its only state: the getters read the buttons
 * directly and the setters check them, so an answer can be preset or read back at any time. Adding
 * the widgets to the dialog's layout makes the dialog their parent, and that shared parent is what
 * makes the radio buttons mutually exclusive.
 */
#include "filetransfer/panel/CnFTDFileExistDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include <QPushButton>

#include "resources/strings/PageTexts.h"
#include "resources/strings/StringTable.h"
#include "ui/PlainText.h"

namespace {
QString text(int id) { return QString::fromStdString(loadString(id)); }
}  // namespace

CnFTDFileExistDialog::CnFTDFileExistDialog(const QString &fileName, const QString &sizeText, QWidget *parent)
    : QDialog(parent) {
  setWindowTitle(text(pagetext::kFileClashTitle));
  auto *v = new QVBoxLayout(this);
  v->addWidget(new QLabel(text(pagetext::kFileClashText)));
  auto *name = plaintext::newLabel(fileName + "   " + sizeText);
  name->setObjectName("fileName");
  v->addWidget(name);
  m_resume = new QRadioButton(text(pagetext::kFileResume));
  m_overwrite = new QRadioButton(text(pagetext::kFileOverwrite));
  m_skip = new QRadioButton(text(pagetext::kFileSkip));
  // Guarantees that one option is checked from the start.
  m_resume->setChecked(true);
  v->addWidget(m_resume);
  v->addWidget(m_overwrite);
  v->addWidget(m_skip);
  m_all = new QCheckBox(text(pagetext::kFileApplyToAll));
  v->addWidget(m_all);
  auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
  buttons->button(QDialogButtonBox::Ok)->setText(text(531));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  v->addWidget(buttons);
}

// Resume is the fallback, so closing the dialog without OK still leaves a readable choice.
ClashChoice CnFTDFileExistDialog::choice() const {
  if (m_overwrite->isChecked()) return ClashChoice::Overwrite;
  if (m_skip->isChecked()) return ClashChoice::Skip;
  return ClashChoice::Resume;
}

bool CnFTDFileExistDialog::applyToAll() const { return m_all->isChecked(); }

// Checking one button unchecks the others; a value other than Overwrite or Skip selects Resume.
void CnFTDFileExistDialog::setChoice(ClashChoice c) {
  (c == ClashChoice::Overwrite ? m_overwrite : c == ClashChoice::Skip ? m_skip : m_resume)->setChecked(true);
}

void CnFTDFileExistDialog::setApplyToAll(bool on) { m_all->setChecked(on); }
