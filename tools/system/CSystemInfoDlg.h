#pragma once

#include <QAbstractTableModel>
#include <QWidget>

#include <mutex>
#include <string>
#include <vector>

#include "session/ToolReports.h"
#include "tools/common/ToolCommands.h"
#include "tools/logic/SystemInfoLogic.h"

class CLoadingProgress;
class QLabel;
class QTableView;
class QToolButton;

// Item and contents of the system table.
class SystemInfoModel : public QAbstractTableModel {
public:
  int rowCount(const QModelIndex &parent = QModelIndex()) const override;
  int columnCount(const QModelIndex &parent = QModelIndex()) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  void setRows(std::vector<std::string> labels, std::vector<std::string> values);

private:
  std::vector<std::string> m_labels = systeminfo::fixedLabels();
  std::vector<std::string> m_values;
};

// The "System" page: the facts of the connected device (telephone number,
// model, versions, memory, storage, battery, ...), refreshed on request and
// copied to the clipboard as label, tab, value lines.
class CSystemInfoDlg : public QWidget, public ToolPage {
  Q_OBJECT
public:
  explicit CSystemInfoDlg(ToolCommandSource commands, QWidget *parent = nullptr);
  ~CSystemInfoDlg() override;

  // The device's report; on the core's thread.
  void onSystemInfoUpdate(const std::string &text) override;

  void refresh();
  void copyToClipboard();

  const SystemInfoModel &model() const { return m_model; }
  QTableView *list() const { return m_list; }
  CLoadingProgress *loading() const { return m_loading; }

protected:
  void resizeEvent(QResizeEvent *event) override;

private:
  void showPending();
  void layoutChildren();

  ToolCommandSource m_commands;
  SystemInfoModel m_model;
  QLabel *m_title = nullptr;
  QToolButton *m_refresh = nullptr;
  QToolButton *m_clipboard = nullptr;
  QTableView *m_list = nullptr;
  CLoadingProgress *m_loading = nullptr;
  bool m_created = false;

  std::mutex m_lock;  // guards the pending report
  systeminfo::Report m_pending;
};
