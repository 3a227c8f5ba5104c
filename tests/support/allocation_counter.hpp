#pragma once

#include <cstddef>

namespace narvo::test {

// Number of global operator new calls made by the calling thread so far.
std::size_t allocations_on_this_thread();

}  // namespace narvo::test
