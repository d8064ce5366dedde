#pragma once

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <map>
#include <string>
#include <vector>

#include "session/ToolReports.h"
#include "tools/common/ToolCommands.h"
#include "tools/logic/QuickSettingsLogic.h"

class QLabel;
class QTableView;

// The 19 categories in two columns of ten.
class CategoryGridModel : public QAbstractTableModel {
public:
  int rowCount(const QModelIndex &parent = QModelIndex()) const override;
  int columnCount(const QModelIndex &parent = QModelIndex()) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  // Category of a cell, or -1 for the empty last cell.
  static int categoryAt(int row, int column);
};

// The current category's rows.
class SettingRowsModel : public QAbstractTableModel {
public:
  int rowCount(const QModelIndex &parent = QModelIndex()) const override;
  int columnCount(const QModelIndex &parent = QModelIndex()) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  void setRows(std::vector<quicksettings::Row> rows);
  const std::vector<quicksettings::Row> &rows() const { return m_rows; }

private:
  std::vector<quicksettings::Row> m_rows;
};

// Draws a setting row (indent, check box, selection mark, fold arrow,
// greyed text) and tells which part of it a click hit.
class SettingRowDelegate : public QStyledItemDelegate {
  Q_OBJECT
public:
  enum Part { Text, Control };
  SettingRowDelegate(const SettingRowsModel &model, QObject *parent) : QStyledItemDelegate(parent), m_model(model) {}
  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;
  // The check box, selection mark or fold arrow of a row.
  static QRect controlRect(const QRect &cell);

signals:
  void partClicked(int row, SettingRowDelegate::Part part);

private:
  const SettingRowsModel &m_model;
};

// The "Favorite" page: a grid of 19 setting categories and, below it, the
// chosen category's settings as a folding tree of switches, option lists
// and links that open the matching screen on the device.
class CFavoriteDlg : public QWidget, public ToolPage {
  Q_OBJECT
public:
  explicit CFavoriteDlg(ToolPageContext context, QWidget *parent = nullptr);
  ~CFavoriteDlg() override;

  // Reports, on the core's thread.
  void onQuickSettingReport(uint32_t settingType, bool isEnd, const std::string &text) override;
  void onQuickSettingAck(uint32_t settingType, uint8_t result) override;

  // The technician's clicks.
  void clickCategory(int index);
  void doubleClickCategory(int index);
  void clickRow(int row, SettingRowDelegate::Part part);

  int currentCategory() const { return m_store.currentCategory(); }
  QString detailTitle() const;
  const SettingRowsModel &rows() const { return m_rows; }
  const quicksettings::Store &store() const { return m_store; }
  QTableView *grid() const { return m_grid; }
  QTableView *detailList() const { return m_detail; }

protected:
  void resizeEvent(QResizeEvent *event) override;

private:
  bool connected() const;
  void send(const quicksettings::Command &command);
  // The setting of the last change sent with each type (the device's
  // answer names the type only).
  std::map<uint32_t, std::string> m_changesSent;
  void rebuild();
  void layoutChildren();

  ToolPageContext m_context;
  quicksettings::Store m_store;  // window thread only
  CategoryGridModel m_categories;
  SettingRowsModel m_rows;
  QLabel *m_title = nullptr;
  QLabel *m_detailTitle = nullptr;
  QTableView *m_grid = nullptr;
  QTableView *m_detail = nullptr;
  bool m_created = false;
};
