#pragma once

#include <QDialog>

#include "filetransfer/CnFTDServerSocket.h"

class QCheckBox;
class QRadioButton;

// "File duplicated - File transfer": the destination already holds a file
// of this name. Resume (preselected), Overwrite or Skip, and whether the
// answer holds for every later clash of the batch.
class CnFTDFileExistDialog : public QDialog {
  Q_OBJECT
public:
  CnFTDFileExistDialog(const QString &fileName, const QString &sizeText, QWidget *parent = nullptr);
  ClashChoice choice() const;
  bool applyToAll() const;
  void setChoice(ClashChoice c);
  void setApplyToAll(bool on);

private:
  QRadioButton *m_resume, *m_overwrite, *m_skip;
  QCheckBox *m_all;
};
