#pragma once

// Processor time, in seconds, from the clocks of the whole process or of the
// calling thread (or any clock `pthread_getcpuclockid` gives).

#include <ctime>

namespace narvo::bench {

inline double cpu_seconds(clockid_t clock) {
    timespec now{};
    if (::clock_gettime(clock, &now) != 0) return 0.0;
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

inline double process_cpu_seconds() { return cpu_seconds(CLOCK_PROCESS_CPUTIME_ID); }

inline double thread_cpu_seconds() { return cpu_seconds(CLOCK_THREAD_CPUTIME_ID); }

}  // namespace narvo::bench
