#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "hardware/backend.hpp"
#include "hardware/config.hpp"
#include "measure/capture_routes.hpp"

namespace narvo {

// Clock alignment figures of one input, written by its capture thread and
// read at measurement stop.
struct CaptureStatistics {
    std::atomic<std::uint64_t> source_origin_us{0};
    std::atomic<std::uint64_t> common_origin_us{0};
    std::atomic<std::uint64_t> alignment_samples{0};
    std::atomic<std::int64_t> rate_correction_ppb{0};
    std::atomic<std::uint64_t> rate_anchor_count{0};
    std::atomic<std::uint64_t> rate_max_residual_us{0};
    // Frames the capture output had no room for, since the input opened
    // (never reset: a measurement counts from its own start).
    std::atomic<std::uint64_t> dropped_frames{0};

    // Resets the alignment figures.
    void reset();
};

// The timestamp gate word: bit 0 = rate learning enabled, bits 1..63 = generation.
inline constexpr std::uint64_t kTimestampGateLearning = 1;

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// What one input's capture stage shares with the hardware session.
struct CaptureAlignerSettings {
    std::chrono::steady_clock::time_point clock_origin;
    std::shared_ptr<std::atomic<std::uint64_t>> timestamp_gate;
    std::shared_ptr<std::atomic<bool>> capture_enabled;
    std::shared_ptr<std::atomic<std::uint64_t>> suppressed_events;
    std::shared_ptr<CaptureStatistics> statistics;
    BusNumber logical_bus = 1;
    HardwareType hardware_type = HardwareType::Simulator;
    MonotonicClock clock = [] { return std::chrono::steady_clock::now(); };
    // Where frames of chosen identifiers go the moment they are captured (none without).
    std::shared_ptr<const CaptureRoutes> routes = nullptr;
};

// Puts one input's frames on the common capture clock: drops frames while
// capture is disabled, suppresses empty identifier-0 events, maps the device
// timestamp through the smallest latency seen and a drift model fitted once
// per host second, and stamps host time and logical bus. Allocates nothing.
class CaptureAligner {
public:
    static constexpr std::size_t kAnchorCapacity = 60;
    static constexpr std::size_t kMinFitAnchors = 20;

    explicit CaptureAligner(CaptureAlignerSettings settings);

    // Handles one received frame in place; true when it is to be forwarded.
    bool process(CanFrame& frame);

private:
    struct Anchor {
        std::uint64_t rel = 0;
        std::uint64_t host = 0;
        std::int64_t latency = 0;
    };
    struct FitResult {
        double slope;
        double max_residual;
    };

    bool suppress_empty_event(const CanFrame& frame);
    void reset_alignment();
    std::uint64_t host_microseconds(std::chrono::steady_clock::time_point now) const;
    std::uint64_t learned_time(std::uint64_t rel, std::uint64_t host_us);
    void push_anchor(const Anchor& anchor);
    std::optional<FitResult> fit_rate() const;
    void apply_fit(const FitResult& fit, std::uint64_t rel);
    void publish_rate();

    CaptureAlignerSettings settings_;
    std::optional<std::uint64_t> generation_;
    std::optional<std::chrono::steady_clock::time_point> last_suppressed_error_;

    // Alignment state, reset on every new generation.
    std::optional<std::uint64_t> device_base_;
    std::optional<std::uint64_t> offset_;
    bool reference_set_ = false;
    std::uint64_t reference_device_ = 0;
    double reference_aligned_ = 0.0;
    double model_rate_ = 1.0;
    bool smoothed_set_ = false;
    double smoothed_rate_ = 1.0;
    std::uint64_t accepted_fits_ = 0;
    std::uint64_t published_fits_ = 0;
    std::uint64_t fit_anchor_count_ = 0;
    double fit_max_residual_ = 0.0;
    std::array<Anchor, kAnchorCapacity> ring_{};
    std::size_t ring_start_ = 0;
    std::size_t ring_size_ = 0;
    std::optional<Anchor> pending_anchor_;
    std::optional<std::uint64_t> current_second_;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> last_output_;  // (rel, aligned)
    std::uint64_t alignment_samples_ = 0;
};

// Hands an aligned frame to its routes, then into the capture output without
// waiting: a frame the output has no room for is dropped and counted in the
// statistics' `dropped_frames`. False once the output's receiver is gone.
bool forward_captured_frame(CanFrame frame, const CaptureRoutes* routes, const Sender<CanFrame>& output,
                            CaptureStatistics& statistics);

// Body of an input's capture thread: aligns every frame from the back end's
// channel and forwards it (forward_captured_frame). Ends when the back end's channel is
// disconnected or the output's receiver is gone.
void run_capture_aligner(FrameReceiver frames, Sender<CanFrame> output, CaptureAlignerSettings settings);

}  // namespace narvo
