#include "base/HeapRelease.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace heaprelease {

namespace {
// Blocks this large or larger get a mapping of their own, which goes back to
// the system when the block is freed: the frame buffers, the decoders'
// buffers, file-transfer blocks and decoded images.
constexpr int kOwnMappingBytes = 256 * 1024;
// Heaps in all, the main one included. Each thread of a session
// (channels, decoding, notifier, transfers) otherwise gets a heap of its own,
// up to eight per processor, and a heap keeps the pages that a freed
// session's blocks leave in its middle.
constexpr int kHeaps = 4;
}  // namespace

void limitHeapGrowth() {
#if defined(__GLIBC__)
  // A fixed threshold: glibc otherwise raises it to the size of each large
  // block freed (up to 32 MB), so after the first session ends the next
  // session's frame buffers land inside a heap and stay there after it ends.
  mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
  mallopt(M_ARENA_MAX, kHeaps);
#endif
}

void releaseFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace heaprelease
