#include "filetransfer/CnFTDServerSocket.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/ByteOrder.h"
#include "base/Exception.h"
#include "base/log/AppLog.h"
#include "filetransfer/FileDataPipeline.h"

namespace {

constexpr uint16_t kJoinStandalone = 620;
constexpr uint16_t kJoinTransfer = 700;
constexpr size_t kJoinSize = 52;
// File data move between the disk and the socket in chunks of ten blocks:
// one read or write and one send or receive each, and the percentage is
// looked at after every tenth block as the row's progress has always been.
// Larger writes into the page cache were slower and less even here.
constexpr size_t kChunkSize = 10 * ftwire::kBlockSize;
// From this size on, a file's data move through the overlapped pipeline
// (its two helper threads cost more than they save on a small file).
constexpr uint64_t kPipelineFrom = 1 << 20;

// Lets the ftwire readers pull bytes straight from the socket. They have no other way to learn of
// a broken connection, so a failed receive becomes an exception, which the calling methods catch
// and turn into failed().
class SocketSource : public ftwire::ByteSource {
public:
  explicit SocketSource(blastsock &s) : m_s(s) {}
  void read(void *buffer, size_t n) override {
    if (!m_s.receive(buffer, n, true)) throw IOException(m_s.errorText());
  }

private:
  blastsock &m_s;
};

// Closes a descriptor on every way out.
struct FileHandle {
  // -1 means nothing to close. Code that closes the descriptor itself must put -1 back, or the
  // destructor would close the same number again.
  int fd = -1;
  ~FileHandle() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// Without a hook the answer is Resume. For example, with 500 bytes existing and a source of 300,
// Resume turns into Overwrite and existingLonger is set; with 300 and 300 it stays Resume and no
// bytes are left to move.
ClashChoice decideClash(const TransferHooks &hooks, uint64_t existingSize, uint64_t sourceSize, bool &existingLonger) {
  const ClashChoice asked = hooks.askClash ? hooks.askClash(existingSize) : ClashChoice::Resume;
  // Resuming would keep bytes that do not belong to the source: the whole
  // file moves instead.
  existingLonger = asked == ClashChoice::Resume && existingSize > sourceSize;
  return existingLonger ? ClashChoice::Overwrite : asked;
}

std::string progressText(uint64_t done, uint64_t size) {
  // 50 of 200 bytes give "25%|". An empty file counts as complete, which also avoids a division by
  // zero.
  uint64_t pct = size == 0 ? 100 : (done >= size ? 100 : done * 100 / size);
  // done * 100 cannot overflow for sizes below 2^57; larger sizes divide first.
  if (size > (uint64_t(1) << 56)) pct = done / (size / 100 ? size / 100 : 1);
  // The branch for very large sizes has no check for done going past size, so the cap is applied
  // here.
  if (pct > 100) pct = 100;
  return std::to_string(pct) + "%|";
}

CnFTDServerSocket::CnFTDServerSocket() {
  if (const char *e = std::getenv("TIRVALESCOPE_FT_STALL_MS")) {
    // atoi gives 0 for text that is not a number, so such a value, like a negative one, leaves the
    // default stall time in place.
    int v = std::atoi(e);
    if (v > 0) m_stallMs = v;
  }
}

CnFTDServerSocket::~CnFTDServerSocket() = default;

// Returns false in all cases, so that callers can record, log and leave in one statement. Methods
// with another return type put it before a comma: the text is set first, then the outcome after
// the comma is returned.
bool CnFTDServerSocket::failed(const std::string &what) {
  m_lastError = what;
  if (!m_sock.errorText().empty()) m_lastError += ": " + m_sock.errorText();
  // A broken or silent connection is the device's doing or the network's:
  // it is worth a line whoever asked.
  writeAppLog("[FileTransfer] %s", m_lastError.c_str());
  return false;
}

// When listening, one key exchange is done, in the answering role. When connecting with a server
// number there are two on the same socket: first as initiator with the relay, then, after the join
// request, as the answering side with the device. The join has to go between them, since it is
// addressed to the relay. Without a server number the relay steps fall away.
bool CnFTDServerSocket::open(const FtConnectionParams &params, bool transfer) {
  m_abort = false;
  m_unsettled = false;
  m_lastError.clear();
  if (params.listen) {
    if (!m_sock.listenAndAccept(params.port)) return failed("listen failed");
    if (!m_sock.setMode(blastsock::ModeAnswer)) return failed("key exchange failed");
  } else {
    bool connected = false;
    // The first attempt starts at once and the delay comes before the later ones, so 3 attempts
    // with a delay of 500 ms sleep 1000 ms in all. m_abort is looked at again after the sleep, so
    // that an abort during it does not lead to another connect.
    for (int i = 0; i < m_attempts && !m_abort; ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(m_attemptDelayMs));
      if (m_abort) break;
      if (m_sock.connect(params.address, params.port, 2000)) {
        connected = true;
        break;
      }
    }
    if (!connected) return failed("connect to " + params.address + ":" + std::to_string(params.port) + " failed");
    // The exchanges and the join must not hang on a silent peer.
    m_sock.setTimeouts(m_stallMs, m_stallMs);
    if (params.serverNumber != 0) {
      if (!m_sock.setMode(blastsock::ModeInitiate)) return failed("key exchange with the relay failed");
      std::vector<uint8_t> join;
      // The standalone code is for the browse connection alone; a transfer connection sends
      // kJoinTransfer even in a standalone session.
      appendLe16(join, params.standalone && !transfer ? kJoinStandalone : kJoinTransfer);
      appendLe32(join, params.serverNumber);
      // The code takes 2 bytes and the number 4, so 46 zero bytes fill the request up to its fixed
      // size of 52.
      join.resize(kJoinSize, 0);
      if (!m_sock.send(join.data(), join.size(), true)) return failed("join request failed");
    }
    if (!m_sock.setMode(blastsock::ModeAnswer)) return failed("key exchange with the device failed");
  }
  // The listening branch has set no timeouts so far; from here on both branches work under the
  // stall limit.
  m_sock.setTimeouts(m_stallMs, m_stallMs);
  m_sock.setKeepAlive(60000, 1000);
  return true;
}

bool CnFTDServerSocket::request(const std::vector<uint8_t> &message) {
  if (!m_sock.send(message.data(), message.size(), true)) return failed("request failed");
  return true;
}

bool CnFTDServerSocket::readByte(uint8_t &b) {
  if (!m_sock.receive(&b, 1, true)) return failed("reply failed");
  // The device answers in order: whatever was sent before has been read.
  m_unsettled = false;
  return true;
}

bool CnFTDServerSocket::settle() {
  // Nothing is waiting unless an upload ended without confirmation. The flag is cleared before the
  // drain, so one file's failure is reported once.
  if (!m_unsettled) return true;
  m_unsettled = false;
  if (m_sock.drain(m_stallMs)) return true;
  writeAppLog("[FileTransfer] the device did not take the whole file: %s", m_sock.errorText().c_str());
  return failed("the device did not take the whole file");
}

bool CnFTDServerSocket::sendByte(uint8_t b) {
  if (!m_sock.send(&b, 1, true)) return failed("send failed");
  return true;
}

// For requests that are answered by a single status byte. A status other than success is an
// ordinary refusal: the reply has been read whole, so the connection stays usable and only
// lastError() changes.
bool CnFTDServerSocket::statusReply(const std::vector<uint8_t> &message) {
  uint8_t status;
  if (!request(message) || !readByte(status)) return false;
  if (status != ftwire::CodeSuccess) {
    m_lastError = "the device answered " + std::to_string(status);
    return false;
  }
  return true;
}

bool CnFTDServerSocket::createFolder(const std::string &path) {
  return statusReply(ftwire::pathRequest(ftwire::OpCreateFolder, path));
}
bool CnFTDServerSocket::createFolderCounted(uint16_t fileCount, const std::string &path) {
  return statusReply(ftwire::countedPathRequest(ftwire::OpCreateFolder, fileCount, path));
}
bool CnFTDServerSocket::rename(const std::string &from, const std::string &to) {
  return statusReply(ftwire::renameRequest(from, to));
}
bool CnFTDServerSocket::deleteFolder(const std::string &path) {
  return statusReply(ftwire::pathRequest(ftwire::OpDeleteFolder, path));
}
bool CnFTDServerSocket::deleteFile(const std::string &path) {
  return statusReply(ftwire::pathRequest(ftwire::OpDeleteFile, path));
}
bool CnFTDServerSocket::changeFolder(const std::string &path) {
  return statusReply(ftwire::pathRequest(ftwire::OpChangeFolder, path));
}

bool CnFTDServerSocket::sizeReply(uint8_t op, uint64_t &bytes) {
  // One status byte and a little-endian 64-bit value. All nine bytes are read before the status is
  // looked at, which keeps the stream in step after a refusal; the caller's variable is then left
  // unchanged.
  uint8_t reply[9];
  if (!request({op}) || !m_sock.receive(reply, sizeof(reply), true)) return failed("size request failed");
  if (reply[0] != ftwire::CodeSuccess) return false;
  bytes = loadLe64(reply + 1);
  return true;
}

bool CnFTDServerSocket::totalSpace(uint64_t &bytes) { return sizeReply(ftwire::OpTotalSpace, bytes); }
bool CnFTDServerSocket::freeSpace(uint64_t &bytes) { return sizeReply(ftwire::OpFreeSpace, bytes); }

bool CnFTDServerSocket::currentFolder(std::string &path) {
  if (!request({ftwire::OpCurrentFolder})) return false;
  SocketSource in(m_sock);
  // Two kinds of failure are kept apart: a false from the reader means the reply held no usable
  // path, and the connection is left open; an exception means that receiving failed.
  try {
    if (ftwire::readCurrentFolder(in, path)) return true;
    m_lastError = "no usable current folder";
    writeAppLog("[FileTransfer] the device gave no usable current folder");
    return false;
  } catch (const Exception &e) {
    return failed("current folder reply failed");
  }
}

// Sends a listing request and reads its reply with the given reader. A
// reply that does not parse leaves the rest of the stream unknown, so the
// connection cannot go on.
template <typename Reader>
bool CnFTDServerSocket::readListReply(uint8_t op, Reader read, const char *unparsable, const char *failure) {
  if (!request({op})) return false;
  SocketSource in(m_sock);
  std::string refusal;
  try {
    // The reader returns false when bytes arrived but made no valid listing, and may give its
    // reason in refusal. How much of the reply is still to come is then unknown, and a later
    // request would read those leftovers as its answer, so the socket is aborted. An exception
    // goes to failed() instead.
    if (read(in, refusal)) return true;
    m_lastError = unparsable;
    if (!refusal.empty()) {
      m_lastError = "the device's listing was refused: " + refusal;
      writeAppLog("[FileTransfer] %s (%s), the connection is closed", unparsable, refusal.c_str());
    } else {
      writeAppLog("[FileTransfer] %s, the connection is closed", unparsable);
    }
    m_sock.abort();
    return false;
  } catch (const Exception &e) {
    return failed(failure);
  }
}

bool CnFTDServerSocket::listFolder(std::vector<ftwire::Entry> &entries) {
  return readListReply(
      ftwire::OpListFolder,
      [&](ftwire::ByteSource &in, std::string &refusal) { return ftwire::readListing(in, entries, &refusal); },
      "the listing does not parse", "listing reply failed");
}

bool CnFTDServerSocket::listStorages(std::vector<ftwire::Storage> &storages) {
  return readListReply(
      ftwire::OpListStorages,
      [&](ftwire::ByteSource &in, std::string &refusal) { return ftwire::readStorages(in, storages, &refusal); },
      "the storage listing does not parse", "storage reply failed");
}

bool CnFTDServerSocket::fileSize(const std::string &path, uint64_t &size) {
  // The same nine-byte layout as in sizeReply: status first, then the size, which is stored on
  // success only.
  uint8_t reply[9];
  if (!request(ftwire::pathRequest(ftwire::OpFileSize, path)) || !m_sock.receive(reply, sizeof(reply), true))
    return failed("size request failed");
  if (reply[0] != ftwire::CodeSuccess) return false;
  size = loadLe64(reply + 1);
  return true;
}

// No reply is read, so success means that the socket accepted the byte, not that the device has
// acted on it.
bool CnFTDServerSocket::announceTransfer() { return request({ftwire::OpTransferNotice}); }

TransferOutcome CnFTDServerSocket::upload(const std::string &localPath, const std::string &devicePath,
                                          uint16_t fileCount, const TransferHooks &hooks) {
  FileHandle file;
  file.fd = ::open(localPath.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (file.fd < 0 || fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    m_localError = errno;
    m_lastError = "cannot open " + localPath + ": " + strerror(errno);
    return TransferOutcome::Failed;
  }
  const uint64_t size = uint64_t(st.st_size);
  std::vector<uint8_t> req;
  try {
    req = ftwire::uploadRequest(fileCount, devicePath, size);
  } catch (const Exception &e) {
    m_lastError = e.getMessage();
    return TransferOutcome::Failed;
  }
  uint8_t b;
  if (!request(req) || !readByte(b)) return TransferOutcome::Failed;
  if (b == ftwire::CodeRefused) return m_lastError = "refused by the device", TransferOutcome::Failed;
  if (b == ftwire::CodeCancelled) return m_lastError = "cancelled by the device", TransferOutcome::DeviceCancelled;
  if (!sendByte(ftwire::CodeUploadGo) || !readByte(b)) return TransferOutcome::Failed;
  if (b == ftwire::CodeFailure || b == ftwire::CodeRefused)
    return m_lastError = "refused by the device", TransferOutcome::Failed;
  if (b == ftwire::CodeCancelled) return m_lastError = "cancelled by the device", TransferOutcome::DeviceCancelled;
  uint64_t offset = 0;
  if (b == ftwire::CodeExists) {
    uint8_t raw[8];
    if (!m_sock.receive(raw, 8, true)) return failed("reply failed"), TransferOutcome::Failed;
    uint64_t existing = loadLe64(raw);
    bool longer = false;
    const ClashChoice choice = decideClash(hooks, existing, size, longer);
    if (longer)
      writeAppLog("[FileTransfer] %s: the device's file is longer than the local one (%llu > %llu), overwritten",
                  devicePath.c_str(), (unsigned long long)existing, (unsigned long long)size);
    if (choice == ClashChoice::Skip) {
      if (!sendByte(ftwire::CodeSkip)) return TransferOutcome::Failed;
      if (hooks.progress) hooks.progress("100%|");
      return TransferOutcome::Skipped;
    }
    if (choice == ClashChoice::Resume) {
      if (!sendByte(ftwire::CodeResume)) return TransferOutcome::Failed;
      offset = existing;
      if (lseek(file.fd, off_t(offset), SEEK_SET) < 0) {
        m_sock.abort();
        return m_lastError = "cannot seek in " + localPath, TransferOutcome::Failed;
      }
    } else if (!sendByte(ftwire::CodeOverwrite)) {
      return TransferOutcome::Failed;
    }
  }
  // Exactly the announced bytes go out: no empty closing frame, nothing past
  // the size even when the file grew meanwhile. The file is read and sent in
  // chunks of many blocks; each block is still its own framed message.
  uint64_t done = offset;
  std::string shown;
  auto showProgress = [&](uint64_t now) {
    if (!hooks.progress) return;
    std::string t = progressText(now, size);
    if (t != shown) hooks.progress(shown = t);
  };
  if (size - done >= kPipelineFrom) {
    FileSendPipeline pipeline(m_sock, ftwire::kBlockSize, true);
    switch (pipeline.run(file.fd, size - done, [&](uint64_t sent) { showProgress(offset + sent); })) {
      case FileSendPipeline::Result::Done:
        done = size;
        break;
      case FileSendPipeline::Result::ReadFailed:
        // The device still waits for the announced bytes.
        m_sock.abort();
        m_lastError = "read of " + localPath + " ended early";
        if (pipeline.readError() != 0) m_lastError += std::string(": ") + strerror(pipeline.readError());
        return TransferOutcome::Failed;
      case FileSendPipeline::Result::SendFailed:
        return failed("send failed"), TransferOutcome::Failed;
    }
  }
  std::vector<uint8_t> chunk(done < size ? kChunkSize : 0);
  while (done < size) {
    size_t want = size_t(std::min<uint64_t>(chunk.size(), size - done));
    size_t got = 0;
    while (got < want) {
      ssize_t r = ::read(file.fd, chunk.data() + got, want - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += size_t(r);
    }
    if (got < want) {
      // The file shrank: the device still waits for the announced bytes.
      m_sock.abort();
      m_lastError = "read of " + localPath + " ended early";
      return TransferOutcome::Failed;
    }
    m_sock.queuePieces(chunk.data(), got, ftwire::kBlockSize, true);
    if (!m_sock.flush()) return failed("send failed"), TransferOutcome::Failed;
    done += got;
    showProgress(done);
  }
  if (!m_sock.flush()) return failed("send failed"), TransferOutcome::Failed;
  // Without the device's confirmation the file only counts as moved once
  // every byte has been taken by the other end: the connection is closed
  // with a reset after the batch, which would drop whatever still waits in
  // the send queue. Before another file, the device's next reply shows
  // that it read this one; after the last, the queue must drain. A queue
  // that stops draining fails the file.
  if (!m_useComplete) {
    m_unsettled = true;
    if (fileCount <= 1 && !settle()) return TransferOutcome::Failed;
  }
  if (hooks.progress) hooks.progress("100%|");
  if (m_useComplete) {
    if (!readByte(b)) return TransferOutcome::Failed;
    if (b != ftwire::CodeComplete) {
      m_lastError = "the device did not confirm the transfer (" + std::to_string(b) + ")";
      return b == ftwire::CodeCancelled ? TransferOutcome::DeviceCancelled : TransferOutcome::Failed;
    }
  }
  return TransferOutcome::Done;
}

TransferOutcome CnFTDServerSocket::download(const std::string &devicePath, const std::string &localPath,
                                            uint64_t expectedSize, uint16_t fileCount, const TransferHooks &hooks) {
  m_localError = 0;
  std::vector<uint8_t> req;
  try {
    req = ftwire::countedPathRequest(ftwire::OpDownload, fileCount, devicePath);
  } catch (const Exception &e) {
    m_lastError = e.getMessage();
    return TransferOutcome::Failed;
  }
  uint8_t b;
  if (!request(req) || !readByte(b)) return TransferOutcome::Failed;
  if (b == ftwire::CodeRefused) return m_lastError = "refused by the device", TransferOutcome::Failed;
  if (b == ftwire::CodeCancelled) return m_lastError = "cancelled by the device", TransferOutcome::DeviceCancelled;
  if (!sendByte(ftwire::CodeDownloadGo) || !readByte(b)) return TransferOutcome::Failed;
  if (b == ftwire::CodeFailure || b == ftwire::CodeRefused)
    return m_lastError = "refused by the device", TransferOutcome::Failed;
  if (b == ftwire::CodeCancelled) return m_lastError = "cancelled by the device", TransferOutcome::DeviceCancelled;

  FileHandle file;
  struct stat st {};
  bool existed = ::stat(localPath.c_str(), &st) == 0;
  file.fd = ::open(localPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (file.fd < 0 || fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    m_localError = errno;
    m_lastError = "cannot open " + localPath + ": " + strerror(errno);
    sendByte(ftwire::CodeFailure);
    return TransferOutcome::Failed;
  }
  uint64_t offset = 0;
  if (existed) {
    uint64_t local = uint64_t(st.st_size);
    bool longer = false;
    const ClashChoice choice = decideClash(hooks, local, expectedSize, longer);
    if (longer)
      writeAppLog("[FileTransfer] %s: the local file is longer than the device's (%llu > %llu), overwritten",
                  localPath.c_str(), (unsigned long long)local, (unsigned long long)expectedSize);
    if (choice == ClashChoice::Skip) {
      if (!sendByte(ftwire::CodeSkip)) return TransferOutcome::Failed;
      if (hooks.progress) hooks.progress("100%|");
      return TransferOutcome::Skipped;
    }
    if (choice == ClashChoice::Resume) {
      std::vector<uint8_t> m{ftwire::CodeResume};
      appendLe64(m, local);
      if (!request(m)) return TransferOutcome::Failed;
      offset = local;
      if (lseek(file.fd, off_t(offset), SEEK_SET) < 0) {
        m_sock.abort();
        return m_lastError = "cannot seek in " + localPath, TransferOutcome::Failed;
      }
    } else {
      if (ftruncate(file.fd, 0) != 0) {
        m_localError = errno;
        m_lastError = "cannot truncate " + localPath;
        sendByte(ftwire::CodeFailure);
        return TransferOutcome::Failed;
      }
      if (!sendByte(ftwire::CodeOverwrite)) return TransferOutcome::Failed;
    }
  } else if (!sendByte(ftwire::CodeSuccess)) {
    return TransferOutcome::Failed;
  }
  // Pieces of min(4096, remaining) until the expected size is reached; the
  // count never goes below zero, so nothing is written past the size. Many
  // pieces are taken and written at once.
  uint64_t done = offset;
  std::string shown;
  auto showProgress = [&](uint64_t now) {
    if (!hooks.progress) return;
    std::string t = progressText(now, expectedSize);
    if (t != shown) hooks.progress(shown = t);
  };
  if (expectedSize - done >= kPipelineFrom) {
    FileReceivePipeline pipeline(FileSendPipeline::kPiecesPerChunk * ftwire::kBlockSize);
    auto result = pipeline.run(
        file.fd, expectedSize - done,
        [&](uint8_t *buffer, size_t n) { return m_sock.receivePieces(buffer, n, ftwire::kBlockSize); },
        [&](uint64_t taken) { showProgress(offset + taken); });
    if (result == FileReceivePipeline::Result::ReceiveFailed)
      return failed("data receive failed"), TransferOutcome::Failed;
    if (result == FileReceivePipeline::Result::WriteFailed) {
      m_localError = pipeline.writeError();
      m_sock.abort();
      m_lastError = "write to " + localPath + " failed: " + strerror(m_localError);
      return TransferOutcome::Failed;
    }
    done = expectedSize;
  }
  std::vector<uint8_t> chunk(done < expectedSize ? kChunkSize : 0);
  while (done < expectedSize) {
    size_t want = size_t(std::min<uint64_t>(chunk.size(), expectedSize - done));
    if (!m_sock.receivePieces(chunk.data(), want, ftwire::kBlockSize))
      return failed("data receive failed"), TransferOutcome::Failed;
    size_t off = 0;
    while (off < want) {
      ssize_t w = ::write(file.fd, chunk.data() + off, want - off);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        m_localError = w < 0 ? errno : ENOSPC;
        m_sock.abort();
        m_lastError = "write to " + localPath + " failed: " + strerror(m_localError);
        return TransferOutcome::Failed;
      }
      off += size_t(w);
    }
    done += want;
    showProgress(done);
  }
  if (hooks.progress) hooks.progress("100%|");
  if (::close(file.fd) != 0) {
    m_localError = errno;
    file.fd = -1;
    m_lastError = "closing " + localPath + " failed";
    return TransferOutcome::Failed;
  }
  file.fd = -1;
  if (m_useComplete && !sendByte(ftwire::CodeComplete)) return TransferOutcome::Failed;
  return TransferOutcome::Done;
}
