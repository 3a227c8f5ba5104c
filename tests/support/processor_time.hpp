#pragma once

// A bound for a wait on work the process does itself: the processor time the
// whole process spends meanwhile, so that a machine that runs the work slowly
// does not fail the wait, with a wall-clock cap far above it that only ends
// a wait that hangs.

#include <chrono>
#include <ctime>

namespace narvo::test {

// The processor time every thread of the process has used.
inline double process_processor_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

class ProcessorTimeBound {
public:
    explicit ProcessorTimeBound(double processor_seconds, std::chrono::seconds hang = std::chrono::seconds(240))
        : end_(process_processor_seconds() + processor_seconds), hang_(std::chrono::steady_clock::now() + hang) {}
    // True once the process has spent its processor time, or the wait hangs.
    [[nodiscard]] bool spent() const {
        return process_processor_seconds() > end_ || std::chrono::steady_clock::now() > hang_;
    }

private:
    double end_;
    std::chrono::steady_clock::time_point hang_;
};

}  // namespace narvo::test
