#pragma once

#include <QAbstractTableModel>
#include <QWidget>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "session/ToolReports.h"
#include "tools/common/ToolCommands.h"
#include "tools/logic/ProcessInfoLogic.h"

class CIconCellDelegate;
class CLoadingProgress;
class QLabel;
class QTableView;
class QToolButton;

// Process, CPU, Memory and Finish (the end-process picture).
class ProcessTableModel : public QAbstractTableModel {
public:
  enum Column { Process, Cpu, Memory, Finish };
  int rowCount(const QModelIndex &parent = QModelIndex()) const override;
  int columnCount(const QModelIndex &parent = QModelIndex()) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // Takes the new list in place of the shown one: rows that changed are
  // redrawn, rows beyond the shorter list are inserted or removed at the
  // end; the rest of the table (selection, scroll position) stays.
  void setRecords(std::vector<processinfo::ProcessRecord> records);
  void removeRecord(int row);
  const std::vector<processinfo::ProcessRecord> &records() const { return m_records; }

private:
  std::vector<processinfo::ProcessRecord> m_records;
};

// CPU, memory and storage use as percentage bars.
class SummaryModel : public QAbstractTableModel {
public:
  explicit SummaryModel(const std::atomic<int> *percentages) : m_percentages(percentages) {}
  int rowCount(const QModelIndex &parent = QModelIndex()) const override;
  int columnCount(const QModelIndex &parent = QModelIndex()) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  void redraw();

private:
  const std::atomic<int> *m_percentages;
};

// The "Process" page: the device's CPU, memory and storage use and its
// running processes, which the technician can refresh, copy and end.
class CProcessInfoDlg : public QWidget, public ToolPage {
  Q_OBJECT
public:
  explicit CProcessInfoDlg(ToolPageContext context, QWidget *parent = nullptr);
  ~CProcessInfoDlg() override;

  // Reports, on the core's thread.
  void onProcessInfoUpdate(const std::string &text, uint8_t flag) override;
  void onMemoryInfo(const std::string &text) override;
  void onProcessKillResult(bool success, const std::string &text) override;

  bool hasData() const override;
  void requestData(RemoteViewerCore &core) override;

  void refresh();
  void copyToClipboard();
  // The click on the end-process picture of a row.
  void endProcess(int row);
  // Moves the completed list to the table (the display update).
  void displayUpdate();

  const ProcessTableModel &model() const { return m_model; }
  const SummaryModel &summary() const { return m_summary; }
  QTableView *table() const { return m_table; }
  QTableView *summaryList() const { return m_summaryList; }
  CLoadingProgress *loading() const { return m_loading; }
  bool requestPending() const;

protected:
  void resizeEvent(QResizeEvent *event) override;

private:
  void layoutChildren();

  ToolPageContext m_context;
  std::atomic<int> m_percentages[3] = {0, 0, 0};  // CPU, memory, disk
  ProcessTableModel m_model;
  SummaryModel m_summary{m_percentages};
  QLabel *m_title = nullptr;
  QToolButton *m_refresh = nullptr;
  QToolButton *m_clipboard = nullptr;
  QTableView *m_summaryList = nullptr;
  QTableView *m_table = nullptr;
  CIconCellDelegate *m_finishDelegate = nullptr;
  CLoadingProgress *m_loading = nullptr;
  bool m_created = false;

  mutable std::mutex m_lock;  // guards the pending list and its flags
  PartedList<processinfo::ProcessRecord> m_pending{processinfo::kMaxProcesses};
  processinfo::RequestState m_state;
};
