#include "platform/memory_pages.hpp"

#include <cstdint>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

namespace narvo::platform {

namespace {

#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14 and later
#endif

// The pages the range touches, or none. The advice only says how to back
// them, and populating writes no byte, so pages shared with neighbours keep
// their contents.
struct PageRange {
    void* start = nullptr;
    std::size_t length = 0;
};

PageRange page_range(void* data, std::size_t bytes) noexcept {
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (data == nullptr || bytes == 0 || page_size <= 0) return {};
    const auto page = static_cast<std::uintptr_t>(page_size);
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(data) & ~(page - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes + page - 1) & ~(page - 1);
    return {reinterpret_cast<void*>(first), end - first};
}

// `bytes` rounded up to whole huge pages: the length of a large mapping.
std::size_t whole_huge_pages(std::size_t bytes) noexcept {
    return (bytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
}

}  // namespace

void advise_huge_pages(void* data, std::size_t bytes) noexcept {
    const PageRange pages = page_range(data, bytes);
    if (pages.length != 0) (void)::madvise(pages.start, pages.length, MADV_HUGEPAGE);
}

void fault_in_pages(void* data, std::size_t bytes) noexcept {
    const PageRange pages = page_range(data, bytes);
    if (pages.length == 0) return;
    (void)::madvise(pages.start, pages.length, MADV_HUGEPAGE);
    (void)::madvise(pages.start, pages.length, MADV_POPULATE_WRITE);
}

std::future<void> fault_in_pages_ahead(void* data, std::size_t bytes) {
    if (bytes < kHugePageBytes) return std::async(std::launch::deferred, [] {});
    return std::async(std::launch::async, [data, bytes] { fault_in_pages(data, bytes); });
}

void* allocate_large(std::size_t bytes) {
    if (bytes < kHugePageBytes) return ::operator new(bytes);
    // Mapped apart from the heap, so that freeing gives the memory back at
    // once: a huge page up front leaves room to start on its boundary, and
    // the parts before the start and after the end are unmapped again.
    const std::size_t length = whole_huge_pages(bytes);
    void* mapped = ::mmap(nullptr, length + kHugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto first = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t start = (first + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    if (start != first) (void)::munmap(mapped, start - first);
    if (const std::size_t after = first + kHugePageBytes - start; after != 0) {
        (void)::munmap(reinterpret_cast<void*>(start + length), after);
    }
    auto* data = reinterpret_cast<void*>(start);
    (void)::madvise(data, bytes - bytes % kHugePageBytes, MADV_HUGEPAGE);
    return data;
}

void free_large(void* data, std::size_t bytes) noexcept {
    if (bytes < kHugePageBytes) {
        ::operator delete(data, bytes);
    } else {
        (void)::munmap(data, whole_huge_pages(bytes));
    }
}

}  // namespace narvo::platform
