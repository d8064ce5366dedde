#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "filetransfer/CnFTDFileManager.h"
#include "filetransfer/CnFTDServerSocket.h"

enum class TransferDirection { Download, Upload };  // device -> local, local -> device

// One row of the transfer queue.
struct QueueRow {
  std::string name;       // the name at the destination (and the row's text)
  std::string srcName;    // the name at the source (differs only for a renamed top entry)
  std::string srcFolder;  // "Path(From)"
  std::string dstFolder;  // "Path(To)"
  bool folder = false;
  uint64_t size = 0;
  std::string status;     // "", "0%|" .. "100%|", "Completed", "Failure", or why a name was refused
  TransferDirection direction = TransferDirection::Download;
  bool refused = false;   // unsafe name: never requested
  // A folder whose source could not be walked (refused, unreadable, nested
  // too deep): why. Marked "Failure" without a request, like its contents.
  std::string unreadable;
  std::string srcPath() const { return CnFTDFileManager::join(srcFolder, srcName); }
  std::string dstPath() const { return CnFTDFileManager::join(dstFolder, name); }
};

// A selected entry at the source side.
struct QueueSelection {
  std::string name;
  bool folder = false;
  uint64_t size = 0;
  std::string destName;  // empty: the same name
  std::string unsafe;    // why a device name may not be used locally
  std::string srcFolder;  // empty: the folder the selection was made in
};

constexpr const char *kStatusFailure = "Failure";
constexpr const char *kStatusCompleted = "Completed";
constexpr const char *kStatusUnsafeName = "Unsafe name";

// The Qt-free part of the transfer worker: builds the queue from a
// selection and runs its rows in order over the transfer connection.
class TransferQueue {
public:
  struct Hooks {
    // A row was added or its status changed (any thread's view of `rows()`
    // is the worker's; copy what is needed).
    std::function<void(size_t row)> rowChanged;
    std::function<void(size_t row)> rowAdded;
    // Clash question; the answer and whether to apply it to the rest of the batch.
    std::function<ClashChoice(const QueueRow &row, uint64_t existingSize, bool &applyToAll)> askClash;
    // A file moved (or was skipped at a clash): start and end times "%4d-%02d-%02d %02d:%02d:%02d".
    std::function<void(const QueueRow &row, const std::string &start, const std::string &end)> fileDone;
  };

  TransferQueue(TransferDirection direction, CnFTDServerSocket &transfer, CnFTDServerSocket *browse,
                const CnFTDFileManager &local, Hooks hooks);

  // Stop request: checked before each selected entry while the queue is built.
  void requestStop() { m_stop = true; }

  // Adds the rows of the selection made in srcFolder (an entry may name its
  // own), to go to dstFolder. False when the stop request or a lost
  // connection ended the building.
  bool build(const std::string &srcFolder, const std::string &dstFolder, const std::vector<QueueSelection> &selection);
  uint64_t totalBytes() const { return m_total; }

  // Runs every row; `transferCancelled` is the session-wide flag the device's
  // 26 sets. True when every row succeeded.
  bool run(std::atomic<bool> &transferCancelled);
  // Why the local disk took nothing more during a download batch (ENOSPC,
  // EDQUOT or EROFS), 0 otherwise. The file it failed on keeps what was
  // written (a later resume goes on from there); the rows after it are
  // marked "Failure" without a request.
  int localDiskError() const { return m_diskError; }
  // Failures of a whole disk rather than of one file.
  static bool diskTakesNothingMore(int error);
  // A batch that does not run (stopped, or no space): every row that has no
  // outcome yet was not attempted and is marked "Failure".
  void failUnattempted();

  const std::vector<QueueRow> &rows() const { return m_rows; }
  std::vector<QueueRow> &rows() { return m_rows; }

  static std::string localTimeText();

private:
  void addRow(QueueRow row);
  void setStatus(size_t i, const std::string &status);
  // The contents of the folder row folderRow, recursively. A folder that
  // cannot be walked marks its row unreadable; false only when the
  // connection is lost.
  bool walkDevice(size_t folderRow, int depth);
  bool walkLocal(size_t folderRow, int depth);
  void markUnreadable(size_t folderRow, const std::string &why);
  uint16_t filesFrom(size_t i) const;

  TransferDirection m_direction;
  CnFTDServerSocket &m_transfer;
  CnFTDServerSocket *m_browse;
  const CnFTDFileManager &m_local;
  Hooks m_hooks;
  std::vector<QueueRow> m_rows;
  uint64_t m_total = 0;
  std::atomic<bool> m_stop{false};
  std::optional<ClashChoice> m_savedChoice;
  int m_diskError = 0;
};
