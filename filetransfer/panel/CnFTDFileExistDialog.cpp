#include "filetransfer/panel/CnFTDFileExistDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include "ui/PlainText.h"

CnFTDFileExistDialog::CnFTDFileExistDialog(const QString &fileName, const QString &sizeText, QWidget *parent)
    : QDialog(parent) {
  setWindowTitle("File duplicated - File transfer");
  auto *v = new QVBoxLayout(this);
  v->addWidget(new QLabel("There is the same name of the file in the destination folder."));
  auto *name = plaintext::newLabel(fileName + "   " + sizeText);
  name->setObjectName("fileName");
  v->addWidget(name);
  m_resume = new QRadioButton("Resume");
  m_overwrite = new QRadioButton("Overwrite");
  m_skip = new QRadioButton("Skip");
  m_resume->setChecked(true);
  v->addWidget(m_resume);
  v->addWidget(m_overwrite);
  v->addWidget(m_skip);
  m_all = new QCheckBox("Apply to all files");
  v->addWidget(m_all);
  auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  v->addWidget(buttons);
}

ClashChoice CnFTDFileExistDialog::choice() const {
  if (m_overwrite->isChecked()) return ClashChoice::Overwrite;
  if (m_skip->isChecked()) return ClashChoice::Skip;
  return ClashChoice::Resume;
}

bool CnFTDFileExistDialog::applyToAll() const { return m_all->isChecked(); }

void CnFTDFileExistDialog::setChoice(ClashChoice c) {
  (c == ClashChoice::Overwrite ? m_overwrite : c == ClashChoice::Skip ? m_skip : m_resume)->setChecked(true);
}

void CnFTDFileExistDialog::setApplyToAll(bool on) { m_all->setChecked(on); }
