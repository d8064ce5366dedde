#pragma once

#include <QAbstractListModel>
#include <QWidget>

#include <string>
#include <vector>

#include "session/ToolReports.h"
#include "tools/common/ToolCommands.h"
#include "tools/common/ToolWorker.h"
#include "tools/logic/DeviceLogLogic.h"
#include "tools/logic/LogFeed.h"

class CLoadingProgress;
class QCheckBox;
class QComboBox;
class QLabel;
class QListView;
class QPushButton;
class QToolButton;

// One row per log entry: "date time" over the message, with the level's
// icon. Texts are made only for the rows being painted.
class LogListModel : public QAbstractListModel {
public:
  int rowCount(const QModelIndex &parent = QModelIndex()) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  void setRecords(std::vector<devicelog::LogRecord> records);
  // Rows at the end, in one insertion.
  void append(std::vector<devicelog::LogRecord> records);
  // Only the first `rows` rows stay.
  void truncate(size_t rows);
  const std::vector<devicelog::LogRecord> &records() const { return m_records; }
  // Counts the logs set (and cuts), so that what was measured of a row is
  // not taken for a row of the next log; appended rows keep it.
  uint64_t generation() const { return m_generation; }

private:
  std::vector<devicelog::LogRecord> m_records;
  uint64_t m_generation = 1;
};

// The "Log" page: the technician picks log levels and a line count, opens
// the device's log and can copy it.
class CLogInfoDlg : public QWidget, public ToolPage {
  Q_OBJECT
public:
  explicit CLogInfoDlg(ToolCommandSource commands, QWidget *parent = nullptr);
  ~CLogInfoDlg() override;

  // The device's report, on the core's thread.
  void onLogInfoReceived(const std::string &text, bool flag) override;

  void open();  // "Open"
  // Waits until the reports handed over so far have been read.
  void waitForReports() { m_worker.drain(); }
  void copyToClipboard();
  // Shows what the reader has handed over since the last time.
  void displayUpdate();

  void setLevelChecked(int index, bool checked);
  void setLineChoice(int choice);
  const LogListModel &model() const { return m_model; }
  QListView *grid() const { return m_grid; }
  CLoadingProgress *loading() const { return m_loading; }

protected:
  void resizeEvent(QResizeEvent *event) override;
  void paintEvent(QPaintEvent *event) override;

private:
  void layoutChildren();

  ToolCommandSource m_commands;
  LogListModel m_model;
  QLabel *m_title = nullptr;
  QToolButton *m_clipboard = nullptr;
  QListView *m_grid = nullptr;
  QCheckBox *m_levels[devicelog::kLevelCount] = {};
  QComboBox *m_lines = nullptr;
  QPushButton *m_open = nullptr;
  CLoadingProgress *m_loading = nullptr;
  bool m_created = false;

  // The log being read, handed to the window in batches.
  devicelog::LogFeed m_feed;
  // Reads the reports; last, so it stops first.
  ToolWorker m_worker;
};
