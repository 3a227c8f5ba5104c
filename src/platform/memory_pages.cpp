#include "platform/memory_pages.hpp"

#include <cstdint>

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

void* allocate_large(std::size_t bytes) {
    if (bytes < kHugePageBytes) return ::operator new(bytes);
    void* data = ::operator new(bytes, std::align_val_t{kHugePageBytes});
    advise_huge_pages(data, bytes - bytes % kHugePageBytes);
    return data;
}

void free_large(void* data, std::size_t bytes) noexcept {
    if (bytes < kHugePageBytes) {
        ::operator delete(data, bytes);
    } else {
        ::operator delete(data, bytes, std::align_val_t{kHugePageBytes});
    }
}

}  // namespace narvo::platform
