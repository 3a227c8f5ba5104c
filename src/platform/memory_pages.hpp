#pragma once

#include <cstddef>
#include <future>
#include <limits>
#include <new>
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

// `fault_in_pages` on a second thread, for memory that this thread is about
// to fill: it then seldom stops for a fresh page. Nothing for less than a huge
// page. The range must stay allocated until the future is waited for.
[[nodiscard]] std::future<void> fault_in_pages_ahead(void* data, std::size_t bytes);

// Makes room for `count` elements, and asks for room of a huge page or more
// to be backed by huge pages: a list of many megabytes then fills without a
// page fault every 4 KiB.
template <typename T>
void reserve_in_huge_pages(std::vector<T>& list, std::size_t count) {
    list.reserve(count);
    const std::size_t bytes = list.capacity() * sizeof(T);
    if (bytes >= kHugePageBytes) advise_huge_pages(list.data(), bytes);
}

// Memory for large arrays that are filled soon after they are taken. A
// request of a huge page (2 MiB) or more is mapped on its own, starting on a
// huge page boundary, and the whole huge pages inside it are advised as such,
// so that filling it faults a few times rather than once every 4 KiB; freeing
// it gives it back to the system at once. A smaller request is plain heap
// memory. `free_large` takes the size the memory was asked with.
[[nodiscard]] void* allocate_large(std::size_t bytes);
void free_large(void* data, std::size_t bytes) noexcept;

// The allocator of a container whose array may grow large (`allocate_large`).
template <typename T>
struct LargePageAllocator {
    using value_type = T;

    LargePageAllocator() = default;
    template <typename U>
    explicit(false) LargePageAllocator(const LargePageAllocator<U>& /*other*/) noexcept {}

    [[nodiscard]] T* allocate(std::size_t count) {
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(allocate_large(count * sizeof(T)));
    }
    void deallocate(T* data, std::size_t count) noexcept { free_large(data, count * sizeof(T)); }

    template <typename U>
    friend bool operator==(const LargePageAllocator& /*a*/, const LargePageAllocator<U>& /*b*/) noexcept {
        return true;
    }
};

// A list that sits in huge pages once it holds a huge page or more.
template <typename T>
using HugePageVector = std::vector<T, LargePageAllocator<T>>;

}  // namespace narvo::platform
