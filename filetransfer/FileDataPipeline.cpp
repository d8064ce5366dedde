#include "filetransfer/FileDataPipeline.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "filetransfer/blastsock.h"

namespace {

// Fills every buffer of iov from fd, continuing after short reads: 0, else
// the errno (-1 when the file ended first).
int readAll(int fd, iovec *iov, int count) {
  while (count > 0) {
    ssize_t r = ::readv(fd, iov, count);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    if (r == 0) return -1;
    size_t got = size_t(r);
    while (count > 0 && got >= iov->iov_len) {
      got -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<uint8_t *>(iov->iov_base) + got;
      iov->iov_len -= got;
    }
  }
  return 0;
}

}  // namespace

FileSendPipeline::FileSendPipeline(blastsock &sock, size_t piece, bool framed)
    : m_sock(sock), m_piece(piece == 0 ? 1 : piece), m_framed(framed) {}

FileSendPipeline::Result FileSendPipeline::run(int fd, uint64_t count,
                                               const std::function<void(uint64_t)> &progress) {
  m_readError = 0;
  if (count == 0) return Result::Done;
  const size_t header = m_sock.pieceHeader(m_framed);
  const size_t chunkData = kPiecesPerChunk * m_piece;
  const uint64_t chunks = count / chunkData + (count % chunkData != 0);  // no overflow near 2^64
  struct Slot {
    std::vector<uint8_t> data, headers;
  };
  std::vector<Slot> slots(size_t(std::min<uint64_t>(kChunks, chunks)));
  for (auto &s : slots) {
    s.data.resize(chunkData);
    s.headers.resize(kPiecesPerChunk * header);
  }
  auto dataOf = [&](uint64_t c) { return size_t(std::min<uint64_t>(chunkData, count - c * chunkData)); };

  // Chunk c moves through slot c % slots: read, then sealed, then sent.
  std::mutex m;
  std::condition_variable readCv, sealCv, sendCv;
  uint64_t read = 0, sealed = 0, sent = 0;
  bool stop = false;
  Result failure = Result::Done;
  std::atomic<uint64_t> sentBytes{0};
  auto halt = [&](Result why) {
    {
      std::lock_guard<std::mutex> g(m);
      if (!stop) failure = why;
      stop = true;
    }
    readCv.notify_all();
    sealCv.notify_all();
    sendCv.notify_all();
  };

  std::thread reader([&] {
    for (uint64_t c = 0; c < chunks; ++c) {
      {
        std::unique_lock<std::mutex> l(m);
        readCv.wait(l, [&] { return stop || c - sent < slots.size(); });
        if (stop) return;
      }
      iovec iov{slots[c % slots.size()].data.data(), dataOf(c)};
      if (int e = readAll(fd, &iov, 1)) {
        m_readError = e < 0 ? 0 : e;
        halt(Result::ReadFailed);
        return;
      }
      {
        std::lock_guard<std::mutex> g(m);
        ++read;
      }
      sealCv.notify_one();
    }
  });
  std::thread sender([&] {
    for (uint64_t c = 0; c < chunks; ++c) {
      {
        std::unique_lock<std::mutex> l(m);
        sendCv.wait(l, [&] { return stop || sealed > c; });
        if (stop) return;
      }
      const size_t want = dataOf(c);
      const Slot &slot = slots[c % slots.size()];
      if (!m_sock.sendSealed(slot.data.data(), want, m_piece, slot.headers.data(), header)) {
        halt(Result::SendFailed);
        return;
      }
      sentBytes += want;
      {
        std::lock_guard<std::mutex> g(m);
        ++sent;
      }
      readCv.notify_one();
    }
  });

  for (uint64_t c = 0; c < chunks; ++c) {
    {
      std::unique_lock<std::mutex> l(m);
      sealCv.wait(l, [&] { return stop || read > c; });
      if (stop) break;
    }
    Slot &slot = slots[c % slots.size()];
    m_sock.sealPieces(slot.data.data(), dataOf(c), m_piece, m_framed, slot.headers.data());
    {
      std::lock_guard<std::mutex> g(m);
      ++sealed;
    }
    sendCv.notify_one();
    if (progress) progress(sentBytes.load());
  }
  sender.join();
  reader.join();
  if (failure == Result::Done && progress) progress(count);
  return failure;
}

FileReceivePipeline::FileReceivePipeline(size_t chunkSize) : m_chunkSize(chunkSize == 0 ? 1 : chunkSize) {}

FileReceivePipeline::Result FileReceivePipeline::run(int fd, uint64_t count,
                                                     const std::function<bool(uint8_t *, size_t)> &fill,
                                                     const std::function<void(uint64_t)> &progress) {
  m_writeError = 0;
  m_written = 0;
  if (count == 0) return Result::Done;
  const uint64_t chunks = count / m_chunkSize + (count % m_chunkSize != 0);  // no overflow near 2^64
  std::vector<std::vector<uint8_t>> slots(size_t(std::min<uint64_t>(kChunks, chunks)));
  for (auto &s : slots) s.resize(m_chunkSize);
  auto dataOf = [&](uint64_t c) { return size_t(std::min<uint64_t>(m_chunkSize, count - c * m_chunkSize)); };

  // Chunk c goes through slot c % slots: filled, then written.
  std::mutex m;
  std::condition_variable fillCv, writeCv;
  uint64_t filled = 0, written = 0;
  bool ended = false;      // nothing more will be filled
  bool writeFailed = false;
  std::atomic<uint64_t> writtenBytes{0};

  std::thread writer([&] {
    for (uint64_t c = 0; c < chunks; ++c) {
      {
        std::unique_lock<std::mutex> l(m);
        writeCv.wait(l, [&] { return filled > c || ended; });
        if (filled <= c) return;
      }
      const uint8_t *p = slots[c % slots.size()].data();
      size_t n = dataOf(c), off = 0;
      while (off < n) {
        ssize_t w = ::write(fd, p + off, n - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          {
            std::lock_guard<std::mutex> g(m);
            m_writeError = w < 0 ? errno : ENOSPC;
            writeFailed = true;
          }
          fillCv.notify_all();
          return;
        }
        off += size_t(w);
      }
      writtenBytes += n;
      {
        std::lock_guard<std::mutex> g(m);
        ++written;
      }
      fillCv.notify_one();
    }
  });

  Result result = Result::Done;
  uint64_t taken = 0;
  for (uint64_t c = 0; c < chunks; ++c) {
    {
      std::unique_lock<std::mutex> l(m);
      fillCv.wait(l, [&] { return writeFailed || c - written < slots.size(); });
      if (writeFailed) break;
    }
    const size_t want = dataOf(c);
    if (!fill(slots[c % slots.size()].data(), want)) {
      result = Result::ReceiveFailed;
      break;
    }
    taken += want;
    {
      std::lock_guard<std::mutex> g(m);
      ++filled;
    }
    writeCv.notify_one();
    if (progress) progress(taken);
  }
  {
    std::lock_guard<std::mutex> g(m);
    ended = true;
  }
  writeCv.notify_all();
  writer.join();
  m_written = writtenBytes.load();
  if (writeFailed) return Result::WriteFailed;
  return result;
}
