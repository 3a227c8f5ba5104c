#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace narvo::platform {

// The size of a huge page on x86-64 Linux: ranges smaller than
// this are not worth asking huge pages for.
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// Asks for the pages inside [data, data + bytes) to be backed by huge pages
// where the system allows them: a large fresh allocation then faults in a
// few times instead of once every 4 KiB. The contents are left as they are.
// Does nothing where the system cannot do it.
void advise_huge_pages(void* data, std::size_t bytes) noexcept;

// As `advise_huge_pages`, and backs the pages with memory now, so that
// whoever fills the range later does not stop on a page fault. Meant for
// large fresh allocations that another thread is about to fill; the
// contents of the range are left as they are.
void fault_in_pages(void* data, std::size_t bytes) noexcept;

// Makes room for `count` elements, and asks for room of a huge page or more
// to be backed by huge pages: a list of many megabytes then fills without a
// page fault every 4 KiB.
template <typename T>
void reserve_in_huge_pages(std::vector<T>& list, std::size_t count) {
    list.reserve(count);
    const std::size_t bytes = list.capacity() * sizeof(T);
    if (bytes >= kHugePageBytes) advise_huge_pages(list.data(), bytes);
}

// Room of `bytes` (a huge page or more) that starts on a huge-page boundary
// and is asked to be backed by huge pages, so that it faults in a few times
// and not once every 4 KiB; throws std::bad_alloc when there is none. Given
// back with `free_huge_page_room`.
void* allocate_huge_page_room(std::size_t bytes);
void free_huge_page_room(void* room) noexcept;

// The allocator of large lists a computation fills and drops: lists of a
// huge page or more sit in huge pages from their start to their end.
template <typename T>
struct HugePageAllocator {
    using value_type = T;

    HugePageAllocator() = default;
    template <typename U>
    HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        if (count * sizeof(T) < kHugePageBytes) return std::allocator<T>{}.allocate(count);
        return static_cast<T*>(allocate_huge_page_room(count * sizeof(T)));
    }
    void deallocate(T* data, std::size_t count) noexcept {
        if (count * sizeof(T) < kHugePageBytes) std::allocator<T>{}.deallocate(data, count);
        else free_huge_page_room(data);
    }

    template <typename U>
    friend bool operator==(const HugePageAllocator&, const HugePageAllocator<U>&) noexcept {
        return true;
    }
};

template <typename T>
using HugePageVector = std::vector<T, HugePageAllocator<T>>;

}  // namespace narvo::platform
