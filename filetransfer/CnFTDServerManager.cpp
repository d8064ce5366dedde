#include "filetransfer/CnFTDServerManager.h"

#include <chrono>

#include "base/log/AppLog.h"

CnFTDServerManager::CnFTDServerManager(const ProxyConnectorFactory &proxies)
    : m_browse(std::make_unique<CnFTDServerSocket>()), m_transfer(std::make_unique<CnFTDServerSocket>()) {
  m_browse->socket().setProxyConnectorFactory(proxies);
  m_transfer->socket().setProxyConnectorFactory(proxies);
}

CnFTDServerManager::~CnFTDServerManager() {
  m_transfer->abort();
  m_browse->abort();
}

CnFTDServerManager::StartResult CnFTDServerManager::start(const std::string &paramString) {
  if (!parseFtParams(paramString, m_params)) return StartResult::BadParams;
  if (!m_browse->open(m_params, false)) {
    writeAppLog("[FileTransfer] browse connection failed: %s", m_browse->lastError().c_str());
    return StartResult::ConnectFailed;
  }
  // Set once the browse connection has opened with m_params. ensureBrowse() relies on this: before
  // it, there are no proven parameters to connect with again.
  m_started = true;
  return StartResult::Ok;
}

bool CnFTDServerManager::ensureBrowse() {
  if (!m_started) return false;
  if (m_browse->isOpen()) return true;
  writeAppLog("[FileTransfer] the browse connection was closed (%s), opening it again", m_browse->lastError().c_str());
  if (!m_browse->open(m_params, false)) {
    writeAppLog("[FileTransfer] browse connection failed: %s", m_browse->lastError().c_str());
    return false;
  }
  return true;
}

bool CnFTDServerManager::openTransfer() {
  // A connection left from an earlier batch goes first. The notice must be sent on the browse
  // connection before the new one is opened; the true passed to open() selects the transfer kind
  // of join.
  m_transfer->close();
  if (!ensureBrowse() || !m_browse->announceTransfer()) return false;
  if (!m_transfer->open(m_params, true)) {
    writeAppLog("[FileTransfer] transfer connection failed: %s", m_transfer->lastError().c_str());
    return false;
  }
  return true;
}

void CnFTDServerManager::setUseComplete(bool on) {
  m_useComplete = on;
  m_browse->setUseComplete(on);
  m_transfer->setUseComplete(on);
}

void CnFTDServerManager::setConnectAttempts(int attempts, int delayMs) {
  m_browse->setConnectAttempts(attempts, delayMs);
  m_transfer->setConnectAttempts(attempts, delayMs);
}

void CnFTDServerManager::setReportSettings(const FileHistorySettings &settings) {
  std::lock_guard<std::mutex> g(m_reportMutex);
  m_report = settings;
}

bool CnFTDServerManager::reportingOn() const {
  std::lock_guard<std::mutex> g(m_reportMutex);
  return m_report.has_value();
}

bool CnFTDServerManager::report(const std::string &fileName, uint64_t fileSize, int action,
                                const std::string &startTime, const std::string &endTime) {
  // The settings are copied under the lock and posted after it is released, so setReportSettings()
  // and reportingOn() do not wait while a record is being posted.
  std::optional<FileHistorySettings> s;
  {
    std::lock_guard<std::mutex> g(m_reportMutex);
    s = m_report;
  }
  if (!s) return false;
  return postFileHistory(*s, fileName, fileSize, action, startTime, endTime);
}

namespace {
// The counterpart of CnFTDFileManager::parent: "/a/b/" gives "b", a name without a slash is
// returned whole, and "/" gives an empty name.
std::string baseName(const std::string &path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}
}  // namespace

CnFTDServerManager::CopyResult CnFTDServerManager::copy(TransferDirection direction, const std::string &from,
                                                        const std::string &to, ClashChoice clash) {
  CopyResult r;
  std::string srcFolder = CnFTDFileManager::parent(from), name = baseName(from);
  QueueSelection sel;
  sel.name = name;
  // The source entry: from the device's listing of its folder, or the local disk.
  if (direction == TransferDirection::Download) {
    std::vector<ftwire::Entry> entries;
    if (!m_browse->changeFolder(srcFolder) || !m_browse->listFolder(entries)) {
      r.error = "cannot list the device folder " + srcFolder;
      return r;
    }
    bool found = false;
    for (const auto &e : entries)
      if (e.name == name) {
        sel.folder = e.isFolder();
        sel.size = e.size;
        sel.unsafe = e.unsafe;
        found = true;
      }
    if (!found) {
      r.error = "no " + from + " on the device";
      return r;
    }
  } else {
    sel.folder = m_local.isFolder(from);
    if (!sel.folder && !m_local.fileSize(from, sel.size)) {
      r.error = "cannot read " + from;
      return r;
    }
  }
  // An existing folder at the destination receives the entry; otherwise the
  // destination names the copy.
  std::string dstFolder = to;
  bool intoFolder;
  if (direction == TransferDirection::Download) {
    intoFolder = m_local.isFolder(to);
  } else {
    intoFolder = m_browse->changeFolder(to);
  }
  if (!intoFolder) {
    dstFolder = CnFTDFileManager::parent(to);
    sel.destName = baseName(to);
  }
  if (!openTransfer()) {
    r.error = "the transfer connection failed: " + m_transfer->lastError();
    return r;
  }
  TransferQueue::Hooks hooks;
  hooks.askClash = [clash](const QueueRow &, uint64_t, bool &all) {
    all = true;
    return clash;
  };
  hooks.fileDone = [this, direction](const QueueRow &row, const std::string &start, const std::string &end) {
    if (reportingOn()) report(row.name, row.size, direction == TransferDirection::Download ? 1 : 0, start, end);
  };
  TransferQueue queue(direction, *m_transfer, m_browse.get(), m_local, hooks);
  if (!queue.build(srcFolder, dstFolder, {sel})) {
    r.error = "stopped";
  } else {
    const auto started = std::chrono::steady_clock::now();
    r.ok = queue.run(m_transferCancelled);
    r.rowsSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!r.ok) r.error = m_transfer->lastError().empty() ? "a transfer failed" : m_transfer->lastError();
  }
  r.rows = queue.rows();
  r.diskError = queue.localDiskError();
  m_transfer->close();
  return r;
}
