/*
 * Carries an export from a command or a menu pick to a detached worker thread and back to the
 * console. Log requests pass one shared check, settle a target path and meet in
 * spawn_log_export_worker; the CSV request joins at the claim of the file-operation slot. The
 * claim opens a channel whose sender goes to the worker while its receiver stays in
 * app.file_export. poll_file_export reads that receiver and frees the slot once a final message
 * arrives or the worker is gone. Dialogs answer through callbacks, so the slot is claimed after
 * the path is chosen and an open dialog does not hold it.
 */
#include "app/file_export.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "app/analyzer_app.hpp"
#include "app/window_port.hpp"
#include "base/quoted_name.hpp"
#include "base/text_trim.hpp"
#include "base/thread_start.hpp"
#include "logfile/start_time.hpp"
#include "session/manifest.hpp"

namespace narvo {

namespace fs = std::filesystem;

namespace {

// The wait before the next look at an empty channel. The worker's messages are read during a
// frame, so a frame has to be asked for even when the user does nothing.
constexpr auto kExportRepaint = std::chrono::milliseconds(50);

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

// Changes the bytes a to z and leaves the rest alone, so "asc" becomes "ASC" and the bytes of a
// UTF-8 letter pass through whole.
std::string ascii_upper_text(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

// The extension of a file name: the text after its last dot, unless that dot starts the name.
std::optional<std::string> file_name_extension(const fs::path& path) {
    // Taking the file name first keeps a dot in a folder name from counting: "run.1/trace" has no
    // extension.
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    // "a.tar.gz" gives "gz". A name that ends in its dot gives an empty extension, which is not
    // the same as none.
    return name.substr(dot + 1);
}

void remember_export_folder(FileExportState& file_export, const fs::path& target) {
    // A bare file name has an empty parent path; the folder remembered before is kept then.
    if (!target.parent_path().empty()) file_export.last_export_folder = target.parent_path();
}

// Steps shared by every log export request: refused while measuring, while
// another file operation runs, and when there is no log at all.
bool log_export_allowed(AnalyzerApp& app) {
    if (app.measurement_running) {
        push_console_line(app, ConsoleLevel::Warning, "Cannot export logs while measurement is running.");
        return false;
    }
    if (app.active_file_operation) {
        push_console_line(app, ConsoleLevel::Warning,
                          fmt::format("Cannot export logs while {} is in progress.",
                                      file_operation_display_text(*app.active_file_operation)));
        return false;
    }
    // An empty frame list alone does not refuse the export, because a session folder behind the
    // window can supply the frames.
    if (app.measurement->store().frame_list.empty() && !current_log_source(app)) {
        push_console_line(app, ConsoleLevel::Warning, "No log frames to export.");
        return false;
    }
    return true;
}

// The log's length: from the session's manifest when one is behind the
// window, else the last frame's time.
std::uint64_t log_duration_us(const std::optional<fs::path>& source, const FrameStore& store) {
    if (source) {
        // A manifest that cannot be read is no error here; the length then comes from the frames
        // in memory.
        if (auto manifest = read_log_session_manifest(*source)) return manifest->duration_us;
    }
    const FrameList& frames = store.frame_list;
    return frames.empty() ? 0 : frames.back().timestamp_us;
}

std::filesystem::path export_start_folder(const FileExportState& file_export, const LogLoadingState& log_loading) {
    // The last export's folder wins over the folder of the loaded log. With neither, the empty
    // path leaves the dialog without a start folder.
    if (file_export.last_export_folder && !file_export.last_export_folder->empty()) return *file_export.last_export_folder;
    if (log_loading.primary_log_path) return log_loading.primary_log_path->parent_path();
    return {};
}

// The start the loaded log file says its recording had (a BLF header time, an
// ASC date line, a TRC start time); nothing while a recording is on show.
std::optional<LocalDateTime> loaded_log_start_time(const AnalyzerApp& app) {
    const auto& finished = app.measurement->finished_session();
    // A finished recording on show has no log file to ask, even if the path of an earlier load is
    // still set.
    if (finished && app.measurement->store().session_frame_count) return std::nullopt;
    if (!app.log_loading.primary_log_path) return std::nullopt;
    return read_log_start_time(*app.log_loading.primary_log_path);
}

void show_export_dialog(AnalyzerApp& app, std::string filter_name, std::string extension, bool include_xcp) {
    FileDialogRequest request{FileDialogMode::SaveFile, "Export Log", export_start_folder(app.file_export, app.log_loading),
                              fmt::format("narvo_export.{}", extension), {FileFilter{std::move(filter_name), {extension}}}};
    // The answer may come after this function has returned, so the callback captures its values by
    // copy and works on the window it is handed, not on `app`.
    app.dialogs.file_dialog(std::move(request), [extension, include_xcp](AnalyzerApp& window, std::vector<fs::path> paths) {
        // No path means the dialog was closed without a choice; nothing has been claimed yet, so
        // there is nothing to undo.
        if (paths.empty()) return;
        const fs::path target = with_forced_extension(paths.front(), extension);
        remember_export_folder(window.file_export, target);
        spawn_log_export_worker(window, target, log_export_format_from_text(extension), include_xcp,
                                ExistingTarget::Replace);
    });
}

// Takes the slot and opens a fresh export channel in place of any old one.
std::optional<Sender<FileExportMessage>> claim_export(AnalyzerApp& app, FileOperationKind kind) {
    // The claim comes before the new channel: when the slot is taken, the running export keeps its
    // receiver and its messages still arrive.
    if (!app.claim_file_operation(kind)) return std::nullopt;
    auto [sender, receiver] = unbounded_channel<FileExportMessage>();
    app.file_export.receiver = std::move(receiver);
    // A structured binding is not moved implicitly on return, so the move is spelled out.
    return std::move(sender);
}

// Runs the body on a detached thread; the slot must already be claimed and the body must own the
// sender. Nobody joins the thread, so its end is seen through the channel alone.
template <typename Body>
void start_export_thread(AnalyzerApp& app, FileOperationKind kind, Body&& body) {
    auto started = start_detached_thread("the file export worker", kExportWorkerStackBytes, std::forward<Body>(body));
    if (!started) {
        push_console_line(app, ConsoleLevel::Error, fmt::format("Failed to export file: {}", started.error()));
        // No worker will ever report, so the claim is undone here: the receiver goes and the slot
        // is freed as failed. Otherwise the slot would stay taken and block later exports.
        app.file_export.receiver.reset();
        app.release_file_operation(kind, JobOutcome::Failed);
    }
}

// Ends the running export: the slot is freed (when it still holds this
// export) and the status stamped finished with how it ended.
void finish_export(AnalyzerApp& app, FileOperationKind kind, WindowPort& window, JobOutcome outcome) {
    // The caller has already moved the receiver out of app.file_export, so freeing the slot is all
    // that is left to do.
    app.release_file_operation(kind, outcome);
    window.request_repaint();
}

}  // namespace

FileOperationKind export_operation_kind(LogExportFormat format) {
    switch (format) {
        case LogExportFormat::NarvoLog: return FileOperationKind::NarvoLogExport;
        case LogExportFormat::Blf: return FileOperationKind::BlfExport;
        case LogExportFormat::Trc: return FileOperationKind::TrcExport;
        // ASC is the fallback, which matches the "asc" default of export_request_format.
        default: return FileOperationKind::AscExport;
    }
}

fs::path with_forced_extension(const fs::path& path, std::string_view extension) {
    const auto current = file_name_extension(path);
    // "run.BLF" with "blf" comes back unchanged, its letter case included.
    if (current && equals_ignoring_ascii_case(*current, extension)) return path;
    std::string name = path.filename().string();
    // Cuts the old extension and its dot: "run.txt" has 7 characters, less 3 and 1 leaves "run",
    // and "blf" makes it "run.blf". ".hidden" has no extension to cut and becomes ".hidden.blf".
    if (current) name.resize(name.size() - current->size() - 1);
    return path.parent_path() / (name + "." + std::string(extension));
}

std::string export_request_format(const fs::path& target, const std::optional<std::string>& format) {
    if (format) return *format;
    // "run.blf" without a format gives "blf", and "run" gives "asc".
    return file_name_extension(target).value_or("asc");
}

std::optional<fs::path> current_log_source(const AnalyzerApp& app) {
    const auto& finished = app.measurement->finished_session();
    // The finished recording is asked first, so a log loaded earlier cannot stand in for it.
    if (finished && app.measurement->store().session_frame_count) return finished->path;
    const auto& loaded = app.log_loading.loaded_log_paths;
    // A single session folder can be read in place of the list. Several loaded paths have no one
    // folder that covers them, so their export uses the frames in memory.
    if (loaded.size() == 1) {
        std::error_code error;
        // The overloads with an error code do not throw; a path that cannot be examined counts as
        // no session. The manifest file tells a session folder from any other folder.
        if (fs::is_directory(loaded.front(), error) && fs::is_regular_file(loaded.front() / kManifestFileName, error)) {
            return loaded.front();
        }
    }
    return std::nullopt;
}

void request_log_export(AnalyzerApp& app, const fs::path& target, std::string_view format_text) {
    if (!log_export_allowed(app)) return;
    const LogExportFormat format = log_export_format_from_text(ascii_lower(format_text));
    // The extension is forced before the existence check, so the check looks at the path that will
    // be written and not at the one that was asked for.
    const fs::path forced = with_forced_extension(target, log_export_extension(format));
    if (path_entry_exists(forced)) {
        push_console_line(app, ConsoleLevel::Warning, destination_exists_text(forced));
        return;
    }
    remember_export_folder(app.file_export, forced);
    // The check above ran before the worker starts, so the worker is told to refuse an existing
    // target as well.
    spawn_log_export_worker(app, forced, format, false, ExistingTarget::Refuse);
}

void run_export_menu_request(AnalyzerApp& app, std::string_view extension, bool include_xcp) {
    if (!log_export_allowed(app)) return;
    // A session folder was picked outright, so the question about a long log has nothing to offer.
    if (equals_ignoring_ascii_case(extension, "nrvlog")) {
        choose_nrvlog_export_path(app, include_xcp);
        return;
    }
    // Microseconds to minutes: 90,000,000 us is 1.5 minutes.
    const double minutes = static_cast<double>(log_duration_us(current_log_source(app), app.measurement->store())) / 60'000'000.0;
    // A setting of 0 counts as 1 minute, so short logs go straight to the save dialog.
    const std::uint32_t threshold = std::max<std::uint32_t>(app.log_storage_settings.large_log_threshold_minutes, 1);
    // A log exactly as long as the threshold gets the question.
    if (minutes < threshold) {
        choose_file_export_path(app, extension, include_xcp);
        return;
    }
    MessageBoxRequest question{
        "Large log export",
        fmt::format("This log is approximately {:.1f} minutes long.\n\nYes: save as a chunked .nrvlog folder\nNo: save as "
                    "one {} file\nCancel: return without exporting",
                    minutes, ascii_upper_text(extension)),
        MessageIcon::Info, MessageButtons::YesNoCancel};
    // `extension` is a view that may not outlive this call, so the callback keeps its own string.
    app.dialogs.message_box(std::move(question), [format = std::string(extension), include_xcp](AnalyzerApp& window,
                                                                                                DialogAnswer answer) {
        if (answer == DialogAnswer::Yes) choose_nrvlog_export_path(window, include_xcp);
        // Cancel matches neither test and ends the request with nothing claimed.
        if (answer == DialogAnswer::No) choose_file_export_path(window, format, include_xcp);
    });
}

void choose_file_export_path(AnalyzerApp& app, std::string_view extension, bool include_xcp) {
    if (extension == "blf") {
        show_export_dialog(app, "BLF Log", "blf", include_xcp);
    } else if (extension == "trc") {
        show_export_dialog(app, "PCAN Trace", "trc", include_xcp);
    } else {
        // Text other than "blf" or "trc" ends up here, so an unknown format still gets a dialog.
        show_export_dialog(app, "ASC Log", "asc", include_xcp);
    }
}

void choose_nrvlog_export_path(AnalyzerApp& app, bool include_xcp) {
    show_export_dialog(app, "Narvo Log", "nrvlog", include_xcp);
}

void spawn_log_export_worker(AnalyzerApp& app, const fs::path& target, LogExportFormat format, bool include_xcp,
                             ExistingTarget existing) {
    const FileOperationKind kind = export_operation_kind(format);
    // Claimed before the job is put together, so a refused request does no further work.
    auto sender = claim_export(app, kind);
    if (!sender) return;
    LogExportJob job{std::move(*sender),   target, app.log_storage_settings, current_log_source(app),
                     app.measurement->store().frame_list, format, include_xcp, existing};
    job.start_time = loaded_log_start_time(app);
    // `mutable` lets the thread move the job out of its capture; the job owns the sender, and the
    // channel closes once the worker lets go of it.
    start_export_thread(app, kind, [job = std::move(job)]() mutable { run_log_export(std::move(job)); });
}

void start_csv_signal_export(AnalyzerApp& app, GraphCsvExportRequest request) {
    auto sender = claim_export(app, FileOperationKind::CsvExport);
    // With the slot taken the CSV request is dropped; it is not queued for later.
    if (!sender) return;
    start_export_thread(app, FileOperationKind::CsvExport,
                        [sender = std::move(*sender), request = std::move(request)]() mutable {
                            run_csv_signal_export(std::move(sender), std::move(request.path), std::move(request.sources));
                        });
}

// Drains the messages queued so far in one frame. The receiver is moved out first and put back
// solely when the queue is empty with the worker still connected, so each way of ending the export
// leaves no receiver behind.
void poll_file_export(AnalyzerApp& app, WindowPort& window) {
    auto receiver = std::exchange(app.file_export.receiver, std::nullopt);
    if (!receiver) return;
    // Without an operation in the slot there is no export to report on, and the receiver is
    // dropped on return.
    if (!app.active_file_operation) return;
    const FileOperationKind kind = *app.active_file_operation;
    const std::string_view label = file_operation_status_label(kind);
    for (;;) {
        RecvStatus status = RecvStatus::Empty;
        auto message = receiver->try_recv(&status);
        if (!message) {
            // The sender went away without a final message. Without this branch the slot would
            // stay taken and later exports would be refused.
            if (status == RecvStatus::Disconnected) {
                push_console_line(app, ConsoleLevel::Error, "File export worker disconnected.");
                finish_export(app, kind, window, JobOutcome::Failed);
                return;
            }
            app.file_export.receiver = std::move(receiver);
            window.request_repaint_after(kExportRepaint);
            return;
        }
        if (const auto* progress = std::get_if<FileExportProgress>(&*message)) {
            // Done is capped at the total, so a report of 12 out of 10 shows as 10 out of 10.
            count_status(app.progress, label, std::min(progress->done, progress->total), progress->total);
            window.request_repaint();
        } else if (const auto* failed = std::get_if<FileExportFailed>(&*message)) {
            push_console_line(app, ConsoleLevel::Error, fmt::format("Failed to export file: {}", failed->text));
            finish_export(app, kind, window, JobOutcome::Failed);
            return;
        } else {
            // Progress and failure are ruled out above. std::get throws on another alternative, so
            // a new message type needs its own branch before this one.
            const auto& done = std::get<FileExportDone>(*message);
            push_console_line(app, ConsoleLevel::Normal,
                              fmt::format("Exported {} {} to {}", done.count, done.unit, quoted_name(done.target.string())));
            finish_export(app, kind, window, JobOutcome::Succeeded);
            return;
        }
    }
}

}  // namespace narvo
