/*
 * Shows the device's system report as a two-column table. A report arrives as text on the core's
 * thread, where onSystemInfoUpdate() parses it and leaves the result in m_pending under m_lock. It
 * then posts showPending() to the panel, which takes the result out and hands it to
 * SystemInfoModel. refresh() starts the cycle by sending a request and showing the loading
 * indicator, which stops when a report is shown or dropped.
 */
#include "tools/system/CSystemInfoDlg.h"

#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QTableView>
#include <QToolButton>

#include "core/mobile/MobileCommandWriter.h"
#include "base/log/AppLog.h"
#include "tools/common/CLoadingProgress.h"
#include "tools/common/CopyList.h"
#include "tools/common/ToolListStyle.h"
#include "tools/common/ToolPageFrame.h"
#include "resources/strings/PageTexts.h"
#include "resources/strings/StringTable.h"
#include "session/report/SessionReport.h"

namespace {

// The model and the OS of a complete report reach the session's report.
void reportDeviceSystem(const tooljson::Tree &tree, const systeminfo::Report &report) {
  // A report with a missing key is not passed on, so the session's report gets no partly filled
  // device entry.
  if (!report.missingKey.empty()) return;
  const std::string android = tooljson::text(tree, "AndVer");
  const std::string build = tooljson::text(tree, "OsVer");
  std::string os = "Android " + android;
  // The build is optional: "13" with build "X1" gives "Android 13 (X1)", without a build just
  // "Android 13".
  if (!build.empty()) os += " (" + build + ")";
  sessionreport::deviceSystem(tooljson::text(tree, "Manufacturer"), tooljson::text(tree, "ModelNumber"), os);
}

}  // namespace

int SystemInfoModel::rowCount(const QModelIndex &parent) const {
  // Rows follow the values, not the labels, so the table is empty before the first report although
  // m_labels already holds the fixed labels. A valid parent gives 0 because table cells have no
  // children.
  return parent.isValid() ? 0 : static_cast<int>(m_values.size());
}

int SystemInfoModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 2; }

QVariant SystemInfoModel::data(const QModelIndex &index, int role) const {
  const int r = index.row();
  if (!index.isValid() || r >= static_cast<int>(m_values.size())) return QVariant();
  if (role == Qt::DisplayRole) {
    // A value without a matching label still gets its row, with an empty first cell.
    if (index.column() == 0) return r < static_cast<int>(m_labels.size()) ? QString::fromStdString(m_labels[r]) : QString();
    return QString::fromStdString(m_values[r]);
  }
  return toolstyle::cellRole(r, role);
}

QVariant SystemInfoModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
  return toolframe::text(section == 0 ? pagetext::kSystemItem : pagetext::kSystemContents);
}

void SystemInfoModel::setRows(std::vector<std::string> labels, std::vector<std::string> values) {
  // The reset pair tells attached views to drop their old indexes and read the row count again;
  // both lists must change between the two calls.
  beginResetModel();
  m_labels = std::move(labels);
  m_values = std::move(values);
  endResetModel();
}

CSystemInfoDlg::CSystemInfoDlg(ToolCommandSource commands, QWidget *parent)
    : QWidget(parent), m_commands(std::move(commands)) {
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  m_title = toolframe::makeTitle(this, toolframe::text(pagetext::kSystemTitle));
  m_refresh = toolframe::makeHeaderButton(this, toolicons::Refresh, toolframe::text(pagetext::kRefresh), QStringLiteral("refresh"));
  m_clipboard =
      toolframe::makeHeaderButton(this, toolicons::Clipboard, toolframe::text(pagetext::kCopyToClipboard), QStringLiteral("clipboard"));
  m_list = new QTableView(this);
  m_list->setModel(&m_model);
  toolstyle::styleTable(m_list);
  m_loading = new CLoadingProgress(this);
  connect(m_refresh, &QToolButton::clicked, this, &CSystemInfoDlg::refresh);
  connect(m_clipboard, &QToolButton::clicked, this, &CSystemInfoDlg::copyToClipboard);
  // From here on the child pointers are set, so resizeEvent() may lay them out.
  m_created = true;
  layoutChildren();
}

CSystemInfoDlg::~CSystemInfoDlg() = default;

void CSystemInfoDlg::onSystemInfoUpdate(const std::string &text) {
  tooljson::Tree tree;
  std::string error;
  if (!tooljson::parse(text, tree, error)) {
    writeAppLog("[SystemInfo] report dropped: %s", error.c_str());
    // The indicator is a widget, so it is stopped through a post and not from the core's thread.
    toolframe::post(this, [this] { m_loading->stop(); });
    return;
  }
  systeminfo::Report report = systeminfo::read(tree);
  if (!report.missingKey.empty()) writeAppLog("[SystemInfo] report without \"%s\": no rows", report.missingKey.c_str());
  reportDeviceSystem(tree, report);
  {
    // The lock is held just for the hand-over; parsing and logging are done outside it.
    std::lock_guard<std::mutex> g(m_lock);
    m_pending = std::move(report);
  }
  toolframe::post(this, [this] { showPending(); });
}

void CSystemInfoDlg::showPending() {
  m_loading->stop();
  systeminfo::Report report;
  {
    std::lock_guard<std::mutex> g(m_lock);
    report = std::move(m_pending);
    // A moved-from report has unspecified contents, so m_pending is set back to an empty one.
    m_pending = systeminfo::Report();
  }
  // The labels are worked out from the report before its values are moved away in the next call.
  std::vector<std::string> labels = systeminfo::labelsOf(report);
  m_model.setRows(std::move(labels), std::move(report.values));
  // The new row count can make the scroll bar appear or vanish, which changes the column widths.
  layoutChildren();
}

void CSystemInfoDlg::refresh() {
  // Without a command writer no answer would come, and the loading indicator would have nothing to
  // stop it.
  if (!m_commands || !m_commands()) return;
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_pending = systeminfo::Report();
  }
  m_loading->start();
  sendToolCommand(m_commands, "system information request", [](MobileCommandWriter &w) { w.sendSystemInfoRequest(); });
}

void CSystemInfoDlg::copyToClipboard() { copyListToClipboard(m_model); }

void CSystemInfoDlg::resizeEvent(QResizeEvent *) {
  if (m_created) layoutChildren();
}

void CSystemInfoDlg::layoutChildren() {
  m_title->setGeometry(3, 3, width() - 6, toolframe::kHeaderHeight - 4);
  toolframe::placeHeaderButtons(this, m_refresh, m_clipboard);
  const QRect area(2, 28, std::max(0, width() - 4), std::max(0, height() - 38));
  m_list->setGeometry(area);
  m_loading->setGeometry(area);
  // At 380 by 400 the area is 376 by 362, which leaves 372 for two columns of 186. When the rows
  // do not fit below the header, the scroll bar's width is taken off first. The max() calls keep
  // sizes from going negative in a very small panel.
  int w = area.width() - 4;
  if (m_model.rowCount() * toolstyle::kRowHeight > area.height() - m_list->horizontalHeader()->height())
    w -= m_list->verticalScrollBar()->sizeHint().width();
  m_list->setColumnWidth(0, std::max(0, w / 2));
  m_list->setColumnWidth(1, std::max(0, w / 2));
}
