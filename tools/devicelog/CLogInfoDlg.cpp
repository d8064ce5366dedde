#include "tools/devicelog/CLogInfoDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QToolButton>

#include <algorithm>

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
// Two lines of text and a little air: the least a row takes.
constexpr int kLogRowHeight = 36;
// Room beside the text: the level icon and the cell's margins.
constexpr int kIconAndMargins = 16 + 24;
constexpr int kRowAir = 8;

// A row is as high as its text: the date line and every line of the
// message, a long line wrapped at the list's width. Heights are kept per row
// for one width, so a long log is measured once, not at every paint.
class LogRowDelegate : public QStyledItemDelegate {
public:
  LogRowDelegate(const LogListModel &model, QListView *view) : QStyledItemDelegate(view), m_model(model), m_view(view) {}

  QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
    const int width = std::max(40, m_view->viewport()->width() - kIconAndMargins);
    const auto &records = m_model.records();
    if (width != m_width || m_generation != m_model.generation()) {
      m_width = width;
      m_generation = m_model.generation();
      m_heights.assign(records.size(), 0);
    } else if (m_heights.size() < records.size()) {
      m_heights.resize(records.size(), 0);  // rows appended to the same log
    }
    const int row = index.row();
    if (row < 0 || row >= static_cast<int>(m_heights.size())) return QSize(0, kLogRowHeight);
    if (m_heights[row] == 0) m_heights[row] = measure(option.font, records[row].message, width);
    return QSize(0, m_heights[row]);
  }

private:
  // Counts the lines the row will take and turns them into pixels. With a line spacing of 15, a
  // message of two short lines gives 3 lines and 3 * 15 + 8 = 53. The clamp keeps the result above
  // 0, which sizeHint reads as not measured, and within the 65535 that a uint16_t can hold.
  static uint16_t measure(const QFont &font, const std::string &message, int width) {
    const QFontMetrics fm(font);
    int lines = 1;  // date and time
    const QString text = QString::fromStdString(message);
    // most lines are short: only a line that may not fit is laid out, the
    // way the list wraps it (at words, or anywhere in a long word)
    const int sure = width / std::max(1, fm.maxWidth());
    QTextOption wrap;
    wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    for (const QString &line : text.split(QLatin1Char('\n'))) {
      // With a width of 300 and a widest character of 20, up to 15 characters count as one line
      // without a layout. An empty line goes this way too, so a blank line in the message keeps
      // its height.
      if (line.size() <= sure) {
        ++lines;
        continue;
      }
      QTextLayout layout(line, font);
      layout.setTextOption(wrap);
      layout.beginLayout();
      for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
        l.setLineWidth(width);
        ++lines;
      }
      layout.endLayout();
    }
    return static_cast<uint16_t>(std::clamp(lines * fm.lineSpacing() + kRowAir, kLogRowHeight, 60000));
  }

  const LogListModel &m_model;
  QListView *m_view;
  mutable int m_width = -1;
  mutable uint64_t m_generation = 0;
  mutable std::vector<uint16_t> m_heights;
};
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
      // Level index 0 maps to LevelVerbose and the others follow in the icon enum's order; a level
      // that is not known gets no icon.
      const int level = devicelog::levelIndexOf(rec.level);
      if (level < 0) return QVariant();
      return toolicons::pixmap(static_cast<toolicons::Icon>(toolicons::LevelVerbose + level));
    }
    case Qt::BackgroundRole: return QColor(Qt::white);
    case Qt::ForegroundRole: return toolstyle::kText;
    default: return QVariant();
  }
}

// The generation goes up before endResetModel, because the view may ask for row sizes as soon as
// the reset ends and must not get heights of the previous log.
void LogListModel::setRecords(std::vector<devicelog::LogRecord> records) {
  beginResetModel();
  m_records = std::move(records);
  ++m_generation;
  endResetModel();
}

void LogListModel::append(std::vector<devicelog::LogRecord> records) {
  if (records.empty()) return;
  const int first = static_cast<int>(m_records.size());
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(records.size()) - 1);
  if (m_records.empty()) m_records = std::move(records);
  else m_records.insert(m_records.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
  endInsertRows();
}

void LogListModel::truncate(size_t rows) {
  if (rows >= m_records.size()) return;
  beginRemoveRows(QModelIndex(), static_cast<int>(rows), static_cast<int>(m_records.size()) - 1);
  m_records.resize(rows);
  ++m_generation;
  endRemoveRows();
}

CLogInfoDlg::CLogInfoDlg(ToolCommandSource commands, QWidget *parent)
    : QWidget(parent),
      m_commands(std::move(commands)),
      m_feed(devicelog::kMaxEntries, devicelog::LogFeed::Batches(), [this] { toolframe::post(this, [this] { displayUpdate(); }); }) {
  m_title = toolframe::makeTitle(this, toolframe::text(pagetext::kLogTitle));
  m_clipboard = toolframe::makeHeaderButton(this, toolicons::Clipboard, toolframe::text(pagetext::kCopyToClipboard),
                                            QStringLiteral("clipboard"));
  m_grid = new QListView(this);
  m_grid->setModel(&m_model);
  // Rows differ in height; a long log is laid out in batches after the
  // first screen, so it shows at once and the list stays responsive.
  m_grid->setItemDelegate(new LogRowDelegate(m_model, m_grid));
  m_grid->setLayoutMode(QListView::Batched);
  m_grid->setBatchSize(200);
  m_grid->setResizeMode(QListView::Adjust);
  m_grid->setWordWrap(true);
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

// Queued jobs call readReport on this object, so the worker is finished before any member is
// destroyed.
CLogInfoDlg::~CLogInfoDlg() { m_worker.stop(); }

void CLogInfoDlg::onLogInfoReceived(const std::string &text, bool flag) {
  // A log can be long: it is read on the page's worker, in arrival order,
  // and its rows reach the window while the rest is still being read.
  m_worker.post([this, text, flag] { m_feed.readPart(text, flag); });
}

void CLogInfoDlg::displayUpdate() {
  devicelog::LogDelivery d = m_feed.take();
  if (d.restart) {
    m_model.setRecords(std::move(d.rows));
  } else {
    m_model.truncate(d.keep);
    m_model.append(std::move(d.rows));
  }
  if (d.complete) m_loading->stop();
}

// Without a command source, or when it returns null, nothing is sent and the loading display is
// not started, since no answer would come to stop it.
void CLogInfoDlg::open() {
  if (!m_commands || !m_commands()) return;
  m_loading->start();
  bool checked[devicelog::kLevelCount];
  for (int i = 0; i < devicelog::kLevelCount; ++i) checked[i] = m_levels[i]->isChecked();
  const uint32_t mask = devicelog::levelMask(checked);
  const uint32_t lines = devicelog::lineCountOf(m_lines->currentIndex());
  sendToolCommand(m_commands, "log request", [mask, lines](MobileCommandWriter &w) { w.sendLogInfoRequest(mask, lines); });
}

// Copies the log the list is showing, not entries still being received.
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

// The 118 pixels kept below the list hold two rows of check boxes and the controls. At a height of
// 400 the list covers 28 to 282, the check boxes start at 305 and 325 and the controls at 370. At
// a width of 300 the columns are 100 apart, starting at 5, 105 and 205. The max calls keep sizes
// from going negative in a very small window.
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
