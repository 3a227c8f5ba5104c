// Replaces the global operator new for the test program so that tests can
// count the allocations of the calling thread.

#include "support/allocation_counter.hpp"

#include <cstdlib>
#include <new>

#include <malloc.h>

namespace {
thread_local constinit std::size_t allocation_count = 0;
thread_local constinit long long bytes_held = 0;

void* counted_allocation(std::size_t size) noexcept {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p) {
        ++allocation_count;
        bytes_held += static_cast<long long>(malloc_usable_size(p));
    }
    return p;
}

void counted_free(void* p) noexcept {
    if (p) bytes_held -= static_cast<long long>(malloc_usable_size(p));
    std::free(p);
}
}  // namespace

std::size_t narvo::test::allocations_on_this_thread() { return allocation_count; }
long long narvo::test::bytes_held_on_this_thread() { return bytes_held; }

void* operator new(std::size_t size) {
    if (void* p = counted_allocation(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

// The non-throwing forms must come from the same allocator as the deletes above.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted_allocation(size); }
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_free(p); }
