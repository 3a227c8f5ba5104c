#pragma once

// The project file (".nrvfg"): one JSON object of 61 keys that holds the whole
// workspace. Keys of tabs that this build does not draw yet (graph, transmit,
// log stream, scripts, calibration, App Builder) are kept as stored JSON so a
// project saved today still holds them; workspaces and dock layouts are kept
// as JSON too and read by the window (app/dock/state_json.hpp).

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "hardware/config_json.hpp"
#include "json/record.hpp"
#include "session/storage_settings_json.hpp"
#include "views/log_monitor/view_json.hpp"
#include "views/signal_graph/state.hpp"
#include "views/signal_tree/columns_json.hpp"

namespace narvo {

inline constexpr std::uint32_t kProjectSchemaVersion = 12;

using BusNumber = std::int32_t;
using InstanceNumber = std::uint64_t;
template <typename T>
using BusMap = std::map<BusNumber, T>;
template <typename T>
using InstanceMap = std::map<InstanceNumber, T>;

// The stored value of one tab instance, or null.
template <typename T>
const T* instance_value(const std::optional<InstanceMap<T>>& map, InstanceNumber instance) {
    if (!map) return nullptr;
    const auto found = map->find(instance);
    return found == map->end() ? nullptr : &found->second;
}

// Stores the value of one tab instance (the map is made when absent).
template <typename T>
void set_instance(std::optional<InstanceMap<T>>& map, InstanceNumber instance, T value) {
    if (!map) map.emplace();
    (*map)[instance] = std::move(value);
}

struct ProjectConfig {
    std::uint32_t schema_version = 1;
    std::optional<std::string> log_path;
    std::vector<std::string> log_paths;
    BusMap<std::string> dbc_paths;
    BusMap<std::string> nrvdbc_paths;
    BusMap<json::Value> nrvdbc_documents;
    BusMap<std::string> channel_aliases;
    std::vector<json::Value> selected_signals;
    std::vector<json::Value> graph_signal_colors;
    std::optional<json::Value> workspaces;  // an array of {"name", "dock_state"}
    std::uint64_t active_workspace_index = 0;
    std::optional<std::array<float, 2>> window_size;
    std::optional<std::array<float, 2>> window_position;
    bool window_maximized = false;
    bool window_fullscreen = false;
    std::optional<float> gui_app_inspector_width;
    std::optional<InstanceMap<json::Value>> graph_selected_signals;
    InstanceMap<json::Value> graph_selected_xcp_sources;
    json::Value xcp_workspace = default_xcp_workspace();
    std::optional<json::Value> dock_state;
    std::optional<std::string> vector_dll_path;
    HardwareType hardware_type = HardwareType::Simulator;
    CanProtocol protocol = CanProtocol::Can20;
    std::uint32_t baudrate = 500000;
    std::uint32_t data_baudrate = 2000000;
    std::uint32_t channel = 0;
    std::string usb_com_port = "COM3";
    std::uint32_t usb_serial_baudrate = 921600;
    std::uint32_t usb_timeout_ms = 100;
    std::string socketcan_interface = "can0";
    std::vector<HardwareChannelConfig> hardware_channels;
    std::vector<LogColumn> log_columns = default_log_columns();
    std::vector<SignalColumn> signal_columns = default_signal_columns();
    std::set<LogColumn> log_hidden_columns;
    std::set<SignalColumn> signal_hidden_columns;
    std::vector<LogFilterPreset> log_filter_presets;
    LogColumnWidths log_column_widths = default_log_column_widths();
    SignalColumnWidths signal_column_widths = default_signal_column_widths();
    json::Value graph_signal_column_widths = default_graph_signal_column_widths();
    GraphLayoutMode graph_layout_mode = GraphLayoutMode::SharedAxis;
    GraphFitMode graph_fit_mode = GraphFitMode::XY;
    // Absent: the owning tab's own default (these keys are then not written).
    std::optional<json::Value> tx_editor;
    std::optional<json::Value> script_workspace;
    std::optional<json::Value> gui_app;
    std::optional<InstanceMap<GraphLayoutMode>> graph_layout_modes;
    std::optional<InstanceMap<GraphFitMode>> graph_fit_modes;
    std::optional<InstanceMap<json::Value>> tx_editors;
    std::optional<InstanceMap<json::Value>> playback_states;
    std::optional<InstanceMap<bool>> log_delta_modes;
    std::optional<InstanceMap<std::uint16_t>> log_scroll_lines;
    std::optional<InstanceMap<LogFilter>> log_filters;
    std::optional<InstanceMap<LogMessageFilterState>> log_message_filters;
    std::optional<InstanceMap<std::vector<LogColumn>>> log_columns_map;
    std::optional<InstanceMap<std::set<LogColumn>>> log_hidden_columns_map;
    std::optional<InstanceMap<LogColumnWidths>> log_column_widths_map;
    std::optional<InstanceMap<json::Value>> graph_signal_column_widths_map;
    std::optional<InstanceMap<float>> graph_sidebar_widths;
    std::optional<InstanceMap<bool>> graph_dark_modes;
    std::optional<InstanceMap<json::Value>> graph_bookmarks;
    LogStorageSettings log_storage_settings;
    std::optional<std::string> dbc_path;  // older form: read, never written

    static json::Value default_graph_signal_column_widths();
    static json::Value default_xcp_workspace();

    // The command line's reader: the text as written (a repeated key is
    // refused; every message ends with its line and column).
    static std::expected<ProjectConfig, std::string> from_json_text(std::string_view text);
    // The window's reader: the text read into a value tree first (a repeated
    // key keeps its later value), null coordinates of stored dock layouts read
    // as 0, record messages without position.
    static std::expected<ProjectConfig, std::string> from_json_value(std::string_view text);
};

// The field number 0..60 of a key, 61 for any other text.
std::size_t project_config_field_index(std::string_view key);

// The project as the file stores it: every object's members in ascending
// byte order, "dbc_path" left out, null dock coordinates written as 0.0.
json::Value project_config_to_value(const ProjectConfig& config);
// Two-space pretty text of that value, no final line end.
std::string project_config_to_text(const ProjectConfig& config);

// In the "dock_state" of every element of "workspaces" and in the top-level
// "dock_state", every null "x" or "y" becomes 0.0. Anything but an object is left alone.
void fix_dock_state_numbers(json::Value& document);
// Every null member named exactly "x" or "y", at any depth, becomes 0.0.
void zero_null_coordinates(json::Value& value);

}  // namespace narvo

namespace narvo::json {

template <>
struct Enum<GraphLayoutMode> {
    static constexpr std::string_view name = "GraphLayoutMode";
    static constexpr std::array variants = {
        variant("SharedAxis", GraphLayoutMode::SharedAxis), variant("OverlayEach", GraphLayoutMode::OverlayEach),
        variant("StackedLanes", GraphLayoutMode::StackedLanes), variant("ValueTiles", GraphLayoutMode::ValueTiles),
    };
};

// Written as "XY" / "YOnly"; older files say "All" or "Each" for XY and "XOnly" for YOnly.
template <>
struct Codec<GraphFitMode> {
    static Result<GraphFitMode> read(const Value& v, const ReadContext& ctx);
    static Value write(GraphFitMode mode) { return Value(mode == GraphFitMode::XY ? "XY" : "YOnly"); }
};

}  // namespace narvo::json
