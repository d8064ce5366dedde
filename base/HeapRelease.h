#pragma once

// How the program's heap gives memory back, for a process that runs a whole
// working day and replaces its session (threads, frame buffers, decoders)
// each time the relay drops.
namespace heaprelease {

// Called once at the start of a long-running program, before any thread is
// started: the threads share a small number of heaps (see HeapRelease.cpp
// for why).
void limitHeapGrowth();

// Hands the free pages of every heap back to the system; called after a
// session's objects are gone. Cheap next to a session restore.
void releaseFreeMemory();

}  // namespace heaprelease
