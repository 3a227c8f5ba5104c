#pragma once

// The window's side of the "@" command layer: the data a run sees, and the
// requests that commands raise carried out on the window thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "command/window_link.hpp"
#include "command/outcome.hpp"

namespace narvo {

class AnalyzerApp;

// Carries out one outcome: a log time jump moves the active workspace's Log
// Monitors and Signal Graphs; file and action requests load, save, export,
// send or start and stop; other outcomes do nothing. Gives the Warning and
// Error lines the window wrote while refusing it, joined by line feeds.
std::optional<std::string> run_file_request(AnalyzerApp& app, const CommandOutcome& outcome);

class AppCommandHost final : public CommandHost {
public:
    // `redact_frame_data`: the AI privacy setting of the caller.
    explicit AppCommandHost(AnalyzerApp& app, bool redact_frame_data = false) : app_(app), redact_(redact_frame_data) {}

    CommandContext command_context() override;
    ProjectFacts project_facts() override;
    bool redact_frame_data() override { return redact_; }
    std::optional<std::string> apply_outcome(const CommandOutcome& outcome) override { return run_file_request(app_, outcome); }
    std::optional<std::string> take_navigation_notice() override;

private:
    AnalyzerApp& app_;
    bool redact_ = false;
};

// The project and recent-projects menus: a project load raised as the
// project.load command raises it and applied the same way.
void load_project_request(AnalyzerApp& app, const std::filesystem::path& path);

// The user's own "@" text, requests applied (see run_direct_commands).
std::string run_direct_commands(AnalyzerApp& app, std::string_view text);

// The command a Signal Graph handed back while drawn ("@log.go=" of a
// bookmark): run, its requests applied, its text and notice dropped.
void run_graph_local_command(AnalyzerApp& app);

}  // namespace narvo
