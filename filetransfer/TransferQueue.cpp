#include "filetransfer/TransferQueue.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <optional>

#include "base/log/AppLog.h"
#include "session/report/SessionReport.h"

namespace {
constexpr int kMaxDepth = 64;
constexpr size_t kMaxRows = 1000000;

std::string slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// True when path is folder itself or lies below it.
bool isInside(const std::string &path, const std::string &folder) {
  if (folder.empty()) return false;
  if (path == folder) return true;
  std::string f = folder.back() == '/' ? folder : folder + "/";
  return path.compare(0, f.size(), f) == 0;
}
}  // namespace

TransferQueue::TransferQueue(TransferDirection direction, CnFTDServerSocket &transfer, CnFTDServerSocket *browse,
                             const CnFTDFileManager &local, Hooks hooks)
    : m_direction(direction), m_transfer(transfer), m_browse(browse), m_local(local), m_hooks(std::move(hooks)) {}

std::string TransferQueue::localTimeText() {
  time_t now = time(nullptr);
  struct tm t {};
  if (localtime_r(&now, &t) == nullptr) return "0000-00-00 00:00:00";
  char buf[64];
  snprintf(buf, sizeof(buf), "%4d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
           t.tm_min, t.tm_sec);
  return buf;
}

void TransferQueue::addRow(QueueRow row) {
  row.direction = m_direction;
  if (!row.folder && !row.refused) {
    row.status = "0%|";
    m_total += row.size;
  }
  m_rows.push_back(std::move(row));
  if (m_hooks.rowAdded) m_hooks.rowAdded(m_rows.size() - 1);
}

void TransferQueue::setStatus(size_t i, const std::string &status) {
  m_rows[i].status = status;
  if (m_hooks.rowChanged) m_hooks.rowChanged(i);
}

bool TransferQueue::build(const std::string &srcFolder, const std::string &dstFolder,
                          const std::vector<QueueSelection> &selection) {
  for (const QueueSelection &s : selection) {
    if (m_stop.exchange(false)) return false;
    if (s.name == "..") continue;
    const std::string &destName = s.destName.empty() ? s.name : s.destName;
    QueueRow row;
    row.srcName = s.name;
    row.name = destName;
    row.srcFolder = s.srcFolder.empty() ? srcFolder : s.srcFolder;
    row.dstFolder = dstFolder;
    row.folder = s.folder;
    if (m_direction == TransferDirection::Download && !s.unsafe.empty()) {
      writeAppLog("[FileTransfer] refused the device name \"%s\": %s", ftwire::displayName(s.name).c_str(),
                  s.unsafe.c_str());
      row.refused = true;
      row.status = kStatusUnsafeName;
      addRow(std::move(row));
      continue;
    }
    if (!s.folder) {
      uint64_t size = s.size;
      if (m_direction == TransferDirection::Download) {
        if (m_browse && !m_browse->fileSize(row.srcPath(), size)) size = s.size;
      } else if (!m_local.fileSize(row.srcPath(), size)) {
        size = s.size;
      }
      row.size = size;
      addRow(std::move(row));
      continue;
    }
    addRow(std::move(row));
    bool ok = m_direction == TransferDirection::Download ? walkDevice(m_rows.size() - 1, 1)
                                                         : walkLocal(m_rows.size() - 1, 1);
    if (!ok) return false;
  }
  return true;
}

void TransferQueue::markUnreadable(size_t folderRow, const std::string &why) {
  QueueRow &row = m_rows[folderRow];
  row.unreadable = why;
  writeAppLog("[FileTransfer] %s: %s", row.srcPath().c_str(), why.c_str());
}

bool TransferQueue::walkDevice(size_t folderRow, int depth) {
  const std::string path = m_rows[folderRow].srcPath();
  const std::string dstFolder = m_rows[folderRow].dstPath();
  if (depth > kMaxDepth) {
    markUnreadable(folderRow, "the device folder is nested too deep, not walked");
    return true;
  }
  std::vector<ftwire::Entry> entries;
  if (!m_transfer.changeFolder(path)) {
    markUnreadable(folderRow, "cannot open the device folder");
    return m_transfer.isOpen();
  }
  if (!m_transfer.listFolder(entries)) {
    // Part of a listing is not the folder: none of it is queued.
    markUnreadable(folderRow, "cannot list the device folder");
    return m_transfer.isOpen();
  }
  for (const ftwire::Entry &e : entries) {
    if (e.name == "." || e.name == "..") continue;
    if (m_rows.size() >= kMaxRows) break;
    QueueRow row;
    row.name = row.srcName = e.name;
    row.srcFolder = path;
    row.dstFolder = dstFolder;
    row.folder = e.isFolder();
    row.size = e.isFolder() ? 0 : e.size;
    if (!e.unsafe.empty()) {
      writeAppLog("[FileTransfer] refused the device name \"%s\" in %s: %s", ftwire::displayName(e.name).c_str(),
                  path.c_str(), e.unsafe.c_str());
      row.refused = true;
      row.status = kStatusUnsafeName;
      addRow(std::move(row));
      continue;
    }
    bool folder = row.folder;
    addRow(std::move(row));
    if (folder && !walkDevice(m_rows.size() - 1, depth + 1)) return false;
  }
  if (!m_transfer.changeFolder("..")) return m_transfer.isOpen();
  return true;
}

bool TransferQueue::walkLocal(size_t folderRow, int depth) {
  const std::string path = m_rows[folderRow].srcPath();
  const std::string dstFolder = m_rows[folderRow].dstPath();
  if (depth > kMaxDepth) {
    markUnreadable(folderRow, "the local folder is nested too deep, not walked");
    return true;
  }
  std::vector<ftwire::Entry> entries;
  if (!m_local.listFolder(path, entries)) {
    markUnreadable(folderRow, "cannot list the local folder");
    return true;
  }
  std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a.name < b.name; });
  for (const ftwire::Entry &e : entries) {
    if (m_rows.size() >= kMaxRows) break;
    std::string child = CnFTDFileManager::join(path, e.name);
    struct stat lst {};
    // A linked folder is not walked: it may lead back up the tree.
    if (e.isFolder() && ::lstat(child.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) continue;
    QueueRow row;
    row.name = row.srcName = e.name;
    row.srcFolder = path;
    row.dstFolder = dstFolder;
    row.folder = e.isFolder();
    row.size = e.size;
    bool folder = row.folder;
    addRow(std::move(row));
    if (folder && !walkLocal(m_rows.size() - 1, depth + 1)) return false;
  }
  return true;
}

uint16_t TransferQueue::filesFrom(size_t i) const {
  size_t n = 0;
  for (size_t k = i; k < m_rows.size(); ++k)
    if (!m_rows[k].folder) ++n;
  return uint16_t(std::min<size_t>(n, 0xFFFF));
}

namespace {

// One file's outcome for the session's report.
void reportTransfer(const QueueRow &row, TransferOutcome o) {
  sessionreport::Transfer t;
  t.download = row.direction == TransferDirection::Download;
  t.devicePath = t.download ? row.srcPath() : row.dstPath();
  t.localPath = t.download ? row.dstPath() : row.srcPath();
  t.size = row.size;
  t.result = o == TransferOutcome::Done       ? kStatusCompleted
             : o == TransferOutcome::Skipped  ? "Skip"
             : o == TransferOutcome::Failed   ? kStatusFailure
                                              : "Cancel";
  sessionreport::transfer(t);
}

}  // namespace

bool TransferQueue::diskTakesNothingMore(int error) {
  return error == ENOSPC || error == EDQUOT || error == EROFS;
}

bool TransferQueue::run(std::atomic<bool> &transferCancelled) {
  transferCancelled = false;
  m_diskError = 0;
  std::string failedFolder = std::string(1, '\0') + "none";
  // An unconfirmed upload is whole only once the device took every byte:
  // its report waits for the next file's request or the final settle.
  constexpr size_t kNone = size_t(-1);
  size_t unreported = kNone;
  auto reportUnreported = [&](TransferOutcome o) {
    if (unreported != kNone) reportTransfer(m_rows[unreported], o);
    unreported = kNone;
  };
  bool allOk = true;
  std::optional<size_t> lastUploaded;
  for (size_t i = 0; i < m_rows.size(); ++i) {
    QueueRow &row = m_rows[i];
    if (row.refused) {
      allOk = false;
      continue;
    }
    if (transferCancelled || m_diskError != 0) {
      setStatus(i, kStatusFailure);
      allOk = false;
      continue;
    }
    if (m_direction == TransferDirection::Upload && isInside(slashes(row.dstFolder), failedFolder)) {
      setStatus(i, kStatusFailure);
      allOk = false;
      continue;
    }
    if (row.folder && !row.unreadable.empty()) {
      // Its source could not be walked: nothing of it is made at the
      // destination, and nothing queued below it goes either.
      setStatus(i, kStatusFailure);
      allOk = false;
      failedFolder = slashes(row.dstPath());
      continue;
    }
    if (row.folder) {
      int error = 0;
      bool ok = m_direction == TransferDirection::Upload ? m_transfer.createFolderCounted(filesFrom(i), row.dstPath())
                                                         : m_local.createFolder(row.dstPath(), &error);
      if (ok) {
        setStatus(i, kStatusCompleted);
      } else {
        setStatus(i, kStatusFailure);
        allOk = false;
        failedFolder = slashes(row.dstPath());
        if (m_direction == TransferDirection::Download && diskTakesNothingMore(error)) {
          m_diskError = error;
          writeAppLog("[FileTransfer] %s failed: cannot make the folder: %s", row.name.c_str(), strerror(error));
        }
      }
      continue;
    }
    std::string start = localTimeText();
    TransferHooks hooks;
    hooks.progress = [this, i](const std::string &t) { setStatus(i, t); };
    hooks.askClash = [this, i](uint64_t existing) {
      if (m_savedChoice) return *m_savedChoice;
      bool all = false;
      ClashChoice c = m_hooks.askClash ? m_hooks.askClash(m_rows[i], existing, all) : ClashChoice::Resume;
      if (all) m_savedChoice = c;
      return c;
    };
    TransferOutcome o = m_direction == TransferDirection::Upload
                            ? m_transfer.upload(row.srcPath(), row.dstPath(), filesFrom(i), hooks)
                            : m_transfer.download(row.srcPath(), row.dstPath(), row.size, filesFrom(i), hooks);
    if (o == TransferOutcome::DeviceCancelled) transferCancelled = true;
    reportUnreported(TransferOutcome::Done);
    if (o == TransferOutcome::Done && m_direction == TransferDirection::Upload)
      unreported = i;
    else
      reportTransfer(row, o);
    if (!succeeded(o)) {
      writeAppLog("[FileTransfer] %s failed: %s", row.name.c_str(), m_transfer.lastError().c_str());
      if (m_direction == TransferDirection::Download && diskTakesNothingMore(m_transfer.localError()))
        m_diskError = m_transfer.localError();
      setStatus(i, kStatusFailure);
      allOk = false;
      continue;
    }
    if (o == TransferOutcome::Done && m_direction == TransferDirection::Upload) lastUploaded = i;
    if (m_hooks.fileDone) m_hooks.fileDone(row, start, localTimeText());
  }
  // The last upload's bytes may still wait to be taken when the rows after
  // it sent nothing (each failed before its request).
  if (lastUploaded && m_transfer.isOpen() && !m_transfer.settle()) {
    writeAppLog("[FileTransfer] %s failed: %s", m_rows[*lastUploaded].name.c_str(), m_transfer.lastError().c_str());
    setStatus(*lastUploaded, kStatusFailure);
    allOk = false;
    if (unreported == *lastUploaded) reportUnreported(TransferOutcome::Failed);
  }
  reportUnreported(TransferOutcome::Done);
  return allOk;
}

void TransferQueue::failUnattempted() {
  for (size_t i = 0; i < m_rows.size(); ++i) {
    const QueueRow &row = m_rows[i];
    if (row.refused || row.status == kStatusFailure) continue;
    if (row.status.empty() || row.status == "0%|") setStatus(i, kStatusFailure);
  }
}
