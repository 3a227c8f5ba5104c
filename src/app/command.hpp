#pragma once

// The window's side of the "@" command layer: the host its runs use, built
// over the window record, the requests that commands raise carried out on
// the window thread, and the window's own runs (typed, menus, graph links).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "command/outcome.hpp"
#include "command/host.hpp"

namespace narvo {

class AnalyzerApp;

// Carries out one outcome: a log time jump moves the active workspace's Log
// Monitors and Signal Graphs; file and action requests load, save, export,
// send or start and stop; other outcomes do nothing. Says whether it was
// carried out (a load or export begun counts; its later failure is the
// console's) and gives the Warning and Error lines the window wrote meanwhile.
OutcomeReport run_file_request(AnalyzerApp& app, const CommandOutcome& outcome);

// What a run sees of the window and does to it. `redact_frame_data`: the AI
// privacy setting of the caller.
CommandWindowLink command_window_link(AnalyzerApp& app, bool redact_frame_data = false);

// The project and recent-projects menus: a project load raised as the
// project.load command raises it and applied the same way.
void load_project_request(AnalyzerApp& app, const std::filesystem::path& path);

// The user's own "@" text, requests applied (see run_direct_commands).
std::string run_direct_commands(AnalyzerApp& app, std::string_view text);

// The command a Signal Graph handed back while drawn ("@log.go=" of a
// bookmark): run, its requests applied, its text and notice dropped.
void run_graph_local_command(AnalyzerApp& app);

}  // namespace narvo
