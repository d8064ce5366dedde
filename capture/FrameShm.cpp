#include "capture/FrameShm.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/log/AppLog.h"

namespace frameshm {

namespace {

// The field order is the layout both processes share, so moving a field breaks the other side.
// Mappings start on a page boundary, which keeps the 64-bit sequence at offset 32 aligned for
// atomic access.
struct Header {
  uint32_t magic;
  uint32_t version;
  uint32_t width;
  uint32_t height;
  uint32_t stride;
  uint32_t reserved;
  uint64_t capacity;
  uint64_t sequence;
};
static_assert(sizeof(Header) <= kHeaderSize);

Header *header(uint8_t *base) { return reinterpret_cast<Header *>(base); }

std::atomic_ref<uint64_t> sequenceOf(uint8_t *base) { return std::atomic_ref<uint64_t>(header(base)->sequence); }

}  // namespace

std::string nameFor(int64_t windowHandle) {
  return "/plovernest-" + std::to_string(getuid()) + "-screen-" + std::to_string(windowHandle);
}

// --- writer ---------------------------------------------------------------------

Writer::~Writer() { close(); }

bool Writer::open(const std::string &name) {
  close();
  // A stale object of a viewer that died is replaced.
  shm_unlink(name.c_str());
  // O_EXCL makes this fail rather than adopt an object created by someone else after the unlink.
  m_fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (m_fd < 0) {
    writeAppLog("[Recorder] shared picture %s not created (errno %d)", name.c_str(), errno);
    return false;
  }
  m_name = name;
  // Maps the bare 64-byte header with capacity 0. ftruncate fills new space with zeros, so the
  // sequence starts at 0, which readers take as nothing published yet, even before the magic is
  // written.
  if (!ensureCapacity(0)) {
    close();
    return false;
  }
  Header *h = header(m_base);
  h->magic = kMagic;
  h->version = kVersion;
  return true;
}

void Writer::close() {
  if (m_base) munmap(m_base, m_mapped);
  m_base = nullptr;
  m_mapped = 0;
  if (m_fd >= 0) {
    ::close(m_fd);
    shm_unlink(m_name.c_str());
  }
  m_fd = -1;
}

bool Writer::ensureCapacity(size_t bytes) {
  const size_t needed = kHeaderSize + bytes;
  if (m_base && needed <= m_mapped) return true;
  if (ftruncate(m_fd, static_cast<off_t>(needed)) != 0) {
    if (needed != m_refusedSize)
      writeAppLog("[Recorder] shared picture not resized to %zu bytes (errno %d)", needed, errno);
    m_refusedSize = needed;
    return false;
  }
  m_refusedSize = 0;
  void *p = m_base ? mremap(m_base, m_mapped, needed, MREMAP_MAYMOVE)
                   : mmap(nullptr, needed, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
  if (p == MAP_FAILED) {
    writeAppLog("[Recorder] shared picture not mapped (errno %d)", errno);
    if (m_base) munmap(m_base, m_mapped);
    m_base = nullptr;
    m_mapped = 0;
    return false;
  }
  m_base = static_cast<uint8_t *>(p);
  m_mapped = needed;
  header(m_base)->capacity = bytes;
  return true;
}

bool Writer::publish(uint32_t width, uint32_t height, const uint8_t *pixels, size_t srcStride) {
  if (!m_base || width == 0 || height == 0 || width > kMaxSide || height > kMaxSide || pixels == nullptr ||
      srcStride < size_t(width) * 4)
    return false;
  const size_t stride = size_t(width) * 4;
  const size_t bytes = stride * height;
  // Example: 4 becomes 5 during the copy and 6 after it. If an earlier publish stopped while
  // growing and left 5, the | 1 keeps it at 5 and the end still gives 6.
  const uint64_t before = sequenceOf(m_base).load(std::memory_order_relaxed);
  if (bytes > header(m_base)->capacity) {
    // Readers see an odd sequence while the object grows.
    sequenceOf(m_base).store(before | 1, std::memory_order_release);
    if (!ensureCapacity(bytes)) return false;
  } else {
    sequenceOf(m_base).store(before | 1, std::memory_order_release);
  }
  // Keeps the header and pixel writes below from becoming visible before the odd sequence.
  std::atomic_thread_fence(std::memory_order_release);
  // Fetched only now, because growing may have moved the mapping.
  Header *h = header(m_base);
  h->width = width;
  h->height = height;
  h->stride = static_cast<uint32_t>(stride);
  uint8_t *dst = m_base + kHeaderSize;
  if (srcStride == stride) {
    std::memcpy(dst, pixels, bytes);
  } else {
    for (uint32_t y = 0; y < height; ++y) std::memcpy(dst + y * stride, pixels + y * srcStride, stride);
  }
  sequenceOf(m_base).store((before | 1) + 1, std::memory_order_release);
  return true;
}

uint64_t Writer::sequence() const { return m_base ? sequenceOf(m_base).load(std::memory_order_acquire) : 0; }

// --- reader ---------------------------------------------------------------------

Reader::~Reader() { close(); }

bool Reader::open(const std::string &name) {
  close();
  m_name = name;
  m_fd = shm_open(name.c_str(), O_RDONLY, 0);
  if (m_fd < 0) return false;
  struct stat st {};
  if (fstat(m_fd, &st) != 0 || st.st_uid != getuid()) {
    writeAppLog("[Recorder] shared picture %s refused: not ours", name.c_str());
    ::close(m_fd);
    m_fd = -1;
    return false;
  }
  return remap();
}

void Reader::close() {
  if (m_base) munmap(m_base, m_mapped);
  m_base = nullptr;
  m_mapped = 0;
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

bool Reader::remap() {
  struct stat st {};
  if (fstat(m_fd, &st) != 0) return false;
  const size_t size = static_cast<size_t>(st.st_size);
  if (m_base && size == m_mapped) return true;
  if (m_base) munmap(m_base, m_mapped);
  m_base = nullptr;
  m_mapped = 0;
  if (size < kHeaderSize) return false;
  void *p = mmap(nullptr, size, PROT_READ, MAP_SHARED, m_fd, 0);
  if (p == MAP_FAILED) return false;
  m_base = static_cast<uint8_t *>(p);
  m_mapped = size;
  return true;
}

Reader::Result Reader::read(Frame &frame, std::string &error) {
  const Result r = readInPlace(
      [&frame](const PictureView &p) {
        frame.width = p.width;
        frame.height = p.height;
        const size_t row = size_t(p.width) * 4;
        frame.pixels.resize(row * p.height);
        for (uint32_t y = 0; y < p.height; ++y)
          std::memcpy(frame.pixels.data() + y * row, p.pixels + size_t(y) * p.stride, row);
      },
      error);
  if (r == Result::NewFrame) frame.sequence = m_lastSequence;
  return r;
}

Reader::Result Reader::readInPlace(const PictureUse &use, std::string &error) {
  if (m_fd < 0 && (m_name.empty() || !open(m_name))) return Result::Unavailable;
  if (!remap()) {
    error = "object smaller than its header";
    return Result::Invalid;
  }
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (attempt) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const uint64_t s1 = sequenceOf(m_base).load(std::memory_order_acquire);
    if (s1 & 1) {
      remap();
      continue;
    }
    if (m_haveFrame && s1 == m_lastSequence) return Result::Unchanged;
    if (s1 == 0) return Result::Unavailable;  // nothing published yet
    Header h;
    std::memcpy(&h, m_base, sizeof h);
    if (h.magic != kMagic || h.version != kVersion) {
      error = "not a picture object";
      return Result::Invalid;
    }
    if (h.width == 0 || h.height == 0 || h.width > kMaxSide || h.height > kMaxSide || h.stride < h.width * 4 ||
        size_t(h.stride) * h.height > m_mapped - kHeaderSize) {
      // The writer may just have grown it: map again once and retry.
      const size_t before = m_mapped;
      remap();
      if (m_mapped != before) continue;
      error = "picture " + std::to_string(h.width) + "x" + std::to_string(h.height) + " stride " +
              std::to_string(h.stride) + " does not fit " + std::to_string(m_mapped) + " bytes";
      return Result::Invalid;
    }
    use(PictureView{h.width, h.height, h.stride, m_base + kHeaderSize});
    std::atomic_thread_fence(std::memory_order_acquire);
    const uint64_t s2 = sequenceOf(m_base).load(std::memory_order_acquire);
    if (s1 != s2) continue;
    m_lastSequence = s1;
    m_haveFrame = true;
    return Result::NewFrame;
  }
  error = "writer held the picture for every try";
  return Result::Busy;
}

}  // namespace frameshm
