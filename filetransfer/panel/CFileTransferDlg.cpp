/*
 * Runs the file-transfer page: a device list, a local list and a queue list, with the actions that
 * browse, copy, rename and delete between them. Slow work goes through runWorker, which admits one
 * job at a time on m_worker; the job gets copies of the folders it needs and hands results back
 * through post, so widgets, m_state and the folder members are touched only on the window's
 * thread. finishWorker is posted after the job's own results and makes the page Ready again.
 * Device listings use the browse connection, file data the transfer connection, and aborting them
 * frees a blocked worker.
 */
#include "filetransfer/panel/CFileTransferDlg.h"

#include <cerrno>

#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QAbstractButton>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>

#include "core/RemoteViewerCore.h"
#include "core/mobile/MobileCommandWriter.h"
#include "filetransfer/panel/CListCtrlEx.h"
#include "filetransfer/panel/CnFTDFileExistDialog.h"
#include "ui/CutCellTips.h"
#include "ui/PlainText.h"
#include "filetransfer/panel/FtPanelText.h"
#include "resources/strings/PageTexts.h"
#include "resources/strings/StringTable.h"
#include "session/PlovernestProperties.h"
#include "session/report/ReportEvents.h"
#include "base/log/AppLog.h"

namespace {

// These roles all sit on column 0 of a listing row. kNameRole holds the entry's real name and is
// what paths are built from, because the text shown in the cell went through displayName and may
// differ. kUnsafeRole carries the entry's unsafe text along to the transfer queue.
constexpr int kNameRole = Qt::UserRole;
constexpr int kFolderRole = Qt::UserRole + 1;
constexpr int kSizeRole = Qt::UserRole + 2;
constexpr int kUnsafeRole = Qt::UserRole + 3;
QString text(int id) { return QString::fromStdString(loadString(id)); }
// A queue row's status as shown: the two outcome words in the session's
// language, progress texts as they are.
QString statusShown(const std::string &status) {
  // Only these two fixed words are compared and translated; the row itself keeps the untranslated
  // status, so the stored value does not depend on the session's language.
  if (status == kStatusCompleted) return text(pagetext::kFileCompleted);
  if (status == kStatusFailure) return text(pagetext::kFileFailure);
  return QString::fromStdString(status);
}
// How much lower the transfer worker runs than the rest of the program.
constexpr int kTransferNice = 5;

// Folders first, ".." above all, then by name.
class BrowseItem : public QTreeWidgetItem {
public:
  using QTreeWidgetItem::QTreeWidgetItem;
  // Sorts in three steps: the ".." row, then folders against files, then the sorted column. The
  // first two steps decide alone whenever the rows differ in them, so a folder named "z" comes
  // before a file named "a" in ascending order.
  bool operator<(const QTreeWidgetItem &o) const override {
    bool up = data(0, kNameRole).toString() == "..", oup = o.data(0, kNameRole).toString() == "..";
    if (up != oup) return up;
    bool f = data(0, kFolderRole).toBool(), of = o.data(0, kFolderRole).toBool();
    if (f != of) return f;
    int col = treeWidget() ? treeWidget()->sortColumn() : 0;
    // Sizes compare as the byte counts kept in the role, since as text "900" would come after
    // "1000".
    if (col == CFileTransferDlg::ColSize)
      return data(0, kSizeRole).toULongLong() < o.data(0, kSizeRole).toULongLong();
    // Inside this class text(col) is the item's own cell text and not the string-table helper
    // above. The date column also ends up here, so dates are ordered by their shown text.
    return text(col).compare(o.text(col), Qt::CaseInsensitive) < 0;
  }
};

// Joins without doubling the slash: "/mnt/sdcard" and "a" give "/mnt/sdcard/a", "/" and "a" give
// "/a", and an empty folder gives the bare name.
std::string joinDevice(const std::string &folder, const std::string &name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace

// --- CFtListWidget ----------------------------------------------------------

CFtListWidget::CFtListWidget(Side side, QWidget *parent) : QTreeWidget(parent), m_side(side) {
  setColumnCount(3);
  setHeaderLabels({text(pagetext::kName), text(pagetext::kFileSize), text(pagetext::kFileDate)});
  setRootIsDecorated(false);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setDragEnabled(true);
  setAcceptDrops(true);
  setDropIndicatorShown(false);
  setDragDropMode(QAbstractItemView::DragDrop);
  setSortingEnabled(true);
  sortByColumn(0, Qt::AscendingOrder);
  setContextMenuPolicy(Qt::CustomContextMenu);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  celltips::showCutText(this);
  header()->resizeSection(0, 220);
  setObjectName(side == Device ? "deviceList" : "localList");
}

// The private type marks rows dragged from one of the page's lists; the URI list lets files
// dropped from the desktop reach dropEvent.
QStringList CFtListWidget::mimeTypes() const { return {kMime, "text/uri-list"}; }

// The drag carries only the number of the side it began on, not the rows. The drop ends in
// download() or upload(), which read the selection of the source list at that moment.
QMimeData *CFtListWidget::mimeData(const QList<QTreeWidgetItem *> &) const {
  auto *m = new QMimeData;
  m->setData(kMime, QByteArray::number(int(m_side)));
  return m;
}

bool CFtListWidget::accepts(const QMimeData *m) const {
  // The private type decides alone when it is present: rows may go to the other side but not back
  // onto their own list, so a Device drag is taken by the Local list and refused by the Device
  // list.
  if (m->hasFormat(kMime)) return m->data(kMime).toInt() != int(m_side);
  // Files from the desktop only go to the device.
  return m_side == Device && m->hasUrls();
}

void CFtListWidget::dragEnterEvent(QDragEnterEvent *e) {
  if (accepts(e->mimeData())) e->acceptProposedAction();
  else e->ignore();
}

// Decides again on each move. The base class would judge by the item under the pointer, while here
// a drop counts for the whole list wherever it lands.
void CFtListWidget::dragMoveEvent(QDragMoveEvent *e) {
  if (accepts(e->mimeData())) e->acceptProposedAction();
  else e->ignore();
}

void CFtListWidget::dropEvent(QDropEvent *e) {
  const QMimeData *m = e->mimeData();
  if (!accepts(m)) return e->ignore();
  e->acceptProposedAction();
  // Rows are announced by side and dropped files by path. URLs that are not local files are left
  // out, and when none remains no signal is sent.
  if (m->hasFormat(kMime)) {
    emit rowsDropped(m->data(kMime).toInt());
    return;
  }
  QStringList paths;
  for (const QUrl &u : m->urls())
    if (u.isLocalFile()) paths << u.toLocalFile();
  if (!paths.isEmpty()) emit pathsDropped(paths);
}

void CFtListWidget::keyPressEvent(QKeyEvent *e) {
  // Delete is consumed here and turned into a signal, since the list itself knows neither the
  // folder nor the connection; other keys keep the tree's usual navigation.
  if (e->key() == Qt::Key_Delete) {
    emit deletePressed();
    return;
  }
  QTreeWidget::keyPressEvent(e);
}

// --- CFileTransferDlg -------------------------------------------------------

CFileTransferDlg::CFileTransferDlg(ToolSessionLink *session, CPlovernestProperties *props, QWidget *parent)
    : QWidget(parent), m_session(session), m_props(props), m_manager(std::make_unique<CnFTDServerManager>(props ? props->proxyConnectorFactory : ProxyConnectorFactory{})) {
  setObjectName("CFileTransferDlg");
  auto *v = new QVBoxLayout(this);
  v->setContentsMargins(2, 2, 2, 2);
  v->setSpacing(3);

  // Builds the bar above either list. The combo is passed as a reference to the member pointer, so
  // the call also fills m_storageCombo or m_driveCombo. Both callbacks are connected with the page
  // as context, which ends them with the page.
  auto sideBar = [this](const QString &title, QComboBox *&combo, const char *upName, std::function<void()> up,
                        std::function<void()> refresh) {
    auto *h = new QHBoxLayout;
    auto *label = new QLabel("<b>" + title + "</b>");
    h->addWidget(label);
    combo = new QComboBox;
    combo->setMinimumWidth(140);
    h->addWidget(combo, 1);
    auto *upButton = new QPushButton(text(pagetext::kFileUp));
    upButton->setObjectName(upName);
    connect(upButton, &QPushButton::clicked, this, up);
    h->addWidget(upButton);
    auto *refreshButton = new QPushButton(text(pagetext::kRefresh));
    connect(refreshButton, &QPushButton::clicked, this, refresh);
    h->addWidget(refreshButton);
    return h;
  };

  v->addLayout(sideBar(text(pagetext::kFileCustomer), m_storageCombo, "CliUp", [this] { changeDeviceFolder(".."); },
                       [this] {
                         // Before the first start the device is asked again.
                         if (!m_started) {
                           // Both ways of asking are used: the signal for whoever listens outside,
                           // and a direct request when the session has a connected core. Without a
                           // session only the signal goes out.
                           emit sendFileTransferRequest();
                           if (RemoteViewerCore *core = m_session ? m_session->connectedCore() : nullptr)
                             requestData(*core);
                         } else {
                           refreshDevice();
                         }
                       }));
  m_deviceList = new CFtListWidget(CFtListWidget::Device);
  v->addWidget(m_deviceList, 3);
  m_deviceStatus = plaintext::newLabel(QString());
  m_deviceStatus->setObjectName("deviceStatus");
  v->addWidget(m_deviceStatus);

  auto *buttons = new QHBoxLayout;
  m_download = new QPushButton(text(pagetext::kFileDownload));
  m_upload = new QPushButton(text(pagetext::kFileUpload));
  m_cancel = new QPushButton(text(pagetext::kFileCancel));
  m_cancel->setToolTip(text(pagetext::kFileCancelTip));
  buttons->addWidget(m_download);
  buttons->addWidget(m_upload);
  buttons->addStretch(1);
  buttons->addWidget(m_cancel);
  v->addLayout(buttons);
  connect(m_download, &QPushButton::clicked, this, &CFileTransferDlg::download);
  connect(m_upload, &QPushButton::clicked, this, &CFileTransferDlg::upload);
  connect(m_cancel, &QPushButton::clicked, this, &CFileTransferDlg::cancelTransfer);

  v->addLayout(sideBar(text(pagetext::kFileAgent), m_driveCombo, "SerUp", [this] { changeLocalFolder(".."); },
                       [this] { refreshLocal(); }));
  m_localList = new CFtListWidget(CFtListWidget::Local);
  v->addWidget(m_localList, 3);
  m_localStatus = plaintext::newLabel(QString());
  m_localStatus->setObjectName("localStatus");
  v->addWidget(m_localStatus);

  m_queue = new QTreeWidget;
  m_queue->setObjectName("queueList");
  m_queue->setColumnCount(6);
  m_queue->setHeaderLabels({text(pagetext::kName), text(pagetext::kFileSize), text(pagetext::kFileStatus),
                            text(pagetext::kFilePathFrom), text(pagetext::kFilePathTo), text(pagetext::kFileDirection)});
  m_queue->setRootIsDecorated(false);
  // A view does not take ownership of its delegate, so the queue list is made its parent and
  // deletes it.
  m_queue->setItemDelegate(new CListCtrlEx(m_queue));
  m_queue->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_queue->setUniformRowHeights(true);
  celltips::showCutText(m_queue);
  m_queue->header()->resizeSection(QName, 170);
  m_queue->header()->resizeSection(QSize, 70);
  m_queue->header()->resizeSection(QStatus, 60);
  m_queue->header()->resizeSection(QDirection, 40);
  m_queue->header()->setStretchLastSection(false);
  // The two folder columns are hidden, yet addQueueRow still fills them, so each row keeps its
  // source and destination.
  m_queue->setColumnHidden(QFrom, true);
  m_queue->setColumnHidden(QTo, true);
  v->addWidget(m_queue, 2);

  for (CFtListWidget *list : {m_deviceList, m_localList}) {
    connect(list, &QTreeWidget::itemDoubleClicked, this,
            [this, list](QTreeWidgetItem *item, int) { activated(list, item); });
    connect(list, &QWidget::customContextMenuRequested, this, [this, list](const QPoint &p) { contextMenu(list, p); });
    connect(list, &CFtListWidget::deletePressed, this, [this, list] { deleteSelection(list->side()); });
    // The side number in the drag is checked against the receiving list once more, so that only
    // the two crossing directions start a transfer.
    connect(list, &CFtListWidget::rowsDropped, this, [this, list](int from) {
      if (from == CFtListWidget::Device && list->side() == CFtListWidget::Local) download();
      if (from == CFtListWidget::Local && list->side() == CFtListWidget::Device) upload();
    });
    // itemChanged also fires while a listing is filled and when an item's flags change, so a
    // change counts as a rename only while m_editOldName is set. The member is emptied before
    // setFlags, whose own itemChanged would otherwise enter this code again.
    connect(list, &QTreeWidget::itemChanged, this, [this, list](QTreeWidgetItem *item, int column) {
      if (column != ColName || m_editOldName.isEmpty()) return;
      QString oldName = m_editOldName;
      m_editOldName.clear();
      item->setFlags(item->flags() & ~Qt::ItemIsEditable);
      if (item->text(ColName) != oldName) renameEntry(list->side(), oldName, item->text(ColName));
    });
  }
  connect(m_deviceList, &CFtListWidget::pathsDropped, this, &CFileTransferDlg::uploadPaths);
  // activated comes only from the user's choice. Filling the combo or setting its index after a
  // listing therefore does not start another folder change.
  connect(m_storageCombo, QOverload<int>::of(&QComboBox::activated), this, [this](int i) {
    std::string root = m_storageCombo->itemText(i).toStdString();
    if (!root.empty()) changeDeviceFolder(root);
  });
  connect(m_driveCombo, QOverload<int>::of(&QComboBox::activated), this,
          [this](int i) { changeLocalFolder(m_driveCombo->itemData(i).toString().toStdString()); });

  // The first local listing is read right here, without a worker. It has to come after both lists
  // and status labels exist, because showListing writes to them.
  localDrives();
  m_localFolder = QDir::homePath().toStdString();
  showListing(m_localList, readLocal(m_localFolder), false);
}

CFileTransferDlg::~CFileTransferDlg() {
  // The order matters: first the folder walk is told to stop, then both connections are aborted so
  // that a blocked request returns, and only then is the worker joined. Joining first could wait
  // on a silent device, and destroying a thread that is still joinable would end the program.
  if (TransferQueue *q = m_runningQueue.load()) q->requestStop();
  m_manager->transfer().abort();
  m_manager->browse().abort();
  if (m_worker.joinable()) m_worker.join();
}

void CFileTransferDlg::showEvent(QShowEvent *e) { QWidget::showEvent(e); }

// Asks the device to start file transfer. After a successful start nothing more is sent, and a
// core without a command writer is passed over.
void CFileTransferDlg::requestData(RemoteViewerCore &core) {
  if (m_started) return;
  if (MobileCommandWriter *w = core.getMobileCommands()) w->sendFileTransferStart();
}

void CFileTransferDlg::setDeviceFacts(const std::string &rootFolder, bool useUSBfileTransfer,
                                      bool useFileTransferComplete) {
  // An empty root falls back to "/mnt/sdcard". Trailing slashes are then cut, so "/mnt/sdcard/"
  // becomes "/mnt/sdcard" while "/" stays; showListing compares the listed folder with this text
  // to decide whether a ".." row is due.
  m_rootFolder = rootFolder.empty() ? "/mnt/sdcard" : rootFolder;
  while (m_rootFolder.size() > 1 && m_rootFolder.back() == '/') m_rootFolder.pop_back();
  m_useUsb = useUSBfileTransfer;
  m_manager->setUseComplete(useFileTransferComplete);
}

// Queues f for the window's thread. Calls posted by one worker run in the order they were posted,
// and Qt drops those still waiting when the page is destroyed. Whatever f needs must be captured
// by value, as the worker may have left its scope by then.
void CFileTransferDlg::post(std::function<void()> f) {
  QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
}

// Loads the text twice, once in the session's language for the user and once in English for the
// log.
void CFileTransferDlg::message(int textId) {
  message(text(textId), QString::fromStdString(loadString(textId, UiLanguage::English)));
}

void CFileTransferDlg::message(const QString &shown, const QString &logged) {
  // An installed sink replaces everything below: no log line, no report and no box.
  if (m_messageSink) return m_messageSink(shown);
  // The app log keeps the English words whatever the session's language.
  writeAppLog("[FileTransfer] %s", logged.toUtf8().constData());
  sessionreport::messageBox(shown.toStdString());
  // Shown without waiting: the page's workers and the session go on.
  auto *box = new QMessageBox(QMessageBox::Warning, text(pagetext::kFileTitle), shown, QMessageBox::Ok, this);
  box->button(QMessageBox::Ok)->setText(text(531));
  plaintext::keep(*box);  // texts name files and folders
  box->setAttribute(Qt::WA_DeleteOnClose);
  if (const char *env = std::getenv("TIRVALESCOPE_MESSAGEBOX_TIMEOUT_MS"))
    if (int ms = std::atoi(env); ms > 0) QTimer::singleShot(ms, box, &QWidget::close);
  // open() returns at once, unlike exec(), so the box must live on the heap; WA_DeleteOnClose
  // frees it when it is closed. The time-out above applies only to a value that atoi reads as more
  // than 0.
  box->open();
}

// Starts a job if the page is Ready and returns false without running it otherwise. Starting skips
// that test, so startFileTransfer makes its own check first. Must be called on the window's
// thread, which alone reads and writes m_state.
bool CFileTransferDlg::runWorker(State state, std::function<void()> job) {
  if (state != Starting && m_state != Ready) return false;
  m_state = state;
  // The previous thread has already posted finishWorker as its last act when the state is Ready,
  // so this join is short. It is still needed, since assigning to a joinable std::thread ends the
  // program.
  if (m_worker.joinable()) m_worker.join();
  m_worker = std::thread([this, job = std::move(job)] {
    job();
    // Posted after the results the job itself posted, so listings and messages are handled before
    // the page turns Ready.
    post([this] { finishWorker(); });
  });
  return true;
}

void CFileTransferDlg::finishWorker() {
  // What the worker last said about the queue is shown before Ready.
  showQueueNews();
  // A storage change that arrived during the job is served now. The state must be Ready before
  // reReadStorages, or runWorker would refuse it. ready() is not emitted in this round but when
  // the second job has finished.
  if (m_storageChanged && m_manager->started()) {
    m_storageChanged = false;
    m_state = Ready;
    reReadStorages();
    return;
  }
  m_state = Ready;
  emit ready();
}

// Starts the connections on a worker and shows the first listing. Calls after a successful start
// or during a running one are ignored. After a failure m_started stays false, so a later call may
// try again.
void CFileTransferDlg::startFileTransfer(const std::string &params) {
  if (m_started || m_state == Starting) return;
  m_params = params;
  FtConnectionParams p;
  // Only checks that the parameters can be read, so that bad ones are reported at once; the
  // manager gets the original string.
  if (!parseFtParams(params, p)) {
    message(pagetext::kFileFailedCode1);
    return;
  }
  // Root and USB flag are copied on the window's thread, so facts that arrive while the worker
  // runs do not change the job halfway.
  std::string root = m_rootFolder;
  bool usb = m_useUsb;
  runWorker(Starting, [this, params, root, usb] {
    if (m_manager->start(params) != CnFTDServerManager::StartResult::Ok) {
      post([this] { message(pagetext::kFileFailedCode2); });
      return;
    }
    std::vector<ftwire::Storage> storages;
    if (usb) m_manager->browse().listStorages(storages);
    Listing l = readDevice(root);
    post([this, storages, root, l] {
      // Set here and not on the worker, so that each read and write of m_started happens on the
      // window's thread.
      m_started = true;
      m_storageCombo->clear();
      if (storages.empty()) m_storageCombo->addItem(QString::fromStdString(root));
      for (const auto &s : storages) {
        m_storageCombo->addItem(QString::fromStdString(s.name));
        // Selects the storage whose name is a prefix of the root folder. If several match, the
        // last one stays selected. Without any storages the root itself is the single entry.
        if (root.rfind(s.name, 0) == 0) m_storageCombo->setCurrentIndex(m_storageCombo->count() - 1);
      }
      showListing(m_deviceList, l, true);
    });
  });
}

// Reads the storages and the root folder again after the device reported a change. openBrowse gets
// no folder here because readDevice moves to the root right afterwards.
void CFileTransferDlg::reReadStorages() {
  std::string root = m_rootFolder;
  runWorker(ReadingStorages, [this, root] {
    std::vector<ftwire::Storage> storages;
    if (openBrowse("")) m_manager->browse().listStorages(storages);
    Listing l = readDevice(root);
    post([this, storages, root, l] {
      m_storageCombo->clear();
      for (const auto &s : storages) {
        m_storageCombo->addItem(QString::fromStdString(s.name));
        if (root.rfind(s.name, 0) == 0) m_storageCombo->setCurrentIndex(m_storageCombo->count() - 1);
      }
      if (storages.empty()) m_storageCombo->addItem(QString::fromStdString(root));
      showListing(m_deviceList, l, true);
    });
  });
}

// Moves the notice to the window's thread, where m_state and m_storageChanged may be touched.
void CFileTransferDlg::onStorageChanged(const std::string & /*text*/) {
  QPointer<CFileTransferDlg> self(this);
  post([self] {
    if (self) self->storageChanged();
  });
}

void CFileTransferDlg::onDeviceFactsReceived() {
  if (!m_props) return;
  setDeviceFacts(m_props->FTRootFolder.get(), m_props->useUSBfileTransfer.load(),
                 m_props->useFileTransferComplete.load());
}

void CFileTransferDlg::storageChanged() {
  if (!m_manager->started()) return;
  // The flag is set first and cleared again when the page is Ready. If a job is running it stays
  // set, and finishWorker picks it up; several notices during one job lead to a single re-read.
  m_storageChanged = true;
  if (m_state == Ready) {
    m_storageChanged = false;
    reReadStorages();
  }
}

// Runs on the worker and asks the browse connection for folder, entries and space. An empty
// changeTo lists the folder the connection is already in. The result counts as ok only when both
// folder and entries arrived; missing space figures do not spoil it.
CFileTransferDlg::Listing CFileTransferDlg::readDevice(const std::string &changeTo) {
  Listing l;
  CnFTDServerSocket &b = m_manager->browse();
  if (!b.isOpen()) return l;
  // A refused change is only logged while the connection stays open. The listing then shows the
  // folder the device is really in, because l.folder comes from the device and not from changeTo.
  if (!changeTo.empty() && !b.changeFolder(changeTo)) {
    writeAppLog("[FileTransfer] cannot open the device folder %s", changeTo.c_str());
    if (!b.isOpen()) return l;
  }
  if (!b.currentFolder(l.folder) || !b.listFolder(l.entries)) return l;
  uint64_t freeBytes = 0, total = 0;
  // Every storage report also sets the free space the next upload is
  // checked against, the first listing's included.
  l.haveFree = b.freeSpace(freeBytes);
  l.freeBytes = freeBytes;
  if (l.haveFree && b.totalSpace(total)) l.space = ftpanel::spaceLine(freeBytes, total);
  l.ok = true;
  return l;
}

// Makes sure the browse connection is usable. An open one is left in its current folder; a new one
// is moved to shownFolder, so that relative steps such as ".." start from what the user sees. If
// that move fails but the connection holds, the result is still true.
bool CFileTransferDlg::openBrowse(const std::string &shownFolder) {
  CnFTDServerSocket &b = m_manager->browse();
  if (b.isOpen()) return true;
  if (!m_manager->ensureBrowse()) return false;
  // A new connection starts in the device's own folder.
  if (!shownFolder.empty() && !b.changeFolder(shownFolder))
    writeAppLog("[FileTransfer] cannot open the device folder %s", shownFolder.c_str());
  return b.isOpen();
}

CFileTransferDlg::Listing CFileTransferDlg::readLocal(const std::string &folder) {
  Listing l;
  l.folder = folder;
  l.ok = m_manager->local().listFolder(folder, l.entries);
  uint64_t freeBytes = 0, total = 0;
  if (m_manager->local().space(folder, freeBytes, total)) l.space = ftpanel::spaceLine(freeBytes, total);
  return l;
}

// The style's icon carries its picture at every size it has, up to 128
// pixels (a quarter megabyte for the three kinds, kept for the session); the
// lists only ever draw it at their icon size.
QIcon CFileTransferDlg::listIcon(QIcon &slot, QStyle::StandardPixmap which, const QTreeWidget *list) {
  // The slot is filled once and shared by both lists, so the list that asks first sets the size
  // and pixel ratio.
  if (!slot.isNull()) return slot;
  const QIcon full = style()->standardIcon(which);
  ::QSize size = list->iconSize();
  if (!size.isValid()) {
    const int side = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, list);
    size = ::QSize(side, side);
  }
  slot.addPixmap(full.pixmap(size, list->devicePixelRatioF()));
  // If the style gave no pixmap at that size the slot is still null, and the full icon is kept
  // instead.
  if (slot.isNull()) slot = full;
  return slot;
}

void CFileTransferDlg::showListing(CFtListWidget *list, const Listing &l, bool deviceSide) {
  // A failed listing leaves the rows and the remembered folder as they were, so the page stays at
  // the last good place. Only a closed browse connection changes the device's status text.
  if (!l.ok) {
    if (deviceSide && !m_manager->browse().isOpen()) m_deviceStatus->setText(text(pagetext::kFileConnectionClosed));
    return;
  }
  (deviceSide ? m_deviceFolder : m_localFolder) = l.folder;
  list->setUpdatesEnabled(false);
  // With sorting on, a new row would be moved while its texts and roles are still being set.
  // Sorting is switched back on once the list is complete and then orders it in one go.
  list->setSortingEnabled(false);
  list->clear();
  // At the root there is no ".." row. On the device that is either the reported root folder or
  // "/", on this side only "/".
  bool atRoot = deviceSide ? l.folder == m_rootFolder || l.folder == "/" : l.folder == "/";
  if (!atRoot) {
    auto *up = new BrowseItem(list);
    up->setText(ColName, "..");
    up->setData(0, kNameRole, "..");
    up->setData(0, kFolderRole, true);
    up->setIcon(ColName, listIcon(m_upIcon, QStyle::SP_FileDialogToParent, list));
  }
  // One icon of each kind for the whole listing: each row shares its
  // pixmaps instead of holding converted copies of its own.
  const QIcon folderIcon = listIcon(m_folderIcon, QStyle::SP_DirIcon, list);
  const QIcon fileIcon = listIcon(m_fileIcon, QStyle::SP_FileIcon, list);
  for (const ftwire::Entry &e : l.entries) {
    if (e.name == "." || e.name == "..") continue;
    auto *item = new BrowseItem(list);
    item->setText(ColName, QString::fromStdString(ftwire::displayName(e.name)));
    item->setData(0, kNameRole, QString::fromStdString(e.name));
    item->setData(0, kFolderRole, e.isFolder());
    item->setData(0, kSizeRole, qulonglong(e.size));
    item->setData(0, kUnsafeRole, QString::fromStdString(e.unsafe));
    item->setIcon(ColName, e.isFolder() ? folderIcon : fileIcon);
    if (!e.isFolder()) item->setText(ColSize, QString::fromStdString(ftpanel::sizeText(e.size)));
    item->setText(ColTime, QString::fromStdString(ftpanel::timeText(e.mtime)));
    item->setTextAlignment(ColSize, Qt::AlignRight | Qt::AlignVCenter);
  }
  list->setSortingEnabled(true);
  list->setUpdatesEnabled(true);
  (deviceSide ? m_deviceStatus : m_localStatus)->setText(QString::fromStdString(l.space));
  // The value is replaced only when the device reported one. A listing without it keeps the
  // earlier figure for the next upload check.
  if (deviceSide && l.haveFree) {
    m_deviceFree = l.freeBytes;
    m_deviceFreeKnown = true;
  }
}

void CFileTransferDlg::refreshDevice() {
  if (!m_started) return;
  // The folder is copied before the worker starts, because m_deviceFolder belongs to the window's
  // thread. It matters only if the browse connection has to be opened anew.
  std::string shown = m_deviceFolder;
  runWorker(RefreshingDevice, [this, shown] {
    Listing l = openBrowse(shown) ? readDevice("") : Listing{};
    post([this, l] { showListing(m_deviceList, l, true); });
  });
}

// The path goes to the device as it is, ".." included. That works because the connection keeps a
// current folder, or has just been moved to the one shown.
void CFileTransferDlg::changeDeviceFolder(const std::string &path) {
  if (!m_started) return;
  std::string shown = m_deviceFolder;
  runWorker(RefreshingDevice, [this, path, shown] {
    Listing l = openBrowse(shown) ? readDevice(path) : Listing{};
    post([this, l] { showListing(m_deviceList, l, true); });
  });
}

void CFileTransferDlg::refreshLocal() { changeLocalFolder(m_localFolder); }

void CFileTransferDlg::changeLocalFolder(const std::string &path) {
  // Unlike on the device, the target is worked out here: ".." takes the parent of m_localFolder,
  // an absolute or empty path is taken as it is, and a bare name such as "x" is joined to
  // m_localFolder.
  std::string target = path == ".." ? CnFTDFileManager::parent(m_localFolder)
                       : path.empty() || path[0] == '/' ? path
                                                        : CnFTDFileManager::join(m_localFolder, path);
  runWorker(RefreshingLocal, [this, target] {
    Listing l = readLocal(target);
    post([this, l] { showListing(m_localList, l, false); });
  });
}

void CFileTransferDlg::activated(CFtListWidget *list, QTreeWidgetItem *item) {
  // Double-clicking a file does nothing; only folders and the ".." row, which is marked as a
  // folder, are entered.
  if (!item || !item->data(0, kFolderRole).toBool()) return;
  std::string name = item->data(0, kNameRole).toString().toStdString();
  if (list->side() == CFtListWidget::Device) {
    changeDeviceFolder(name == ".." ? ".." : joinDevice(m_deviceFolder, name));
  } else {
    changeLocalFolder(name == ".." ? ".." : CnFTDFileManager::join(m_localFolder, name));
  }
}

void CFileTransferDlg::localDrives() {
  m_driveCombo->clear();
  m_driveCombo->addItem("/", "/");
  m_driveCombo->addItem(QDir::homePath(), QDir::homePath());
  // Index 1 is the home folder, the one the constructor lists first.
  m_driveCombo->setCurrentIndex(1);
}

// Reads the real names and byte sizes from the roles and not from the cells. A selected ".." row
// is included: deleteSelection removes it, and startTransfer turns away a selection that holds
// nothing else.
std::vector<QueueSelection> CFileTransferDlg::selectionOf(CFtListWidget *list) const {
  std::vector<QueueSelection> out;
  // Selection order follows the rows as shown.
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    QTreeWidgetItem *item = list->topLevelItem(i);
    if (!item->isSelected()) continue;
    QueueSelection s;
    s.name = item->data(0, kNameRole).toString().toStdString();
    s.folder = item->data(0, kFolderRole).toBool();
    s.size = item->data(0, kSizeRole).toULongLong();
    s.unsafe = item->data(0, kUnsafeRole).toString().toStdString();
    out.push_back(s);
  }
  return out;
}

void CFileTransferDlg::download() {
  // Checked before the queue list is cleared. News from a running batch addresses rows by their
  // position, so the rows must not vanish underneath it.
  if (m_state != Ready) return;
  m_queue->clear();
  m_scrolledTo = -1;
  startTransfer(TransferDirection::Download, selectionOf(m_deviceList), m_deviceFolder);
}

void CFileTransferDlg::upload() {
  if (m_state != Ready) return;
  m_queue->clear();
  m_scrolledTo = -1;
  startTransfer(TransferDirection::Upload, selectionOf(m_localList), m_localFolder);
}

void CFileTransferDlg::uploadPaths(const QStringList &paths) {
  if (m_state != Ready || !m_started || paths.isEmpty()) return;
  m_queue->clear();
  m_scrolledTo = -1;
  // Dropped entries may come from several folders: each carries its own.
  std::vector<QueueSelection> selection;
  std::string folder;
  for (const QString &p : paths) {
    QFileInfo fi(p);
    QueueSelection s;
    s.srcFolder = fi.absolutePath().toStdString();
    // The first entry's folder serves as the batch's source folder. With /a/x and /b/y it is "/a",
    // while each selection still carries its own srcFolder.
    if (folder.empty()) folder = s.srcFolder;
    s.name = fi.fileName().toStdString();
    s.folder = fi.isDir();
    s.size = uint64_t(fi.size());
    if (s.name.empty()) continue;  // a file system's root
    selection.push_back(s);
  }
  startTransfer(TransferDirection::Upload, selection, folder);
}

// Fixes the destination and its free space on the window's thread, then hands copies to the
// worker. A download asks the local disk now; an upload uses the figure from the last device
// listing that had one.
void CFileTransferDlg::startTransfer(TransferDirection dir, std::vector<QueueSelection> selection,
                                     const std::string &srcFolder) {
  if (!m_started) return;
  if (selection.empty() || (selection.size() == 1 && selection[0].name == "..")) return;
  std::string dst = dir == TransferDirection::Download ? m_localFolder : m_deviceFolder;
  // Free space unknown: no bound. A reported 0 is a full storage.
  uint64_t dstFree = 0;
  if (dir == TransferDirection::Download) {
    uint64_t total = 0;
    if (!m_manager->local().space(dst, dstFree, total)) dstFree = UINT64_MAX;
  } else {
    dstFree = m_deviceFreeKnown ? m_deviceFree : UINT64_MAX;
  }
  // Cleared before the worker starts, so that a cancel of the previous batch does not count
  // against this one.
  m_batchStopped = false;
  runWorker(Transferring, [this, dir, selection, srcFolder, dst, dstFree] {
    transferWorker(dir, selection, srcFolder, dst, dstFree);
  });
}

void CFileTransferDlg::addQueueRow(const QueueRow &row) {
  auto *item = new QTreeWidgetItem(m_queue);
  item->setText(QName, QString::fromStdString(ftwire::displayName(row.name)));
  // Folders and refused names get no size text.
  if (!row.folder && !row.refused) item->setText(QSize, QString::fromStdString(ftpanel::sizeText(row.size)));
  item->setTextAlignment(QSize, Qt::AlignRight | Qt::AlignVCenter);
  item->setText(QStatus, statusShown(row.status));
  item->setText(QFrom, QString::fromStdString(row.srcFolder));
  item->setText(QTo, QString::fromStdString(row.dstFolder));
  // Here 1 means upload and 2 download, which differs from the numbers passed to the manager's
  // report, where 1 is download and 0 upload.
  item->setData(QDirection, CListCtrlEx::kDirectionRole, row.direction == TransferDirection::Upload ? 1 : 2);
  if (row.refused) item->setToolTip(QStatus, text(pagetext::kFileNameRefused));
}

// Called on the worker for each new or changed row. New rows are copied in order, while the status
// map keeps only the latest text per row, so ten progress steps between two showings cost one cell
// update.
void CFileTransferDlg::queueNews(const QueueRow *added, size_t row, const std::string &status) {
  std::lock_guard<std::mutex> g(m_newsMutex);
  if (added) m_newRows.push_back(*added);
  else m_newStatus[row] = status;
  // One showing at most is under way. The flag stays set until showQueueNews collects the news, so
  // later calls only add to it.
  if (m_newsPosted) return;
  m_newsPosted = true;
  QPointer<CFileTransferDlg> self(this);
  post([self] {
    if (!self) return;
    // Keeps showings kQueueShowMs apart: if the last one was 30 ms ago, the timer waits
    // kQueueShowMs minus 30. The first showing has no earlier time and runs at once.
    int wait = self->m_lastShown.isValid() ? kQueueShowMs - int(self->m_lastShown.elapsed()) : 0;
    if (wait <= 0) self->showQueueNews();
    else QTimer::singleShot(wait, self, [self] { if (self) self->showQueueNews(); });
  });
}

void CFileTransferDlg::showQueueNews() {
  std::vector<QueueRow> rows;
  std::map<size_t, std::string> status;
  {
    // The lock covers only the swap, so the worker is not held up while widgets are updated.
    std::lock_guard<std::mutex> g(m_newsMutex);
    rows.swap(m_newRows);
    status.swap(m_newStatus);
    m_newsPosted = false;
  }
  m_lastShown.start();
  // Rows are added before statuses are applied, because a status may belong to a row that arrived
  // in the same round. Index and list position agree, as the list was emptied before the batch.
  for (const QueueRow &r : rows) addQueueRow(r);
  for (const auto &[index, text] : status) {
    QTreeWidgetItem *item = m_queue->topLevelItem(int(index));
    if (!item) continue;
    // Only the cell that changed: the rest of the list is not touched.
    QString t = statusShown(text);
    if (item->text(QStatus) != t) item->setText(QStatus, t);
  }
  // Rows run in order, so the last row with news is the running one; the
  // row before it stays at the top.
  int running = status.empty() ? -1 : int(status.rbegin()->first);
  // With news for rows 3 and 4, running is 4 and row 3 goes to the top. m_scrolledTo limits this
  // to once per row, so further progress does not undo the user's own scrolling.
  if (running > 0 && running != m_scrolledTo) {
    m_scrolledTo = running;
    if (QTreeWidgetItem *above = m_queue->topLevelItem(running - 1))
      m_queue->scrollToItem(above, QAbstractItemView::PositionAtTop);
  }
}

ClashChoice CFileTransferDlg::askClash(const QueueRow &row, uint64_t existing, bool &all) {
  // Runs on the worker: the question goes to the window's thread and the
  // worker waits for the answer.
  auto answer = std::make_shared<std::promise<std::pair<ClashChoice, bool>>>();
  std::future<std::pair<ClashChoice, bool>> f = answer->get_future();
  QString name = QString::fromStdString(ftwire::displayName(row.name));
  QString size = QString::fromStdString(ftpanel::sizeText(existing));
  // The promise is shared so that it outlives either side. If the worker has given up waiting, a
  // late answer is still stored without harm; and since the worker holds it too, a dropped call
  // cannot break the future.
  post([this, answer, name, size, existing] {
    bool applyAll = false;
    ClashChoice c;
    if (m_clashAsker) {
      c = m_clashAsker(name, existing, applyAll);
    } else {
      CnFTDFileExistDialog d(name, size, this);
      d.exec();
      c = d.choice();
      applyAll = d.applyToAll();
    }
    answer->set_value({c, applyAll});
  });
  // A window that goes away answers nothing: skip then.
  while (f.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
    // Checked every 200 ms. Cancelling or destroying the page closes the transfer connection,
    // which ends the wait with Skip and leaves all unchanged. Without this the destructor's join
    // would wait for a question that its own thread can no longer show.
    if (!m_manager->transfer().isOpen()) return ClashChoice::Skip;
  }
  auto [c, a] = f.get();
  all = a;
  return c;
}

void CFileTransferDlg::transferWorker(TransferDirection dir, std::vector<QueueSelection> selection,
                                      std::string srcFolder, std::string dstFolder, uint64_t dstFree) {
  // A batch is bulk work: marked as such, the scheduler lets the window's
  // thread (and the screen's) cut in when it wakes. Only this thread, and
  // only for the batch.
  sched_param none{};
  const int policyBefore = sched_getscheduler(0);
  sched_param paramBefore{};
  sched_getparam(0, &paramBefore);
  if (policyBefore == SCHED_OTHER) sched_setscheduler(0, SCHED_BATCH, &none);
  // Restores the thread's policy on each way out, the early return included.
  struct RestorePolicy {
    int policy;
    sched_param param;
    ~RestorePolicy() { sched_setscheduler(0, policy, &param); }
  } restore{policyBefore, paramBefore};
  const std::string deviceFolder = dir == TransferDirection::Download ? srcFolder : dstFolder;
  // The browse connection comes first because the queue uses it beside the transfer connection. If
  // either fails, no queue is built and the user gets one message.
  if (!openBrowse(deviceFolder) || !m_manager->openTransfer()) {
    post([this] { message(pagetext::kFileFailedCode2); });
    return;
  }
  TransferQueue::Hooks hooks;
  // The hooks are handed to the queue's constructor before its rows can be reached, so they
  // capture this pointer by reference. It is set right after construction and before build.
  std::vector<QueueRow> *rows = nullptr;
  hooks.rowAdded = [this, &rows](size_t i) { queueNews(&(*rows)[i], i, {}); };
  hooks.rowChanged = [this, &rows](size_t i) { queueNews(nullptr, i, (*rows)[i].status); };
  hooks.askClash = [this](const QueueRow &row, uint64_t existing, bool &all) { return askClash(row, existing, all); };
  hooks.fileDone = [this, dir](const QueueRow &row, const std::string &start, const std::string &end) {
    if (m_manager->reportingOn())
      m_manager->report(row.name, row.size, dir == TransferDirection::Download ? 1 : 0, start, end);
  };
  TransferQueue queue(dir, m_manager->transfer(), &m_manager->browse(), m_manager->local(), hooks);
  rows = &queue.rows();
  // Published only while build walks the folders, so cancelTransfer and the destructor can stop
  // the walk through it. During run, cancelling works through the manager and the closed
  // connection instead.
  m_runningQueue = &queue;
  bool built = queue.build(srcFolder, dstFolder, selection);
  m_runningQueue = nullptr;
  // A storage with nothing free takes nothing, not even a folder or an
  // empty file.
  if (built && !queue.rows().empty() && (queue.totalBytes() > dstFree || dstFree == 0)) {
    post([this] { message(pagetext::kFileNoSpace); });
    built = false;
  }
  if (built) queue.run(m_manager->transferCancelled());
  else queue.failUnattempted();
  // A disk that filled up or is read-only ended the batch: said once.
  if (const int diskError = queue.localDiskError())
    post([this, diskError] { message(diskError == EROFS ? pagetext::kFileReadOnly : pagetext::kFileNoSpace); });
  // A stopped batch asks the device nothing more: whoever stopped it waits
  // for this worker, and a device that stopped answering (the usual reason
  // to press Cancel, or a relay half gone when the session broke) would hold
  // the browse connection's requests until their time-out. The browse
  // connection was cut with the transfer's (its folder is wherever the batch
  // left it); the next action opens a new one in the folder shown, and the
  // device's listing is read again by the next Refresh.
  const bool stopped = m_batchStopped;
  // A connection that was cut is closed so that openBrowse makes a new one next time, while a
  // finished download returns it to the folder on show. After an upload it is
  // readDevice(dstFolder) below that moves it.
  if (stopped)
    m_manager->browse().close();
  else if (dir == TransferDirection::Download)
    m_manager->browse().changeFolder(srcFolder);  // back to where the batch began
  m_manager->closeTransfer();
  // A stopped upload would need the device for its listing, so it ends here. A stopped download
  // still re-reads the local folder, which needs no connection, and skips the pause.
  if (stopped && dir == TransferDirection::Upload) return;
  // Then the destination is read again.
  if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  if (dir == TransferDirection::Download) {
    Listing l = readLocal(dstFolder);
    post([this, l] { showListing(m_localList, l, false); });
  } else {
    Listing l = readDevice(dstFolder);
    post([this, l] { showListing(m_deviceList, l, true); });
  }
}

void CFileTransferDlg::cancelTransfer() {
  // The closed transfer connection fails the running request and every later
  // one of the batch; the worker's messages are still served while it ends.
  if (m_state == Transferring) {
    // The batch may be walking the device's folders on the browse
    // connection: a device that stopped answering would hold that too.
    m_batchStopped = true;
    // The stop flag is already set at this point, so a worker woken by the failed request finds it
    // and does not turn to the device again.
    m_manager->browse().abort();
  }
  if (TransferQueue *q = m_runningQueue.load()) q->requestStop();
  m_manager->cancelTransfer();
  if (m_state == Transferring) waitForTransfer();
}

void CFileTransferDlg::onSessionInterrupted() {
  // Only a running batch is cancelled; a listing or another short job is left to end by itself.
  if (m_state != Transferring) return;
  writeAppLog("[FileTransfer] the session was interrupted: the running transfer is cancelled");
  cancelTransfer();
}

// Waits for the batch while the window's events keep being served. A plain join would deadlock the
// page's state, since finishWorker needs this very thread to run. The loop also ends if the page
// is deleted meanwhile, which is why the timer looks through a QPointer.
void CFileTransferDlg::waitForTransfer() {
  QPointer<CFileTransferDlg> self(this);
  QEventLoop loop;
  QTimer poll;
  // finishWorker comes as a message; the page's state says when it ran.
  connect(&poll, &QTimer::timeout, &loop, [&] {
    if (!self || self->m_state != Transferring) loop.quit();
  });
  poll.start(20);
  // finishWorker runs on this thread, so the state cannot change between this test and the loop.
  if (m_state == Transferring) loop.exec();
}

void CFileTransferDlg::createFolder(CFtListWidget::Side side, const QString &name) {
  std::string n = name.toStdString();
  // A non-empty reason refuses the name before either side is touched.
  if (!ftwire::unsafeNameReason(n).empty()) {
    message(pagetext::kFileCreateFolderFailed);
    return;
  }
  if (side == CFtListWidget::Local) {
    // The local folder is made on the window's thread; only the listing afterwards uses the
    // worker. The list is read again after a failure too.
    if (!m_manager->local().createFolder(CnFTDFileManager::join(m_localFolder, n))) message(pagetext::kFileCreateFolderFailed);
    refreshLocal();
    return;
  }
  std::string path = joinDevice(m_deviceFolder, n), shown = m_deviceFolder;
  runWorker(CreatingFolder, [this, path, shown] {
    bool ok = openBrowse(shown) && m_manager->browse().createFolder(path);
    // After a failure the empty Listing is not shown, so the rows stay and only the message
    // appears.
    Listing l = ok ? readDevice("") : Listing{};
    post([this, ok, l] {
      if (!ok) message(pagetext::kFileCreateFolderFailed);
      else showListing(m_deviceList, l, true);
    });
  });
}

void CFileTransferDlg::deleteSelection(CFtListWidget::Side side, bool confirmed) {
  if (m_state != Ready) return;
  CFtListWidget *list = side == CFtListWidget::Device ? m_deviceList : m_localList;
  std::vector<QueueSelection> sel = selectionOf(list);
  // The ".." row may be part of a select-all and must not reach the delete calls, where it would
  // name the parent folder.
  sel.erase(std::remove_if(sel.begin(), sel.end(), [](const QueueSelection &s) { return s.name == ".."; }), sel.end());
  if (sel.empty()) return;
  if (!confirmed) {
    QMessageBox ask(QMessageBox::Question, text(pagetext::kFileDeleteTitle), text(pagetext::kFileDeleteQuestion),
                    QMessageBox::Yes | QMessageBox::No, this);
    ask.button(QMessageBox::Yes)->setText(text(pagetext::kYes));
    ask.button(QMessageBox::No)->setText(text(pagetext::kNo));
    // exec() serves events while the question is open, so the page may have become busy by now;
    // runWorker tests the state again.
    if (ask.exec() != QMessageBox::Yes) return;
  }
  std::string folder = side == CFtListWidget::Device ? m_deviceFolder : m_localFolder;
  runWorker(Deleting, [this, side, sel, folder] {
    if (side == CFtListWidget::Device) openBrowse(folder);
    // One failure does not stop the rest. Each entry that could not be deleted gets its own
    // message, and the listing afterwards shows what is left.
    for (const QueueSelection &s : sel) {
      bool ok;
      if (side == CFtListWidget::Device) {
        std::string path = joinDevice(folder, s.name);
        ok = s.folder ? m_manager->browse().deleteFolder(path) : m_manager->browse().deleteFile(path);
      } else {
        std::string path = CnFTDFileManager::join(folder, s.name);
        ok = s.folder ? m_manager->local().deleteFolder(path) : m_manager->local().deleteFile(path);
      }
      if (!ok) {
        // "%s %s": the name and the failure words
        const QString name = QString::fromStdString(ftwire::displayName(s.name)) + " ";
        const QString shown = name + text(pagetext::kFileDeleteFailed);
        const QString logged = name + QString::fromStdString(loadString(pagetext::kFileDeleteFailed, UiLanguage::English));
        post([this, shown, logged] { message(shown, logged); });
      }
    }
    Listing l = side == CFtListWidget::Device ? readDevice("") : readLocal(folder);
    post([this, side, l] { showListing(side == CFtListWidget::Device ? m_deviceList : m_localList, l,
                                       side == CFtListWidget::Device); });
  });
}

void CFileTransferDlg::renameEntry(CFtListWidget::Side side, const QString &oldName, const QString &newName) {
  std::string from = oldName.toStdString(), to = newName.toStdString();
  if (!ftwire::unsafeNameReason(to).empty()) {
    message(pagetext::kFileRenameFailed);
    // The list already shows the edited text, so it is read again to bring the old name back.
    side == CFtListWidget::Device ? refreshDevice() : refreshLocal();
    return;
  }
  if (side == CFtListWidget::Local) {
    if (!m_manager->local().rename(CnFTDFileManager::join(m_localFolder, from), CnFTDFileManager::join(m_localFolder, to)))
      message(pagetext::kFileRenameFailed);
    refreshLocal();
    return;
  }
  std::string folder = m_deviceFolder;
  runWorker(RenameCommitting, [this, folder, from, to] {
    bool ok = openBrowse(folder) && m_manager->browse().rename(joinDevice(folder, from), joinDevice(folder, to));
    // Read after a failed rename as well, unlike in createFolder, because the edited cell would
    // otherwise keep a name the device does not have.
    Listing l = readDevice("");
    post([this, ok, l] {
      if (!ok) message(pagetext::kFileRenameFailed);
      showListing(m_deviceList, l, true);
    });
  });
}

// Sending and erasing act on the whole selection, while changing a name acts on the current item
// alone. The menu lives on the stack, as exec returns only when it is closed.
void CFileTransferDlg::contextMenu(CFtListWidget *list, const QPoint &pos) {
  QMenu menu(this);
  bool device = list->side() == CFtListWidget::Device;
  menu.addAction(text(pagetext::kSend), this, [this, device] { device ? download() : upload(); });
  menu.addAction(text(pagetext::kFileNewFolder), this, [this, list] {
    bool ok = false;
    QString name = QInputDialog::getText(this, text(pagetext::kFileNewFolderTitle), text(pagetext::kFileNewFolderPrompt),
                                         QLineEdit::Normal, QString(), &ok);
    if (ok && !name.isEmpty()) createFolder(list->side(), name);
  });
  menu.addAction(text(pagetext::kFileChangeName), this, [this, list] {
    QTreeWidgetItem *item = list->currentItem();
    // Renaming is offered only when Ready, because a job that ends with a new listing clears the
    // list together with the item being edited.
    if (!item || item->data(0, kNameRole).toString() == ".." || m_state != Ready) return;
    m_editOldName = item->data(0, kNameRole).toString();
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    list->editItem(item, ColName);
  });
  menu.addAction(text(pagetext::kFileErase), this, [this, list] { deleteSelection(list->side()); });
  menu.addAction(text(pagetext::kFileSelectAll), list, &QTreeWidget::selectAll);
  menu.addAction(text(pagetext::kMenuRefresh), this, [this, device] { device ? refreshDevice() : refreshLocal(); });
  // The position arrives in the viewport's coordinates, below the header, so it is mapped from
  // there and not from the list widget.
  menu.exec(list->viewport()->mapToGlobal(pos));
}
