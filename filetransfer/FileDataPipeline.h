#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class blastsock;

// File data between the disk and a connection, with the stages overlapped:
// the encryption (one pass over every byte, the slowest stage) runs on the
// calling thread while helper threads read the file and send, or receive on
// the calling thread while a helper writes. A few chunks are in flight, in
// buffers made once per file, so the memory does not grow with the file.
// Both helpers end, and are joined, before run() returns.

// File to connection: `count` bytes from the descriptor's current offset,
// cut into pieces of `piece` bytes (framed or not), each encrypted on its
// own exactly as blastsock::queuePieces would send them.
class FileSendPipeline {
public:
  static constexpr size_t kPiecesPerChunk = 32;
  static constexpr size_t kChunks = 4;

  FileSendPipeline(blastsock &sock, size_t piece, bool framed);

  enum class Result { Done, ReadFailed, SendFailed };
  // progress(bytes sent so far) runs on the calling thread after each chunk.
  Result run(int fd, uint64_t count, const std::function<void(uint64_t)> &progress);
  // After ReadFailed: the read's errno, or 0 when the file ended early.
  int readError() const { return m_readError; }

private:
  blastsock &m_sock;
  size_t m_piece;
  bool m_framed;
  int m_readError = 0;
};

// Connection to file: fill(buffer, n) takes the next n bytes on the calling
// thread (false: the connection failed, after which the chunks already
// taken are still written); a helper writes them at the descriptor's
// offset.
class FileReceivePipeline {
public:
  static constexpr size_t kChunks = 4;

  explicit FileReceivePipeline(size_t chunkSize);

  enum class Result { Done, ReceiveFailed, WriteFailed };
  // progress(bytes taken so far) runs on the calling thread after each chunk.
  Result run(int fd, uint64_t count, const std::function<bool(uint8_t *, size_t)> &fill,
             const std::function<void(uint64_t)> &progress);
  // After WriteFailed: the write's errno (ENOSPC for a write that took nothing).
  int writeError() const { return m_writeError; }
  // Bytes written to the file by the last run.
  uint64_t written() const { return m_written; }

private:
  size_t m_chunkSize;
  int m_writeError = 0;
  uint64_t m_written = 0;
};
