/*
 * Turns the counters of a measurement into its diagnostics: the figures of each input, a few log
 * lines for people, and a JSON document written to the session folder. The atomic capture
 * statistics are first copied into plain per-input figures, together with verdicts on how far the
 * clock alignment can be relied on. The JSON part then lays those figures out as one flat object
 * per input inside the session's object.
 */
#include "measure/diagnostics.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/digit_groups.hpp"
#include "base/quoted_name.hpp"
#include "base/text_trim.hpp"
#include "can/bus_load_json.hpp"
#include "json/record.hpp"
#include "platform/atomic_file.hpp"

namespace narvo {

namespace {

// The drift, its verdict and the largest residual all turn on this one limit: at 19 anchors the
// first and last are absent and the verdict is false, at 20 all three are filled from the
// statistics.
constexpr std::uint64_t kRateAnchorsForVerdict = 20;

// The origins start at 0 in the statistics, so 0 is reported as absent and not as a real instant.
std::optional<std::uint64_t> non_zero(std::uint64_t value) {
    return value == 0 ? std::nullopt : std::optional<std::uint64_t>(value);
}

// Two unsigned 64-bit values can differ by more than a signed one holds, so the difference is
// taken in 128 bits and then limited. 100 and 250 give -150; the largest unsigned value and 0 give
// the largest signed value.
std::int64_t clamped_difference(std::uint64_t a, std::uint64_t b) {
    const __int128 d = static_cast<__int128>(a) - static_cast<__int128>(b);
    if (d > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
    if (d < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

}  // namespace

InputDiagnostics input_diagnostics(std::uint32_t bus, std::string_view backend_name, std::string_view label,
                                   const std::optional<TransportDiagnostics>& transport,
                                   const CaptureStatistics& statistics) {
    InputDiagnostics out;
    out.bus = bus;
    TransportDiagnostics& t = out.transport;
    if (transport) t = *transport;
    // A name the transport reports itself wins; the caller's name steps in only when that one is
    // empty or blank.
    if (trim_unicode(t.backend).empty()) t.backend = std::string(backend_name);
    if (trim_unicode(t.interface).empty()) t.interface = std::string(label);

    // Each atomic is loaded once and the copy used throughout, so a verdict agrees with the figure
    // printed beside it even if the capture thread is still writing. The loads are separate,
    // though, and do not form one joint snapshot.
    const std::uint64_t source = statistics.source_origin_us.load();
    const std::uint64_t common = statistics.common_origin_us.load();
    const std::uint64_t samples = statistics.alignment_samples.load();
    const std::uint64_t anchors = statistics.rate_anchor_count.load();
    t.capture_source_origin_us = non_zero(source);
    t.capture_common_origin_us = non_zero(common);
    t.timestamp_alignment_samples = samples;
    // The offset below needs just the two origins, while this verdict also asks for two samples:
    // after a single sample the offset is reported but not verified.
    t.timestamp_alignment_verified = source != 0 && common != 0 && samples >= 2;
    t.timestamp_alignment_offset_us =
        source != 0 && common != 0 ? std::optional<std::int64_t>(clamped_difference(common, source)) : std::nullopt;
    // The copied transport figures may bring a value of their own, which must not survive when
    // there are too few anchors.
    t.timestamp_clock_drift_ppm.reset();
    if (anchors >= kRateAnchorsForVerdict) {
        const double r = static_cast<double>(statistics.rate_correction_ppb.load());
        // The correction is the factor that device time is multiplied by, less one, in parts per
        // billion; the drift is the inverse of that factor, less one, in parts per million. A
        // correction of 100,000 gives 1 / 1.0001 - 1, reported as -99.990001.
        const double ppm = (1.0 / (r / 1'000'000'000.0 + 1.0) - 1.0) * 1'000'000.0;
        // A correction of -1,000,000,000 makes the divisor zero; the infinite result is left out.
        // Other values are rounded to six decimals.
        if (std::isfinite(ppm)) t.timestamp_clock_drift_ppm = std::round(ppm * 1'000'000.0) / 1'000'000.0;
    }
    t.timestamp_rate_anchor_count = anchors;
    t.timestamp_rate_verified = anchors >= kRateAnchorsForVerdict;
    t.timestamp_rate_max_residual_us =
        anchors >= kRateAnchorsForVerdict ? std::optional<std::uint64_t>(statistics.rate_max_residual_us.load()) : std::nullopt;
    return out;
}

// The per-bus part joins the counts in the container's order, such as "Bus 1: 3, Bus 2: 1". Times
// are kept in microseconds and shown in milliseconds, so a window of 1500 reads 1.500 ms.
std::string frame_ordering_warning(const FrameOrderingStats& stats) {
    std::string per_bus;
    for (const auto& [bus, count] : stats.late_arrivals_by_bus) {
        if (!per_bus.empty()) per_bus += ", ";
        per_bus += fmt::format("Bus {}: {}", bus, count);
    }
    // The total can be reported without any per-bus counts; the sentence still needs something in
    // this place.
    if (per_bus.empty()) per_bus = "Bus unknown";
    return fmt::format(
        "Frame ordering warning: {} late frame(s) beyond {:.3f} ms — {}. No drops. Forced flushes: {}, peak queue: {}, "
        "max host delay: {:.3f} ms.",
        stats.late_arrivals, static_cast<double>(stats.reorder_window_us) / 1000.0, per_bus, stats.forced_flushes,
        stats.max_pending_frames, static_cast<double>(stats.maximum_lateness_us) / 1000.0);
}

std::string recording_stopped_line(std::string_view cause, const std::filesystem::path& folder, std::uint64_t recorded_frames) {
    return fmt::format("Recording stopped: {} in {}; {} frames recorded, later frames are not kept", cause, quoted_name(folder.string()),
                       format_thousands(recorded_frames));
}

std::string unrecorded_frames_line(std::uint64_t recorded_frames, std::uint64_t unrecorded_frames) {
    return fmt::format("Temporary log incomplete: {} frames recorded, {} frames not recorded after the recording stopped.",
                       format_thousands(recorded_frames), format_thousands(unrecorded_frames));
}

// 60,000,000 microseconds make a minute, so a duration of 90,000,000 reads 1.5 minutes. The frame
// count is printed without digit groups, unlike in the two lines above.
std::string finalized_log_line(std::uint64_t total_frames, std::uint64_t duration_us) {
    return fmt::format("Temporary log finalized: {} frames, {:.1f} minutes.", total_frames,
                       static_cast<double>(duration_us) / 60'000'000.0);
}

}  // namespace narvo

namespace narvo::json {

// The specialisation has to be declared before the first use that would instantiate the template,
// so it stands ahead of input_value, which converts the events. The key strings are separate from
// the member names: renaming a member leaves the JSON as it is, changing a string alters the
// format for its readers.
template <>
struct Record<TransportEvent> {
    static constexpr std::string_view name = "TransportEvent";
    static constexpr auto fields =
        std::make_tuple(field("source_elapsed_us", &TransportEvent::source_elapsed_us),
                        field("kind", &TransportEvent::kind), field("count", &TransportEvent::count));
};

// Needed by diagnostics_text, which converts the frame ordering figures as a whole.
template <>
struct Record<FrameOrderingStats> {
    static constexpr std::string_view name = "FrameOrderingStats";
    static constexpr auto fields = std::make_tuple(
        field("reorder_window_us", &FrameOrderingStats::reorder_window_us),
        field("max_pending_frames", &FrameOrderingStats::max_pending_frames),
        field("late_arrivals", &FrameOrderingStats::late_arrivals),
        field("late_arrivals_by_bus", &FrameOrderingStats::late_arrivals_by_bus),
        field("maximum_lateness_us", &FrameOrderingStats::maximum_lateness_us),
        field("forced_flushes", &FrameOrderingStats::forced_flushes));
};

}  // namespace narvo::json

namespace narvo {

namespace {

// The transport's fields are listed by hand to sit on the same level as the bus number and the
// dropped frames. A new transport field therefore reaches the file only once it gets a line here.
json::Value input_value(const InputDiagnostics& input) {
    const TransportDiagnostics& t = input.transport;
    json::Value::Object o;
    // Members are appended in call order with no check for a key already there, so each key must
    // be put once.
    const auto put = [&o](std::string_view key, json::Value value) { o.push_back(json::Member{std::string(key), std::move(value), {}}); };
    put("bus", json::to_value(input.bus));
    put("backend", json::to_value(t.backend));
    put("interface", json::to_value(t.interface));
    put("serial_bytes", json::to_value(t.serial_bytes));
    put("parsed_frames", json::to_value(t.parsed_frames));
    put("invalid_slcan_lines", json::to_value(t.invalid_slcan_lines));
    put("oversized_slcan_lines", json::to_value(t.oversized_slcan_lines));
    put("bell_resets", json::to_value(t.bell_resets));
    put("bytes_to_read_errors", json::to_value(t.bytes_to_read_errors));
    put("serial_read_errors", json::to_value(t.serial_read_errors));
    put("sender_disconnects", json::to_value(t.sender_disconnects));
    put("max_pending_serial_bytes", json::to_value(t.max_pending_serial_bytes));
    put("max_read_bytes", json::to_value(t.max_read_bytes));
    put("max_frame_batch", json::to_value(t.max_frame_batch));
    put("max_frame_batch_at_us", json::to_value(t.max_frame_batch_at_us));
    put("large_batch_events", json::to_value(t.large_batch_events));
    put("batch_event_threshold_frames", json::to_value(t.batch_event_threshold_frames));
    put("max_receive_gap_us", json::to_value(t.max_receive_gap_us));
    put("max_receive_gap_at_us", json::to_value(t.max_receive_gap_at_us));
    put("capture_source_origin_us", json::to_value(t.capture_source_origin_us));
    put("capture_common_origin_us", json::to_value(t.capture_common_origin_us));
    put("timestamp_alignment_samples", json::to_value(t.timestamp_alignment_samples));
    put("timestamp_alignment_verified", json::to_value(t.timestamp_alignment_verified));
    put("timestamp_alignment_offset_us", json::to_value(t.timestamp_alignment_offset_us));
    put("timestamp_clock_drift_ppm", json::to_value(t.timestamp_clock_drift_ppm));
    put("timestamp_rate_anchor_count", json::to_value(t.timestamp_rate_anchor_count));
    put("timestamp_rate_verified", json::to_value(t.timestamp_rate_verified));
    put("timestamp_rate_max_residual_us", json::to_value(t.timestamp_rate_max_residual_us));
    put("events", json::to_value(t.events));
    put("capture_dropped_frames", json::to_value(input.capture_dropped_frames));
    return json::Value(std::move(o));
}

}  // namespace

// Builds the whole document in memory, with its members in the order of the calls. Without inputs,
// "buses" is still written, as an empty array.
std::string diagnostics_text(const SessionDiagnostics& diagnostics) {
    json::Value::Object o;
    const auto put = [&o](std::string_view key, json::Value value) { o.push_back(json::Member{std::string(key), std::move(value), {}}); };
    put("version", json::to_value(diagnostics.version));
    put("generated_at_utc", json::to_value(diagnostics.generated_at_utc));
    json::Value::Array buses;
    for (const InputDiagnostics& input : diagnostics.buses) buses.push_back(input_value(input));
    put("buses", json::Value(std::move(buses)));
    put("bus_loads", json::to_value(diagnostics.bus_loads));
    put("frame_ordering", json::to_value(diagnostics.frame_ordering));
    put("temporary_log_failed_batches", json::to_value(diagnostics.temporary_log_failed_batches));
    put("temporary_log_unrecorded_frames", json::to_value(diagnostics.temporary_log_unrecorded_frames));
    return json::write_pretty(json::Value(std::move(o)));
}

// The text is complete before the write begins, and the writer's result is passed on unchanged, so
// a caller learns of a failure only by checking it.
std::expected<void, std::string> write_session_diagnostics(const std::filesystem::path& session_folder,
                                                           const SessionDiagnostics& diagnostics) {
    return platform::write_file_atomically(session_folder / kDiagnosticsFileName, diagnostics_text(diagnostics));
}

}  // namespace narvo
