#include "tools/devicelog/CLogInfoDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

#include "core/mobile/MobileCommandWriter.h"
#include "base/log/AppLog.h"
#include "tools/common/CLoadingProgress.h"
#include "tools/common/CopyList.h"
#include "tools/common/ToolIcons.h"
#include "tools/common/ToolListStyle.h"
#include "tools/common/ToolPageFrame.h"
#include "resources/strings/PageTexts.h"
#include "resources/strings/StringTable.h"
#include "ui/CutCellTips.h"

namespace {
// Two lines of text and a little air.
constexpr int kLogRowHeight = 36;
}  // namespace

int LogListModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_records.size());
}

QVariant LogListModel::data(const QModelIndex &index, int role) const {
  const int r = index.row();
  if (!index.isValid() || r >= static_cast<int>(m_records.size())) return QVariant();
  const devicelog::LogRecord &rec = m_records[r];
  switch (role) {
    case Qt::DisplayRole:
      return QString::fromStdString(rec.date + " " + rec.time + "\n" + rec.message);
    case Qt::DecorationRole: {
      const int level = devicelog::levelIndexOf(rec.level);
      if (level < 0) return QVariant();
      return toolicons::pixmap(static_cast<toolicons::Icon>(toolicons::LevelVerbose + level));
    }
    case Qt::SizeHintRole: return QSize(0, kLogRowHeight);
    case Qt::BackgroundRole: return QColor(Qt::white);
    case Qt::ForegroundRole: return toolstyle::kText;
    default: return QVariant();
  }
}

void LogListModel::setRecords(std::vector<devicelog::LogRecord> records) {
  beginResetModel();
  m_records = std::move(records);
  endResetModel();
}

CLogInfoDlg::CLogInfoDlg(ToolCommandSource commands, QWidget *parent) : QWidget(parent), m_commands(std::move(commands)) {
  m_title = toolframe::makeTitle(this, toolframe::text(pagetext::kLogTitle));
  m_clipboard = toolframe::makeHeaderButton(this, toolicons::Clipboard, toolframe::text(pagetext::kCopyToClipboard),
                                            QStringLiteral("clipboard"));
  m_grid = new QListView(this);
  m_grid->setModel(&m_model);
  m_grid->setUniformItemSizes(true);  // a long log stays cheap to lay out
  m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
  m_grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_grid->setTextElideMode(Qt::ElideRight);
  m_grid->setFocusPolicy(Qt::NoFocus);
  toolstyle::styleSelection(m_grid);
  celltips::showCutText(m_grid);

  QPalette labels = palette();
  labels.setColor(QPalette::WindowText, toolstyle::kCheckLabel);
  for (int i = 0; i < devicelog::kLevelCount; ++i) {
    m_levels[i] = new QCheckBox(QString::fromUtf8(devicelog::levelName(i)), this);
    m_levels[i]->setIcon(QIcon(toolicons::pixmap(static_cast<toolicons::Icon>(toolicons::LevelVerbose + i))));
    m_levels[i]->setChecked(true);
    m_levels[i]->setPalette(labels);
  }
  m_lines = new QComboBox(this);
  for (const auto &choice : devicelog::lineCountChoices()) m_lines->addItem(QString::fromStdString(choice));
  m_lines->setCurrentIndex(0);
  m_open = new QPushButton(toolframe::text(pagetext::kLogOpen), this);
  m_loading = new CLoadingProgress(this);
  connect(m_open, &QPushButton::clicked, this, &CLogInfoDlg::open);
  connect(m_clipboard, &QToolButton::clicked, this, &CLogInfoDlg::copyToClipboard);
  m_created = true;
  layoutChildren();
}

CLogInfoDlg::~CLogInfoDlg() { m_worker.stop(); }

void CLogInfoDlg::onLogInfoReceived(const std::string &text, bool flag) {
  // A log can be long: it is read on the page's worker, in arrival order.
  m_worker.post([this, text, flag] { readReport(text, flag); });
}

void CLogInfoDlg::readReport(const std::string &text, bool flag) {
  tooljson::Tree tree;
  std::string error;
  const bool parsed = tooljson::parse(text, tree, error);
  if (!parsed) writeAppLog("[DeviceLog] report part dropped: %s", error.c_str());
  bool post = false;
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_pending.beginPart();
    if (parsed) devicelog::readEntries(tree, m_pending);
    if (flag) {
      if (m_pending.dropped())
        writeAppLog("[DeviceLog] log of more than %zu entries: %zu left out", m_pending.cap(), m_pending.dropped());
      m_pending.completePart();
      post = true;
    }
  }
  // The tree goes here, on the worker, not on the window's thread.
  tree.clear();
  if (post) toolframe::post(this, [this] { displayUpdate(); });
}

void CLogInfoDlg::displayUpdate() {
  std::vector<devicelog::LogRecord> records;
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_pending.complete()) return;
    records = m_pending.take();
  }
  m_model.setRecords(std::move(records));
  m_loading->stop();
}

void CLogInfoDlg::open() {
  if (!m_commands || !m_commands()) return;
  m_loading->start();
  bool checked[devicelog::kLevelCount];
  for (int i = 0; i < devicelog::kLevelCount; ++i) checked[i] = m_levels[i]->isChecked();
  const uint32_t mask = devicelog::levelMask(checked);
  const uint32_t lines = devicelog::lineCountOf(m_lines->currentIndex());
  sendToolCommand(m_commands, "log request", [mask, lines](MobileCommandWriter &w) { w.sendLogInfoRequest(mask, lines); });
}

void CLogInfoDlg::copyToClipboard() { copyTextToClipboard(devicelog::copyText(m_model.records())); }

void CLogInfoDlg::setLevelChecked(int index, bool checked) {
  if (index >= 0 && index < devicelog::kLevelCount) m_levels[index]->setChecked(checked);
}

void CLogInfoDlg::setLineChoice(int choice) { m_lines->setCurrentIndex(choice); }

void CLogInfoDlg::resizeEvent(QResizeEvent *) {
  if (m_created) layoutChildren();
}

void CLogInfoDlg::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(rect(), toolstyle::kTint);
}

void CLogInfoDlg::layoutChildren() {
  m_title->setGeometry(3, 3, width() - 6, toolframe::kHeaderHeight - 4);
  toolframe::placeHeaderButtons(this, nullptr, m_clipboard);
  const QRect area(2, 28, std::max(0, width() - 4), std::max(0, height() - 28 - 118));
  m_grid->setGeometry(area);
  m_loading->setGeometry(area);
  const int third = width() / 3;
  for (int i = 0; i < devicelog::kLevelCount; ++i) {
    const int column = i % 3;
    const int y = i < 3 ? height() - 35 - 20 - 40 : height() - 15 - 20 - 40;
    m_levels[i]->setGeometry(5 + column * third, y, std::max(0, third - 8), 20);
  }
  const int controlsY = height() - 30;
  m_lines->setGeometry(5, controlsY, std::min(180, std::max(0, width() - 90)), 24);
  m_open->setGeometry(std::max(0, width() - 80), controlsY, 74, 24);
}
