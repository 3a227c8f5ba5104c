#pragma once

#include <cstddef>

namespace narvo::platform {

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

}  // namespace narvo::platform
