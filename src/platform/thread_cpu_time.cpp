/*
 * Reads the calling thread's own CPU clock and joins seconds and nanoseconds into one duration.
 */
#include "platform/thread_cpu_time.hpp"

#include <ctime>

namespace narvo {

std::chrono::nanoseconds thread_cpu_time() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace narvo
