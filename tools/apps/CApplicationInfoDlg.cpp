/*
 * Shows the device's applications in one table and the chosen row's details in a second, and sends
 * list, stop and delete requests. Reports come in on the core's thread; list parts are parsed and
 * their icons decoded there, then gathered in m_pending under m_lock. The last part posts
 * displayUpdate to the window thread, which takes the gathered list into the table model. The
 * models, m_selected and the widgets are used on the window thread without the lock. Sending a
 * stop or delete request changes no row; the row changes when the device's result report arrives.
 */
#include "tools/apps/CApplicationInfoDlg.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QToolButton>

#include <algorithm>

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
#include "tools/logic/ListText.h"

namespace {

constexpr int kIconSize = 20;
constexpr int kMaxIconSide = 1024;

// The picture of a Base64 icon text, fitted to the row; null when it does
// not decode.
QImage decodeIcon(const std::string &base64) {
  if (base64.empty()) return QImage();
  QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(base64));
  QBuffer buffer(&bytes);
  QImageReader reader(&buffer);
  // The header's size is checked before any pixel memory is taken: an icon
  // announcing a huge picture gives no picture.
  const QSize size = reader.size();
  // The size is also invalid when the reader does not recognise the data, so a text that holds no
  // picture ends here. A side of 1024 pixels still passes, 1025 does not.
  if (!size.isValid() || size.width() > kMaxIconSide || size.height() > kMaxIconSide) return QImage();
  QImage image;
  if (!reader.read(&image)) return QImage();
  // The longer side becomes 20 pixels and the shape is kept: 48 x 96 gives 10 x 20. Smaller
  // pictures are enlarged the same way.
  return image.scaled(kIconSize, kIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

// The table is flat: views may also ask for the children of a cell, and a valid parent has to
// answer 0 or the model would look like a tree.
int ApplicationTableModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_items.size());
}

int ApplicationTableModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 4; }

// Text and pictures are handled here; every other role goes to toolstyle::cellRole with the row
// number. The Delete column has an empty text because it shows a picture only.
QVariant ApplicationTableModel::data(const QModelIndex &index, int role) const {
  const int r = index.row();
  if (!index.isValid() || r >= static_cast<int>(m_items.size())) return QVariant();
  const ApplicationItem &item = m_items[r];
  const appinfo::ApplicationRecord &rec = item.record;
  if (role == Qt::DisplayRole) {
    switch (index.column()) {
      case Name: return QString::fromStdString(rec.displayName);
      case Version: return QString::fromStdString(rec.version);
      case Status: return QString::fromStdString(appinfo::statusText(rec));
      default: return QString();
    }
  }
  if (role == Qt::DecorationRole) {
    switch (index.column()) {
      // An empty variant instead of a null image makes the view treat the cell as having no
      // picture.
      case Name: return item.icon.isNull() ? QVariant() : QVariant(item.icon);
      case Status: return toolicons::pixmap(rec.running != 0 ? toolicons::Stop : toolicons::StopGrey);
      case Delete: return toolicons::pixmap(rec.removable ? toolicons::Delete : toolicons::DeleteGrey);
      default: return QVariant();
    }
  }
  return toolstyle::cellRole(r, role);
}

QVariant ApplicationTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
  // The captions stand in the order of the Column enum, since the section number is the index; a
  // new column has to be added in both places and in columnCount.
  static const int kHeaders[] = {pagetext::kAppName, pagetext::kAppVersion, pagetext::kAppStatus, pagetext::kAppDelete};
  return section >= 0 && section < 4 ? toolframe::text(kHeaders[section]) : QVariant();
}

void ApplicationTableModel::setItems(std::vector<ApplicationItem> items) {
  beginResetModel();
  m_items = std::move(items);
  endResetModel();
}

// Takes the result of rowOfPackage directly, so -1 for an unknown package is a valid argument that
// changes nothing.
void ApplicationTableModel::removeItem(int row) {
  if (row < 0 || row >= static_cast<int>(m_items.size())) return;
  beginRemoveRows(QModelIndex(), row, row);
  m_items.erase(m_items.begin() + row);
  endRemoveRows();
  // The rows below have moved up by one, and cellRole depends on the row number, so they must be
  // drawn again. Removing row 2 of 5 repaints rows 2 and 3; removing the last row repaints none.
  if (row < static_cast<int>(m_items.size())) emit dataChanged(index(row, 0), index(rowCount() - 1, 3));
}

// Clears the running mark, which changes both the status text and its picture, hence one signal
// for the whole row. A row of -1 is ignored as in removeItem.
void ApplicationTableModel::setStopped(int row) {
  if (row < 0 || row >= static_cast<int>(m_items.size())) return;
  m_items[row].record.running = 0;
  emit dataChanged(index(row, 0), index(row, 3));
}

int ApplicationDetailModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}
int ApplicationDetailModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 2; }

QVariant ApplicationDetailModel::data(const QModelIndex &index, int role) const {
  const int r = index.row();
  if (!index.isValid() || r >= static_cast<int>(m_rows.size())) return QVariant();
  if (role == Qt::DisplayRole)
    return QString::fromStdString(index.column() == 0 ? m_rows[r].first : m_rows[r].second);
  return toolstyle::cellRole(r, role);
}

// Builds the rows as strings of its own, so the record need not outlive the call. A null record
// empties the list.
void ApplicationDetailModel::setRecord(const appinfo::ApplicationRecord *record) {
  beginResetModel();
  if (record) m_rows = appinfo::detailRows(*record);
  else m_rows.clear();
  endResetModel();
}

CApplicationInfoDlg::CApplicationInfoDlg(ToolPageContext context, QWidget *parent)
    : QWidget(parent), m_context(std::move(context)) {
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  m_left = new QPushButton(toolframe::text(pagetext::kAppUser), this);
  m_left->setObjectName(QStringLiteral("Left"));
  m_right = new QPushButton(toolframe::text(pagetext::kAppSystem), this);
  m_right->setObjectName(QStringLiteral("Right"));
  for (QPushButton *b : {m_left, m_right}) {
    b->setCheckable(true);
    // 20 pixels high as the Part draws them: the caption at 12 pixels, the
    // button as wide as the caption needs
    QFont small = b->font();
    small.setPixelSize(12);
    b->setFont(small);
    // The caption gets 14 pixels of room, but the button is at least 56 wide: a caption of 50
    // pixels gives 64, one of 30 gives 56.
    b->setFixedSize(std::max(56, QFontMetrics(small).horizontalAdvance(b->text()) + 14), 20);
  }
  m_left->setChecked(true);
  m_title = toolframe::makeTitle(this, QString::fromStdString(appinfo::titleOf(m_mode)));
  m_refresh = toolframe::makeHeaderButton(this, toolicons::Refresh, toolframe::text(pagetext::kRefresh), QStringLiteral("refresh"));
  m_clipboard = toolframe::makeHeaderButton(this, toolicons::Clipboard, toolframe::text(pagetext::kCopyToClipboard),
                                            QStringLiteral("clipboard"));

  m_table = new QTableView(this);
  m_table->setModel(&m_model);
  toolstyle::styleTable(m_table);
  m_table->setIconSize(QSize(kIconSize, kIconSize));
  m_statusDelegate = new CIconCellDelegate(false, m_table);
  m_deleteDelegate = new CIconCellDelegate(true, m_table);
  m_table->setItemDelegateForColumn(ApplicationTableModel::Status, m_statusDelegate);
  m_table->setItemDelegateForColumn(ApplicationTableModel::Delete, m_deleteDelegate);
  connect(m_statusDelegate, &CIconCellDelegate::iconClicked, this,
          [this](const QModelIndex &i) { stopApplication(i.row()); });
  connect(m_deleteDelegate, &CIconCellDelegate::iconClicked, this,
          [this](const QModelIndex &i) { deleteApplication(i.row()); });
  connect(m_table, &QTableView::clicked, this, [this](const QModelIndex &i) { selectRow(i.row()); });

  m_detailList = new QTableView(this);
  m_detailList->setModel(&m_details);
  toolstyle::styleTable(m_detailList);
  m_detailList->horizontalHeader()->hide();
  m_detailList->hide();

  m_loading = new CLoadingProgress(this);
  connect(m_left, &QPushButton::clicked, this, [this] { chooseMode(appinfo::kUserApplications); });
  connect(m_right, &QPushButton::clicked, this, [this] { chooseMode(appinfo::kSystemApplications); });
  connect(m_refresh, &QToolButton::clicked, this, &CApplicationInfoDlg::refresh);
  connect(m_clipboard, &QToolButton::clicked, this, &CApplicationInfoDlg::copyToClipboard);
  // From here on resizeEvent may lay out the children; before this point some of the pointers that
  // layoutChildren uses are still null.
  m_created = true;
  displayUpdate();
  // Has to follow displayUpdate, which stops the progress display.
  m_loading->start();
}

CApplicationInfoDlg::~CApplicationInfoDlg() = default;

void CApplicationInfoDlg::onApplicationListReceived(const std::string &text, bool flag) {
  tooljson::Tree tree;
  std::string error;
  const bool parsed = tooljson::parse(text, tree, error);
  // A part that does not parse adds no items, but its flag still counts below: a broken last part
  // still completes the list, so the earlier parts are shown and the progress display stops.
  if (!parsed) writeAppLog("[ApplicationInfo] report part dropped: %s", error.c_str());
  // Read and decode the icons before taking the lock.
  PartedList<appinfo::ApplicationRecord> part(appinfo::kMaxApplications);
  if (parsed) appinfo::readApplications(tree, part);
  std::vector<ApplicationItem> items;
  items.reserve(part.pending().size());
  for (auto &r : part.pending()) {
    ApplicationItem item{std::move(r), QImage()};
    // The Base64 text is dropped once the picture exists, so the list does not hold each icon
    // twice.
    item.icon = decodeIcon(item.record.iconBase64);
    item.record.iconBase64.clear();
    items.push_back(std::move(item));
  }
  bool startsNew = false, post = false;
  {
    std::lock_guard<std::mutex> g(m_lock);
    // Read before beginPart, while the state still tells whether the previous list had been
    // completed, which makes this part the first of a new one.
    startsNew = m_pending.complete();
    m_pending.beginPart();
    for (auto &item : items) m_pending.add(std::move(item));
    if (flag) {
      if (m_pending.dropped())
        writeAppLog("[ApplicationInfo] list of more than %zu applications: %zu left out", m_pending.cap(),
                    m_pending.dropped());
      m_hasData = true;
      m_pending.completePart();
      post = true;
    }
  }
  // Posted after the lock is released, because displayUpdate takes the same non-recursive mutex.
  // When one part is both first and last, the details are hidden before the new rows are shown.
  if (startsNew) toolframe::post(this, [this] { hideDetails(); });
  if (post) toolframe::post(this, [this] { displayUpdate(); });
}

void CApplicationInfoDlg::onApplicationDeleted(const std::string &text) {
  // The text is copied into the closure, since the caller's reference may be gone when it runs.
  // The row is looked up there too, because row numbers can change before then.
  toolframe::post(this, [this, name = text] {
    // Comes before the removal: m_selected is a row number and would point at a different
    // application once the rows move up.
    hideDetails();
    m_model.removeItem(rowOfPackage(name));
    layoutChildren();
  });
}

void CApplicationInfoDlg::onApplicationStopResult(const std::string &text, bool flag) {
  if (!flag) return;
  toolframe::post(this, [this, name = text] {
    m_model.setStopped(rowOfPackage(name));
  });
}

// Compares without regard to case and returns the first match, or -1, which the model's removeItem
// and setStopped ignore.
int CApplicationInfoDlg::rowOfPackage(const std::string &packageName) const {
  const auto &items = m_model.items();
  for (size_t i = 0; i < items.size(); ++i)
    if (listtext::sameNoCase(items[i].record.packageName, packageName)) return static_cast<int>(i);
  return -1;
}

bool CApplicationInfoDlg::hasData() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_hasData;
}

// Uses the writer of the core passed in, not the one from m_context, and sends nothing when that
// core has no writer. It asks for user applications, the mode the page starts in.
void CApplicationInfoDlg::requestData(RemoteViewerCore &core) {
  if (MobileCommandWriter *w = core.getMobileCommands())
    sendToolCommand([w] { return w; }, "application list request",
                    [](MobileCommandWriter &c) { c.sendApplicationListRequest(appinfo::kUserApplications); });
}

bool CApplicationInfoDlg::connected() const { return m_context.commands && m_context.commands(); }

// A confirm function in the context replaces the dialog; without one the user is asked with an
// OK/Cancel box.
bool CApplicationInfoDlg::confirm(const std::string &question) {
  return m_context.confirm ? m_context.confirm(question)
                           : toolframe::askOkCancel(this, QString::fromStdString(question));
}

QString CApplicationInfoDlg::title() const { return m_title->text(); }

// Any value other than the system mode counts as the user mode. Title and buttons follow even
// without a connection; the table is emptied and a new list requested only when connected.
void CApplicationInfoDlg::chooseMode(uint32_t mode) {
  m_mode = mode == appinfo::kSystemApplications ? appinfo::kSystemApplications : appinfo::kUserApplications;
  m_title->setText(QString::fromStdString(appinfo::titleOf(m_mode)));
  toolframe::fitTitle(m_title);
  // Both buttons are set explicitly because a click toggles a checkable button: clicking the one
  // already chosen would otherwise leave neither checked.
  m_left->setChecked(m_mode == appinfo::kUserApplications);
  m_right->setChecked(m_mode == appinfo::kSystemApplications);
  if (!connected()) return;
  hideDetails();
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_pending.clear();
  }
  // With the pending list cleared, this empties the table. It also stops the progress display, so
  // the start below has to come last.
  displayUpdate();
  const uint32_t m = m_mode;
  sendToolCommand(m_context.commands, "application list request",
                  [m](MobileCommandWriter &w) { w.sendApplicationListRequest(m); });
  m_loading->start();
}

void CApplicationInfoDlg::refresh() { chooseMode(m_mode); }

void CApplicationInfoDlg::displayUpdate() {
  m_loading->stop();
  std::vector<ApplicationItem> items;
  {
    std::lock_guard<std::mutex> g(m_lock);
    // Only the handover happens under the lock; the model reset and its repainting do not hold up
    // the core's thread.
    items = m_pending.take();
  }
  m_model.setItems(std::move(items));
  // A shorter list can leave the selection past its end: row 7 is dropped when 5 rows arrive. No
  // selection, -1, never meets this test.
  if (m_selected >= m_model.rowCount()) hideDetails();
  layoutChildren();
}

void CApplicationInfoDlg::selectRow(int row) {
  {
    std::lock_guard<std::mutex> g(m_lock);
    // not while a new list is arriving in parts
    if (!m_pending.complete() && !m_pending.pending().empty()) return;
  }
  if (row < 0 || row >= m_model.rowCount()) return;
  m_selected = row;
  m_details.setRecord(&m_model.items()[row].record);
  m_detailList->show();
  layoutChildren();
}

void CApplicationInfoDlg::hideDetails() {
  // Set before layoutChildren, which reads it to decide whether the table gets the full height.
  m_selected = -1;
  m_details.setRecord(nullptr);
  m_detailList->hide();
  layoutChildren();
}

void CApplicationInfoDlg::deleteApplication(int row) {
  if (!connected() || row < 0 || row >= m_model.rowCount()) return;
  // Copied before the question, so the request names the application that was clicked even if the
  // list changes meanwhile. The closure below holds it by reference and therefore must run before
  // this method returns.
  const std::string package = m_model.items()[row].record.packageName;
  if (!confirm(loadString(pagetext::kAppDeleteQuestion)))
    return;
  sendToolCommand(m_context.commands, "delete-application request",
                  [&package](MobileCommandWriter &w) { w.sendApplicationDelete(package); });
}

void CApplicationInfoDlg::stopApplication(int row) {
  if (!connected() || row < 0 || row >= m_model.rowCount()) return;
  const std::string package = m_model.items()[row].record.packageName;
  // The question is asked only when the context reports USB file transfer; without that function
  // the stop request goes out at once.
  if (m_context.useUSBfileTransfer && m_context.useUSBfileTransfer() && !confirm(loadString(pagetext::kQuitApplicationQuestion)))
    return;
  sendToolCommand(m_context.commands, "stop-application request",
                  [&package](MobileCommandWriter &w) { w.sendApplicationStop(package); });
}

// Copies what the table shows, in its order, so parts still being gathered in m_pending are not
// included.
void CApplicationInfoDlg::copyToClipboard() {
  std::vector<appinfo::ApplicationRecord> records;
  records.reserve(m_model.items().size());
  for (const auto &i : m_model.items()) records.push_back(i.record);
  copyTextToClipboard(appinfo::copyText(records));
}

void CApplicationInfoDlg::resizeEvent(QResizeEvent *) {
  if (m_created) layoutChildren();
}

void CApplicationInfoDlg::layoutChildren() {
  m_left->move(3, 8 - 4);
  m_right->move(3 + m_left->width() + 2, 8 - 4);
  // With both buttons 56 wide, the right one spans 61 to 116 and the title starts at 120; 60
  // pixels at the right edge stay free of it.
  const int titleX = m_right->geometry().right() + 4;
  m_title->setGeometry(titleX, 3, std::max(0, width() - titleX - 60), toolframe::kHeaderHeight - 4);
  toolframe::fitTitle(m_title);
  toolframe::placeHeaderButtons(this, m_refresh, m_clipboard);
  const int w = std::max(0, width() - 4);
  const bool details = m_selected >= 0;
  // At a height of 400 with details, the table ends at 230 and the details take 240 to 390.
  // Without them the table itself runs to 390.
  const int bottom = details ? height() - 170 : height() - 10;
  const QRect area(2, 28, w, std::max(0, bottom - 28));
  m_table->setGeometry(area);
  m_loading->setGeometry(area);
  if (details) m_detailList->setGeometry(2, bottom + 10, w, 150);
  // 150 is the sum of the three fixed columns, 70 + 50 + 30; the name gets the rest, but at least
  // 80.
  int nameWidth = m_table->viewport()->width() - 150;
  m_table->setColumnWidth(ApplicationTableModel::Name, std::max(80, nameWidth));
  m_table->setColumnWidth(ApplicationTableModel::Version, 70);
  m_table->setColumnWidth(ApplicationTableModel::Status, 50);
  m_table->setColumnWidth(ApplicationTableModel::Delete, 30);
  m_detailList->setColumnWidth(0, 100);
  m_detailList->setColumnWidth(1, std::max(200, w - 104));
}
