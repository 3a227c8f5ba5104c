/*
 * Carries out what the Log Monitor asks of the window. A pick request becomes a file dialog, and
 * its answer comes back through a callback that edits either the import list or the live-log
 * folder. The callbacks capture nothing and work on the record handed to them, so they use the
 * lists as they stand when the answer arrives. Both list edits end in set_loaded_log_paths, which
 * keeps the current log in step with the list.
 */
#include "app/log_monitor_requests.hpp"

#include <string>
#include <vector>

#include "app/analyzer_app.hpp"
#include "base/thread_start.hpp"
#include "base/utf8.hpp"
#include "platform/child_process.hpp"

namespace narvo {

void set_loaded_log_paths(LogLoadingState& loading, LogPathList paths) {
    loading.primary_log_path = replace_log_paths(loading.loaded_log_paths, loading.selected_log_paths, std::move(paths));
}

void open_log_monitor_picker(AnalyzerApp& app, const LogPickRequest& pick) {
    FileDialogRequest request;
    request.start_folder = pick.start_folder;
    switch (pick.kind) {
        case LogPickKind::LogFiles:
            request.mode = FileDialogMode::OpenFiles;
            request.title = "Add Log Files";
            request.filters = {FileFilter{"CAN Logs", {"blf", "asc", "trc"}}};
            app.dialogs.file_dialog(std::move(request), [](AnalyzerApp& target, std::vector<std::filesystem::path> picked) {
                // An empty answer leaves the list, the selection and the current log untouched.
                if (picked.empty()) return;
                LogLoadingState& loading = target.log_loading;
                set_loaded_log_paths(loading, add_picked_log_files(loading.loaded_log_paths, loading.selected_log_paths, picked));
            });
            break;
        case LogPickKind::ChunkedLogFolder:
            request.mode = FileDialogMode::PickFolder;
            request.title = "Add .nrvlog";
            app.dialogs.file_dialog(std::move(request), [](AnalyzerApp& target, std::vector<std::filesystem::path> picked) {
                if (picked.empty()) return;
                LogLoadingState& loading = target.log_loading;
                const std::filesystem::path folder(utf8_lossy(picked.front().native()));
                // The result is optional: without a list the folder adds nothing, and the loaded
                // paths stay as they are.
                if (auto list = add_picked_log_folder(loading.loaded_log_paths, loading.selected_log_paths, folder)) {
                    set_loaded_log_paths(loading, std::move(*list));
                }
            });
            break;
        case LogPickKind::LogDirectory:
            request.mode = FileDialogMode::PickFolder;
            request.title = "Log Directory";
            app.dialogs.file_dialog(std::move(request), [](AnalyzerApp& target, std::vector<std::filesystem::path> picked) {
                if (picked.empty()) return;
                // Only the setting changes here; the import list is not involved.
                target.log_storage_settings.temp_directory = utf8_lossy(picked.front().native());
            });
            break;
    }
}

void open_folder_in_file_manager(const std::filesystem::path& folder) {
    const std::vector<std::string> argv{"xdg-open", folder.string()};
    auto child = platform::spawn_process(argv);
    if (!child) return;
    // Reaped by a short-lived thread so the window never waits for the file manager.
    auto waiter = start_thread("the file manager waiter", [child = std::move(*child)]() mutable { (void)child.wait(); });
    if (waiter) waiter->detach();
}

}  // namespace narvo
