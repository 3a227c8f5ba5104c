/*
 * Turns the transmit times of frames into load figures for each bus. An accumulator sums busy time
 * for one open second; a time in a later second closes it, recording one load sample and a zero
 * sample for each idle second between. Accumulators must be reset from the inputs before frames
 * arrive, since frames of unknown buses are dropped. Reports do their closing on a copy, so they
 * can be taken while a measurement goes on.
 */
#include "can/bus_load.hpp"

#include <algorithm>
#include <cmath>

#include "base/saturating.hpp"
#include "can/wire_time.hpp"

namespace narvo {

namespace {

constexpr std::uint64_t kMicrosPerSecond = 1'000'000;
// A second has 1,000,000,000 ns, so one percent of it is 10,000,000 ns.
constexpr double kBusyNsPerPercent = 10'000'000.0;

std::size_t histogram_bin(double load_percent) {
    // Bins are a tenth of a percent wide: a load of 12.34 lands in bin 123. The last bin, 2000,
    // also takes every load above 200 percent.
    const double rounded = std::round(load_percent * 10.0);
    // Written as a negation so that NaN falls into bin 0 too.
    if (!(rounded > 0.0)) return 0;
    if (rounded >= static_cast<double>(kBusLoadHistogramBins - 1)) return kBusLoadHistogramBins - 1;
    return static_cast<std::size_t>(rounded);
}

double p95_from_histogram(const std::vector<std::uint64_t>& histogram, std::uint64_t sample_count) {
    // The rank of the wanted sample: 10 samples give 9.5, rounded up to 10. The minimum of 1 keeps
    // empty leading bins from matching.
    const double target = std::max(std::ceil(static_cast<double>(sample_count) * 0.95), 1.0);
    std::uint64_t sum = 0;
    for (std::size_t bin = 0; bin < histogram.size(); ++bin) {
        sum = saturating_add(sum, histogram[bin]);
        if (static_cast<double>(sum) >= target) return static_cast<double>(bin) / 10.0;
    }
    return 200.0;
}

}  // namespace

BusLoadFrameKind bus_load_frame_kind(const CanFrame& frame) {
    // Tested first, so an error frame that also carries the FD flag counts only as an error.
    if (frame.is_error) return BusLoadFrameKind::Error;
    if (frame.is_fd) return frame.is_brs ? BusLoadFrameKind::FdBrs : BusLoadFrameKind::Fd;
    return BusLoadFrameKind::Classic;
}

void BusLoadAccumulator::close_interval_for(std::uint64_t t_us) {
    const std::uint64_t s = t_us / kMicrosPerSecond;
    // The first time seen only opens its second; earlier seconds add no samples.
    if (!open_second) {
        open_second = s;
        return;
    }
    const std::uint64_t o = *open_second;
    // A late frame does not reopen a closed second; its busy time goes to the one now open.
    if (s <= o) return;
    const double load = static_cast<double>(busy_ns_in_open_second) / kBusyNsPerPercent;
    current_percent = load;
    // The strict comparison keeps the earliest of equal maxima, and loads of zero leave
    // maximum_at_us unset.
    if (load > maximum_percent) {
        maximum_percent = load;
        maximum_at_us = o * kMicrosPerSecond;
    }
    auto& bin = histogram[histogram_bin(load)];
    bin = saturating_add(bin, 1);
    sample_count = saturating_add(sample_count, 1);
    // With second 3 open and a time in second 7, seconds 4, 5 and 6 were idle, so three zero
    // samples are added and the current load becomes 0.
    if (s - o > 1) {
        const std::uint64_t idle = s - o - 1;
        histogram[0] = saturating_add(histogram[0], idle);
        sample_count = saturating_add(sample_count, idle);
        current_percent = 0.0;
    }
    open_second = s;
    busy_ns_in_open_second = 0;
}

void BusLoadAccumulator::add_frame(std::uint64_t timestamp_us, std::uint64_t busy_ns, BusLoadFrameKind kind) {
    // Must come before the busy time is added, or this frame would count in the previous second.
    close_interval_for(timestamp_us);
    busy_ns_in_open_second = saturating_add(busy_ns_in_open_second, busy_ns);
    total_busy_ns = saturating_add(total_busy_ns, busy_ns);
    last_timestamp_us = std::max(last_timestamp_us, timestamp_us);
    switch (kind) {
        case BusLoadFrameKind::Error: error_frames = saturating_add(error_frames, 1); break;
        case BusLoadFrameKind::FdBrs:
            // Counted in both totals, so fd_frames includes the frames with bit-rate switch.
            fd_brs_frames = saturating_add(fd_brs_frames, 1);
            fd_frames = saturating_add(fd_frames, 1);
            break;
        case BusLoadFrameKind::Fd: fd_frames = saturating_add(fd_frames, 1); break;
        case BusLoadFrameKind::Classic: classic_frames = saturating_add(classic_frames, 1); break;
    }
}

void reset_bus_load_accumulators(BusLoadAccumulatorMap& accumulators, std::span<const BusLoadInputConfig> inputs) {
    accumulators.clear();
    for (const BusLoadInputConfig& input : inputs) {
        if (!input.enabled) continue;
        BusLoadAccumulator accumulator;
        accumulator.bus = input.logical_bus;
        // A configured rate of 0 is stored as 1, so the wire-time calculation is not given a zero
        // rate.
        accumulator.nominal_bitrate = std::max<std::uint32_t>(input.baudrate, 1);
        accumulator.data_bitrate = std::max<std::uint32_t>(input.data_baudrate, 1);
        accumulator.is_fd = input.is_can_fd;
        accumulators.insert_or_assign(input.logical_bus, std::move(accumulator));
    }
}

void add_frame_to_bus_load(BusLoadAccumulatorMap& accumulators, const CanFrame& frame) {
    const auto it = accumulators.find(frame.bus);
    if (it == accumulators.end()) return;
    BusLoadAccumulator& acc = it->second;
    acc.add_frame(frame.timestamp_us, frame_wire_time_ns(frame, acc.nominal_bitrate, acc.data_bitrate, acc.is_fd),
                  bus_load_frame_kind(frame));
}

void close_bus_load_at(BusLoadAccumulatorMap& accumulators, std::uint64_t end_us) {
    for (auto& [bus, accumulator] : accumulators) {
        accumulator.last_timestamp_us = std::max(accumulator.last_timestamp_us, end_us);
        // Without this check, closing would open a second on a bus that has had no frames.
        if (accumulator.open_second) accumulator.close_interval_for(end_us);
    }
}

std::optional<BusLoadReport> next_bus_load_report(BusLoadAccumulatorMap::const_iterator& it,
                                                  BusLoadAccumulatorMap::const_iterator end, std::uint64_t end_us) {
    if (it == end) return std::nullopt;
    BusLoadAccumulator copy = it->second;
    ++it;
    if (copy.open_second) copy.close_interval_for(end_us);

    BusLoadReport report;
    report.bus = copy.bus;
    report.protocol = copy.is_fd ? "CAN FD" : "CAN Classic";
    report.nominal_bitrate = copy.nominal_bitrate;
    report.data_bitrate = copy.data_bitrate;
    report.sample_count = copy.sample_count;
    report.measurement_duration_us = std::max(end_us, copy.last_timestamp_us);
    // Duration runs from timestamp 0. Busy ns over µs times 1000, times 100 percent, reduces to a
    // divisor of 10: 50,000,000 ns in 1,000,000 µs is 5 percent.
    report.average_percent = report.measurement_duration_us == 0
                                 ? 0.0
                                 : static_cast<double>(copy.total_busy_ns) /
                                       (static_cast<double>(report.measurement_duration_us) * 10.0);
    // Until a second has closed there are no samples, so the current load is the open second's
    // busy time so far, measured against a full second.
    if (copy.sample_count == 0) {
        report.current_percent = static_cast<double>(copy.busy_ns_in_open_second) / kBusyNsPerPercent;
        report.p95_percent = 0.0;
    } else {
        report.current_percent = copy.current_percent;
        report.p95_percent = p95_from_histogram(copy.histogram, copy.sample_count);
    }
    report.maximum_percent = copy.maximum_percent;
    report.maximum_at_us = copy.maximum_at_us;
    report.classic_frames = copy.classic_frames;
    report.fd_frames = copy.fd_frames;
    report.fd_brs_frames = copy.fd_brs_frames;
    report.error_frames = copy.error_frames;
    return report;
}

std::vector<BusLoadReport> bus_load_reports(const BusLoadAccumulatorMap& accumulators, std::uint64_t end_us) {
    std::vector<BusLoadReport> reports;
    auto it = accumulators.cbegin();
    while (auto report = next_bus_load_report(it, accumulators.cend(), end_us)) reports.push_back(std::move(*report));
    std::sort(reports.begin(), reports.end(), [](const auto& a, const auto& b) { return a.bus < b.bus; });
    return reports;
}

}  // namespace narvo
