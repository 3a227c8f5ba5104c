#pragma once

// Estimated bus load per logical bus: the share of each one-second interval
// that the bus spent transmitting, its histogram, maximum and 95th percentile.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "can/frame.hpp"

namespace narvo {

inline constexpr std::size_t kBusLoadHistogramBins = 2001;

enum class BusLoadFrameKind { Error, FdBrs, Fd, Classic };

// The kind a frame counts as: error, FD with bit-rate switch, FD, or classic.
BusLoadFrameKind bus_load_frame_kind(const CanFrame& frame);

// What the accumulators need of one hardware input.
struct BusLoadInputConfig {
    bool enabled = true;
    BusNumber logical_bus = 1;
    std::uint32_t baudrate = 0;
    std::uint32_t data_baudrate = 0;
    bool is_can_fd = false;
};

struct BusLoadAccumulator {
    BusNumber bus = 0;
    std::optional<std::uint64_t> open_second;
    std::optional<std::uint64_t> maximum_at_us;
    unsigned __int128 total_busy_ns = 0;
    std::vector<std::uint64_t> histogram = std::vector<std::uint64_t>(kBusLoadHistogramBins, 0);
    std::uint64_t busy_ns_in_open_second = 0;
    double current_percent = 0.0;
    std::uint64_t last_timestamp_us = 0;
    double maximum_percent = 0.0;
    std::uint64_t sample_count = 0;
    std::uint64_t classic_frames = 0;
    std::uint64_t fd_frames = 0;
    std::uint64_t fd_brs_frames = 0;
    std::uint64_t error_frames = 0;
    std::uint32_t nominal_bitrate = 1;
    std::uint32_t data_bitrate = 1;
    bool is_fd = false;

    // Adds one frame's busy time at its timestamp.
    void add_frame(std::uint64_t timestamp_us, std::uint64_t busy_ns, BusLoadFrameKind kind);
    // Closes the open interval when `t_us` lies in a later second.
    void close_interval_for(std::uint64_t t_us);
};

using BusLoadAccumulatorMap = std::map<BusNumber, BusLoadAccumulator>;

struct BusLoadReport {
    BusNumber bus = 0;
    std::string protocol;
    std::uint32_t nominal_bitrate = 0;
    std::uint32_t data_bitrate = 0;
    std::uint32_t sample_interval_ms = 1000;
    std::uint64_t sample_count = 0;
    std::uint64_t measurement_duration_us = 0;
    double current_percent = 0.0;
    double average_percent = 0.0;
    double maximum_percent = 0.0;
    std::optional<std::uint64_t> maximum_at_us;
    double p95_percent = 0.0;
    std::uint64_t classic_frames = 0;
    std::uint64_t fd_frames = 0;
    std::uint64_t fd_brs_frames = 0;
    std::uint64_t error_frames = 0;
    bool estimated = true;

    friend bool operator==(const BusLoadReport&, const BusLoadReport&) = default;
};

// Fresh accumulators for every enabled input, keyed by logical bus (a later
// input on the same bus replaces an earlier one).
void reset_bus_load_accumulators(BusLoadAccumulatorMap& accumulators, std::span<const BusLoadInputConfig> inputs);
// Adds one released live frame, with its on-wire time at its bus's bit rates,
// to its bus's accumulator (frames of buses without one are skipped).
void add_frame_to_bus_load(BusLoadAccumulatorMap& accumulators, const CanFrame& frame);
// Closes every accumulator at the end of the measurement.
void close_bus_load_at(BusLoadAccumulatorMap& accumulators, std::uint64_t end_us);
// The report of the accumulator at `it` (advanced), or nothing at the end.
// Does not change the accumulator.
std::optional<BusLoadReport> next_bus_load_report(BusLoadAccumulatorMap::const_iterator& it,
                                                  BusLoadAccumulatorMap::const_iterator end, std::uint64_t end_us);
// Every report, sorted by bus.
std::vector<BusLoadReport> bus_load_reports(const BusLoadAccumulatorMap& accumulators, std::uint64_t end_us);

}  // namespace narvo
