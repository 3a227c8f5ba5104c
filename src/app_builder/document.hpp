#pragma once

// The App Builder document: an app's title and look, its widgets, blocks and
// links, the editor's selection and the next free identifier, with the working
// state the editor and runtime keep beside it (never stored).

#include "app_builder/block.hpp"
#include "app_builder/widget.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace narvo {

struct GuiAppStyle {
    GuiColor background_color{248, 248, 248, 255};
    friend bool operator==(const GuiAppStyle&, const GuiAppStyle&) = default;
};

struct GuiAppLogEntry {
    std::string time;  // local wall-clock "%H:%M:%S"
    std::string message;
    friend bool operator==(const GuiAppLogEntry&, const GuiAppLogEntry&) = default;
};

// A link named by its two ends: from, to.
using GuiConnectionEnds = std::array<std::uint64_t, 2>;

struct GuiAppUndoSnapshot {
    std::optional<std::uint64_t> selected_widget;
    std::optional<std::uint64_t> selected_block;
    std::optional<GuiConnectionEnds> selected_connection;
    std::vector<GuiWidget> widgets;
    std::vector<GuiBlock> blocks;
    std::vector<GuiBlockConnection> connections;
    std::vector<std::uint64_t> selected_widgets;
    std::vector<std::uint64_t> selected_blocks;
    GuiAppStyle app_style;
};

// The frames an OnFrameReceived block listens to: frame `id` on bus `bus`, any bus when absent.
struct GuiFrameTriggerKey {
    std::optional<std::int32_t> bus;
    std::uint32_t id = 0;
    friend auto operator<=>(const GuiFrameTriggerKey&, const GuiFrameTriggerKey&) = default;
};

struct GuiAppStartRequest {
    friend bool operator==(const GuiAppStartRequest&, const GuiAppStartRequest&) = default;
};
struct GuiWidgetClickRequest {
    std::uint64_t widget_id = 0;
    friend bool operator==(const GuiWidgetClickRequest&, const GuiWidgetClickRequest&) = default;
};
struct GuiTimerElapsedRequest {
    std::uint64_t block_id = 0;
    friend bool operator==(const GuiTimerElapsedRequest&, const GuiTimerElapsedRequest&) = default;
};
struct GuiSavePackageRequest {
    std::string path;
    friend bool operator==(const GuiSavePackageRequest&, const GuiSavePackageRequest&) = default;
};
struct GuiOpenPackageRequest {
    std::string path;
    friend bool operator==(const GuiOpenPackageRequest&, const GuiOpenPackageRequest&) = default;
};

// A request queued for the runtime, which takes the whole queue at once.
using GuiAppRuntimeRequest = std::variant<GuiAppStartRequest, GuiWidgetClickRequest, GuiTimerElapsedRequest,
                                          GuiSavePackageRequest, GuiOpenPackageRequest>;

inline constexpr std::string_view kDefaultGuiAppTitle = "Engine Measurement Monitor";
inline constexpr float kDefaultGuiAppInspectorWidth = 340.0F;
inline constexpr std::size_t kGuiAppEventLogLimit = 500;
inline constexpr std::size_t kGuiAppUndoLimit = 50;

struct GuiAppWorkspaceState {
    // Stored, in this order.
    std::string title{kDefaultGuiAppTitle};
    GuiAppStyle app_style;
    bool is_preview = false;
    std::vector<GuiWidget> widgets;
    std::vector<GuiBlock> blocks;
    std::vector<GuiBlockConnection> connections;
    std::optional<std::uint64_t> selected_widget;
    std::vector<std::uint64_t> selected_widgets;
    std::optional<std::uint64_t> selected_block;
    std::vector<std::uint64_t> selected_blocks;
    std::optional<GuiConnectionEnds> selected_connection;
    std::uint64_t next_id = 200;

    // Never stored; the values a read document has.
    bool palette_open = true;
    std::optional<std::uint64_t> link_drag_from;
    std::optional<std::uint8_t> palette_drag_item;
    std::optional<GuiVec2> widget_drag_origin;
    std::optional<GuiVec2> logic_drag_origin;
    float inspector_width = kDefaultGuiAppInspectorWidth;
    std::vector<GuiAppLogEntry> event_log;
    std::vector<GuiAppRuntimeRequest> pending_requests;
    std::map<std::uint64_t, double> variable_values;
    std::map<GuiFrameTriggerKey, std::vector<std::uint64_t>> frame_trigger_index;
    std::map<std::uint64_t, std::chrono::steady_clock::time_point> timer_next_due;
    std::map<std::uint64_t, bool> timer_running;
    std::optional<std::uint64_t> widget_canvas_request;
    std::optional<std::array<float, 4>> widget_canvas_rect;
    std::vector<GuiAppUndoSnapshot> undo_stack;
    bool ai_paste_open = false;
    std::string ai_paste_text;
    std::optional<std::string> ai_paste_message;
    bool external_actions_disabled = false;
    std::vector<std::string> safe_preview_actions;
    std::uint8_t ai_guide_dbc_context = 0;
    std::optional<std::int32_t> ai_guide_bus;
    bool ai_guide_include_schema = true;
    bool ai_guide_include_app = true;
    bool ai_guide_include_script_names = true;
    bool ai_guide_include_script_guide = false;
    bool ai_guide_open = false;
    std::optional<std::uint64_t> widget_canvas_active;

    // The demo app "Engine Measurement Monitor", widget 1 selected, its frame
    // triggers indexed and "App Builder ready." logged.
    static GuiAppWorkspaceState make_default();

    // Records the widgets, blocks, links, selection and app style; keeps the newest 50.
    void push_undo_snapshot();
    // Indexes the enabled OnFrameReceived blocks by (bus, id), in block-list order.
    void rebuild_frame_triggers();
    // Appends a log line stamped with the local time; keeps the newest 500.
    void push_log(std::string message);
};

}  // namespace narvo
