#pragma once

#include <cstddef>
#include <vector>

namespace narvo::platform {

// Asks for the pages inside [data, data + bytes) to be backed by huge pages
// where the system allows them: a large fresh allocation then faults in a
// few times instead of once every 4 KiB. The contents are left as they are.
// Does nothing where the system cannot do it.
void advise_huge_pages(void* data, std::size_t bytes) noexcept;

// Room for `count` values in `values`, the room advised as above when it
// can hold a huge page (2 MiB): meant for large tables filled right after,
// whose fresh pages would otherwise each cost a fault.
template <typename T>
void reserve_huge_pages(std::vector<T>& values, std::size_t count) {
    constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
    values.reserve(count);
    const std::size_t bytes = values.capacity() * sizeof(T);
    if (bytes >= kHugePageBytes) advise_huge_pages(values.data(), bytes);
}

// As `advise_huge_pages`, and backs the pages with memory now, so that
// whoever fills the range later does not stop on a page fault. Meant for
// large fresh allocations that another thread is about to fill; the
// contents of the range are left as they are.
void fault_in_pages(void* data, std::size_t bytes) noexcept;

}  // namespace narvo::platform
