#pragma once

// Stored form of a bus-load report: one entry of "bus_loads" in diagnostics.json.

#include "can/bus_load.hpp"
#include "json/record.hpp"

namespace narvo::json {

template <>
struct Record<BusLoadReport> {
    static constexpr std::string_view name = "BusLoadReport";
    static constexpr auto fields = std::make_tuple(
        field("bus", &BusLoadReport::bus), field("protocol", &BusLoadReport::protocol),
        field("nominal_bitrate", &BusLoadReport::nominal_bitrate), field("data_bitrate", &BusLoadReport::data_bitrate),
        field("sample_interval_ms", &BusLoadReport::sample_interval_ms),
        field("sample_count", &BusLoadReport::sample_count),
        field("measurement_duration_us", &BusLoadReport::measurement_duration_us),
        field("current_percent", &BusLoadReport::current_percent),
        field("average_percent", &BusLoadReport::average_percent),
        field("maximum_percent", &BusLoadReport::maximum_percent),
        field("maximum_at_us", &BusLoadReport::maximum_at_us, kOptional),
        field("p95_percent", &BusLoadReport::p95_percent), field("classic_frames", &BusLoadReport::classic_frames),
        field("fd_frames", &BusLoadReport::fd_frames), field("fd_brs_frames", &BusLoadReport::fd_brs_frames),
        field("error_frames", &BusLoadReport::error_frames), field("estimated", &BusLoadReport::estimated));
};

}  // namespace narvo::json
