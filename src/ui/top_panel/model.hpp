#pragma once

// The top panel's texts, counts and choices, computed afresh every frame from
// what the window holds. The drawing code (panel_gui.cpp) shows them and
// returns the user's clicks as a TopPanelRequests record; the window acts on it.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/console_line.hpp"
#include "can/bus_load.hpp"
#include "hardware/config.hpp"
#include "measure/frame_store.hpp"
#include "update/status.hpp"

namespace narvo {

inline constexpr std::string_view kProgramVersion = "1.1.0";

// ---- project group ---------------------------------------------------------

struct ProjectGroupState {
    bool new_enabled = false;
    std::string new_hover;
    bool open_enabled = false;  // Open Project and Recent Projects
    std::string open_hover_disabled;
};
ProjectGroupState project_group_state(bool measuring, bool file_operation_running);

// ---- hardware and measurement group ----------------------------------------

// "S", "V", "P", "K", "L", "U".
std::string_view hardware_type_code(HardwareType type);

struct HardwareButtonState {
    std::string face;   // "🔌 [K]"
    std::string hover;  // enabled or disabled hover text
    bool enabled = true;
};
HardwareButtonState hardware_button_state(const std::vector<HardwareChannelConfig>& inputs, bool measuring,
                                          bool calibration_connected);

// What is armed when a measurement starts.
struct ArmedItems {
    std::uint64_t periodic_tx_rows = 0;    // periodic Transmit rows armed for sending
    std::vector<std::string> script_names;  // enabled, running scripts in list order (untrimmed)
    std::uint64_t armed_log_streams = 0;
};

struct MeasurementButtonState {
    std::string face;   // "▶ [M, T]" or "⏹"
    std::string hover;
    bool enabled = true;
    bool stop = false;  // the button stops the running measurement
};
MeasurementButtonState measurement_button_state(bool measuring, bool file_operation_running, const ArmedItems& armed);

// Tenths of a second as "42.3s", "5m07.3s", "1h05m07.3s".
std::string format_elapsed_tenths(std::uint64_t tenths);
// Seconds rounded to tenths, saturating; negative and non-finite count as 0.
std::uint64_t elapsed_tenths(double seconds);

// The activity line of the row.
struct ActivityLine {
    std::string text;
    double seconds = 0.0;  // drives the pulse
    bool highlight = false;
    bool repaint = false;  // ask for another frame in 80 ms
    bool failed = false;   // drawn in the error colour
};
struct FileProgress {
    std::string label;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> counts;  // done, total
    double seconds = 0.0;  // since the operation started
    bool finished = false;
    bool failed = false;  // once finished: it failed or was cancelled
};
// While a measurement runs whose recording a write error stopped, the line
// is that error, in the error colour.
std::optional<ActivityLine> activity_line(std::optional<double> measurement_seconds, const std::optional<FileProgress>& progress,
                                          const std::optional<std::string>& recording_failure = std::nullopt);

// ---- View group ------------------------------------------------------------

// Which workspaces (by position) hold a tab of the kind, given each workspace's instances of it.
std::vector<std::size_t> holding_positions(const std::vector<std::vector<std::uint64_t>>& instances_by_workspace);

// Tab instance numbers the window hands out: 1..8.
inline constexpr std::uint64_t kMaxViewTabInstances = 8;

// ---- recent projects -------------------------------------------------------

struct RecentMenuEntry {
    std::string text;   // "Sample: Demo Drive" or the file name
    std::string path;   // loaded on click; the hover text
    bool sample = false;
};
struct RecentMenu {
    std::vector<RecentMenuEntry> entries;  // the sample first, when present
    bool empty = false;                    // "No recent projects"
};
RecentMenu recent_menu(const std::vector<std::string>& recent_projects, const std::optional<std::string>& demo_project);

// ---- status area -----------------------------------------------------------

struct BusFrameCounts {
    std::uint64_t frames = 0;
    std::uint64_t errors = 0;
    friend bool operator==(const BusFrameCounts&, const BusFrameCounts&) = default;
};

// "❌ No DBC" or "✅ DBC: 30 (2 files)".
std::string dbc_state_label(std::uint64_t message_count, std::uint64_t file_count);

struct FrameTotals {
    std::uint64_t total = 0;
    std::uint64_t xcp = 0;
    std::uint64_t errors = 0;
};
// The counted frames and error frames with, as xcp, the frames of the
// distinct (bus, id) pairs of running XCP sessions.
FrameTotals frame_totals(std::uint64_t frames, std::uint64_t error_frames, const MessageFrameCounts& message_counts,
                         const std::vector<std::pair<std::uint32_t, std::uint32_t>>& xcp_pairs);
std::string bus_load_button_text(const FrameTotals& totals);

// The load shown for one bus, in percent.
double current_bus_load_percent(const BusLoadAccumulator& accumulator, std::optional<std::uint64_t> seconds_since_start);

// ---- information button and bell -----------------------------------------

enum class NotificationLevel { None, Warning, Error };
// From the lines not yet acknowledged (positions from `seen` to the end).
NotificationLevel notification_level(const std::vector<ConsoleEntry>& lines, std::uint64_t seen);
// The newest warnings and errors, newest first, at most 10.
std::vector<const ConsoleEntry*> notification_entries(const std::vector<ConsoleEntry>& lines);

// The update row of the information section: its label and, when the row
// has a button, the button's hover text.
struct UpdateStatusTexts {
    std::string label;
    std::optional<std::string> action;
};
UpdateStatusTexts update_status_texts(const UpdateStatus& status);

}  // namespace narvo
