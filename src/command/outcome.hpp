/*
 * Defines the value types that carry a command's result from execution to formatting. Row structs
 * hold single table lines, the structs in the outcome namespace group them with their totals, and
 * CommandOutcome holds exactly one such group. Requests travel the same way: a FileRequest or
 * AiAction sits inside its outcome, whose block is written first, and the host receives that same
 * outcome afterwards when it is to be applied.
 */
#pragma once

// What one command gives back: the result rows of the data commands, or a
// request that the window carries out afterwards (load, save, export, send,
// start or stop). An outcome owns everything it holds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "command/local_command.hpp"
#include "dbc/signal_tree_rows.hpp"

namespace narvo {

// A new kind also needs a case in file_request_kind_name, whose fallback would otherwise report it
// as "LoadLog".
enum class FileRequestKind : std::uint8_t { LoadLog = 0, LoadDbc = 1, LoadProject = 2, SaveProject = 3, ExportLog = 4 };
std::string_view file_request_kind_name(FileRequestKind kind);

// The request functions fill this by position as operation, path, format, bus, so a changed field
// order must be matched there.
struct FileRequest {
    FileRequestKind operation = FileRequestKind::LoadLog;
    std::optional<std::string> path;     // as written; may be present and empty
    std::optional<std::string> format;   // ExportLog only
    std::optional<std::int32_t> bus;     // LoadDbc only
    friend bool operator==(const FileRequest&, const FileRequest&) = default;
};

// ai_action_kind_name must follow any addition here; its fallback is "SendFrame".
enum class AiActionKind : std::uint8_t { SendFrame = 0, StartMeasurement = 1, StopMeasurement = 2 };
std::string_view ai_action_kind_name(AiActionKind kind);

// Filled by position as operation, data, bus, id. Starting and stopping leave the last three
// unset, which keeps "not given" apart from a bus or identifier of 0.
struct AiAction {
    AiActionKind operation = AiActionKind::SendFrame;
    std::optional<std::vector<std::uint8_t>> data;  // SendFrame only
    std::optional<std::int32_t> bus;                 // SendFrame only
    std::optional<std::uint32_t> id;                 // SendFrame only
    friend bool operator==(const AiAction&, const AiAction&) = default;
};

// The bus stands beside the identifier so that the same identifier on two buses can be told apart.
struct IdCountRow {
    std::uint64_t count = 0;
    std::uint32_t bus = 0;
    std::uint32_t id = 0;
    friend bool operator==(const IdCountRow&, const IdCountRow&) = default;
};

struct FrameRow {
    std::optional<std::string> data_hex;  // absent when redacted
    std::uint64_t timestamp_us = 0;
    // Held apart from data_hex, so the length can still be given when the bytes are left out.
    std::size_t data_len = 0;
    std::uint32_t bus = 0;
    std::uint32_t id = 0;
    bool is_rx = false;
    bool is_error = false;
};

struct DbcSummaryRow {
    std::optional<std::string> path;  // absent for a DBC held only in memory
    std::uint64_t message_count = 0;
    std::uint64_t signal_count = 0;
    std::uint32_t bus = 0;
};

struct DbcMessageRow {
    std::string message_name;
    std::uint64_t message_size = 0;
    std::uint64_t signal_count = 0;
    std::uint32_t bus = 0;
    std::uint32_t id = 0;
};

// The DBC signal a row speaks of: its message, its name and unit, on a bus
// and message identifier.
struct SignalRef {
    std::string message_name;  // empty in a stats row when the DBC has no such message or signal
    std::string signal_name;
    std::string unit;
    std::uint32_t bus = 0;
    std::uint32_t id = 0;
};

struct DbcSignalListRow {
    SignalRef signal;
    std::string byte_order;  // "LittleEndian" or "BigEndian"
    std::uint64_t start_bit = 0;
    std::uint64_t signal_size = 0;
    // In a DBC the physical value is raw * factor + offset, so these defaults leave a raw value
    // unchanged; with factor 0.5 and offset 10, raw 20 becomes 20.
    double factor = 1.0;
    double offset = 0.0;
};

struct SignalStatsRow {
    SignalRef signal;
    double min = 0.0;
    double max = 0.0;
};

struct LatestSampleRow {
    SignalRef signal;
    std::optional<std::string> value_label;
    std::uint64_t timestamp_us = 0;
    double value = 0.0;
};

// One change of a signal, with a single timestamp for the pair of values. Each side has its own
// optional label, since a value table may name one value and not the other.
struct TransitionRow {
    SignalRef signal;
    std::optional<std::string> from_label;
    std::optional<std::string> to_label;
    std::uint64_t timestamp_us = 0;
    double from_value = 0.0;
    double to_value = 0.0;
};

struct ThresholdMatch {
    SignalRef signal;
    double factor = 1.0;
};

// Both ends are in microseconds, the same unit as total_duration_us in SignalThreshold.
struct ThresholdInterval {
    std::uint64_t start_us = 0;
    std::uint64_t end_us = 0;
    friend bool operator==(const ThresholdInterval&, const ThresholdInterval&) = default;
};

namespace outcome {
// Has no fields because the type held by the variant is the whole answer.
struct Ping {};
struct ListCmd {
    std::vector<std::string> names;
};
struct AppHealth {
    std::uint64_t frame_count = 0;
    std::uint64_t dbc_file_count = 0;
    std::uint64_t error_frame_count = 0;
    bool is_logging = false;
};
// The timestamps are optional so that a log without frames differs from one whose first frame is
// at 0.
struct LogSummary {
    std::optional<std::uint64_t> first_timestamp_us;
    std::optional<std::uint64_t> last_timestamp_us;
    std::uint64_t frame_count = 0;
    std::uint64_t rx_count = 0;
    std::uint64_t tx_count = 0;
    std::uint64_t error_count = 0;
    std::uint64_t bus_count = 0;
    std::uint64_t unique_id_count = 0;
};
struct LogIds {
    std::vector<IdCountRow> rows;
};
struct LogFrames {
    std::vector<FrameRow> rows;
    // Separate from rows.size(), so a listing cut short by a limit can still state how many frames
    // matched.
    std::uint64_t matched = 0;
};
// The index and timestamp can be unset while the requested prefix and the time range remain
// available to explain the result.
struct LogGo {
    std::optional<std::size_t> frame_index;
    std::optional<std::uint64_t> timestamp_us;
    std::string requested_prefix;
    std::uint64_t start_us = 0;
    std::uint64_t end_us = 0;
};
struct DbcSummary {
    std::vector<DbcSummaryRow> rows;
    std::uint64_t file_count = 0;
    std::uint64_t message_count = 0;
    std::uint64_t signal_count = 0;
};
struct DbcCoverage {
    std::vector<std::string> rows;
    std::uint64_t logged_ids = 0;
    std::uint64_t dbc_ids = 0;
};
struct DbcMessages {
    std::vector<DbcMessageRow> rows;
};
struct DbcSignals {
    std::vector<DbcSignalListRow> rows;
};
struct SignalStats {
    std::vector<SignalStatsRow> rows;
};
struct SignalLatest {
    std::vector<LatestSampleRow> rows;
    std::uint64_t matched_signals = 0;
    std::uint64_t inspected_frames = 0;
};
struct SignalTransitions {
    std::vector<TransitionRow> transitions;
    std::uint64_t matched_signals = 0;
    std::uint64_t inspected_frames = 0;
};
// min and max are optional because there is no extreme value without samples. interval_count
// stands apart from intervals.size(), which leaves room for a shortened list beside the full
// count.
struct SignalThreshold {
    std::optional<double> min;
    std::optional<double> max;
    std::vector<ThresholdMatch> matches;
    std::vector<ThresholdInterval> intervals;
    double threshold = 0.0;
    ThresholdOp op = ThresholdOp::Ge;
    std::uint64_t inspected_frames = 0;
    std::uint64_t sample_count = 0;
    std::uint64_t interval_count = 0;
    std::uint64_t total_duration_us = 0;
};
struct SignalTree {
    std::vector<SignalTreeMessageRow> entries;
};
struct SignalSelected {
    std::vector<std::string> rows;
    // The wording for an empty list travels with the result, which lets Health use the same shape
    // with a different text.
    std::string empty_text = "(no selected signals)";
};
struct Health {
    std::vector<std::string> rows;
    std::string empty_text = "(no frames)";
};
// ok belongs to the request as it was accepted, before the host acts. A later refusal is written
// into the text block by the runner and does not change this field.
struct FileRequested {
    std::string message;
    bool ok = true;
    FileRequest request;
};
// Same field order as FileRequested, message, ok, then the payload; action_request relies on it
// when it fills the struct by position.
struct ActionRequested {
    std::string message;
    bool ok = true;
    AiAction action;
};
}  // namespace outcome

using CommandOutcome =
    std::variant<outcome::Ping, outcome::ListCmd, outcome::AppHealth, outcome::LogSummary, outcome::LogIds,
                 outcome::LogFrames, outcome::LogGo, outcome::DbcSummary, outcome::DbcCoverage, outcome::DbcMessages,
                 outcome::DbcSignals, outcome::SignalStats, outcome::SignalLatest, outcome::SignalTransitions,
                 outcome::SignalThreshold, outcome::SignalTree, outcome::SignalSelected, outcome::Health,
                 outcome::FileRequested, outcome::ActionRequested>;

}  // namespace narvo
