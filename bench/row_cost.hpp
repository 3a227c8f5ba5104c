#pragma once

// What one benchmark row costs beside a reference: the thread's processor
// time per iteration over a reference's, and the instructions per iteration
// where the machine lets a process count its own (Linux perf events; a
// virtual machine or a container often does not).

#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "cpu_clock.hpp"

namespace narvo::bench {

// Instructions this thread runs in user space, when they can be counted.
class InstructionCounter {
public:
    InstructionCounter() {
        perf_event_attr attr{};
        attr.type = PERF_TYPE_HARDWARE;
        attr.size = sizeof attr;
        attr.config = PERF_COUNT_HW_INSTRUCTIONS;
        attr.exclude_kernel = 1;
        attr.exclude_hv = 1;
        fd_ = static_cast<int>(::syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
    }
    InstructionCounter(const InstructionCounter&) = delete;
    InstructionCounter& operator=(const InstructionCounter&) = delete;
    ~InstructionCounter() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] std::optional<std::uint64_t> read() const {
        std::uint64_t count = 0;
        if (fd_ < 0 || ::read(fd_, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) return std::nullopt;
        return count;
    }

private:
    int fd_ = -1;
};

// Started before a row's loop, finished after it: sets `over_{reference}` to
// the row's processor time per iteration over `reference_seconds`, and
// `instructions_per_call` where instructions can be counted.
class RowCost {
public:
    RowCost() : instructions_at_start_(counter_.read()), start_(thread_cpu_seconds()) {}
    void finish(benchmark::State& state, const std::string& reference, double reference_seconds) {
        const double seconds = thread_cpu_seconds() - start_;
        const auto iterations = static_cast<double>(state.iterations());
        if (iterations <= 0.0) return;
        if (reference_seconds > 0.0) state.counters["over_" + reference] = seconds / iterations / reference_seconds;
        const auto instructions = counter_.read();
        if (instructions && instructions_at_start_) {
            state.counters["instructions_per_call"] = static_cast<double>(*instructions - *instructions_at_start_) / iterations;
        }
    }

private:
    InstructionCounter counter_;
    std::optional<std::uint64_t> instructions_at_start_;
    double start_ = 0.0;
};

}  // namespace narvo::bench
