#pragma once

// Exports from the window: the log export requests (a command's
// FileRequest::ExportLog, the Log Monitor's export menu), their questions and
// save dialogs, the start of the export worker, the Signal Graph's CSV
// request, and the per-frame intake of the worker's messages. One export runs
// at a time, in the window's file-operation slot.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "loading/progress.hpp"
#include "base/channel.hpp"
#include "loading/csv_export.hpp"
#include "loading/log_export.hpp"

namespace narvo {

class AnalyzerApp;
class WindowPort;

// The export worker (log or CSV) runs on a thread with a stack of this size.
inline constexpr std::size_t kExportWorkerStackBytes = 2 * 1024 * 1024;

struct FileExportState {
    std::optional<Receiver<FileExportMessage>> receiver;  // present while an export runs
    // Folder of the last export target: where the next save dialog starts.
    std::optional<std::filesystem::path> last_export_folder;
};

FileOperationKind export_operation_kind(LogExportFormat format);

// The path with the wanted extension: kept when it has it in any letter case,
// else its extension replaced, or added when it has none (a name like
// ".hidden" has none).
std::filesystem::path with_forced_extension(const std::filesystem::path& path, std::string_view extension);

// The format text of a FileRequest::ExportLog: the request's own, else the
// target's extension, else "asc".
std::string export_request_format(const std::filesystem::path& target, const std::optional<std::string>& format);

// The session folder behind the log on show (the finished recording, or a
// loaded .nrvlog session); an export reads it instead of the in-memory list,
// so it covers the whole log.
std::optional<std::filesystem::path> current_log_source(const AnalyzerApp& app);

// FileRequest::ExportLog, a request that no user confirmed in a dialog:
// the format's extension is forced onto the target and a target that already
// exists is refused ("Destination already exists: {}"), never replaced.
void request_log_export(AnalyzerApp& app, const std::filesystem::path& target, std::string_view format_text);

// The Log Monitor's export menu ("nrvlog", "blf", "asc" or "trc"): asks
// whether a long log should rather go to a session folder, then shows the
// save dialog and starts the export.
void run_export_menu_request(AnalyzerApp& app, std::string_view extension, bool include_xcp);
void choose_file_export_path(AnalyzerApp& app, std::string_view extension, bool include_xcp);
void choose_nrvlog_export_path(AnalyzerApp& app, bool include_xcp);

// Claims the slot for the format's export and starts the worker (nothing
// happens when the slot is taken).
void spawn_log_export_worker(AnalyzerApp& app, const std::filesystem::path& target, LogExportFormat format,
                             bool include_xcp, ExistingTarget existing);

// A Signal Graph's CSV request: claims the slot and starts the CSV worker.
void start_csv_signal_export(AnalyzerApp& app, GraphCsvExportRequest request);

// Once per GUI frame: progress, the final console line, and the slot freed.
void poll_file_export(AnalyzerApp& app, WindowPort& window);

}  // namespace narvo
