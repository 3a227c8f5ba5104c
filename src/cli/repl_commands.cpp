/*
 * Carries out the prompt's commands on the session's frames, DBCs and project, and prints their
 * outcome. Only repl_log_frames hands its errors back for the caller to print. A load that fails
 * leaves the session's present data in place. Listing frames and showing the status first drain
 * the running capture, so that their counts include frames that have just arrived.
 */
#include "cli/repl_commands.hpp"

#include <cstdio>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/quoted_name.hpp"
#include "base/terminal_out.hpp"
#include "base/text_trim.hpp"
#include "cli/dbc_listing.hpp"
#include "cli/frame_line.hpp"
#include "cli/hardware_settings.hpp"
#include "cli/loaders.hpp"
#include "cli/measurement.hpp"
#include "cli/project_session.hpp"
#include "cli/transmit.hpp"
#include "logfile/export.hpp"
#include "logfile/start_time.hpp"

namespace narvo {

void repl_project_load(CliSession& session, const std::string& path) {
    if (auto loaded = load_project_into_session(session, path); !loaded) print_out("Error loading project: {}\n", loaded.error());
}

// Replaces the frames in memory rather than adding to them. The path is set only after a
// successful load, since exporting later reads the start time from that file.
void repl_log_load(CliSession& session, const repl::LogLoad& command) {
    auto frames = load_log_with_spinner(command.path);
    if (!frames) return;
    session.frames = std::move(*frames);
    session.log_path = command.path;
}

void repl_log_export(CliSession& session, const repl::LogExport& command) {
    if (session.frames.empty()) {
        print_out("No frames to export.\n");
        return;
    }
    // The start time is read from the log file again at export, not kept in the session; frames
    // without a log path are exported without one.
    const auto start = session.log_path ? read_log_start_time(*session.log_path) : std::nullopt;
    if (auto written = export_frames_to_file(command.path, session.frames, start); !written) {
        print_out("Export failed: {}\n", with_quoted_name(written.error(), command.path));
        return;
    }
    print_out("Export successful to {}\n", quoted_name(command.path));
}

// The filters are checked first, so a bad identifier or direction refuses the command before any
// frame is looked at. A filter that is not given lets all frames through, and those given must all
// match.
std::expected<void, std::string> repl_log_frames(CliSession& session, const repl::LogFrames& command) {
    drain_cli_capture(session, false, 0);
    std::optional<std::uint32_t> id;
    if (command.id) {
        auto parsed = parse_cli_can_id(*command.id);
        if (!parsed) return std::unexpected(parsed.error());
        id = *parsed;
    }
    std::optional<bool> rx;
    if (command.dir) {
        const std::string dir = ascii_lower(*command.dir);
        if (dir == "rx") {
            rx = true;
        } else if (dir == "tx") {
            rx = false;
        } else {
            return std::unexpected(fmt::format("Unknown direction: {} (use rx or tx)", quoted_name(dir)));
        }
    }
    // Holding positions instead of frames lets the total be counted before choosing which ones to
    // format.
    std::vector<std::size_t> matches;
    for (std::size_t index = 0; index < session.frames.size(); ++index) {
        const CanFrame frame = session.frames[index];
        if (command.bus && frame.bus != bus_from_stored(*command.bus)) continue;
        // Only the 29 bits of an extended CAN identifier are compared. A bit set above them is
        // ignored on both sides, so 0x80000123 matches 0x123.
        if (id && (frame.id & 0x1FFFFFFF) != (*id & 0x1FFFFFFF)) continue;
        if (rx && frame.is_rx != *rx) continue;
        matches.push_back(index);
    }
    // With 50 matches and a limit of 20, tail starts at 30 and lists matches 30 to 49; without it,
    // 0 to 19 are listed. The minimum keeps the subtraction from going below zero when the limit
    // exceeds the matches.
    const std::size_t shown = std::min(command.limit, matches.size());
    const std::size_t first = command.tail ? matches.size() - shown : 0;
    std::string out = fmt::format("Frames: showing {} of {} matched\n", shown, matches.size());
    for (std::size_t i = first; i < first + shown; ++i) {
        out += format_frame_line(session.frames[matches[i]]);
        out.push_back('\n');
    }
    // Also printed for a limit of 0, where the heading still gives the number matched.
    if (shown == 0) out += "(no frames)\n";
    print_lines(TerminalStream::Out, out);
    return {};
}

void repl_dbc_load(CliSession& session, const repl::DbcLoad& command) {
    auto database = load_dbc_with_spinner(command.path);
    if (!database) return;
    session.buses.set_database(bus_from_stored(command.bus), std::make_shared<const DbcDatabase>(std::move(*database)));
    print_out("DBC bound to Bus {}.\n", command.bus);
    // The set removes duplicates and sorts: frames on buses 2, 1 and 2 give "1, 2". The hint
    // appears whenever frames are in memory, even if the DBC was bound to one of their buses.
    std::set<StoredBusNumber> log_buses;
    for (const CanFrame& frame : session.frames) log_buses.insert(stored_bus(frame.bus));
    if (!log_buses.empty()) {
        print_out("The loaded log has frames on Bus {}; 'dbc-load PATH BUS' binds a DBC to another bus.\n", fmt::join(log_buses, ", "));
    }
}

void repl_dbc_info(const CliSession& session, const repl::DbcInfo& command) {
    const DbcDatabaseMap& databases = session.buses.databases();
    if (databases.empty()) {
        print_out("No DBC loaded. Use 'dbc-load <path>'.\n");
        return;
    }
    // Bus 1 is preferred; without a DBC there, the first entry of the map is shown. The map is
    // known not to be empty here, so begin() is valid.
    const auto bus_one = databases.find(1);
    const auto& database = bus_one != databases.end() ? bus_one->second : databases.begin()->second;
    print_dbc_messages(database->dbc.messages, command.query);
}

void repl_status(CliSession& session) {
    drain_cli_capture(session, false, 0);
    print_out("--- Session Status ---\n");
    if (session.project_path) print_out("Project: {}\n", quoted_name(session.project_path->string()));
    if (session.log_path) {
        // The count covers all frames in memory, captured ones included, not just those read from
        // the log.
        print_out("Log: {} ({} frames)\n", quoted_name(session.log_path->string()), session.frames.size());
    } else {
        print_out("Log: (none) ({} frames in memory)\n", session.frames.size());
    }
    for (const auto& [bus, database] : session.buses.databases()) print_out("DBC Bus {}: {}\n", stored_bus(bus), quoted_name(database->path.string()));
    if (session.buses.databases().empty()) print_out("DBC: (none)\n");
    print_lines(TerminalStream::Out, cli_hardware_status_text(session));
}

// Stopping comes first because it drains waiting frames into the list, which would leave them
// behind after an earlier clear. The hardware settings stay. With the project path and loaded
// project gone, the next save needs a path and starts from defaults.
void repl_clear(CliSession& session) {
    cli_stop_measurement(session);
    session.frames.clear();
    session.buses.drop_all_dbcs();
    session.log_path.reset();
    session.project_path.reset();
    session.loaded_project.reset();
    print_out("Session cleared.\n");
}

}  // namespace narvo
