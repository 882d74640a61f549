#pragma once

// The process's memory as the C library's allocator keeps it. A download passes megabytes of
// page text and parse buffers through the allocator; without these, what it freed stays in the
// allocator's pools, counted in the program's resident memory until it restarts.

namespace orvanta::base {

// Every thread allocates from the one pool the allocator trims: a pool of a thread's own (the
// network thread's, which holds a download's page texts, or the store's) keeps its free top for
// good. Called at the start, before other threads run.
void keepOneAllocatorPool();

// Hands the free pages of the allocator's pools back to the system.
void returnFreeMemory();

}  // namespace orvanta::base
