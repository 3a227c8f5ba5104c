/*
 * Joins the Log Stream engine to the window: a frame step applies the worker's reports before it
 * drives the streams, and a tab's request, raised directly or through a file choice, ends in the
 * same apply function.
 */
#include "app/steps/log_stream.hpp"

#include <utility>

#include "app/analyzer_app.hpp"
#include "app/window_port.hpp"
#include "base/utf8.hpp"
#include "log_stream/driver.hpp"

namespace narvo {

void log_stream_step(AnalyzerApp& app, WindowPort& window) {
    const LogStreamLink link = app.log_stream_link();
    // The reports are swapped for an empty list as they are handed over, so a report is applied
    // once.
    apply_log_stream_worker_events(app.log_stream, std::exchange(app.log_stream.worker_reports, {}), link);
    const LogStreamRepaint repaint = drive_log_streams(app.log_stream, link);
    if (repaint.now) window.request_repaint();
    if (repaint.soon) window.request_repaint_after(std::chrono::milliseconds(50));
}

void apply_log_stream_tab_request(AnalyzerApp& app, LogStreamTabRequest request) {
    apply_log_stream_request(app.log_stream, std::move(request), app.log_stream_link());
}

void pick_source_logs(AnalyzerApp& app, std::uint64_t instance) {
    FileDialogRequest request;
    request.mode = FileDialogMode::OpenFiles;
    request.title = "Add Source Logs";
    request.filters = {FileFilter{"CAN log", {"asc", "blf", "trc", "nrvlog"}}};
    // The callback holds only the tab's number and works on the record it is given with the
    // answer; an empty choice raises no request.
    app.dialogs.file_dialog(std::move(request), [instance](AnalyzerApp& target, std::vector<std::filesystem::path> picked) {
        if (picked.empty()) return;
        std::vector<std::string> paths;
        for (const auto& path : picked) paths.push_back(utf8_lossy(path.native()));
        apply_log_stream_tab_request(target, {instance, log_stream_request::AddSourceLogs{std::move(paths)}});
    });
}

}  // namespace narvo
