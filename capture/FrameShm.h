#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The picture the viewer hands to the recorder: a POSIX shared-memory object
// named after the screen panel's window handle (only this user may open it).
// A 64-byte header, then the pixels (32-bit, bytes B, G, R, unused, rows
// top-down, `stride` bytes apart):
//
//   0  u32 magic "TSFM"     4  u32 version 1
//   8  u32 width           12  u32 height      16  u32 stride
//  24  u64 capacity (bytes of pixel room after the header)
//  32  u64 sequence: odd while the writer changes the picture (seqlock)
//
// The writer grows the object when a bigger picture comes; readers map it
// again when its size changed.
namespace frameshm {

constexpr uint32_t kMagic = 0x4d465354;  // "TSFM"
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderSize = 64;
constexpr uint32_t kMaxSide = 16384;

std::string nameFor(int64_t windowHandle);

class Writer {
public:
  Writer() = default;
  ~Writer();
  Writer(const Writer &) = delete;
  Writer &operator=(const Writer &) = delete;

  // Creates (or replaces a stale) object; false with errno-style reason
  // logged when it cannot.
  bool open(const std::string &name);
  void close();
  bool isOpen() const { return m_base != nullptr; }
  const std::string &name() const { return m_name; }

  // Copies one picture (rows of width * 4 bytes, srcStride apart). False
  // when the size is out of range or the object cannot grow.
  bool publish(uint32_t width, uint32_t height, const uint8_t *pixels, size_t srcStride);
  uint64_t sequence() const;

private:
  bool ensureCapacity(size_t bytes);
  std::string m_name;
  int m_fd = -1;
  uint8_t *m_base = nullptr;
  size_t m_mapped = 0;
  // The size last refused, so a full shared-memory folder is said once per
  // size, not on every tick of the feed.
  size_t m_refusedSize = 0;
};

struct Frame {
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t sequence = 0;
  std::vector<uint8_t> pixels;  // width * 4 bytes per row, no padding
};

// The mapped picture itself, valid only during a readInPlace() call.
struct PictureView {
  uint32_t width = 0;
  uint32_t height = 0;
  size_t stride = 0;
  const uint8_t *pixels = nullptr;
};

class Reader {
public:
  enum class Result { NewFrame, Unchanged, Unavailable, Invalid, Busy };
  using PictureUse = std::function<void(const PictureView &)>;

  Reader() = default;
  ~Reader();
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;

  // Opens the object when it exists; read() retries the open by itself.
  bool open(const std::string &name);
  void close();

  // NewFrame fills frame; Unchanged when the sequence did not move since the
  // last good read; Unavailable when there is no object yet; Invalid for a
  // header that does not fit the object (error says why); Busy when the
  // writer held the picture for every try (a writer that died mid-copy).
  Result read(Frame &frame, std::string &error);
  // The same without a copy: use() reads the mapped picture where the writer
  // left it (a conversion straight out of the shared memory). When the
  // writer changed the picture meanwhile, what use() made of it is torn and
  // use() runs again on the next picture; the answer is NewFrame only after
  // a use() the writer did not disturb. After Busy, the last use() may have
  // seen a torn picture.
  Result readInPlace(const PictureUse &use, std::string &error);

private:
  bool remap();
  std::string m_name;
  int m_fd = -1;
  uint8_t *m_base = nullptr;
  size_t m_mapped = 0;
  uint64_t m_lastSequence = 0;
  bool m_haveFrame = false;
};

}  // namespace frameshm
