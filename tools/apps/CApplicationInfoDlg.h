#pragma once

#include <QAbstractTableModel>
#include <QImage>
#include <QWidget>

#include <mutex>
#include <string>
#include <vector>

#include "session/ToolReports.h"
#include "tools/common/ToolCommands.h"
#include "tools/logic/ApplicationInfoLogic.h"

class CIconCellDelegate;
class CLoadingProgress;
class QLabel;
class QPushButton;
class QTableView;
class QToolButton;

// One application as the page holds it: the record and its fitted icon.
struct ApplicationItem {
  appinfo::ApplicationRecord record;
  QImage icon;  // null: no picture
};

// Application Name (with the icon), Version, Status (with the stop
// picture) and Delete (the delete picture).
class ApplicationTableModel : public QAbstractTableModel {
public:
  enum Column { Name, Version, Status, Delete };
  int rowCount(const QModelIndex &parent = QModelIndex()) const override;
  int columnCount(const QModelIndex &parent = QModelIndex()) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  void setItems(std::vector<ApplicationItem> items);
  void removeItem(int row);
  void setStopped(int row);
  const std::vector<ApplicationItem> &items() const { return m_items; }

private:
  std::vector<ApplicationItem> m_items;
};

// The seven detail rows of the selected application.
class ApplicationDetailModel : public QAbstractTableModel {
public:
  int rowCount(const QModelIndex &parent = QModelIndex()) const override;
  int columnCount(const QModelIndex &parent = QModelIndex()) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  void setRecord(const appinfo::ApplicationRecord *record);

private:
  std::vector<std::pair<std::string, std::string>> m_rows;
};

// The "App" page: the device's user or system applications, the details
// of the chosen one, and stopping or deleting one (deleting needs the
// customer's approval on the device).
class CApplicationInfoDlg : public QWidget, public ToolPage {
  Q_OBJECT
public:
  explicit CApplicationInfoDlg(ToolPageContext context, QWidget *parent = nullptr);
  ~CApplicationInfoDlg() override;

  // Reports, on the core's thread.
  void onApplicationListReceived(const std::string &text, bool flag) override;
  void onApplicationDeleted(const std::string &text) override;
  void onApplicationStopResult(const std::string &text, bool flag) override;

  bool hasData() const override;
  void requestData(RemoteViewerCore &core) override;

  void chooseMode(uint32_t mode);  // "Left" 1, "Right" 2
  void refresh();
  void copyToClipboard();
  void selectRow(int row);
  void deleteApplication(int row);
  void stopApplication(int row);
  void displayUpdate();

  uint32_t mode() const { return m_mode; }
  int selectedRow() const { return m_selected; }
  QString title() const;
  const ApplicationTableModel &model() const { return m_model; }
  const ApplicationDetailModel &details() const { return m_details; }
  QTableView *table() const { return m_table; }
  QTableView *detailList() const { return m_detailList; }
  CLoadingProgress *loading() const { return m_loading; }

protected:
  void resizeEvent(QResizeEvent *event) override;

private:
  bool connected() const;
  int rowOfPackage(const std::string &packageName) const;
  bool confirm(const std::string &question);
  void hideDetails();
  void layoutChildren();

  ToolPageContext m_context;
  ApplicationTableModel m_model;
  ApplicationDetailModel m_details;
  uint32_t m_mode = appinfo::kUserApplications;
  int m_selected = -1;
  QPushButton *m_left = nullptr;
  QPushButton *m_right = nullptr;
  QLabel *m_title = nullptr;
  QToolButton *m_refresh = nullptr;
  QToolButton *m_clipboard = nullptr;
  QTableView *m_table = nullptr;
  QTableView *m_detailList = nullptr;
  CIconCellDelegate *m_statusDelegate = nullptr;
  CIconCellDelegate *m_deleteDelegate = nullptr;
  CLoadingProgress *m_loading = nullptr;
  bool m_created = false;

  mutable std::mutex m_lock;  // guards the pending list and its flags
  PartedList<ApplicationItem> m_pending{appinfo::kMaxApplications};
  bool m_hasData = false;
};
