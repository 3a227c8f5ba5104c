#include "app/project_flow.hpp"

#include "app/buses.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "ai/turn.hpp"
#include "app/analyzer_app.hpp"
#include "app/dock/state_json.hpp"
#include "app/steps/measurement.hpp"
#include "app/startup.hpp"
#include "base/quoted_name.hpp"
#include "base/utf8.hpp"
#include "dbc/metadata_json.hpp"
#include "project/file.hpp"
#include "project/load_save_rules.hpp"
#include "project/paths.hpp"
#include "project/settings.hpp"
#include "project/value_limits.hpp"
#include "script/timer_worker_control.hpp"
#include "session/paths.hpp"
#include "xcp/session_workers.hpp"
#include "views/project_records.hpp"
#include "views/tab_kinds.hpp"

namespace narvo {

namespace fs = std::filesystem;

namespace {

std::string path_text(const fs::path& path) { return utf8_lossy(path.string()); }

bool finite_pair(const std::array<float, 2>& xy) { return std::isfinite(xy[0]) && std::isfinite(xy[1]); }

// The workspaces a project names: its list (at most eight, one default when
// empty), else four defaults with the older single layout as the first.
json::Result<std::vector<Workspace>> project_workspaces(const ProjectConfig& project) {
    if (project.workspaces) {
        auto list = Workspace::from_json_value(*project.workspaces);
        if (!list) return std::unexpected(std::move(list.error()));
        std::vector<Workspace> workspaces = list->value_or(std::vector<Workspace>{});
        if (!list->has_value()) return default_workspaces();
        if (workspaces.empty()) workspaces.push_back(Workspace{"Workspace 1", default_workspace_dock_state(1)});
        if (workspaces.size() > kMaxWorkspaces) workspaces.resize(kMaxWorkspaces);
        return workspaces;
    }
    std::vector<Workspace> workspaces = default_workspaces();
    if (project.dock_state) {
        auto layout = dock_state_from_value(*project.dock_state);
        if (!layout) return std::unexpected(std::move(layout.error()));
        workspaces.front().dock_state = std::move(*layout);
    }
    return workspaces;
}

// The DBC metadata documents a project holds, by bus; one that does not read
// refuses the whole file, like any other stored record.
json::Result<NrvDbcDocumentMap> project_dbc_documents(const ProjectConfig& project) {
    NrvDbcDocumentMap documents;
    for (const auto& [bus, value] : project.nrvdbc_documents) {
        auto document = json::read_value<NrvDbcDocument>(value);
        if (!document) return std::unexpected(std::move(document.error()));
        documents.emplace(bus, std::move(*document));
    }
    return documents;
}

// The logs a project names: its list, else its older single log.
std::vector<fs::path> project_logs(const ProjectConfig& project) {
    if (!project.log_paths.empty()) return {project.log_paths.begin(), project.log_paths.end()};
    if (project.log_path) return {fs::path(*project.log_path)};
    return {};
}

// The DBCs, their metadata documents and sidecars of a loaded project, in
// that order: a stored document replaces the one found beside its DBC, and a
// listed sidecar replaces both.
void load_project_dbcs(AnalyzerApp& app, const ProjectConfig& project, NrvDbcDocumentMap documents) {
    const DbcConsoleSink console = [&app](ConsoleLevel level, const std::string& text) { push_console_line(app, level, text); };
    app.buses.drop_all_dbcs();
    for (const auto& [bus, dbc_path] : project.dbc_paths) load_dbc_into_bus(app, dbc_path, bus);
    for (auto& [bus, document] : documents) {
        if (const DbcDatabase* database = app.buses.database(bus)) document.sync_with_dbc(*database);
    }
    app.buses.set_documents(std::move(documents));
    std::error_code ec;
    for (const auto& [bus, sidecar] : project.nrvdbc_paths) {
        if (!fs::exists(sidecar, ec)) {
            push_console_line(app, ConsoleLevel::Warning,
                              fmt::format("NRVDBC file missing for Bus {} and was ignored: {}", bus, quoted_name(sidecar)));
            continue;
        }
        (void)load_nrvdbc_sidecar(sidecar, bus, app.buses, console);
    }
}

void refresh_recent_projects(AnalyzerApp& app) { app.project.recent_projects = existing_recent_projects(); }

// What became of settings.json: a file set aside or a write refused is said
// on the console; a failed write of that small file never fails the operation.
void report_settings_write(AnalyzerApp& app, const SettingsWrite& written) {
    if (!written) {
        push_console_line(app, ConsoleLevel::Warning, fmt::format("Settings were not saved: {}", written.error()));
    } else if (*written) {
        push_console_line(app, ConsoleLevel::Warning, **written);
    }
}

// A project load or save is recorded in settings.json.
void record_in_settings(AnalyzerApp& app, const fs::path& path) {
    report_settings_write(app, save_app_settings(path_text(path)));
    refresh_recent_projects(app);
}

void report_save_failure(AnalyzerApp& app, const std::string& reason) {
    const std::string text = fmt::format("Error saving project: {}", reason);
    push_console_line(app, ConsoleLevel::Error, text);
    app.dialogs.message_box(MessageBoxRequest{"Save Project", text, MessageIcon::Error, MessageButtons::Ok});
}

void close_window_after_dialog(AnalyzerApp& app) { app.project.close_requested = true; }

// The window's current log is the live session's: the next start may show it
// again. A converted log folder is never restored.
bool showing_live_log(const AnalyzerApp& app) {
    const auto& current = app.log_loading.primary_log_path;
    return current && is_current_session_path(*current, app.log_storage_settings.temp_directory);
}

// What still runs for the project being left stops before another takes its
// place, whichever way it comes (New Project, Open Project, Recent Projects, a
// load command): the assistant's request stops as Stop stops it, so its answer
// never lands in the next project's transcript, and the script, transmit and
// calibration workers stop.
void stop_work_of_project_left(AnalyzerApp& app) {
    stop_ai_turn(app.ai);
    stop_script_worker(app.scripts.runtime.worker);
    stop_tx_worker(app.transmit_context());
    stop_all_xcp_sessions(app.xcp);
}

// The unsaved-changes baseline, once the state holds what the tabs' first
// drawing adds on its own.
void take_baseline(AnalyzerApp& app) {
    make_first_draw_states(app);
    take_project_fingerprint(app);
}

// A path named on the command line, made absolute against the working folder:
// the project, the recent list and settings.json then name the same file from
// any folder, and a project saved elsewhere still finds it when reopened.
fs::path from_working_folder(const std::string& given) {
    std::error_code ec;
    fs::path absolute = fs::absolute(fs::path(given), ec);
    return ec ? fs::path(given) : absolute;
}

}  // namespace

ProjectConfig project_config_from_app(const AnalyzerApp& app) {
    ProjectConfig p = app.project.stored;
    json::Value workspaces = json::Value::array();
    for (const auto& workspace : app.workspaces) workspaces.push(workspace.to_json_value());
    p.workspaces = std::move(workspaces);
    p.active_workspace_index = app.active_workspace_index;
    p.dock_state = dock_state_to_value(app.active_workspace().dock_state);
    p.window_size = std::array{app.window_size.first, app.window_size.second};
    p.window_position = app.window_position ? std::optional(std::array{app.window_position->first, app.window_position->second})
                                            : std::nullopt;
    p.window_maximized = app.window_maximized;
    p.window_fullscreen = app.window_fullscreen;
    p.hardware_channels = app.hardware_channels;
    sync_single_hardware_fields(p);
    p.channel_aliases = app.buses.aliases();
    p.log_storage_settings = app.log_storage_settings;
    collect_tab_records(app, p);
    // The DBCs loaded per bus are the project's.
    p.dbc_paths.clear();
    for (const auto& [bus, database] : app.buses.databases()) p.dbc_paths[bus] = database->path.string();
    // Their metadata documents, and the sidecars they were read from.
    p.nrvdbc_paths.clear();
    p.nrvdbc_documents.clear();
    for (const auto& [bus, document] : app.buses.documents()) {
        if (document.file_path) p.nrvdbc_paths[bus] = *document.file_path;
        p.nrvdbc_documents[bus] = json::sorted_tree(json::to_value(document));
    }
    // The logs loaded in the window, in load order; the first is the older single key's.
    p.log_paths.clear();
    for (const auto& log : app.log_loading.loaded_log_paths) p.log_paths.push_back(path_text(log));
    p.log_path = p.log_paths.empty() ? std::nullopt : std::optional<std::string>(p.log_paths.front());
    return p;
}

std::uint64_t compute_project_fingerprint(const AnalyzerApp& app) {
    ProjectConfig project = project_config_from_app(app);
    // The live temporary log is never a log of the project.
    strip_temporary_log_paths(project.log_path, project.log_paths);
    return tab_project_fingerprint(std::move(project));
}

void take_project_fingerprint(AnalyzerApp& app) {
    app.project.saved_fingerprint = compute_project_fingerprint(app);
    app.project.saved_fingerprint_valid = true;
}

void make_first_draw_states(AnalyzerApp& app) {
    for (const TabKindInfo& kind : tab_kinds()) {
        if (!kind.first_draw) continue;
        std::vector<std::uint64_t> open;
        for (const Workspace& workspace : app.workspaces) {
            const std::vector<std::uint64_t> held = workspace.dock_state.tab_instances(kind.kind);
            open.insert(open.end(), held.begin(), held.end());
        }
        kind.first_draw(app, open);
    }
}

bool project_has_unsaved_changes(const AnalyzerApp& app) {
    return app.project.saved_fingerprint_valid && compute_project_fingerprint(app) != app.project.saved_fingerprint;
}

void load_project_into_app(AnalyzerApp& app, const fs::path& path) {
    if (app.measurement_running) {
        push_console_line(app, ConsoleLevel::Warning, "Cannot load projects while measurement is running.");
        return;
    }
    if (app.active_file_operation) {
        push_console_line(app, ConsoleLevel::Warning,
                          fmt::format("Cannot {} while {} is in progress.", "load a project",
                                      file_operation_display_text(*app.active_file_operation)));
        return;
    }
    std::error_code ec;
    (void)fs::status(path, ec);
    if (ec || !fs::exists(path, ec)) {
        push_console_line(app, ConsoleLevel::Error, fmt::format("Project file not found: {}", quoted_name(path_text(path))));
        return;
    }
    auto text = read_project_text(path);
    if (!text) {
        push_console_line(app, ConsoleLevel::Error, fmt::format("Failed to read project file: {}", with_quoted_name(text.error(), path.string())));
        return;
    }
    auto document = json::parse(*text);
    auto project = document ? ProjectConfig::from_parsed_value(*document, tab_key_reader())
                            : std::expected<ProjectConfig, std::string>(std::unexpected(document.error().display()));
    auto workspaces = project ? project_workspaces(*project)
                              : json::Result<std::vector<Workspace>>(std::unexpected(json::Error{project.error(), {}}));
    if (!workspaces) {
        push_console_line(app, ConsoleLevel::Error, fmt::format("Failed to parse project file: {}", workspaces.error().display()));
        return;
    }
    if (auto refused = refused_tab_record(*project, *document)) {
        push_console_line(app, ConsoleLevel::Error, fmt::format("Failed to parse project file: {}", refused->display()));
        return;
    }
    auto dbc_documents = project_dbc_documents(*project);
    if (!dbc_documents) {
        push_console_line(app, ConsoleLevel::Error,
                          fmt::format("Failed to parse project file: {}", dbc_documents.error().display()));
        return;
    }

    // From here on nothing ends the load early.
    stop_work_of_project_left(app);
    if (project->schema_version > kProjectSchemaVersion) {
        push_console_line(app, ConsoleLevel::Warning,
                          fmt::format("Project schema v{} is newer than this app supports (v{}). Some settings may be ignored.",
                                      project->schema_version, kProjectSchemaVersion));
    }
    for (const std::string& line : clamp_project_values(*project, workspaces->size())) {
        push_console_line(app, ConsoleLevel::Warning, line);
    }
    for (const std::string& line : apply_tab_load_rules(*project, path)) push_console_line(app, ConsoleLevel::Warning, line);
    apply_project_load_rules(*project, path);

    app.workspaces = std::move(*workspaces);
    app.active_workspace_index =
        static_cast<std::size_t>(std::min<std::uint64_t>(project->active_workspace_index, app.workspaces.size() - 1));
    app.renaming_workspace.reset();

    // The window fits a project's size and position to the screen when it applies them.
    if (const auto& size = project->window_size; size && finite_pair(*size)) {
        app.window_size = {(*size)[0], (*size)[1]};
        app.pending_inner_size = app.window_size;
    }
    if (const auto& position = project->window_position; position && finite_pair(*position)) {
        app.window_position = std::pair{(*position)[0], (*position)[1]};
        app.pending_outer_position = app.window_position;
    }
    app.window_maximized = project->window_maximized;
    app.window_fullscreen = project->window_fullscreen;
    app.pending_maximized = project->window_maximized;
    app.pending_fullscreen = project->window_fullscreen;

    sync_single_hardware_fields(*project);
    app.hardware_channels = project->hardware_channels;
    app.buses.set_aliases(project->channel_aliases);
    for (auto& input : app.hardware_channels) {
        if (const std::string* alias = app.buses.alias(input.logical_bus)) input.name = *alias;
    }
    app.protocol = project->protocol;
    app.log_storage_settings = project->log_storage_settings;

    load_project_dbcs(app, *project, std::move(*dbc_documents));
    // The loaded log goes in every case (its cache session too, unless the
    // project's logs read it); the project's logs load in the background and
    // hold the file operation until they are in.
    std::vector<fs::path> logs = project_logs(*project);
    clear_loaded_log(app, logs);
    if (!logs.empty()) start_log_load(app, std::move(logs));

    app.project.stored = std::move(*project);
    apply_tab_records(app.project.stored, app, app.console_sink());
    // The inputs opened for the sessions held before close with them.
    app.measurement->hardware().release();
    ++app.project.load_counter;
    app.project_path = path;
    take_baseline(app);
    record_in_settings(app, path);
    push_console_line(app, ConsoleLevel::Normal, fmt::format("Project loaded: {}", quoted_name(path_text(path))));
}

bool save_project(AnalyzerApp& app, const fs::path& path) {
    if (auto refused = demo_project_overwrite_refusal(path, "Use Save As to create a copy.")) {
        push_console_line(app, ConsoleLevel::Warning, *refused);
        return false;
    }
    ProjectConfig project = project_config_from_app(app);
    if (app.measurement_running || only_temporary_logs(project)) keep_log_references_of_file(project, path, tab_key_reader());
    apply_project_save_rules(project, path);
    for (const std::string& line : apply_tab_save_rules(project, path)) push_console_line(app, ConsoleLevel::Warning, line);
    if (auto written = write_project_file(path, project); !written) {
        report_save_failure(app, written.error());
        return false;
    }
    app.project_path = path;
    take_baseline(app);
    report_settings_write(app, save_restore_last_temporary_log(showing_live_log(app)));
    record_in_settings(app, path);
    push_console_line(app, ConsoleLevel::Normal, fmt::format("Project saved to {}", quoted_name(path_text(path))));
    return true;
}

void save_project_as(AnalyzerApp& app, std::function<void(AnalyzerApp&, bool)> done) {
    FileDialogRequest request;
    request.mode = FileDialogMode::SaveFile;
    request.title = "Save Project As";
    request.filters = {FileFilter{"Narvo Project", {"nrvfg"}}};
    if (const auto folder = default_project_folder(app.project_path)) request.start_folder = *folder;
    app.dialogs.file_dialog(std::move(request), [done = std::move(done)](AnalyzerApp& a, std::vector<fs::path> chosen) {
        bool saved = false;
        // A save that failed never counts as saved, with or without a baseline.
        if (!chosen.empty()) saved = save_project(a, with_project_extension(chosen.front())) && !project_has_unsaved_changes(a);
        if (done) done(a, saved);
    });
}

void request_new_project(AnalyzerApp& app) {
    app.dialogs.message_box(
        MessageBoxRequest{"Create New Project",
                          "Create a new project?\n\nAll unsaved project data and configuration will be discarded.\n"
                          "Loaded logs, database data, selected signals, graphs, scripts, calibration sessions, "
                          "transmit/log stream settings, and workspace layouts will be cleared.\n"
                          "Four empty workspaces will be created.\n"
                          "Project files already saved on disk will not be deleted.",
                          MessageIcon::Question, MessageButtons::CreateNewProjectCancel},
        [](AnalyzerApp& a, DialogAnswer answer) {
            if (answer == DialogAnswer::CreateNewProject) new_project(a);
        });
}

void new_project(AnalyzerApp& app) {
    if (app.measurement_running) {
        push_console_line(app, ConsoleLevel::Warning, "Cannot create a new project while measurement is running.");
        return;
    }
    if (app.active_file_operation) {
        push_console_line(app, ConsoleLevel::Warning,
                          fmt::format("Cannot {} while {} is in progress.", "create a new project",
                                      file_operation_display_text(*app.active_file_operation)));
        return;
    }
    stop_work_of_project_left(app);
    app.measurement->hardware().release();
    // The measurement engine moves to the fresh record: the log it shows goes first.
    clear_loaded_log(app);
    remove_temporary_log_folder(app.temporary_log_path, app.log_storage_settings.temp_directory);
    AnalyzerApp fresh;
    for (auto& workspace : fresh.workspaces) workspace.dock_state = dock::DockState::empty();
    fresh.window_size = app.window_size;
    fresh.window_position = app.window_position;
    fresh.window_maximized = app.window_maximized;
    fresh.window_fullscreen = app.window_fullscreen;
    fresh.pending_inner_size = app.pending_inner_size;
    fresh.pending_outer_position = app.pending_outer_position;
    fresh.pending_maximized = app.pending_maximized;
    fresh.pending_fullscreen = app.pending_fullscreen;
    fresh.window_title = std::move(app.window_title);
    fresh.window_icon_frames = app.window_icon_frames;
    fresh.console_max_lines = app.console_max_lines;
    fresh.ui_tuning = std::move(app.ui_tuning);
    fresh.project.recent_projects = std::move(app.project.recent_projects);
    fresh.project.load_counter = app.project.load_counter + 1;
    fresh.dialogs = std::move(app.dialogs);
    fresh.measurement = std::move(app.measurement);
    fresh.local_ai_server = std::exchange(app.local_ai_server, std::nullopt);
    fresh.ai.take_user_settings(app.ai);
    fresh.top.update_status = std::move(app.top.update_status);
    fresh.top.update_channel = std::move(app.top.update_channel);
    fresh.top.update_service = std::move(app.top.update_service);
    app = std::move(fresh);
    take_baseline(app);
    push_console_line(app, ConsoleLevel::Normal, "New project created with four empty workspaces.");
}

void open_exit_confirmation(AnalyzerApp& app, void (*then)(AnalyzerApp&)) {
    if (app.exit_confirmation_open) return;
    app.exit_confirmation_open = true;
    if (then == nullptr) then = close_window_after_dialog;
    app.dialogs.message_box(
        MessageBoxRequest{"Save Project Before Exit", "Project settings have changed.\nSave the changes before exiting?",
                          MessageIcon::Question, MessageButtons::SaveSaveAsExitCancel},
        [then](AnalyzerApp& a, DialogAnswer answer) {
            a.exit_confirmation_open = false;
            // A save that did not leave the project saved keeps the question open.
            const auto close_or_ask_again = [then](AnalyzerApp& b, bool saved) {
                if (saved) then(b);
                else open_exit_confirmation(b, then);
            };
            switch (answer) {
                case DialogAnswer::Save:
                    if (!a.project_path || is_bundled_demo_project(*a.project_path)) {
                        save_project_as(a, close_or_ask_again);
                    } else {
                        close_or_ask_again(a, save_project(a, *a.project_path) && !project_has_unsaved_changes(a));
                    }
                    break;
                case DialogAnswer::SaveAs: save_project_as(a, close_or_ask_again); break;
                case DialogAnswer::Exit: then(a); break;
                default: break;
            }
        });
}

void open_initial_project(AnalyzerApp& app, const std::optional<FileMode>& file) {
    report_settings_write(app, keep_unreadable_app_settings());
    refresh_recent_projects(app);
    if (file && file->is_project) {
        load_project_into_app(app, from_working_folder(file->file));
    } else if (file && !file->is_package) {
        start_log_load_from_path(app, from_working_folder(file->file));
        // A second file after a log is bus 1's DBC; a project or package ignores it.
        if (file->second) load_dbc_into_bus(app, from_working_folder(*file->second).string(), 1);
    } else if (!file) {
        const AppSettings settings = load_app_settings();
        if (settings.last_project_path) {
            std::error_code ec;
            if (fs::exists(*settings.last_project_path, ec)) {
                load_project_into_app(app, *settings.last_project_path);
            } else {
                push_console_line(app, ConsoleLevel::Warning, "Last project file was not found. Starting with default state.");
            }
        }
        recover_log_session_at_startup(app);
    }
    if (file) keep_interrupted_log_at_startup(app);
    take_baseline(app);
}

void save_settings_on_exit(AnalyzerApp& app) {
    report_settings_write(app, save_restore_last_temporary_log(showing_live_log(app)));
}

}  // namespace narvo
