/*
 * Works out what the top panel shows, as plain functions from state to texts, flags and lists,
 * with no drawing. Where several conditions hold at once, the order of the tests decides which one
 * the user sees; a running measurement comes before file operations throughout. The elapsed-time
 * helpers feed the activity line, and the frame totals feed the bus load button.
 */
#include "ui/top_panel/model.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "base/saturating.hpp"
#include "base/text_trim.hpp"

namespace narvo {
namespace {

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

}  // namespace

// New and Open share one condition. When both reasons apply, the hover text names the measurement.
ProjectGroupState project_group_state(bool measuring, bool file_operation_running) {
    ProjectGroupState state;
    state.new_enabled = !measuring && !file_operation_running;
    state.open_enabled = state.new_enabled;
    state.new_hover = measuring                ? "A new project cannot be created during measurement."
                      : file_operation_running ? "A new project cannot be created during a file operation."
                                               : "New Project";
    state.open_hover_disabled = measuring ? "Projects cannot be opened during measurement."
                                          : "Projects cannot be opened during a file operation.";
    return state;
}

std::string_view hardware_type_code(HardwareType type) {
    switch (type) {
        case HardwareType::Simulator: return "S";
        case HardwareType::Vector: return "V";
        case HardwareType::Pcan: return "P";
        case HardwareType::Kvaser: return "K";
        case HardwareType::SocketCan: return "L";
        case HardwareType::UsbCom: return "U";
    }
    // Reached only by a value outside the listed types.
    return "-";
}

// Disabled inputs do not count. None gives "[-]", a single one its type code, such as "[V]" for
// Vector, and two or more "[M]" with their number in the hover text. When the button is off, the
// hover text gives the reason instead, measurement first.
HardwareButtonState hardware_button_state(const std::vector<HardwareChannelConfig>& inputs, bool measuring,
                                          bool calibration_connected) {
    std::vector<const HardwareChannelConfig*> enabled;
    for (const auto& input : inputs) {
        if (input.enabled) enabled.push_back(&input);
    }
    HardwareButtonState state;
    std::string code = "-";
    std::string description = "No enabled hardware input";
    if (enabled.size() == 1) {
        code = hardware_type_code(enabled.front()->hardware_type);
        description = hardware_type_label(enabled.front()->hardware_type);
    } else if (enabled.size() > 1) {
        code = "M";
        description = fmt::format("{} hardware inputs", enabled.size());
    }
    state.face = fmt::format("🔌 [{}]", code);
    state.enabled = !measuring && !calibration_connected;
    state.hover = measuring               ? "Hardware settings cannot be changed during measurement."
                  : calibration_connected ? "Disconnect active Calibration sessions before changing hardware settings."
                                          : fmt::format("Hardware Setup ({})", description);
    return state;
}

// While measuring, the button is a stop button and the armed items are ignored. Otherwise codes
// and hover lines grow together: two periodic rows and one named script give "▶ [M, T, S]" and
// three lines.
MeasurementButtonState measurement_button_state(bool measuring, bool file_operation_running, const ArmedItems& armed) {
    MeasurementButtonState state;
    if (measuring) {
        state.face = "⏹";
        state.hover = "Stop Measurement";
        state.stop = true;
        return state;
    }
    std::vector<std::string> codes{"M"};
    std::vector<std::string> lines{"Start Measurement"};
    if (armed.periodic_tx_rows > 0) {
        codes.emplace_back("T");
        lines.push_back(fmt::format("Transmit Armed: {} periodic message(s)", armed.periodic_tx_rows));
    }
    std::vector<std::string> names;
    for (const auto& name : armed.script_names) {
        const auto trimmed = trim_unicode(name);
        // A name that is blank after trimming is dropped, so blank names alone do not add the S
        // code.
        if (!trimmed.empty()) names.emplace_back(trimmed);
    }
    if (!names.empty()) {
        codes.emplace_back("S");
        lines.push_back(fmt::format("Script Armed: {}", join(names, ", ")));
    }
    if (armed.armed_log_streams > 0) {
        codes.emplace_back("P");
        lines.push_back(fmt::format("Log Stream Armed: {} stream tab(s)", armed.armed_log_streams));
    }
    state.face = fmt::format("▶ [{}]", join(codes, ", "));
    state.enabled = !file_operation_running;
    state.hover = state.enabled ? join(lines, "\n") : "Measurement cannot start while a file operation is in progress.";
    return state;
}

// Works in whole tenths, so no rounding can carry between units. 599 gives "59.9s", 754 gives
// "1m15.4s" and 36615 gives "1h01m01.5s"; units after the leading one are padded to two digits.
std::string format_elapsed_tenths(std::uint64_t tenths) {
    const std::uint64_t tenth = tenths % 10;
    const std::uint64_t seconds = tenths / 10;
    if (tenths < 600) return fmt::format("{}.{}s", seconds, tenth);
    if (tenths < 36000) return fmt::format("{}m{:02}.{}s", seconds / 60, seconds % 60, tenth);
    return fmt::format("{}h{:02}m{:02}.{}s", seconds / 3600, (seconds / 60) % 60, seconds % 60, tenth);
}

// Rounds to the nearest tenth, so 59.96 s becomes 600 and then reads "1m00.0s". Zero, negative,
// NaN and infinite input all give 0.
std::uint64_t elapsed_tenths(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return 0;
    const double tenths = std::round(seconds * 10.0);
    // As a double this limit is 2^64, one more than the largest result. Converting a value that
    // high would be undefined, so it is capped first.
    if (tenths >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(tenths);
}

// A running measurement hides any file progress, and a recording failure is shown only during one.
// With neither measurement nor progress there is no line.
std::optional<ActivityLine> activity_line(std::optional<double> measurement_seconds, const std::optional<FileProgress>& progress,
                                          const std::optional<std::string>& recording_failure) {
    if (measurement_seconds) {
        const double s = std::max(0.0, *measurement_seconds);
        if (recording_failure) return ActivityLine{*recording_failure, s, true, true, true};
        return ActivityLine{fmt::format("Collecting log ({})", format_elapsed_tenths(elapsed_tenths(s))), s, true, true};
    }
    if (!progress) return std::nullopt;
    // A total of zero counts as unknown, which also keeps the percentage below from dividing by
    // zero. 1 of 4 gives "25.0%".
    const bool counted = progress->counts && progress->counts->second != 0;
    ActivityLine line;
    line.seconds = progress->seconds;
    if (!progress->finished) {
        line.repaint = true;
        line.highlight = true;
        line.text = counted ? fmt::format("{} ({:.1f}%, {:.1f} s)", progress->label,
                                          double(progress->counts->first) / double(progress->counts->second) * 100.0,
                                          progress->seconds)
                            : fmt::format("{} ({:.1f} s)", progress->label, progress->seconds);
    } else if (progress->failed) {
        line.text = fmt::format("Failed ({:.1f}s)", progress->seconds);
        line.failed = true;
    } else {
        line.text = counted ? fmt::format("Complete (100%, {:.1f}s)", progress->seconds)
                            : fmt::format("Complete ({:.1f}s)", progress->seconds);
    }
    return line;
}

// Returns positions in ascending order. Instance numbers of 0 or above kMaxViewTabInstances do not
// count as held.
std::vector<std::size_t> holding_positions(const std::vector<std::vector<std::uint64_t>>& instances_by_workspace) {
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < instances_by_workspace.size(); ++i) {
        const auto& instances = instances_by_workspace[i];
        if (std::ranges::any_of(instances, [](std::uint64_t n) { return n >= 1 && n <= kMaxViewTabInstances; })) positions.push_back(i);
    }
    return positions;
}

RecentMenu recent_menu(const std::vector<std::string>& recent_projects, const std::optional<std::string>& demo_project) {
    RecentMenu menu;
    std::vector<std::string> copy = recent_projects;
    if (demo_project) {
        // Taken out of the recent list by exact text, so the demo appears once, at the top. With a
        // demo present the menu is never marked empty.
        std::erase(copy, *demo_project);
        menu.entries.push_back(RecentMenuEntry{"Sample: Demo Drive", *demo_project, true});
    } else if (copy.empty()) {
        menu.empty = true;
        return menu;
    }
    for (auto& path : copy) {
        const auto name = std::filesystem::path(path).filename().string();
        // A path that ends in a separator has no file name, so the whole path becomes the label.
        menu.entries.push_back(RecentMenuEntry{name.empty() ? path : name, path, false});
    }
    return menu;
}

// The message count decides: files without any messages still read as no DBC.
std::string dbc_state_label(std::uint64_t message_count, std::uint64_t file_count) {
    if (message_count == 0) return "❌ No DBC";
    return fmt::format("✅ DBC: {} ({} files)", message_count, file_count);
}

FrameTotals frame_totals(std::uint64_t frames, std::uint64_t error_frames, const MessageFrameCounts& message_counts,
                         const std::vector<std::pair<std::uint32_t, std::uint32_t>>& xcp_pairs) {
    FrameTotals totals{frames, 0, error_frames};
    // The set drops repeated pairs; a pair listed twice with 30 frames adds 30, not 60. Pairs
    // without counted frames add nothing.
    const std::set<std::pair<std::uint32_t, std::uint32_t>> distinct(xcp_pairs.begin(), xcp_pairs.end());
    for (const auto& pair : distinct) {
        if (const auto it = message_counts.find(pair); it != message_counts.end()) totals.xcp = saturating_add(totals.xcp, it->second);
    }
    return totals;
}

std::string bus_load_button_text(const FrameTotals& totals) {
    return fmt::format("📊 Total: {} (XCP: {}), Err: {}", totals.total, totals.xcp, totals.errors);
}

// Chooses between the last percentage, the open second's own load and zero by the age of the open
// second. At n = 5, an open second of 5 or later gives the last percentage, or its own load before
// the first sample; 4 gives its own load; 3 or earlier gives 0.
double current_bus_load_percent(const BusLoadAccumulator& a, std::optional<std::uint64_t> seconds_since_start) {
    // Nanoseconds out of one second as a percentage: 250,000,000 busy gives 25.
    const double busy = double(a.busy_ns_in_open_second) / 10'000'000.0;
    const double last_or_busy = a.sample_count != 0 ? a.current_percent : busy;
    if (!seconds_since_start) return last_or_busy;
    if (!a.open_second) return 0.0;
    const std::uint64_t n = *seconds_since_start;
    const std::uint64_t index = *a.open_second;
    if (index >= n) return last_or_busy;
    // Cannot overflow, because index is below n here.
    if (index + 1 == n) return busy;
    return 0.0;
}

// Looks at the lines from position seen onwards. An error ends the search, while a warning must
// let it go on, as an error may follow. A seen at or past the end gives None.
NotificationLevel notification_level(const std::vector<ConsoleEntry>& lines, std::uint64_t seen) {
    NotificationLevel level = NotificationLevel::None;
    for (std::uint64_t i = seen; i < lines.size(); ++i) {
        if (lines[i].level == ConsoleLevel::Error) return NotificationLevel::Error;
        if (lines[i].level == ConsoleLevel::Warning) level = NotificationLevel::Warning;
    }
    return level;
}

// Newest first, ten at most. The pointers refer into lines and hold only until that vector changes
// or is destroyed.
std::vector<const ConsoleEntry*> notification_entries(const std::vector<ConsoleEntry>& lines) {
    std::vector<const ConsoleEntry*> kept;
    for (auto it = lines.rbegin(); it != lines.rend() && kept.size() < 10; ++it) {
        if (it->level == ConsoleLevel::Warning || it->level == ConsoleLevel::Error) kept.push_back(&*it);
    }
    return kept;
}

// The second text is absent in states that offer no further step. A status matched by none of the
// tests reads as idle.
UpdateStatusTexts update_status_texts(const UpdateStatus& status) {
    namespace us = update_status;
    if (std::holds_alternative<us::Checking>(status)) return {"Update: Checking", std::nullopt};
    if (std::holds_alternative<us::UpToDate>(status)) return {"Update: Latest version", std::nullopt};
    if (const auto* available = std::get_if<us::Available>(&status)) {
        const bool store = std::holds_alternative<StoreDelivery>(available->delivery);
        return {fmt::format("Update Available: {}", available->version), store ? "Open the store to update" : "Download update"};
    }
    if (std::holds_alternative<us::Downloading>(status)) return {"Downloading...", "Downloading..."};
    if (const auto* failed = std::get_if<us::CheckFailed>(&status)) {
        return {fmt::format("Update Check Failed: {}", failed->message), std::nullopt};
    }
    if (const auto* failed = std::get_if<us::DownloadFailed>(&status)) {
        return {"Update Failed", fmt::format("{}. Check again", failed->message)};
    }
    if (std::holds_alternative<us::ReadyToInstall>(status)) return {"Update Ready", "Restart and install update"};
    return {"Update: Idle", std::nullopt};
}

}  // namespace narvo
