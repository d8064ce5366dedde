#include "base/HeapRelease.h"

#include <cstddef>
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
// Blocks of a screenful and more (a phone picture is 10 MB) get a mapping of
// their own and go back to the system the moment they are freed. glibc
// would otherwise raise this threshold after the first such block freed and
// keep later ones in its heaps, where a "Save Screen" or a still image
// leaves its pages until the next trim. Nothing on the picture's road
// allocates blocks this large per update: the frame buffers and the feed's
// copy are kept.
constexpr size_t kOwnMappingFrom = 8u << 20;
}  // namespace

void limitHeapGrowth() {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, kHeaps);
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnMappingFrom));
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
