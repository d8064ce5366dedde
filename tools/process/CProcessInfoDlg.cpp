#include "tools/process/CProcessInfoDlg.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>

#include "core/RemoteViewerCore.h"
#include "core/mobile/MobileCommandWriter.h"
#include "base/log/AppLog.h"
#include "tools/common/CIconCellDelegate.h"
#include "tools/common/CLoadingProgress.h"
#include "tools/common/CopyList.h"
#include "tools/common/ToolIcons.h"
#include "tools/common/ToolListStyle.h"
#include "tools/common/ToolPageFrame.h"
#include "resources/strings/PageTexts.h"
#include "resources/strings/StringTable.h"

namespace {

// The summary's percentage cell: a bar over the cell with the value as text.
class PercentBarDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // The base class paint is not called, so the row's background has to be filled here first. The
  // bar's length uses the UserRole number, clamped so that it cannot leave the frame: 25 in a
  // frame 200 wide fills 50. The text comes from DisplayRole and is not clamped.
  void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
    p->fillRect(option.rect, index.data(Qt::BackgroundRole).value<QColor>());
    const int value = std::clamp(index.data(Qt::UserRole).toInt(), 0, 100);
    const QRect frame = option.rect.adjusted(4, 3, -4, -3);
    p->fillRect(frame, Qt::white);
    p->fillRect(QRect(frame.left(), frame.top(), frame.width() * value / 100, frame.height()), toolstyle::kBarColour);
    p->setPen(QColor(0xA0, 0xB4, 0xD0));
    p->drawRect(frame.adjusted(0, 0, -1, -1));
    p->setPen(toolstyle::kText);
    p->drawText(frame, Qt::AlignCenter, index.data(Qt::DisplayRole).toString());
  }
};

// The text cells of the process table: the row's background (or the
// selection's), then the text on one line, cut with an ellipsis inside the
// style's margins. Drawn here rather than through the style's item drawing,
// which lays every text out several times: with a long list refreshed again
// and again that was most of the window thread's time.
class ProcessTextDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
    const bool selected = option.state & QStyle::State_Selected;
    const QColor background =
        selected ? option.palette.color(QPalette::Highlight) : index.data(Qt::BackgroundRole).value<QColor>();
    if (background.isValid()) p->fillRect(option.rect, background);
    const QString text = index.data(Qt::DisplayRole).toString();
    if (text.isEmpty()) return;
    const QWidget *view = option.widget;
    const QStyle *style = view ? view->style() : QApplication::style();
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    const QRect area = option.rect.adjusted(margin, 0, -margin, 0);
    p->save();
    p->setFont(option.font);
    p->setPen(selected ? option.palette.color(QPalette::HighlightedText) : index.data(Qt::ForegroundRole).value<QColor>());
    p->drawText(area, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                option.fontMetrics.elidedText(text, Qt::ElideRight, area.width()));
    p->restore();
  }
};

}  // namespace

// A valid parent has no rows, which keeps the model a flat table; the other counts follow the same
// rule.
int ProcessTableModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_records.size());
}

int ProcessTableModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 4; }

QVariant ProcessTableModel::data(const QModelIndex &index, int role) const {
  const int r = index.row();
  if (!index.isValid() || r >= static_cast<int>(m_records.size())) return QVariant();
  const auto &rec = m_records[r];
  if (role == Qt::DisplayRole) {
    switch (index.column()) {
      case Process: return QString::fromStdString(rec.label);
      case Cpu: return QString::fromStdString(rec.cpu);
      case Memory: return QString::fromStdString(rec.mem);
      default: return QString();
    }
  }
  // The Finish column has only this picture and no text; CIconCellDelegate turns a click on it
  // into endProcess.
  if (role == Qt::DecorationRole && index.column() == Finish) return toolicons::pixmap(toolicons::EndProcess);
  return toolstyle::cellRole(r, role);
}

QVariant ProcessTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
  static const int kHeaders[] = {pagetext::kProcessColumn, pagetext::kProcessCpu, pagetext::kProcessMemory,
                                 pagetext::kProcessFinish};
  return section >= 0 && section < 4 ? toolframe::text(kHeaders[section]) : QVariant();
}

namespace {
bool sameRow(const processinfo::ProcessRecord &a, const processinfo::ProcessRecord &b) {
  return a.pid == b.pid && a.label == b.label && a.mem == b.mem && a.cpu == b.cpu && a.name == b.name;
}
}  // namespace

void ProcessTableModel::setRecords(std::vector<processinfo::ProcessRecord> records) {
  const size_t shown = m_records.size();
  const size_t common = std::min(shown, records.size());
  // Runs of changed rows, each redrawn with one notice.
  size_t i = 0;
  while (i < common) {
    if (sameRow(m_records[i], records[i])) {
      ++i;
      continue;
    }
    const size_t first = i;
    for (; i < common && !sameRow(m_records[i], records[i]); ++i) m_records[i] = std::move(records[i]);
    emit dataChanged(index(static_cast<int>(first), 0), index(static_cast<int>(i) - 1, columnCount() - 1));
  }
  if (records.size() > shown) {
    beginInsertRows(QModelIndex(), static_cast<int>(shown), static_cast<int>(records.size()) - 1);
    m_records.insert(m_records.end(), std::make_move_iterator(records.begin() + static_cast<std::ptrdiff_t>(shown)),
                     std::make_move_iterator(records.end()));
    endInsertRows();
  } else if (records.size() < shown) {
    beginRemoveRows(QModelIndex(), static_cast<int>(records.size()), static_cast<int>(shown) - 1);
    m_records.resize(records.size());
    endRemoveRows();
  }
}

// A row outside the table, such as -1, changes nothing. The erase must stay between the begin and
// end calls, or the view's row count and the records disagree.
void ProcessTableModel::removeRecord(int row) {
  if (row < 0 || row >= static_cast<int>(m_records.size())) return;
  beginRemoveRows(QModelIndex(), row, row);
  m_records.erase(m_records.begin() + row);
  endRemoveRows();
  // the rows below changed their tint
  if (row < static_cast<int>(m_records.size())) emit dataChanged(index(row, 0), index(rowCount() - 1, 3));
}

int SummaryModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 3; }
int SummaryModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 2; }

// Rows 0, 1 and 2 are CPU, memory and storage, the order in which onMemoryInfo fills the array.
// The second column gives the value twice: as text for DisplayRole and as a number for
// PercentBarDelegate.
QVariant SummaryModel::data(const QModelIndex &index, int role) const {
  const int r = index.row();
  if (!index.isValid() || r > 2) return QVariant();
  const int percent = m_percentages[r].load();
  if (index.column() == 0) {
    if (role == Qt::DisplayRole) return QString::fromStdString(processinfo::summaryLabels()[r]);
    if (role == Qt::DecorationRole)
      return toolicons::pixmap(r == 0 ? toolicons::Cpu : r == 1 ? toolicons::Memory : toolicons::Storage);
  } else {
    if (role == Qt::DisplayRole) return QStringLiteral("%1%").arg(percent);
    if (role == Qt::UserRole) return percent;
  }
  return toolstyle::cellRole(r, role);
}

// The array changes without the model noticing, so the view repaints only after this call. It has
// to run on the window's thread.
void SummaryModel::redraw() { emit dataChanged(index(0, 0), index(2, 1)); }

CProcessInfoDlg::CProcessInfoDlg(ToolPageContext context, QWidget *parent)
    : QWidget(parent), m_context(std::move(context)) {
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  m_title = toolframe::makeTitle(this, toolframe::text(pagetext::kProcessTitle));
  m_refresh = toolframe::makeHeaderButton(this, toolicons::Refresh, toolframe::text(pagetext::kRefresh), QStringLiteral("refresh"));
  m_clipboard = toolframe::makeHeaderButton(this, toolicons::Clipboard, toolframe::text(pagetext::kCopyToClipboard),
                                            QStringLiteral("clipboard"));

  m_summaryList = new QTableView(this);
  m_summaryList->setModel(&m_summary);
  toolstyle::styleTable(m_summaryList);
  m_summaryList->horizontalHeader()->hide();
  m_summaryList->verticalHeader()->setDefaultSectionSize(20);
  QFont small = m_summaryList->font();  // 20-pixel rows hold 12-pixel text in any language
  small.setPixelSize(12);
  m_summaryList->setFont(small);
  m_summaryList->setFrameShape(QFrame::NoFrame);  // three 20-pixel rows fill its 60 pixels
  m_summaryList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_summaryList->setItemDelegateForColumn(1, new PercentBarDelegate(m_summaryList));

  m_table = new QTableView(this);
  m_table->setModel(&m_model);
  toolstyle::styleTable(m_table);
  m_table->setItemDelegate(new ProcessTextDelegate(m_table));
  m_finishDelegate = new CIconCellDelegate(true, m_table);
  m_table->setItemDelegateForColumn(ProcessTableModel::Finish, m_finishDelegate);
  connect(m_finishDelegate, &CIconCellDelegate::iconClicked, this,
          [this](const QModelIndex &index) { endProcess(index.row()); });

  m_loading = new CLoadingProgress(this);
  connect(m_refresh, &QToolButton::clicked, this, &CProcessInfoDlg::refresh);
  connect(m_clipboard, &QToolButton::clicked, this, &CProcessInfoDlg::copyToClipboard);
  m_created = true;
  displayUpdate();
  m_loading->start();
}

CProcessInfoDlg::~CProcessInfoDlg() = default;

// A list may come in several parts, and a nonzero flag marks the last. The lock covers the whole
// part, so displayUpdate cannot take the list halfway through one.
void CProcessInfoDlg::onProcessInfoUpdate(const std::string &text, uint8_t flag) {
  const bool last = flag != 0;
  bool post = false;
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_pending.beginPart();
    tooljson::Tree tree;
    std::string error;
    // A part that cannot be parsed adds nothing, but its flag still counts: if it is the last one,
    // the list is completed with what the other parts brought and the request ends.
    if (tooljson::parse(text, tree, error)) processinfo::readProcesses(tree, m_pending);
    else writeAppLog("[ProcessInfo] report part dropped: %s", error.c_str());
    if (last) {
      if (m_pending.dropped())
        writeAppLog("[ProcessInfo] list of more than %zu processes: %zu left out", m_pending.cap(), m_pending.dropped());
      m_state.hasData = true;
      m_pending.completePart();
      m_state.requestPending = false;
      post = true;
    }
    writeAppLog("[RemoteConnection] setProcessInfoData end");
  }
  // Posted after the lock is released, because displayUpdate takes the same non-recursive mutex.
  if (post) toolframe::post(this, [this] { displayUpdate(); });
}

// Needs no lock, as the three values are atomics. A report that cannot be parsed leaves the old
// percentages on show.
void CProcessInfoDlg::onMemoryInfo(const std::string &text) {
  tooljson::Tree tree;
  std::string error;
  if (!tooljson::parse(text, tree, error)) {
    writeAppLog("[ProcessInfo] memory report dropped: %s", error.c_str());
    return;
  }
  processinfo::Percentages p = processinfo::readPercentages(tree);
  m_percentages[0] = p.cpu;
  m_percentages[1] = p.memory;
  m_percentages[2] = p.disk;
  writeAppLog("[RemoteConnection] MemoryPercentage : %d / CPUPercentage : %d / DiskPercentage : %d", p.memory, p.cpu,
              p.disk);
  toolframe::post(this, [this] { m_summary.redraw(); });
}

void CProcessInfoDlg::onProcessKillResult(bool success, const std::string &text) {
  if (!success) return;
  // The name is copied into the closure, since the reference may no longer be valid when the
  // closure runs. The row is looked up only then, in the table as it stands at that moment.
  toolframe::post(this, [this, name = text] {
    // Only the ended process goes; the rest of the table stays as shown.
    m_model.removeRecord(processinfo::findByName(m_model.records(), name));
  });
}

bool CProcessInfoDlg::hasData() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_state.hasData;
}

bool CProcessInfoDlg::requestPending() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_state.requestPending;
}

// Sends the same request as refresh, but for a given core, and leaves the table, the pending flag
// and the loading display alone. Without a command writer nothing is sent.
void CProcessInfoDlg::requestData(RemoteViewerCore &core) {
  if (MobileCommandWriter *w = core.getMobileCommands())
    sendToolCommand([w] { return w; }, "process information request",
                    [](MobileCommandWriter &c) { c.sendProcessInfoRequest(); });
}

// Must run on the window's thread. The lock is held only while the list is taken, so the core's
// thread does not wait for the table. The layout comes last because the column width depends on
// the new row count.
void CProcessInfoDlg::displayUpdate() {
  m_loading->stop();
  std::vector<processinfo::ProcessRecord> records;
  {
    std::lock_guard<std::mutex> g(m_lock);
    records = m_pending.take();
  }
  m_model.setRecords(std::move(records));
  m_summary.redraw();
  layoutChildren();
}

void CProcessInfoDlg::refresh() {
  // The first test catches an unset function, the second a missing writer. Returning here keeps
  // the shown list when no new one could be asked for.
  if (!m_context.commands || !m_context.commands()) return;
  {
    // The lock ends with this block because displayUpdate locks again; with the list cleared, that
    // call empties the table.
    std::lock_guard<std::mutex> g(m_lock);
    m_pending.clear();
  }
  displayUpdate();
  {
    std::lock_guard<std::mutex> g(m_lock);
    // One request at a time: the flag is tested and set under one lock, and onProcessInfoUpdate
    // clears it with the last part.
    if (m_state.requestPending) return;
    m_state.requestPending = true;
  }
  m_loading->start();
  sendToolCommand(m_context.commands, "process information request",
                  [](MobileCommandWriter &w) { w.sendProcessInfoRequest(); });
}

void CProcessInfoDlg::endProcess(int row) {
  if (!m_context.commands || !m_context.commands()) return;
  if (row < 0 || row >= m_model.rowCount()) return;
  // A copy, because the question below can let events run that replace the records; the process id
  // still belongs to the row that was clicked.
  const processinfo::ProcessRecord record = m_model.records()[row];
  // The question is asked only when this function is set and returns true; otherwise the command
  // goes out at once.
  if (m_context.useUSBfileTransfer && m_context.useUSBfileTransfer()) {
    const std::string question = loadString(pagetext::kQuitApplicationQuestion);
    const bool ok = m_context.confirm ? m_context.confirm(question) : toolframe::askOkCancel(this, QString::fromStdString(question));
    if (!ok) return;
  }
  const uint32_t pid = static_cast<uint32_t>(record.pid);
  // The row stays until onProcessKillResult reports success.
  sendToolCommand(m_context.commands, "end-process request", [pid](MobileCommandWriter &w) { w.sendProcessKill(pid); });
}

// Copies the records in the table, not a list still arriving in m_pending.
void CProcessInfoDlg::copyToClipboard() { copyTextToClipboard(processinfo::copyText(m_model.records())); }

void CProcessInfoDlg::resizeEvent(QResizeEvent *) {
  // A resize before the constructor has made the children would reach null pointers in
  // layoutChildren.
  if (m_created) layoutChildren();
}

void CProcessInfoDlg::layoutChildren() {
  m_title->setGeometry(3, 3, width() - 6, toolframe::kHeaderHeight - 4);
  toolframe::placeHeaderButtons(this, m_refresh, m_clipboard);
  const int w = std::max(0, width() - 4);
  m_summaryList->setGeometry(2, 28, w, 60);
  m_summaryList->setColumnWidth(0, 100);
  m_summaryList->setColumnWidth(1, std::max(100, w - 100 - 2));
  // The table starts 2 below the summary, which ends at 88, and leaves 10 free at the bottom. The
  // loading display covers the same area.
  const QRect area(2, 90, w, std::max(0, height() - 100));
  m_table->setGeometry(area);
  m_loading->setGeometry(area);
  // 158 is the page's margin of 4, three columns of 50 and 4 to spare: a page 600 wide gives the
  // process column 442.
  int processWidth = width() - 158;
  // Whether the scroll bar is needed is worked out from the row count and heights, not from its
  // current visibility. Its width then comes off the process column, so the Finish column is not
  // pushed out of view.
  if (m_model.rowCount() > 0 &&
      m_model.rowCount() * toolstyle::kRowHeight > area.height() - m_table->horizontalHeader()->height())
    processWidth -= m_table->verticalScrollBar()->sizeHint().width();
  m_table->setColumnWidth(ProcessTableModel::Process, std::max(100, processWidth));
  for (int c : {ProcessTableModel::Cpu, ProcessTableModel::Memory, ProcessTableModel::Finish}) m_table->setColumnWidth(c, 50);
}
