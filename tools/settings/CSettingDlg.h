#pragma once

#include <QPointer>

#include <functional>

#include "tools/settings/SettingsApply.h"
#include "ui/CSkinDialog.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

// The settings dialog: colour depth and picture quality of the remote
// screen, automatic recording, and the folders of recordings and screen
// captures. Modeless and single: open() brings an open one forward. "OK"
// applies and closes, "Apply" applies and stays, "Default" fills the
// controls with the defaults without applying, "Cancel" and the close button
// close without applying. Deletes itself when closed.
class CSettingDlg : public CSkinDialog {
  Q_OBJECT
public:
  using CoreSource = std::function<RemoteViewerCore *()>;
  // Asks for a folder, starting at `start`; an empty answer keeps the field.
  using FolderChooser = std::function<QString(QWidget *owner, const QString &start)>;

  CSettingDlg(CoreSource coreSource, ViewerSessionOptions *options, CPlovernestProperties *props,
              QWidget *parent = nullptr);

  // Command 32821: brings the dialog in `slot` to the front, or makes one
  // and shows it. Returns the dialog.
  static CSettingDlg *open(QPointer<CSettingDlg> &slot, CoreSource coreSource, ViewerSessionOptions *options,
                           CPlovernestProperties *props, QWidget *parent);

  void setFolderChooser(FolderChooser chooser) { m_chooseFolder = std::move(chooser); }

  // The buttons' actions.
  void onOk();
  bool onApply();
  void onDefault();
  void chooseRecordFolder();
  void chooseCaptureFolder();

  QSlider *colourSlider() const { return m_colour; }
  QSlider *qualitySlider() const { return m_quality; }
  QLabel *colourName() const { return m_colourName; }
  QLabel *qualityName() const { return m_qualityName; }
  QLineEdit *recordField() const { return m_recordField; }
  QLineEdit *captureField() const { return m_captureField; }
  QCheckBox *autoRecordBox() const { return m_autoRecord; }
  QLabel *recordHeading() const { return m_recordHeading; }
  QPushButton *recordBrowse() const { return m_recordBrowse; }
  QPushButton *captureBrowse() const { return m_captureBrowse; }
  QPushButton *okButton() const { return m_ok; }
  QPushButton *applyButton() const { return m_apply; }
  QPushButton *defaultButton() const { return m_default; }
  QPushButton *cancelButton() const { return m_cancel; }

private:
  void refresh();
  settings::Choices currentChoices() const;

  CoreSource m_coreSource;
  ViewerSessionOptions *m_options;
  CPlovernestProperties *m_props;
  FolderChooser m_chooseFolder;

  QSlider *m_colour = nullptr;
  QSlider *m_quality = nullptr;
  QLabel *m_colourName = nullptr;
  QLabel *m_qualityName = nullptr;
  QLabel *m_recordHeading = nullptr;
  QLabel *m_captureHeading = nullptr;
  QLineEdit *m_recordField = nullptr;
  QLineEdit *m_captureField = nullptr;
  QPushButton *m_recordBrowse = nullptr;
  QPushButton *m_captureBrowse = nullptr;
  QCheckBox *m_autoRecord = nullptr;
  QPushButton *m_default = nullptr;
  QPushButton *m_ok = nullptr;
  QPushButton *m_apply = nullptr;
  QPushButton *m_cancel = nullptr;
};
