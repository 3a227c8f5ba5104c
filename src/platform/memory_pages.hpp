#pragma once

#include <cstddef>

namespace narvo::platform {

// Backs the whole pages inside [data, data + bytes) with memory now, with
// huge pages where the system allows them, so that whoever fills the range
// later does not stop on a page fault every 4 KiB. Meant for large fresh
// allocations that another thread is about to fill; the contents of the
// range are left as they are. Does nothing where the system cannot do it.
void fault_in_pages(void* data, std::size_t bytes) noexcept;

}  // namespace narvo::platform
