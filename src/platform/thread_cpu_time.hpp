#pragma once

// The processor time the calling thread has used (CLOCK_THREAD_CPUTIME_ID):
// work that a loaded machine does not stretch.

#include <chrono>

namespace narvo {

std::chrono::nanoseconds thread_cpu_time();

}  // namespace narvo
