#pragma once

#include <QElapsedTimer>
#include <QIcon>
#include <QStyle>
#include <QTreeWidget>
#include <QWidget>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "filetransfer/CnFTDServerManager.h"
#include "session/ToolReports.h"

class CPlovernestProperties;
class QComboBox;
class QLabel;
class QPushButton;
class QTreeWidgetItem;

// One browse list of the panel: rows dragged out of it carry their side;
// the "Customer" list also takes files and folders dropped from the
// desktop's file manager.
class CFtListWidget : public QTreeWidget {
  Q_OBJECT
public:
  enum Side { Device = 1, Local = 2 };
  CFtListWidget(Side side, QWidget *parent = nullptr);
  Side side() const { return m_side; }
  static constexpr const char *kMime = "application/x-tirvalescope-ft-rows";
  // Synthetic drops without a drag in progress are not delivered by Qt;
  // tests hand them over here.
  void dropEventForTest(QDropEvent *e) { dropEvent(e); }

signals:
  // Rows of the other list were dropped here.
  void rowsDropped(int fromSide);
  // Local files and folders were dropped here from outside the program.
  void pathsDropped(const QStringList &paths);
  void deletePressed();

protected:
  QMimeData *mimeData(const QList<QTreeWidgetItem *> &items) const override;
  QStringList mimeTypes() const override;
  void dragEnterEvent(QDragEnterEvent *e) override;
  void dragMoveEvent(QDragMoveEvent *e) override;
  void dropEvent(QDropEvent *e) override;
  void keyPressEvent(QKeyEvent *e) override;

private:
  bool accepts(const QMimeData *m) const;
  Side m_side;
};

// The file-transfer page of the tab panel: the device's folders ("Customer",
// top) and the local computer's ("Agent", bottom), the transfer buttons and
// the queue whose rows show their own progress. Every request runs on a
// worker thread; the worker hands each result to this window's thread.
class CFileTransferDlg : public QWidget, public ToolPage {
  Q_OBJECT
public:
  enum State {
    Starting = 0,
    RefreshingDevice = 1,
    RefreshingLocal = 2,
    Ready = 3,
    Transferring = 4,
    RenameStarting = 5,
    RenameCommitting = 6,
    CreatingFolder = 7,
    Deleting = 8,
    ReadingStorages = 9,
  };
  enum Column { ColName = 0, ColSize = 1, ColTime = 2 };
  enum QueueColumn { QName = 0, QSize = 1, QStatus = 2, QFrom = 3, QTo = 4, QDirection = 5 };

  // session and props may be absent (the page on its own, in tests).
  explicit CFileTransferDlg(ToolSessionLink *session = nullptr, CPlovernestProperties *props = nullptr,
                            QWidget *parent = nullptr);
  ~CFileTransferDlg() override;

  // ToolPage: opened before the manager started: ask the device (command 1).
  bool hasData() const override { return m_started; }
  void requestData(RemoteViewerCore &core) override;
  void onFileTransferStart(const std::string &startArgument) override { startFileTransfer(startArgument); }
  void onDeviceFactsReceived() override;
  // Core thread (through the tab panel): handed to the window's thread.
  void onStorageChanged(const std::string &text) override;
  // The session broke or ends: a running transfer ends as the cancel button
  // ends it (the rows still to come are "Failure"), and this returns once
  // its worker is done.
  void onSessionInterrupted() override;

  // The start notice: "-p relay port server"; the first one starts the page.
  void startFileTransfer(const std::string &params);
  bool started() const { return m_started; }
  // Device facts of the session start.
  void setDeviceFacts(const std::string &rootFolder, bool useUSBfileTransfer, bool useFileTransferComplete);
  // The supporter program's history settings (1242): reporting starts.
  void setReportSettings(const FileHistorySettings &settings) { m_manager->setReportSettings(settings); }

  State state() const { return m_state; }
  CnFTDServerManager &manager() { return *m_manager; }
  CFtListWidget *deviceList() { return m_deviceList; }
  CFtListWidget *localList() { return m_localList; }
  QTreeWidget *queueList() { return m_queue; }
  QString deviceFolder() const { return QString::fromStdString(m_deviceFolder); }
  QString localFolder() const { return QString::fromStdString(m_localFolder); }
  QLabel *deviceStatus() { return m_deviceStatus; }
  QLabel *localStatus() { return m_localStatus; }

  // Operations behind the buttons and menus (also for tests).
  void download();
  void upload();
  void cancelTransfer();
  void changeLocalFolder(const std::string &path);
  void changeDeviceFolder(const std::string &path);
  void refreshDevice();
  void refreshLocal();
  void createFolder(CFtListWidget::Side side, const QString &name);
  void deleteSelection(CFtListWidget::Side side, bool confirmed = false);
  void renameEntry(CFtListWidget::Side side, const QString &oldName, const QString &newName);
  // Queues local paths (from a desktop drop) as an upload into the device's folder.
  void uploadPaths(const QStringList &paths);

  // Replaces the clash dialog (tests): returns the choice and "apply to all".
  using ClashAsker = std::function<ClashChoice(const QString &name, uint64_t size, bool &applyToAll)>;
  void setClashAsker(ClashAsker asker) { m_clashAsker = std::move(asker); }
  // Replaces message boxes (tests).
  void setMessageSink(std::function<void(const QString &)> sink) { m_messageSink = std::move(sink); }

signals:
  // The state went back to Ready.
  void ready();
  void sendFileTransferRequest();

protected:
  void showEvent(QShowEvent *e) override;

private:
  struct Listing {
    std::string folder;
    std::vector<ftwire::Entry> entries;
    std::string space;
    bool ok = false;
    // The free space this listing's storage report gave.
    bool haveFree = false;
    uint64_t freeBytes = 0;
  };
  // Opens the browse connection again when it was closed (an error, a
  // stall, a reply that did not parse), back in the folder the list shows.
  // False when the device cannot be reached.
  bool openBrowse(const std::string &shownFolder);
  bool runWorker(State state, std::function<void()> job);
  // Waits, dispatching the window's messages, until the transfer worker is
  // done (or the page went meanwhile: the caller touches it no more).
  void waitForTransfer();
  void finishWorker();
  void post(std::function<void()> f);
  // A message box titled "File Transfer"; the app log gets the English text.
  void message(int textId);
  void message(const QString &shown, const QString &logged);
  Listing readDevice(const std::string &changeTo);
  Listing readLocal(const std::string &folder);
  void showListing(CFtListWidget *list, const Listing &l, bool deviceSide);
  void reReadStorages();
  void startTransfer(TransferDirection dir, std::vector<QueueSelection> selection, const std::string &srcFolder);
  void transferWorker(TransferDirection dir, std::vector<QueueSelection> selection, std::string srcFolder,
                      std::string dstFolder, uint64_t dstFree);
  std::vector<QueueSelection> selectionOf(CFtListWidget *list) const;
  void addQueueRow(const QueueRow &row);
  // The worker's queue news: kept here and shown together, at most every
  // kQueueShowMs, so a fast transfer does not hand the window one event per
  // status change.
  void queueNews(const QueueRow *added, size_t row, const std::string &status);
  void showQueueNews();
  ClashChoice askClash(const QueueRow &row, uint64_t existing, bool &all);
  void contextMenu(CFtListWidget *list, const QPoint &pos);
  void activated(CFtListWidget *list, QTreeWidgetItem *item);
  void localDrives();

  void storageChanged();

  ToolSessionLink *m_session;
  CPlovernestProperties *m_props;
  std::unique_ptr<CnFTDServerManager> m_manager;
  std::atomic<State> m_state{Ready};
  bool m_started = false;
  std::string m_params;
  std::string m_rootFolder = "/mnt/sdcard";
  bool m_useUsb = false;
  bool m_storageChanged = false;
  std::thread m_worker;
  std::atomic<TransferQueue *> m_runningQueue{nullptr};
  // The running batch was stopped (Cancel, or the session broke): its end
  // then asks the device nothing more.
  std::atomic<bool> m_batchStopped{false};
  std::string m_deviceFolder, m_localFolder;
  // The device's free space from its last storage report; unknown until one came.
  bool m_deviceFreeKnown = false;
  uint64_t m_deviceFree = 0;
  ClashAsker m_clashAsker;
  std::function<void(const QString &)> m_messageSink;
  QString m_editOldName;
  static constexpr int kQueueShowMs = 30;
  std::mutex m_newsMutex;
  std::vector<QueueRow> m_newRows;            // rows added since the last showing
  std::map<size_t, std::string> m_newStatus;  // latest status per row
  bool m_newsPosted = false;
  QElapsedTimer m_lastShown;
  int m_scrolledTo = -1;

  // The lists' icons at the one size the lists draw them, made on the first
  // listing (see listIcon).
  QIcon m_upIcon, m_folderIcon, m_fileIcon;
  QIcon listIcon(QIcon &slot, QStyle::StandardPixmap which, const QTreeWidget *list);

  CFtListWidget *m_deviceList, *m_localList;
  QComboBox *m_storageCombo, *m_driveCombo;
  QLabel *m_deviceStatus, *m_localStatus;
  QPushButton *m_download, *m_upload, *m_cancel;
  QTreeWidget *m_queue;
};
