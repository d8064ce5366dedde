#include "base/HeapRelease.h"

#include <cstdlib>  // brings the C library's own macros (__GLIBC__) along
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace heaprelease {

namespace {
// Heaps in all, the main one included. By default every thread that
// allocates gets a heap of its own, up to eight per processor; the viewer
// starts new threads for each session (channels, decoding, the notifier,
// transfers), and each heap keeps the pages that freed blocks leave in its
// middle. Four are enough for the threads that allocate at once (the window,
// the decoder, the notifier, a transfer).
constexpr int kHeaps = 4;
}  // namespace

void limitHeapGrowth() {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, kHeaps);
#endif
}

void releaseFreeMemory() {
#if defined(__GLIBC__)
  // Gives back every whole free page of every heap, also those between
  // blocks still in use, not only the free end of each heap: an ended
  // session's frame buffers sit in the middle of a heap once glibc has
  // raised its threshold for own mappings (it does after the first large
  // block freed).
  malloc_trim(0);
#endif
}

}  // namespace heaprelease
