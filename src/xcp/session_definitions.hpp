#pragma once

// The sessions' definitions in the window: loads started from the tab or for
// an opened project's saved definitions, at most one result taken over per
// frame (the variables rebuilt, the saved selections applied again, the graph
// sources renamed or pruned), and the watch over the loaded files.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "base/console_sink.hpp"
#include "xcp/window_link.hpp"

namespace narvo {

// The source and path of the session's loaded definition, when it has one.
std::optional<std::pair<XcpDefinitionSource, std::filesystem::path>> current_definition(const XcpSession& session);

// Starts a load of one file for the session; the loader replaces any running one.
void start_definition_load(XcpEngine& engine, const std::string& session_id, std::filesystem::path path,
                           bool is_a2l, bool is_reload, const ConsoleSink& console);
// After a project load: one loader reads every session's saved definition in
// list order; a session whose file is absent or not a regular file is blocked
// with "Saved XCP definition path is missing." or "{A2L|ELF/AXF} file not found: {path}".
void load_saved_xcp_definitions(XcpEngine& engine, const ConsoleSink& console, std::chrono::steady_clock::time_point now);
// What taking over a load result did.
struct DefinitionTakeover {
    bool taken = false;  // a result was taken over or the loader ended
    // The session whose variables an A2L definition replaced: the texts typed to tune it are stale.
    std::optional<std::string> a2l_session_id;
};
// Takes over at most one load result.
DefinitionTakeover take_definition_result(XcpEngine& engine, const ConsoleSink& console,
                                          std::chrono::steady_clock::time_point now);

// One look at the definition file of a Disconnected session; true while a change is pending.
bool check_session_definition_change(XcpEngine& engine, const std::string& session_id, bool force,
                                     std::chrono::steady_clock::time_point now);
// The per-frame watch: true when the window should look again in 3 s.
// Without a Calibration tab unconfirmed changes are forgotten.
bool track_definition_files(XcpEngine& engine, bool calibration_tab_open, std::chrono::steady_clock::time_point now);

}  // namespace narvo
