#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "filetransfer/FtParams.h"
#include "filetransfer/FtWire.h"
#include "filetransfer/blastsock.h"

// What to do when the destination already holds a file of the same name.
enum class ClashChoice { Resume, Overwrite, Skip };

// How one file transfer ended.
enum class TransferOutcome {
  Done,             // every byte moved
  Skipped,          // the name clash was answered with skip (counts as success)
  Failed,           // refused, broken or a local error
  DeviceCancelled,  // the device answered 26
};
inline bool succeeded(TransferOutcome o) { return o == TransferOutcome::Done || o == TransferOutcome::Skipped; }

struct TransferHooks {
  // Asked at a name clash with the existing file's size.
  std::function<ClashChoice(uint64_t existingSize)> askClash;
  // The row's status text ("37%|"), only when it changed.
  std::function<void(const std::string &status)> progress;
};

// The answer to a name clash, for either direction: the hook's choice (resume
// when there is no hook), except that a copy already there that is longer
// than the source cannot be a prefix of it, so a resume becomes an overwrite;
// existingLonger then tells the caller, which logs it.
ClashChoice decideClash(const TransferHooks &hooks, uint64_t existingSize, uint64_t sourceSize, bool &existingLonger);

// One connection to the device's file-transfer server and every request of
// the protocol. Used by one thread at a time; abort() may come from another.
class CnFTDServerSocket {
public:
  CnFTDServerSocket();
  ~CnFTDServerSocket();

  // Opens the connection as the parameters say: listen, or connect (up to
  // the attempt count, 1 s apart), the relay join and the key exchanges,
  // then keep-alive. `transfer` clears the standalone join code.
  bool open(const FtConnectionParams &params, bool transfer);
  void setConnectAttempts(int attempts, int delayMs) {
    m_attempts = attempts;
    m_attemptDelayMs = delayMs;
  }
  // A reply that makes no progress for this long fails the request.
  void setStallTimeoutMs(int ms) { m_stallMs = ms; }
  // The device confirms every transfer with 27 ("useFileTransferComplete").
  void setUseComplete(bool on) { m_useComplete = on; }

  void abort() {
    m_abort = true;
    m_sock.abort();
  }
  void close() { m_sock.close(); }
  bool isOpen() const { return m_sock.isOpen(); }
  const std::string &lastError() const { return m_lastError; }
  // Why the last download could not make or write its local file (errno),
  // 0 when it failed for another reason or did not fail.
  int localError() const { return m_localError; }
  blastsock &socket() { return m_sock; }

  bool createFolder(const std::string &path);                       // op 3, browse form
  bool createFolderCounted(uint16_t fileCount, const std::string &path);  // op 3, transfer form
  bool rename(const std::string &from, const std::string &to);      // op 4
  bool deleteFolder(const std::string &path);                       // op 5
  bool deleteFile(const std::string &path);                         // op 6
  bool changeFolder(const std::string &path);                       // op 7
  bool totalSpace(uint64_t &bytes);                                 // op 8
  bool freeSpace(uint64_t &bytes);                                  // op 9
  bool currentFolder(std::string &path);                            // op 10
  bool listFolder(std::vector<ftwire::Entry> &entries);             // op 11
  bool listStorages(std::vector<ftwire::Storage> &storages);        // op 12
  bool fileSize(const std::string &path, uint64_t &size);           // op 13
  bool announceTransfer();                                          // op 14
  // Waits until the device has taken every byte of an unconfirmed upload
  // that no later reply has vouched for (the connection closes with a
  // reset). False when the bytes did not leave within the stall time.
  bool settle();

  // A local file to the device (op 16) and a device file to the local disk
  // (op 17). `expectedSize` is the size the listing gave.
  TransferOutcome upload(const std::string &localPath, const std::string &devicePath, uint16_t fileCount,
                         const TransferHooks &hooks);
  TransferOutcome download(const std::string &devicePath, const std::string &localPath, uint64_t expectedSize,
                           uint16_t fileCount, const TransferHooks &hooks);

private:
  bool request(const std::vector<uint8_t> &message);
  bool statusReply(const std::vector<uint8_t> &message);
  bool readByte(uint8_t &b);
  bool sendByte(uint8_t b);
  bool sizeReply(uint8_t op, uint64_t &bytes);
  bool failed(const std::string &what);
  template <typename Reader>
  bool readListReply(uint8_t op, Reader read, const char *unparsable, const char *failure);

  blastsock m_sock;
  int m_attempts = 10;
  int m_attemptDelayMs = 1000;
  int m_stallMs = 30000;
  bool m_useComplete = false;
  bool m_unsettled = false;  // upload data sent, not yet known to be read
  std::atomic<bool> m_abort{false};
  std::string m_lastError;
  int m_localError = 0;
};

// The percentage text of a transfer: bytes done x 100 / size, then "%|".
std::string progressText(uint64_t done, uint64_t size);
