#pragma once

// The settings of a capture thread started by a test: its clock starts now,
// the timestamp gate is at generation 2 (learning), capture is on, and its
// counters are fresh.

#include <atomic>
#include <chrono>
#include <memory>

#include "measure/capture_aligner.hpp"

namespace narvo::testing {

inline CaptureAlignerSettings capture_thread_settings() {
    CaptureAlignerSettings settings;
    settings.clock_origin = std::chrono::steady_clock::now();
    settings.timestamp_gate = std::make_shared<std::atomic<std::uint64_t>>(2);
    settings.capture_enabled = std::make_shared<std::atomic<bool>>(true);
    settings.suppressed_events = std::make_shared<std::atomic<std::uint64_t>>(0);
    settings.statistics = std::make_shared<CaptureStatistics>();
    return settings;
}

}  // namespace narvo::testing
