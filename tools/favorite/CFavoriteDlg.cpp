#include "tools/favorite/CFavoriteDlg.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTableView>

#include "core/mobile/MobileCommandWriter.h"
#include "resources/strings/StringTable.h"
#include "session/report/ReportEvents.h"
#include "base/log/AppLog.h"
#include "tools/common/ToolIcons.h"
#include "tools/common/ToolListStyle.h"
#include "tools/common/ToolPageFrame.h"
#include "resources/strings/PageTexts.h"

using namespace quicksettings;

namespace {

// The category names are texts 329 to 347 of the string table.
constexpr int kFirstCategoryText = 329;

// Index 4 reads text 333. An empty text falls back to the category's built-in grid name, so the
// cell is not left without a label.
QString categoryName(int index) {
  const std::string &text = loadString(kFirstCategoryText + index);
  return QString::fromStdString(text.empty() ? std::string(category(index).gridName) : text);
}


}  // namespace

int CategoryGridModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 10; }
int CategoryGridModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 2; }

// Categories run down the first column, then down the second: row 3 of column 1 is 3 + 10 = 13.
// The last cell, row 9 of column 1, would be 19, which is past the final category and gives -1.
int CategoryGridModel::categoryAt(int row, int column) {
  const int index = row + (column == 1 ? 10 : 0);
  return row >= 0 && row < 10 && column >= 0 && column < 2 && index < kCategoryCount ? index : -1;
}

QVariant CategoryGridModel::data(const QModelIndex &index, int role) const {
  const int c = categoryAt(index.row(), index.column());
  // Colours are answered before the category check, so that the blank last cell is coloured like
  // its row.
  if (role == Qt::BackgroundRole || role == Qt::ForegroundRole) return toolstyle::cellRole(index.row(), role);
  if (c < 0) return QVariant();
  if (role == Qt::DisplayRole) return categoryName(c);
  if (role == Qt::DecorationRole) return toolicons::categoryPixmap(c);
  return QVariant();
}

int SettingRowsModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}
int SettingRowsModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 1; }

QVariant SettingRowsModel::data(const QModelIndex &index, int role) const {
  const int r = index.row();
  if (!index.isValid() || r >= static_cast<int>(m_rows.size())) return QVariant();
  const Row &row = m_rows[r];
  switch (role) {
    case Qt::DisplayRole: return QString::fromStdString(row.text);
    case Qt::CheckStateRole:
      if (row.kind == RowKind::Switch) return row.checked ? Qt::Checked : Qt::Unchecked;
      return QVariant();
    case Qt::BackgroundRole: return row.indented ? QColor(Qt::white) : toolstyle::kTint;
    case Qt::ForegroundRole: return row.changeable ? toolstyle::kText : toolstyle::kGreyText;
    default: return QVariant();
  }
}

void SettingRowsModel::setRows(std::vector<Row> rows) {
  beginResetModel();
  m_rows = std::move(rows);
  endResetModel();
}

// For a cell 300 wide starting at 0, right() is 299 and the control covers 273 to 288. paint()
// ends the text at 265, short of the control. Painting and hit testing both use this rectangle, so
// they cannot drift apart.
QRect SettingRowDelegate::controlRect(const QRect &cell) {
  return QRect(cell.right() - 26, cell.center().y() - 8, 16, 16);
}

// Draws the whole row without the base class, so selection and focus marks do not appear. Colours
// come from the model's roles, while the kind, fold and check states are read from the row itself.
// A link has no control to draw.
void SettingRowDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const {
  const int r = index.row();
  if (r < 0 || r >= static_cast<int>(m_model.rows().size())) return;
  const Row &row = m_model.rows()[r];
  p->save();
  p->fillRect(option.rect, index.data(Qt::BackgroundRole).value<QColor>());
  const int indent = 10 + (row.indented ? 20 : 0);
  QRect text = option.rect.adjusted(indent, 0, -34, 0);
  p->setPen(index.data(Qt::ForegroundRole).value<QColor>());
  p->setFont(option.font);
  p->drawText(text, Qt::AlignVCenter | Qt::AlignLeft, QString::fromStdString(row.text));
  const QRect control = controlRect(option.rect);
  QStyleOptionButton button;
  button.rect = control;
  button.state = row.changeable ? QStyle::State_Enabled : QStyle::State_None;
  switch (row.kind) {
    case RowKind::Switch:
      button.state |= row.checked ? QStyle::State_On : QStyle::State_Off;
      QApplication::style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &button, p);
      break;
    case RowKind::Option:
      button.state |= row.checked ? QStyle::State_On : QStyle::State_Off;
      QApplication::style()->drawPrimitive(QStyle::PE_IndicatorRadioButton, &button, p);
      break;
    case RowKind::Group:
    case RowKind::List: {
      const QPixmap &arrow = toolicons::pixmap(row.unfolded ? toolicons::FoldOpen : toolicons::FoldClosed);
      p->drawPixmap(control.center() - QPoint(arrow.width() / 2, arrow.height() / 2), arrow);
      break;
    }
    case RowKind::Link: break;
  }
  p->restore();
}

// The hit area is 4 pixels larger than the control on each side, 24 by 24 in all. Returning true
// ends the handling of a left release here, so a check mark changes only through the store, after
// partClicked has been handled.
bool SettingRowDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                     const QModelIndex &index) {
  if (event->type() == QEvent::MouseButtonRelease) {
    auto *m = static_cast<QMouseEvent *>(event);
    if (m->button() == Qt::LeftButton) {
      const bool onControl = controlRect(option.rect).adjusted(-4, -4, 4, 4).contains(m->position().toPoint());
      emit partClicked(index.row(), onControl ? Control : Text);
      return true;
    }
  }
  return QStyledItemDelegate::editorEvent(event, model, option, index);
}

CFavoriteDlg::CFavoriteDlg(ToolPageContext context, QWidget *parent) : QWidget(parent), m_context(std::move(context)) {
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  m_title = toolframe::makeTitle(this, toolframe::text(pagetext::kQuickTitle));
  m_grid = new QTableView(this);
  m_grid->setModel(&m_categories);
  toolstyle::styleTable(m_grid);
  m_grid->setSelectionBehavior(QAbstractItemView::SelectItems);
  m_grid->horizontalHeader()->hide();
  m_grid->setIconSize(QSize(24, 24));
  m_grid->setShowGrid(false);
  connect(m_grid, &QTableView::clicked, this, [this](const QModelIndex &i) {
    clickCategory(CategoryGridModel::categoryAt(i.row(), i.column()));
  });
  connect(m_grid, &QTableView::doubleClicked, this, [this](const QModelIndex &i) {
    doubleClickCategory(CategoryGridModel::categoryAt(i.row(), i.column()));
  });

  m_detailTitle = toolframe::makeTitle(this, toolframe::text(category(0).titleText));
  m_detail = new QTableView(this);
  m_detail->setModel(&m_rows);
  toolstyle::styleTable(m_detail);
  m_detail->horizontalHeader()->hide();
  m_detail->setShowGrid(false);
  m_detail->setSelectionMode(QAbstractItemView::NoSelection);
  auto *delegate = new SettingRowDelegate(m_rows, m_detail);
  m_detail->setItemDelegate(delegate);
  connect(delegate, &SettingRowDelegate::partClicked, this, &CFavoriteDlg::clickRow);
  // From here on resizeEvent may lay out the children; earlier they might not exist yet.
  m_created = true;
  rebuild();
}

CFavoriteDlg::~CFavoriteDlg() = default;

// The store belongs to the window's thread, so only parsing and logging happen here and the
// finished report is moved into the posted call. A report that stops at a missing key is logged
// and still applied. One for a category that is not on show updates the store without a rebuild.
void CFavoriteDlg::onQuickSettingReport(uint32_t settingType, bool, const std::string &text) {
  tooljson::Tree tree;
  std::string error;
  if (!tooljson::parse(text, tree, error)) {
    writeAppLog("[QuickSetting] report of type %u dropped: %s", settingType, error.c_str());
    return;
  }
  Report report = read(settingType, tree);
  for (const auto &line : traceLines(report)) writeAppLog("%s", line.c_str());
  if (!report.missingKey.empty())
    writeAppLog("[QuickSetting] report of type %u stops at the missing \"%s\"", settingType, report.missingKey.c_str());
  toolframe::post(this, [this, report = std::move(report)] {
    m_store.apply(report);
    if (category(m_store.currentCategory()).reportType == report.reportType) rebuild();
  });
}

void CFavoriteDlg::onQuickSettingAck(uint32_t settingType, uint8_t result) {
  writeAppLog("[QuickSetting] onQuickSettingResult [settingType : %u][result : %s]", settingType,
              result == 1 ? "true" : "false");
  // the answer names the type only: the setting is the last change sent with it
  toolframe::post(this, [this, settingType, result] {
    auto sent = m_changesSent.find(settingType);
    const std::string name = sent != m_changesSent.end() ? sent->second : "type " + std::to_string(settingType);
    sessionreport::quickSetting(name, result == 1 ? "done" : "refused");
  });
}

bool CFavoriteDlg::connected() const { return m_context.commands && m_context.commands(); }

QString CFavoriteDlg::detailTitle() const { return m_detailTitle->text(); }

void CFavoriteDlg::send(const Command &c) {
  if (c.kind == Command::Send) {
    const uint32_t type = c.type, code = c.code, value = c.value;
    for (const SettingDef &def : vocabulary())
      if (code != 0 && def.changeType == type && def.changeCode == code) m_changesSent[type] = def.key;
    sendToolCommand(m_context.commands, "quick setting",
                    [=](MobileCommandWriter &w) { w.sendQuickSetting(type, code, value); });
  } else if (c.kind == Command::OpenScreen) {
    const uint16_t screen = c.screen;
    sendToolCommand(m_context.commands, "settings screen request",
                    [screen](MobileCommandWriter &w) { w.sendMoveToSettingScreen(screen); });
  }
}

// The title is set here because rebuild() does not touch it. The rebuild after the query shows
// what the store already holds for the category; the device's report brings a second one. Blank
// cells arrive as -1 and are ignored.
void CFavoriteDlg::clickCategory(int index) {
  if (!connected() || index < 0 || index >= kCategoryCount) return;
  Command query = m_store.selectCategory(index);
  m_detailTitle->setText(toolframe::text(category(index).titleText));
  send(query);
  rebuild();
}

void CFavoriteDlg::doubleClickCategory(int index) {
  if (!connected() || index < 0 || index >= kCategoryCount) return;
  send(Store::openScreen(index));
}

// Links react to a click anywhere in the row, the other kinds only to one on their control.
void CFavoriteDlg::clickRow(int r, SettingRowDelegate::Part part) {
  if (!connected() || r < 0 || r >= static_cast<int>(m_rows.rows().size())) return;
  // This is a copy because setRows replaces the model's vector, which may happen if a report is
  // applied while a question is open.
  const Row row = m_rows.rows()[r];
  Command c;
  switch (row.kind) {
    case RowKind::Link: c = m_store.clickLink(); break;
    case RowKind::Group:
    case RowKind::List:
      if (part == SettingRowDelegate::Control) c = m_store.clickFold(row);
      break;
    case RowKind::Option:
      if (part == SettingRowDelegate::Control) c = m_store.clickOption(row);
      break;
    case RowKind::Switch:
      if (part != SettingRowDelegate::Control) break;
      c = m_store.clickCheckBox(row);
      if (c.kind == Command::Send && c.confirm != Confirm::None) {
        const std::string question = loadString(c.confirm == Confirm::Wifi ? pagetext::kQuickWifiQuestion : pagetext::kQuickDataQuestion);
        const bool ok = m_context.confirm ? m_context.confirm(question)
                                          : toolframe::askOkCancel(this, QString::fromStdString(question));
        // Declining leaves before confirmSwitch, so nothing is sent and the row keeps its look.
        if (!ok) return;
        m_store.confirmSwitch(row, c);
      }
      break;
  }
  if (c.kind == Command::None) return;
  send(c);
  rebuild();
}

// The layout is done again because the number of rows decides whether the detail list needs room
// for a scroll bar.
void CFavoriteDlg::rebuild() {
  writeAppLog("UpdateSettingDetailList : [m_currentScreen : %d]", m_store.currentCategory());
  m_rows.setRows(m_store.rows());
  layoutChildren();
}

void CFavoriteDlg::resizeEvent(QResizeEvent *) {
  if (m_created) layoutChildren();
}

// Both tables get the same height, half the window less 73. At a height of 600 that is 227: the
// grid ends at 255, the detail title stands at 285 and the detail list runs from 310 to 537.
void CFavoriteDlg::layoutChildren() {
  m_title->setGeometry(3, 3, std::max(0, width() - 6), 25);
  const int w = std::max(0, width() - 4);
  const int gridHeight = std::max(0, height() / 2 - 73);
  m_grid->setGeometry(2, 28, w, gridHeight);
  const int titleY = 28 + gridHeight + 30;
  m_detailTitle->setGeometry(2, titleY, 200, 22);
  m_detail->setGeometry(2, titleY + 25, w, gridHeight);
  auto fit = [](QTableView *v, int columns, int rows) {
    int width = v->viewport()->width();
    if (rows * toolstyle::kRowHeight > v->height()) width = v->width() - v->verticalScrollBar()->sizeHint().width() - 2;
    else width = v->width() - 2;
    for (int c = 0; c < columns; ++c) v->setColumnWidth(c, std::max(0, width / columns));
  };
  // With a page 300 wide the tables are 296; if no scroll bar is needed, 294 is shared out and
  // each grid column gets 147.
  fit(m_grid, 2, 10);
  fit(m_detail, 1, m_rows.rowCount());
}
