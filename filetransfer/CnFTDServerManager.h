#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "filetransfer/CnFTDFileManager.h"
#include "filetransfer/CnFTDServerSocket.h"
#include "filetransfer/FileHistoryReport.h"
#include "filetransfer/FtParams.h"
#include "filetransfer/TransferQueue.h"

// The file-transfer session: the browse connection (open for the panel's
// life), the transfer connection (one per batch), the local file system and
// the history report settings. No window: the panel, the probe and the
// tests drive it.
class CnFTDServerManager {
public:
  // proxies: the proxy connectors of both connections (empty: direct only).
  explicit CnFTDServerManager(const ProxyConnectorFactory &proxies = {});
  ~CnFTDServerManager();

  // Parses the parameter string and opens the browse connection.
  enum class StartResult { Ok, BadParams, ConnectFailed };
  StartResult start(const std::string &paramString);
  bool started() const { return m_started; }

  CnFTDServerSocket &browse() { return *m_browse; }
  CnFTDServerSocket &transfer() { return *m_transfer; }
  CnFTDFileManager &local() { return m_local; }

  // The browse connection, opened again when an earlier error, stall or
  // unreadable reply closed it. False when it cannot be opened.
  bool ensureBrowse();
  // Op 14 on the browse connection, then a new transfer connection.
  bool openTransfer();
  void closeTransfer() { m_transfer->close(); }
  // Cancel: the transfer connection's socket is shut, so the running and
  // every later request of the batch fail.
  void cancelTransfer() { m_transfer->abort(); }

  void setUseComplete(bool on);
  void setConnectAttempts(int attempts, int delayMs);

  // The session-wide flag of a device's cancel (26).
  std::atomic<bool> &transferCancelled() { return m_transferCancelled; }

  // Transfer history: off until the supporter program sends its settings.
  void setReportSettings(const FileHistorySettings &settings);
  bool reportingOn() const;
  // Posts one history record; logs the result line. False when off or failed.
  bool report(const std::string &fileName, uint64_t fileSize, int action, const std::string &startTime,
              const std::string &endTime);

  // One file or folder tree from the device (devicePath) to localPath, or
  // back; localPath/devicePath name the copy itself unless it is an
  // existing folder, which then receives it. For the probe and tests.
  struct CopyResult {
    bool ok = false;
    std::string error;
    std::vector<QueueRow> rows;
    int diskError = 0;  // TransferQueue::localDiskError
    double rowsSeconds = 0;  // time spent moving the rows (after the queue was built)
  };
  CopyResult copy(TransferDirection direction, const std::string &from, const std::string &to, ClashChoice clash);

private:
  std::unique_ptr<CnFTDServerSocket> m_browse, m_transfer;
  CnFTDFileManager m_local;
  FtConnectionParams m_params;
  bool m_started = false;
  bool m_useComplete = false;
  std::atomic<bool> m_transferCancelled{false};
  mutable std::mutex m_reportMutex;
  std::optional<FileHistorySettings> m_report;
};
