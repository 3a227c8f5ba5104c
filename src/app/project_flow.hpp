#pragma once

// The window's project operations: load a project into the window, save it
// (also under a new name), start a new project, the unsaved-changes test with
// its "Save Project Before Exit" question, and the settings.json steps of
// start-up and exit. The File menu and the recent-projects list call these.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "project/config.hpp"

namespace narvo {

class AnalyzerApp;
struct FileMode;

// The project as the window would save it now (paths as held, not yet in stored form).
ProjectConfig project_config_from_app(const AnalyzerApp& app);
// The change fingerprint of the window's project state.
std::uint64_t compute_project_fingerprint(const AnalyzerApp& app);
// Takes the fingerprint as the unsaved-changes baseline.
void take_project_fingerprint(AnalyzerApp& app);

// Gives the tabs what their first drawing gives them on its own, through
// each kind's first-draw hook in the list of tab kinds (a state for every
// Transmit tab of the workspaces, a colour for every signal and source a
// graph plots), before an unsaved-changes baseline is taken.
void make_first_draw_states(AnalyzerApp& app);
// A baseline exists and the state differs from it.
bool project_has_unsaved_changes(const AnalyzerApp& app);

// Reads the file and replaces the window's project with it; refusals and
// failures are console lines and leave the window as it was.
void load_project_into_app(AnalyzerApp& app, const std::filesystem::path& path);
// Writes the window's project to path. True when written: the path becomes
// the current project, the baseline is retaken and settings.json records it.
// A refusal (the demo project) is a Warning line; a failed write an Error line
// and a message box, and the project does not count as saved.
bool save_project(AnalyzerApp& app, const std::filesystem::path& path);
// Asks for a file name (".nrvfg" enforced) and saves there; `done` learns
// whether the project counts as saved afterwards (false when cancelled).
void save_project_as(AnalyzerApp& app, std::function<void(AnalyzerApp&, bool saved)> done = {});

// Asks "Create a new project?" and, confirmed, runs new_project.
void request_new_project(AnalyzerApp& app);
// Discards the project and starts from the start state with four empty
// workspaces; geometry, console limit, UI tuning and recent projects stay.
void new_project(AnalyzerApp& app);

// Shows "Save Project Before Exit" (Save, Save As, Exit, Cancel). Once the
// project is saved, or on Exit, `then` runs (none: the window closes);
// Cancel does nothing.
void open_exit_confirmation(AnalyzerApp& app, void (*then)(AnalyzerApp&) = nullptr);

// Start-up: the recent list, then the project or the log named on the command
// line (a log with the DBC of bus 1 named after it), or else the last project
// of settings.json and the recovery of an interrupted log session, then the
// first baseline.
void open_initial_project(AnalyzerApp& app, const std::optional<FileMode>& file);
// Exit: settings.json's restore_last_temporary_log brought up to date.
void save_settings_on_exit(AnalyzerApp& app);

}  // namespace narvo
