#pragma once

// diagnostics.json: what a finished measurement reports about its inputs,
// its bus load and the order in which its frames arrived.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "can/bus_load.hpp"
#include "hardware/transport_diagnostics.hpp"
#include "measure/capture_aligner.hpp"
#include "measure/reorder_buffer.hpp"

namespace narvo {

inline constexpr std::string_view kDiagnosticsFileName = "diagnostics.json";

// One open input as reported: its bus, then its transport diagnostics with
// the capture-clock alignment fields filled in.
struct InputDiagnostics {
    std::uint32_t bus = 0;
    TransportDiagnostics transport;
    // Frames of the input the analyser had no room for during the measurement.
    std::uint64_t capture_dropped_frames = 0;
};

struct SessionDiagnostics {
    std::uint32_t version = 1;
    std::string generated_at_utc;
    std::vector<InputDiagnostics> buses;
    std::vector<BusLoadReport> bus_loads;
    FrameOrderingStats frame_ordering;
    // Batches the temporary log writer could not take (0 in a sound run).
    std::uint64_t temporary_log_failed_batches = 0;
    // Frames captured that the temporary log does not hold, as a write error stopped it (0 in a sound run).
    std::uint64_t temporary_log_unrecorded_frames = 0;
};

// The entry of one input: backend and interface texts from the back end's
// diagnostics when not blank, else its name and the input's label; the
// counters and events as the back end reports them (0 and [] when it reports
// none); the alignment fields from the capture statistics.
InputDiagnostics input_diagnostics(std::uint32_t bus, std::string_view backend_name, std::string_view label,
                                   const std::optional<TransportDiagnostics>& transport,
                                   const CaptureStatistics& statistics);

// The console line of a stop that saw late frames or forced flushes: the
// reorder window and the largest lateness in milliseconds with three decimals,
// the late frames per bus in ascending bus order ("Bus unknown" without any).
std::string frame_ordering_warning(const FrameOrderingStats& stats);
// "Temporary log finalized: {} frames, {} minutes." with the minutes to one decimal.
std::string finalized_log_line(std::uint64_t total_frames, std::uint64_t duration_us);
// "Recording stopped: {cause} in {folder}; {recorded} frames recorded, later frames are not kept".
std::string recording_stopped_line(std::string_view cause, const std::filesystem::path& folder, std::uint64_t recorded_frames);
// "Temporary log incomplete: {recorded} frames recorded, {unrecorded} frames not recorded after the recording stopped."
std::string unrecorded_frames_line(std::uint64_t recorded_frames, std::uint64_t unrecorded_frames);

// The document's JSON text: two-space indentation, keys in the stored order.
std::string diagnostics_text(const SessionDiagnostics& diagnostics);

// Writes "diagnostics.json" into the session folder through a ".tmp" sibling.
std::expected<void, std::string> write_session_diagnostics(const std::filesystem::path& session_folder,
                                                           const SessionDiagnostics& diagnostics);

}  // namespace narvo
