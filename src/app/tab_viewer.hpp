#pragma once

// The tab viewer: built once per GUI frame before the dock area is drawn,
// it gives each dock tab its title, draws its body by kind (creating the
// tab's per-instance state on first draw) and cleans up when a tab closes.
// Bodies never change window-wide state while drawing: they leave requests
// that the update carries out after the dock area.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "views/ai/tab.hpp"
#include "app/dock/state.hpp"
#include "views/log_monitor/view.hpp"
#include "loading/csv_export.hpp"
#include "log_stream/control.hpp"
#include "views/tab.hpp"

namespace narvo {

class AnalyzerApp;

class AppTabViewer {
public:
    // Computes the per-frame values from the window record.
    explicit AppTabViewer(AnalyzerApp& app);

    AnalyzerApp& app;

    // --- Per-frame values
    std::optional<TabId> focused_tab;
    std::vector<std::uint64_t> all_graph_instances;
    std::vector<std::uint64_t> workspace_graph_instances;
    std::vector<std::uint64_t> workspace_log_monitor_instances;
    bool measuring = false;
    bool protocol_is_fd = false;
    bool file_operation_busy = false;

    // --- Request slots, carried out after the dock area
    std::optional<LogExportRequest> log_export_request;
    std::optional<LogPathList> log_paths_replacement;
    std::optional<LogPathList> log_load_request;
    std::optional<LogPickRequest> log_pick_request;
    std::optional<std::filesystem::path> open_folder_request;
    std::optional<GraphCsvExportRequest> csv_export_request;
    std::optional<LogStreamTabRequest> log_stream_request;
    std::optional<std::uint64_t> source_log_pick;
    AiTabRequests ai_requests;  // of every AI Assistant tab drawn this frame  // the Log Stream tab that asked for Source Logs

    std::string title(const TabId& tab) const;
    // Draws the tab's body into its area (drawing code).
    void ui(const TabId& tab, const dock::Rect& area);
    // Called before a tab leaves the layout; always lets it close.
    bool on_close(const TabId& tab);
    // Carries out the request slots (after the dock area).
    void apply_requests();
};

}  // namespace narvo
