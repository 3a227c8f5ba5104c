#pragma once

#include <cstddef>

namespace narvo::test {

// Number of global operator new calls made by the calling thread so far.
std::size_t allocations_on_this_thread();

// Bytes the calling thread allocated through global operator new and has not
// freed yet, as the allocator sizes its blocks; memory freed by another thread
// than its allocator's is counted on the freeing thread.
long long bytes_held_on_this_thread();

}  // namespace narvo::test
