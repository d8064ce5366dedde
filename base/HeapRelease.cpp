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
// Blocks from this size on get a mapping of their own. glibc starts at
// 128 kB and raises the bound to the size of each such block freed, so it
// changed at the first restore (when a session's frame buffers go): before
// it, the recorder's feed paid a fresh mapping for its copy of each frame
// (about 8 ms for a phone's 10 MB instead of 0.5 ms), after it the copy
// stayed in a heap and the resident memory stepped up by a frame. Fixed at
// glibc's own upper bound from the start, the screen-sized blocks live in
// the heaps all along and the session looks the same before and after its
// first restore.
constexpr int kOwnMappingFrom = 32 * 1024 * 1024;
// A heap's free end goes back to the system only from this size on (twice
// the bound above, as glibc sets it when it raises that bound): a frame
// copy freed and taken again ten times a second is not handed back and
// faulted in again each time. What an ended session leaves is given back by
// releaseFreeMemory().
constexpr int kTrimFrom = 2 * kOwnMappingFrom;
}  // namespace

void limitHeapGrowth() {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, kHeaps);
  mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
  mallopt(M_TRIM_THRESHOLD, kTrimFrom);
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
