#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "filetransfer/FileDataPipeline.h"
#include "filetransfer/FtWire.h"
#include "filetransfer/blastsock.h"

using ftwire::kBlockSize;

namespace {

constexpr size_t kChunk = FileSendPipeline::kPiecesPerChunk * kBlockSize;

std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto &b : v) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = uint8_t(x);
  }
  return v;
}

// A file holding the bytes, opened for reading at its start; removed on the way out.
struct TempFile {
  std::string path;
  int fd = -1;
  explicit TempFile(const std::vector<uint8_t> &bytes) {
    char name[] = "/tmp/tirv-pipeline-XXXXXX";
    fd = mkstemp(name);
    path = name;
    size_t off = 0;
    while (off < bytes.size()) off += size_t(::write(fd, bytes.data() + off, bytes.size() - off));
    lseek(fd, 0, SEEK_SET);
  }
  std::vector<uint8_t> contents() const {
    std::vector<uint8_t> v(size_t(lseek(fd, 0, SEEK_END)));
    if (!v.empty()) {
      EXPECT_EQ(pread(fd, v.data(), v.size(), 0), ssize_t(v.size()));
    }
    return v;
  }
  ~TempFile() {
    ::close(fd);
    unlink(path.c_str());
  }
};

// Two ends of a connection; `a` keyed with `b` when encrypted.
struct Pair {
  int fds[2];
  blastsock a, b;
  explicit Pair(bool encrypted) {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    a.adopt(fds[0]);
    b.adopt(fds[1]);
    if (encrypted) {
      std::thread t([&] { EXPECT_TRUE(b.setMode(blastsock::ModeAnswer)); });
      EXPECT_TRUE(a.setMode(blastsock::ModeInitiate));
      t.join();
    }
  }
  // The raw bytes that reach b's end.
  std::vector<uint8_t> readRaw(size_t n) {
    std::vector<uint8_t> v(n);
    size_t got = 0;
    while (got < n) {
      ssize_t r = ::recv(fds[1], v.data() + got, n - got, 0);
      if (r <= 0) break;
      got += size_t(r);
    }
    v.resize(got);
    return v;
  }
};

}  // namespace

// The pipeline sends a file as the one-buffer path would: the same frames
// and lengths, each piece encrypted from the start, in order, with nothing
// after the count, at every size around the chunk and slot boundaries.
TEST(FileSendPipeline, PutsOnTheWireWhatQueuedPiecesDo) {
  const size_t sizes[] = {1, kBlockSize - 1, kChunk, kChunk + 1, FileSendPipeline::kChunks * kChunk,
                          9 * kChunk + 777};
  for (bool encrypted : {true, false}) {
    for (bool framed : {true, false}) {
      for (size_t size : sizes) {
        SCOPED_TRACE(testing::Message() << "encrypted " << encrypted << " framed " << framed << " size " << size);
        Pair p(encrypted);
        auto data = pattern(size + 100, uint32_t(size));
        TempFile file(data);  // longer than the count: only the count goes
        data.resize(size);
        const size_t pieces = (size + kBlockSize - 1) / kBlockSize;
        const size_t wire = size + (encrypted && framed ? 4 * pieces : 0);
        std::vector<uint64_t> shown;
        FileSendPipeline::Result result{};
        std::thread sender([&] {
          FileSendPipeline pipeline(p.a, kBlockSize, framed);
          result = pipeline.run(file.fd, size, [&](uint64_t sent) { shown.push_back(sent); });
          p.a.queuePieces(data.data(), data.size(), kBlockSize, framed);
          EXPECT_TRUE(p.a.flush());
        });
        auto piped = p.readRaw(wire);
        auto queued = p.readRaw(wire);
        sender.join();
        EXPECT_EQ(result, FileSendPipeline::Result::Done);
        ASSERT_EQ(piped.size(), wire);
        EXPECT_TRUE(piped == queued);
        if (!encrypted) {
          EXPECT_TRUE(piped == data);
        }
        ASSERT_FALSE(shown.empty());
        EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
        EXPECT_EQ(shown.back(), size);
      }
    }
  }
}

// A file that ends before its count, or a peer that goes away, ends the
// run with that reason; every helper has ended when run() returns.
TEST(FileSendPipeline, AShortFileOrAGonePeerEndsTheRunWithItsReason) {
  struct Case {
    const char *name;
    size_t fileSize, count;
    bool peerGone;
    FileSendPipeline::Result result;
  } cases[] = {
      {"file ends early", 3 * kChunk + 5, 6 * kChunk, false, FileSendPipeline::Result::ReadFailed},
      {"empty file", 0, kChunk, false, FileSendPipeline::Result::ReadFailed},
      {"peer gone", 8 * kChunk, 8 * kChunk, true, FileSendPipeline::Result::SendFailed},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Pair p(true);
    TempFile file(pattern(c.fileSize, 3));
    if (c.peerGone) p.b.close();
    std::thread drain([&] {
      if (!c.peerGone) p.readRaw(c.count * 2);
    });
    FileSendPipeline pipeline(p.a, kBlockSize, true);
    EXPECT_EQ(pipeline.run(file.fd, c.count, nullptr), c.result);
    if (c.result == FileSendPipeline::Result::ReadFailed) {
      EXPECT_EQ(pipeline.readError(), 0);
    }
    p.a.close();
    drain.join();
  }
}

// The receiving side writes exactly what was taken, in order; a connection
// that breaks leaves the chunks taken before it on disk, and a disk that
// refuses a write stops the taking.
TEST(FileReceivePipeline, WritesWhatWasTakenAndStopsAtEitherEndsFailure) {
  struct Case {
    const char *name;
    size_t count;
    size_t failAtChunk;  // the fill of this chunk fails (~0: none)
    const char *target;  // write here instead of a temporary file
    FileReceivePipeline::Result result;
    int writeError;
  } cases[] = {
      {"one byte", 1, ~size_t(0), nullptr, FileReceivePipeline::Result::Done, 0},
      {"a chunk less one", kChunk - 1, ~size_t(0), nullptr, FileReceivePipeline::Result::Done, 0},
      {"many chunks and a bit", 11 * kChunk + 3, ~size_t(0), nullptr, FileReceivePipeline::Result::Done, 0},
      {"connection breaks", 11 * kChunk, 6, nullptr, FileReceivePipeline::Result::ReceiveFailed, 0},
      {"disk full", 11 * kChunk, ~size_t(0), "/dev/full", FileReceivePipeline::Result::WriteFailed, ENOSPC},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto data = pattern(c.count, 7);
    TempFile out({});
    int fd = out.fd;
    if (c.target) fd = ::open(c.target, O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    size_t at = 0, fills = 0;
    auto fill = [&](uint8_t *buffer, size_t n) {
      if (fills++ == c.failAtChunk) return false;
      memcpy(buffer, data.data() + at, n);
      at += n;
      return true;
    };
    FileReceivePipeline pipeline(kChunk);
    EXPECT_EQ(pipeline.run(fd, c.count, fill, nullptr), c.result);
    EXPECT_EQ(pipeline.writeError(), c.writeError);
    if (c.target) {
      // Taking stops within the chunks in flight.
      EXPECT_LE(fills, FileReceivePipeline::kChunks + 2);
      ::close(fd);
      continue;
    }
    auto written = out.contents();
    EXPECT_EQ(pipeline.written(), written.size());
    size_t expected = c.failAtChunk == ~size_t(0) ? c.count : c.failAtChunk * kChunk;
    ASSERT_EQ(written.size(), expected);
    EXPECT_TRUE(std::equal(written.begin(), written.end(), data.begin()));
  }
}
