/*
 * Maps device timestamps onto the host's microsecond clock and passes the frames on.
 * run_capture_aligner feeds frames one at a time to process, which filters them, starts afresh
 * when the gate's generation changes, and rewrites their time, bus and host time. Without
 * learning, the time is the device time plus the smallest offset seen; with learning, learned_time
 * also follows the drift between the clocks, using a line fitted through one anchor per host
 * second. The alignment state belongs to one aligner, while results are published through the
 * shared statistics.
 */
#include "measure/capture_aligner.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <utility>

#include "base/saturating.hpp"

namespace narvo {

namespace {

// Spread of x at or below which fit_line treats the points as having a single x.
constexpr double kMinVariance = 2.220446049250313e-16;
// A fitted rate further than this from 1.0 is refused, which allows slopes from 0.9998 to 1.0002.
constexpr double kMaxDriftPpm = 200.0;
// Floor for the outlier limit, so that very even anchors do not make ordinary jitter count as
// outliers.
constexpr double kMinOutlierThresholdUs = 250.0;
constexpr std::size_t kMinInliers = 10;
constexpr auto kErrorEventWindow = std::chrono::milliseconds(100);

// A time of 0 means "no device timestamp" to process, so computed times and origins are kept at 1
// or more.
std::uint64_t at_least_one(std::uint64_t value) { return value == 0 ? 1 : value; }

std::uint64_t to_u64_saturating(double value) {
    // Written as a negated comparison so that NaN gives 0 too; casting NaN or an out-of-range
    // value would be undefined.
    if (!(value > 0.0)) return 0;
    if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

std::int64_t to_i64_saturating(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// Median of the first n values (sorted in place in the IEEE total order).
double median_of(double* values, std::size_t n) {
    // A plain less-than is not a valid sort order once a NaN is present; the total order is. The
    // count must be at least 1, which fit_rate ensures by giving up earlier on an empty ring.
    std::sort(values, values + n, [](double a, double b) { return std::strong_order(a, b) < 0; });
    return n % 2 == 0 ? (values[n / 2 - 1] + values[n / 2]) / 2.0 : values[n / 2];
}

struct Line {
    double slope;
    double intercept;
};

// Least-squares line through the points; empty when x does not vary.
template <typename Points>
std::optional<Line> fit_line(const Points& points) {
    double sum_x = 0.0;
    double sum_y = 0.0;
    std::size_t n = 0;
    // The points are walked twice, first for the means and then for the spread about them, so the
    // callable must visit the same points both times.
    points([&](double x, double y) {
        sum_x += x;
        sum_y += y;
        ++n;
    });
    if (n == 0) return std::nullopt;
    const double mean_x = sum_x / static_cast<double>(n);
    const double mean_y = sum_y / static_cast<double>(n);
    double sxx = 0.0;
    double sxy = 0.0;
    points([&](double x, double y) {
        sxx += (x - mean_x) * (x - mean_x);
        sxy += (x - mean_x) * (y - mean_y);
    });
    // A single point or equal x values give a spread of 0, which would be divided by below.
    if (sxx <= kMinVariance) return std::nullopt;
    const double slope = sxy / sxx;
    return Line{slope, mean_y - slope * mean_x};
}

}  // namespace

// Leaves dropped_frames alone, so that count carries on across generations.
void CaptureStatistics::reset() {
    source_origin_us.store(0);
    common_origin_us.store(0);
    alignment_samples.store(0);
    rate_correction_ppb.store(0);
    rate_anchor_count.store(0);
    rate_max_residual_us.store(0);
}

CaptureAligner::CaptureAligner(CaptureAlignerSettings settings) : settings_(std::move(settings)) {}

// Forgets all that was learned from earlier timestamps. The ring's old entries may stay, since a
// size of 0 keeps them from being read; the time of the last empty error event is kept.
void CaptureAligner::reset_alignment() {
    device_base_.reset();
    offset_.reset();
    reference_set_ = false;
    reference_device_ = 0;
    reference_aligned_ = 0.0;
    model_rate_ = 1.0;
    smoothed_set_ = false;
    smoothed_rate_ = 1.0;
    accepted_fits_ = 0;
    published_fits_ = 0;
    fit_anchor_count_ = 0;
    fit_max_residual_ = 0.0;
    ring_start_ = 0;
    ring_size_ = 0;
    pending_anchor_.reset();
    current_second_.reset();
    last_output_.reset();
    alignment_samples_ = 0;
}

std::uint64_t CaptureAligner::host_microseconds(std::chrono::steady_clock::time_point now) const {
    // A time before the origin would turn into a huge unsigned number.
    if (now < settings_.clock_origin) return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(now - settings_.clock_origin).count());
}

bool CaptureAligner::suppress_empty_event(const CanFrame& frame) {
    if (!frame.is_rx || frame.id != 0 || frame.dlc != 0) return false;
    if (!frame.is_error) return true;
    if (settings_.hardware_type != HardwareType::Kvaser) return false;
    // An isolated empty error event is noise; a run of them within 100 ms is kept.
    const auto now = settings_.clock();
    const bool follows_closely = last_suppressed_error_ && now - *last_suppressed_error_ <= kErrorEventWindow;
    // Updated for kept events too, so a run is measured from event to event. With events at 0, 80
    // and 160 ms the first is dropped and the other two are kept.
    last_suppressed_error_ = now;
    return !follows_closely;
}

bool CaptureAligner::process(CanFrame& frame) {
    if (!settings_.capture_enabled->load(std::memory_order_relaxed)) return false;
    if (suppress_empty_event(frame)) {
        settings_.suppressed_events->fetch_add(1, std::memory_order_relaxed);
        return false;
    }

    // A single load supplies both the generation and the learning flag, so the two belong to the
    // same gate value.
    const std::uint64_t gate = settings_.timestamp_gate->load(std::memory_order_acquire);
    const std::uint64_t generation = gate >> 1;
    if (generation_ != generation) {
        // Must happen before the frame is mapped, or the old base and offset would be applied to
        // it.
        reset_alignment();
        settings_.statistics->reset();
        generation_ = generation;
    }
    const bool learning = (gate & kTimestampGateLearning) != 0;
    const std::uint64_t host_us = host_microseconds(settings_.clock());
    CaptureStatistics& stats = *settings_.statistics;

    std::uint64_t time = 0;
    if (frame.timestamp_us == 0) {
        // Without a device timestamp the arrival time stands in, and neither the offset nor the
        // rate model is touched.
        time = at_least_one(host_us);
        if (device_base_) stats.source_origin_us.store(at_least_one(*device_base_), std::memory_order_relaxed);
    } else {
        if (!device_base_) device_base_ = frame.timestamp_us;
        // A frame stamped before the base counts as 0 instead of wrapping around.
        const std::uint64_t rel = frame.timestamp_us > *device_base_ ? frame.timestamp_us - *device_base_ : 0;
        const std::uint64_t candidate = at_least_one(host_us > rel ? host_us - rel : 0);
        // The smallest offset comes from the least delayed frame. With 5000 held, a frame at
        // device time 1000 arriving at 5900 lowers it to 4900 and gets the time 5900. While
        // learning, the first offset stays and the rate model takes over.
        if (!offset_ || (!learning && candidate < *offset_)) offset_ = candidate;
        if (!learning) {
            time = at_least_one(saturating_add(rel, *offset_));
            stats.alignment_samples.store(++alignment_samples_, std::memory_order_relaxed);
        } else {
            time = learned_time(rel, host_us);
        }
        stats.source_origin_us.store(at_least_one(*device_base_), std::memory_order_relaxed);
    }
    if (offset_) stats.common_origin_us.store(at_least_one(*offset_), std::memory_order_relaxed);

    frame.host_time_us = host_us;
    frame.timestamp_us = time;
    frame.bus = settings_.logical_bus;
    return true;
}

// Needs offset_ set, as process does before the call. The first frame becomes the reference point
// from which later times are extrapolated.
std::uint64_t CaptureAligner::learned_time(std::uint64_t rel, std::uint64_t host_us) {
    if (!reference_set_) {
        reference_device_ = rel;
        reference_aligned_ = static_cast<double>(at_least_one(saturating_add(rel, *offset_)));
        reference_set_ = true;
    }
    const std::uint64_t second = host_us / 1'000'000;
    // A new host second closes the one before: its best anchor joins the ring and a new fit is
    // tried, so fitting runs at most once per host second.
    if (current_second_ && *current_second_ != second) {
        if (pending_anchor_) {
            push_anchor(*pending_anchor_);
            if (ring_size_ >= kMinFitAnchors) {
                if (auto fit = fit_rate()) apply_fit(*fit, rel);
            }
        }
        pending_anchor_.reset();
    }
    // Subtracted as doubles because the device time can be the larger one, which would wrap in
    // unsigned arithmetic.
    const double latency_exact = static_cast<double>(host_us) - static_cast<double>(rel);
    const std::int64_t latency = to_i64_saturating(latency_exact);
    current_second_ = second;
    // Keeps the frame with the lowest latency of this second, the one least distorted by delivery
    // delay.
    if (!pending_anchor_ || pending_anchor_->latency > latency) pending_anchor_ = Anchor{rel, host_us, latency};

    // At a rate of 1.0001, a frame 1,000,000 us past the reference lands 1,000,100 us past its
    // aligned time.
    const double mapped = std::round(reference_aligned_ +
                                     (static_cast<double>(rel) - static_cast<double>(reference_device_)) * model_rate_);
    std::uint64_t aligned = to_u64_saturating(std::max(mapped, 1.0));
    // Frames whose device time does not go back never get an earlier output time, even when a new
    // fit slows the rate; one with an older device time may.
    if (last_output_ && rel >= last_output_->first) aligned = std::max(aligned, last_output_->second);
    last_output_ = std::pair{rel, aligned};
    if (accepted_fits_ != published_fits_) {
        publish_rate();
        published_fits_ = accepted_fits_;
    }
    return aligned;
}

void CaptureAligner::push_anchor(const Anchor& anchor) {
    if (ring_size_ == kAnchorCapacity) {
        // When full, the oldest anchor is overwritten and the start moves on, so index 0 stays the
        // oldest.
        ring_[ring_start_] = anchor;
        ring_start_ = (ring_start_ + 1) % kAnchorCapacity;
        return;
    }
    ring_[(ring_start_ + ring_size_) % kAnchorCapacity] = anchor;
    ++ring_size_;
}

// Fits host time against device time, so the slope is host microseconds per device microsecond. A
// first line over all anchors serves to find outliers, and a second over the rest gives the rate.
std::optional<CaptureAligner::FitResult> CaptureAligner::fit_rate() const {
    const auto anchor = [&](std::size_t i) -> const Anchor& { return ring_[(ring_start_ + i) % kAnchorCapacity]; };
    const auto all_points = [&](auto&& visit) {
        for (std::size_t i = 0; i < ring_size_; ++i) {
            visit(static_cast<double>(anchor(i).rel), static_cast<double>(anchor(i).host));
        }
    };
    const auto first = fit_line(all_points);
    if (!first) return std::nullopt;

    std::array<double, kAnchorCapacity> residuals{};
    std::array<double, kAnchorCapacity> scratch{};
    for (std::size_t i = 0; i < ring_size_; ++i) {
        residuals[i] = static_cast<double>(anchor(i).host) -
                       (first->slope * static_cast<double>(anchor(i).rel) + first->intercept);
        scratch[i] = residuals[i];
    }
    const double median = median_of(scratch.data(), ring_size_);
    for (std::size_t i = 0; i < ring_size_; ++i) scratch[i] = std::fabs(residuals[i] - median);
    const double deviation = median_of(scratch.data(), ring_size_);
    // The median absolute deviation is hardly moved by a few late anchors. A deviation of 20 us
    // gives 120, raised to 250; one of 100 us gives 600.
    const double threshold = std::max(6.0 * deviation, kMinOutlierThresholdUs);
    const auto is_inlier = [&](std::size_t i) { return std::fabs(residuals[i] - median) <= threshold; };

    std::size_t inliers = 0;
    for (std::size_t i = 0; i < ring_size_; ++i) inliers += is_inlier(i) ? 1u : 0u;
    if (inliers < kMinInliers) return std::nullopt;
    const auto inlier_points = [&](auto&& visit) {
        for (std::size_t i = 0; i < ring_size_; ++i) {
            if (is_inlier(i)) visit(static_cast<double>(anchor(i).rel), static_cast<double>(anchor(i).host));
        }
    };
    const auto refit = fit_line(inlier_points);
    // A slope of 1.0001 is 100 ppm and passes; 1.0003 is 300 ppm and is refused, leaving the
    // current rate in use.
    if (!refit || !std::isfinite(refit->slope) || std::fabs((refit->slope - 1.0) * 1'000'000.0) > kMaxDriftPpm) {
        return std::nullopt;
    }
    double max_residual = 0.0;
    // Runs over all anchors, outliers included, so the published residual shows the worst one.
    for (std::size_t i = 0; i < ring_size_; ++i) {
        const double r = static_cast<double>(anchor(i).host) -
                         (refit->slope * static_cast<double>(anchor(i).rel) + refit->intercept);
        max_residual = std::max(max_residual, std::fabs(r));
    }
    return FitResult{refit->slope, max_residual};
}

void CaptureAligner::apply_fit(const FitResult& fit, std::uint64_t rel) {
    // The first fit is taken as it is; later ones move the rate by a fifth of the difference, so
    // 1.0001 followed by a fit of 1.0002 gives 1.00012.
    smoothed_rate_ = smoothed_set_ ? 0.8 * smoothed_rate_ + 0.2 * fit.slope : fit.slope;
    smoothed_set_ = true;
    saturating_increment(accepted_fits_);
    fit_anchor_count_ = ring_size_;
    fit_max_residual_ = fit.max_residual;
    // Re-anchor at the current value so the new rate causes no jump.
    reference_aligned_ += (static_cast<double>(rel) - static_cast<double>(reference_device_)) * model_rate_;
    // The old reference and the old rate are both needed by the line above, so they change only
    // after it.
    reference_device_ = rel;
    model_rate_ = smoothed_rate_;
}

void CaptureAligner::publish_rate() {
    CaptureStatistics& stats = *settings_.statistics;
    // Parts per billion away from 1.0: a rate of 1.0001 is stored as 100000.
    stats.rate_correction_ppb.store(to_i64_saturating(std::round((smoothed_rate_ - 1.0) * 1'000'000'000.0)),
                                    std::memory_order_relaxed);
    stats.rate_anchor_count.store(fit_anchor_count_, std::memory_order_relaxed);
    stats.rate_max_residual_us.store(to_u64_saturating(std::round(fit_max_residual_)), std::memory_order_relaxed);
}

bool forward_captured_frame(CanFrame frame, const CaptureRoutes* routes, const Sender<CanFrame>& output,
                            CaptureStatistics& statistics) {
    // Routes get the frame before it is moved into the output, and so even when the output then
    // drops it.
    if (routes) routes->deliver(frame);
    if (output.try_send(std::move(frame))) return true;
    // A failed send to a connected output is counted as a drop and capture goes on; false tells
    // the caller that the receiver is gone.
    if (!output.is_connected()) return false;
    statistics.dropped_frames.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void run_capture_aligner(FrameReceiver frames, Sender<CanFrame> output, CaptureAlignerSettings settings) {
    // Both pointers are copied before settings is moved into the aligner, which keeps using the
    // same statistics object.
    const std::shared_ptr<CaptureStatistics> statistics = settings.statistics;
    const std::shared_ptr<const CaptureRoutes> routes = settings.routes;
    CaptureAligner aligner(std::move(settings));
    while (auto frame = frames.recv()) {
        if (!aligner.process(*frame)) continue;
        if (!forward_captured_frame(std::move(*frame), routes.get(), output, *statistics)) return;
    }
}

}  // namespace narvo
