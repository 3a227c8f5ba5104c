#pragma once

// The App Builder document: an app's title and look, its widgets, blocks and
// links, the editor's selection and the next free identifier, with the working
// state the editor and runtime keep beside it (never stored).

#include "app_builder/block.hpp"
#include "app_builder/chain_index.hpp"
#include "app_builder/palette_kind.hpp"
#include "app_builder/widget.hpp"
#include "script/workspace.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

// Left, top, right, bottom.
using GuiArea = std::array<float, 4>;

// How much DBC metadata the guide for an outside AI holds.
using GuideDbcScope = ScriptDbcContext;

// A link named by its two ends: from, to.
using GuiConnectionEnds = std::array<std::uint64_t, 2>;

struct GuiAppUndoSnapshot {
    std::optional<std::uint64_t> selected_widget;
    std::optional<std::uint64_t> selected_block;
    std::optional<GuiConnectionEnds> selected_connection;
    // An item equal to its counterpart in the snapshot before shares that one's copy.
    std::vector<std::shared_ptr<const GuiWidget>> widgets;
    std::vector<std::shared_ptr<const GuiBlock>> blocks;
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
struct GuiFrameTriggerKeyHash {
    std::size_t operator()(const GuiFrameTriggerKey& key) const noexcept {
        const std::uint64_t bus = key.bus ? static_cast<std::uint32_t>(*key.bus) : std::uint64_t{1} << 32;
        return std::hash<std::uint64_t>{}((bus << 29) ^ key.id);
    }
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

// Whether the app's runs may open hardware and transmit. Given for an app the
// user builds or starts; awaited for one opened from a file, until the user
// answers the prompt; refused once the user has cancelled it.
enum class GuiHardwareConsent : std::uint8_t { Given, Awaited, Refused };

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
    std::deque<GuiAppLogEntry> event_log;
    std::vector<GuiAppRuntimeRequest> pending_requests;
    std::map<std::uint64_t, double> variable_values;
    std::unordered_map<GuiFrameTriggerKey, std::vector<std::uint64_t>, GuiFrameTriggerKeyHash> frame_trigger_index;
    GuiChainIndex chain_index;
    std::map<std::uint64_t, std::chrono::steady_clock::time_point> timer_next_due;
    std::map<std::uint64_t, bool> timer_running;
    std::vector<GuiAppUndoSnapshot> undo_stack;
    bool external_actions_disabled = false;
    GuiHardwareConsent hardware_consent = GuiHardwareConsent::Given;

    // The editor's working state.
    float inspector_width = kDefaultGuiAppInspectorWidth;
    bool palette_expanded = true;
    std::optional<GuiPaletteKind> dragged_palette_kind;
    // The visible part of the widget canvas (left, top, right, bottom), canvas units; unset until it is drawn.
    std::optional<GuiArea> widget_canvas_view;
    // The same of the logic canvas.
    std::optional<GuiArea> logic_canvas_view;
    // A widget or block just added, for its canvas to scroll into view.
    std::optional<std::uint64_t> scroll_to_widget;
    std::optional<std::uint64_t> scroll_to_block;
    std::optional<std::uint64_t> style_window_widget;
    std::optional<GuiVec2> widget_marquee_start;
    std::optional<GuiVec2> marquee_start;
    std::optional<std::uint64_t> pending_link_from;
    // The toolkit item whose edit gesture (a field being typed in, a drag, a
    // resize) has already recorded its undo snapshot.
    std::optional<std::uint32_t> undo_gesture_item;
    bool guide_window_open = false;
    bool paste_window_open = false;
    std::string paste_text;
    std::optional<std::string> paste_message;
    bool guide_include_schema = true;
    bool guide_include_current_app = true;
    bool guide_include_script_names = true;
    bool guide_include_script_guide = false;
    GuideDbcScope guide_dbc_scope = GuideDbcScope::None;
    std::optional<std::int32_t> guide_bus;

    // The demo app "Engine Measurement Monitor", widget 1 selected, its frame
    // triggers indexed and "App Builder ready." logged.
    static GuiAppWorkspaceState make_default();

    // Records the widgets, blocks, links, selection and app style; keeps the newest 50.
    void push_undo_snapshot();
    // Restores the newest snapshot (the title stays), ends the canvases' drags
    // and rebuilds the frame-trigger index; nothing without one.
    void undo();
    // Indexes the enabled OnFrameReceived blocks by (bus, id), in block-list
    // order, and the blocks and links for the chain walk.
    void rebuild_frame_triggers();
    // Appends a log line stamped with the local time; keeps the newest 500.
    void push_log(std::string message);
};

}  // namespace narvo
