#pragma once

// The window record: everything the analyser window shows and edits, the
// tabs' states (views/tab_states.hpp) first. The window thread owns it; every
// window-side operation borrows it for a call.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/host.hpp"
#include "ai/local_server.hpp"
#include "ai/settings_saver.hpp"
#include "ai/state.hpp"
#include "app/console.hpp"
#include "app/dialogs/modal.hpp"
#include "app/file_export.hpp"
#include "app/log_loading.hpp"
#include "loading/progress.hpp"
#include "ui/top_panel/state.hpp"
#include "app/ui_tuning.hpp"
#include "app/workspace.hpp"
#include "app/workspaces_bar.hpp"
#include "dbc/bus_catalogue.hpp"
#include "hardware/config.hpp"
#include "measure/engine.hpp"
#include "project/file.hpp"
#include "session/storage_settings.hpp"
#include "views/console/row_heights.hpp"
#include "views/tab_states.hpp"
#include "views/log_monitor/disk_log.hpp"
#include "ui/dbc_editor/window.hpp"
#include "views/ai/tab.hpp"
#include "log_stream/control.hpp"
#include "transmit/window_link.hpp"
#include "script/window_link.hpp"
#include "app_builder/window_link.hpp"

namespace narvo {

class WindowPort;

struct OpenedTab {
    bool opened = false;
    std::uint64_t instance = 0;
};

// Takes the folder (leaving none) and removes it with its contents, unless it
// is the live session's folder or lies outside the log-sessions root that
// the temp_directory setting names.
void remove_temporary_log_folder(std::optional<std::filesystem::path>& folder, std::string_view temp_directory);

class AnalyzerApp : public TabStates {
public:
    // The start state: four default workspaces, an empty console, the UI
    // tuning read from config/ui_layout.json in the config folder. Starts nothing.
    AnalyzerApp();

    // --- Workspaces
    std::vector<Workspace> workspaces;
    std::size_t active_workspace_index = 0;
    std::optional<std::size_t> renaming_workspace;

    // --- Window geometry (stored by the project) and one-shot window commands
    std::pair<float, float> window_size{1200.0f, 800.0f};
    std::optional<std::pair<float, float>> window_position;
    bool window_maximized = false;
    bool window_fullscreen = false;
    std::optional<std::pair<float, float>> pending_inner_size;
    std::optional<std::pair<float, float>> pending_outer_position;
    std::optional<bool> pending_maximized;
    std::optional<bool> pending_fullscreen;
    std::string window_title;  // the title last sent to the window
    int window_icon_frames = 0;  // frames on which the icon was applied

    // --- Console
    std::vector<ConsoleEntry> console_lines;
    std::uint64_t seen_console_lines = 0;  // lines acknowledged with the notification bell
    std::uint64_t console_max_lines = kDefaultConsoleMaxLines;
    ConsoleRowHeights console_row_heights;  // the lines' wrapped heights, per width
    ConsoleSink console_sink() { return ConsoleSink{console_lines, seen_console_lines, console_max_lines}; }

    // --- Background job status and the one file operation
    std::optional<ProgressStatus> progress;
    std::optional<FileOperationKind> active_file_operation;

    // --- Hardware inputs (project key hardware_channels) and the project's
    // bus protocol, kept in step with the first enabled input
    std::vector<HardwareChannelConfig> hardware_channels;
    CanProtocol protocol = CanProtocol::Can20;

    // --- Measurement and project
    bool measurement_running = false;
    // Hardware session, live intake, frame store, temporary log (held by pointer:
    // the record is replaced as a whole by New Project, the engine is not).
    std::unique_ptr<MeasurementEngine> measurement = std::make_unique<MeasurementEngine>();
    // "Recovered {} frames from an interrupted logging session." until the user confirms it.
    std::optional<std::string> recovery_notice;
    std::optional<std::filesystem::path> project_path;
    // The project as loaded, the unsaved-changes baseline and the recent
    // projects (app/project_flow.hpp).
    ProjectState project;

    // --- The App Builder's runtime driver state (app_builder/window_link.hpp)
    GuiAppDriver gui_app_driver;

    // --- Live-log storage settings (project key log_storage_settings)
    LogStorageSettings log_storage_settings;

    // --- Logs: a temporary-log folder this window made (for example a
    // converted log), removed on exit unless it is the live session.
    std::optional<std::filesystem::path> temporary_log_path;
    // Loading logs into the window (app/log_loading.hpp).
    LogLoadingState log_loading;
    // The running export and the folder of the last one (app/file_export.hpp).
    FileExportState file_export;
    // The recorded session behind the frame list and its windows (views/log_monitor/disk_log.hpp).
    DiskLogState disk_log;

    // --- Close handling
    bool exit_confirmed = false;
    bool exit_confirmation_open = false;

    // --- Each bus's DBC, metadata document and alias (project keys dbc_paths,
    // nrvdbc_paths, nrvdbc_documents, channel_aliases); the views read it, the
    // top panel's windows and the DBC editor change it
    BusCatalogue buses;

    // --- Top panel, its windows and the updater
    TopPanelState top;

    // --- DBC editor: its draft and whether its window is shown
    DbcEditorState dbc_editor;

    UiTuningConfig ui_tuning;
    ModalDialogs dialogs;

    // --- The AI assistant's state, what its tabs keep between frames, and the
    // local model server it started (app/ai.hpp); the server moves to the
    // record New Project makes.
    AiAssistantState ai;
    AiTabView ai_tab;
    std::optional<LocalAiServer> local_ai_server;
    std::unique_ptr<AiSettingsSaver> ai_settings_saver = std::make_unique<AiSettingsSaver>();
    // The assistant's limits, local server port and pack folders, found when the record is made.
    AiClientSettings ai_client_settings;

    // --- The notice a "@log.go" jump leaves when no Log Monitor can show it
    // (app/command.hpp); the command runners take it.
    std::optional<std::string> navigation_notice;

    // --- Operations
    Workspace& active_workspace() { return workspaces[active_workspace_index]; }
    const Workspace& active_workspace() const { return workspaces[active_workspace_index]; }
    WorkspaceList workspace_list() { return WorkspaceList{workspaces, active_workspace_index, renaming_workspace}; }

    // Opens a tab of the kind with the lowest instance 1..8 that no workspace
    // uses, in the active workspace.
    OpenedTab open_view_tab(TabKind kind);
    // Sorted, distinct instance numbers of the Log Monitor / Signal Graph tabs
    // of the active workspace.
    std::vector<std::uint64_t> log_monitor_instances_in_workspace() const;
    std::vector<std::uint64_t> signal_graph_instances_in_workspace() const;

    void set_status_text(std::string_view label);
    // Takes the file operation slot; refuses with a Warning line naming the
    // running operation when the slot is taken.
    bool claim_file_operation(FileOperationKind kind);
    // Frees the slot and stamps the operation's status finished with how it
    // ended: a failed or cancelled operation's status says "Failed".
    void release_file_operation(FileOperationKind kind, JobOutcome outcome);

    // What transmission and the Log Monitor's disk windows need of the window.
    TransmitContext transmit_context();
    // The scripts' view of the window: Transmit tab 1, the Console, the sample history.
    std::unique_ptr<WindowScriptHost> script_host();
    DiskLogContext disk_log_context();
    // The App Builder's view of the window: measurement, Transmit tab 1, scripts, the Console.
    std::unique_ptr<WindowGuiAppHost> gui_app_host();
    LogStreamLink log_stream_link();

    // Lets the window close unless a file operation runs.
    void request_window_close(WindowPort& window);
    // Runs once when the window is about to close.
    void on_exit();

    // One GUI frame; drawing code, defined with the window.
    void update(WindowPort& window);
};

}  // namespace narvo
