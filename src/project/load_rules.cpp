#include "project/load_rules.hpp"

#include <cmath>

#include "base/text_trim.hpp"
#include "base/utf8.hpp"
#include "project/paths.hpp"

namespace narvo {

namespace fs = std::filesystem;

namespace {

template <typename T>
InstanceMap<T> for_all_instances(const T& value) {
    InstanceMap<T> out;
    for (InstanceNumber n = 1; n <= kProjectInstanceCount; ++n) out.emplace(n, value);
    return out;
}

// Rewrites the path texts of one stored Log Stream state.
template <typename Rewrite>
void rewrite_playback_paths(json::Value& state, const Rewrite& rewrite) {
    if (!state.is_object()) return;
    if (auto* sources = state.find("source_paths"); sources && sources->is_array()) {
        for (auto& path : sources->as_array()) {
            if (path.is_string()) path = json::Value(rewrite(path.as_string()));
        }
    }
    if (auto* filters = state.find("source_filters"); filters && filters->is_array()) {
        for (auto& filter : filters->as_array()) {
            json::Value* path = filter.is_object() ? filter.find("path") : nullptr;
            if (path && path->is_string()) *path = json::Value(rewrite(path->as_string()));
        }
    }
}

// Rewrites "a2l_path" and "symbol_path" of every stored calibration session.
template <typename Rewrite>
void rewrite_xcp_paths(json::Value& workspace, const Rewrite& rewrite) {
    json::Value* sessions = workspace.is_object() ? workspace.find("sessions") : nullptr;
    if (!sessions || !sessions->is_array()) return;
    for (auto& session : sessions->as_array()) {
        if (!session.is_object()) continue;
        for (const char* key : {"a2l_path", "symbol_path"}) {
            json::Value* path = session.find(key);
            if (path && path->is_string()) *path = json::Value(rewrite(path->as_string()));
        }
    }
}

template <typename Rewrite>
void rewrite_nrvdbc_file_paths(BusMap<json::Value>& documents, const Rewrite& rewrite) {
    for (auto& [bus, document] : documents) {
        json::Value* path = document.is_object() ? document.find("file_path") : nullptr;
        if (path && path->is_string()) *path = json::Value(rewrite(path->as_string()));
    }
}

// A two-element signal [id, name] is bus 0's.
json::Value with_bus(const json::Value& signal) {
    if (!signal.is_array() || signal.as_array().size() != 2) return signal;
    json::Value out = json::Value::array();
    out.push(json::Value(std::int64_t{0}));
    out.push(signal.as_array()[0]);
    out.push(signal.as_array()[1]);
    return out;
}

std::vector<json::Value> with_bus(const std::vector<json::Value>& signals) {
    std::vector<json::Value> out;
    for (const auto& s : signals) out.push_back(with_bus(s));
    return out;
}

std::optional<double> bookmark_time(const json::Value& bookmark) {
    if (bookmark.is_number()) return bookmark.as_double();
    const json::Value* time = bookmark.is_object() ? bookmark.find("time_s") : nullptr;
    if (time && time->is_number()) return time->as_double();
    return std::nullopt;
}

}  // namespace

json::Value sanitize_graph_bookmarks(const json::Value& bookmarks) {
    if (!bookmarks.is_array()) return bookmarks;
    json::Value out = json::Value::array();
    for (const auto& bookmark : bookmarks.as_array()) {
        const auto time = bookmark_time(bookmark);
        if (!time || !std::isfinite(*time) || *time < 0.0) continue;
        json::Value kept = bookmark;
        if (json::Value* memo = kept.is_object() ? kept.find("memo") : nullptr; memo && memo->is_string()) {
            std::string text = memo->as_string();
            truncate_to_display_width(text);
            *memo = json::Value(std::move(text));
        }
        out.push(std::move(kept));
        if (out.as_array().size() == 99) break;
    }
    return out;
}

void sync_single_hardware_fields(ProjectConfig& p) {
    for (const auto& input : p.hardware_channels) {
        if (!input.enabled) continue;
        p.hardware_type = input.hardware_type;
        p.protocol = input.protocol;
        p.baudrate = input.baudrate;
        p.data_baudrate = input.data_baudrate;
        p.channel = input.device_channel;
        p.usb_serial_baudrate = input.serial_baudrate;
        p.usb_timeout_ms = input.timeout_ms;
        switch (input.hardware_type) {
            case HardwareType::Vector: {
                const std::string trimmed(trim_unicode(input.device));
                p.vector_dll_path = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
                break;
            }
            case HardwareType::UsbCom: p.usb_com_port = input.device; break;
            case HardwareType::Pcan:
            case HardwareType::Kvaser:
            case HardwareType::SocketCan:
                if (!trim_unicode(input.device).empty()) p.socketcan_interface = input.device;
                break;
            case HardwareType::Simulator: break;
        }
        return;
    }
}

void apply_project_load_rules(ProjectConfig& p, const fs::path& project_path) {
    // The older single DBC belongs to bus 0 unless bus 0 has one already.
    if (auto legacy = std::exchange(p.dbc_path, std::nullopt)) p.dbc_paths.try_emplace(0, std::move(*legacy));

    const auto resolve = [&](const std::string& stored) { return resolve_project_path(stored, project_path); };
    for (auto& [bus, path] : p.dbc_paths) path = resolve(path);
    for (auto& [bus, path] : p.nrvdbc_paths) path = resolve(path);
    rewrite_nrvdbc_file_paths(p.nrvdbc_documents, resolve);
    if (p.log_path) p.log_path = resolve(*p.log_path);
    for (auto& path : p.log_paths) path = resolve(path);
    rewrite_xcp_paths(p.xcp_workspace, resolve);
    if (p.playback_states) {
        for (auto& [instance, state] : *p.playback_states) rewrite_playback_paths(state, resolve);
    }
    strip_temporary_log_paths(p.log_path, p.log_paths);

    if (p.hardware_channels.empty()) {
        p.hardware_channels.push_back(HardwareChannelConfig::from_single_hardware(
            p.hardware_type, p.vector_dll_path, p.channel, p.protocol, p.baudrate, p.data_baudrate, p.usb_com_port,
            p.usb_serial_baudrate, p.usb_timeout_ms, p.socketcan_interface));
    }

    // Older single-valued keys fill the per-instance maps they stand for.
    p.selected_signals = with_bus(p.selected_signals);
    if (p.graph_selected_signals) {
        for (auto& [instance, list] : *p.graph_selected_signals) {
            if (list.is_array()) {
                for (auto& signal : list.as_array()) signal = with_bus(signal);
            }
        }
    } else {
        json::Value list = json::Value::array();
        for (const auto& signal : p.selected_signals) list.push(signal);
        p.graph_selected_signals = InstanceMap<json::Value>{{1, std::move(list)}};
    }
    if (!p.graph_layout_modes) p.graph_layout_modes = for_all_instances(p.graph_layout_mode);
    if (!p.graph_fit_modes) p.graph_fit_modes = for_all_instances(p.graph_fit_mode);
    if (!p.log_columns_map) p.log_columns_map = for_all_instances(p.log_columns);
    if (!p.log_hidden_columns_map) p.log_hidden_columns_map = for_all_instances(p.log_hidden_columns);
    if (!p.log_column_widths_map) p.log_column_widths_map = for_all_instances(p.log_column_widths);
    if (!p.graph_signal_column_widths_map) p.graph_signal_column_widths_map = for_all_instances(p.graph_signal_column_widths);
    if (!p.graph_dark_modes) p.graph_dark_modes = for_all_instances(false);
    if (!p.tx_editors && p.tx_editor) p.tx_editors = for_all_instances(*p.tx_editor);

    // Stored values cleaned.
    InstanceMap<float> widths;
    for (const auto& [instance, width] : p.graph_sidebar_widths.value_or(InstanceMap<float>{})) {
        if (instance != 0 && std::isfinite(width) && width > 0.0f) widths.emplace(instance, width);
    }
    p.graph_sidebar_widths = std::move(widths);
    if (p.graph_bookmarks) {
        for (auto& [instance, list] : *p.graph_bookmarks) list = sanitize_graph_bookmarks(list);
    }
    if (p.log_scroll_lines) {
        p.log_scroll_lines = normalize_scroll_lines_map(std::move(*p.log_scroll_lines));
    }
    if (p.log_message_filters) {
        p.log_message_filters = normalize_message_filter_map(std::move(*p.log_message_filters));
    }
}

void apply_project_save_rules(ProjectConfig& p, const fs::path& project_path) {
    const auto stored = [&](const std::string& path) { return project_relative_path(path, project_path); };
    for (auto& [bus, path] : p.dbc_paths) path = stored(path);
    for (auto& [bus, path] : p.nrvdbc_paths) path = stored(path);
    rewrite_nrvdbc_file_paths(p.nrvdbc_documents, stored);
    strip_temporary_log_paths(p.log_path, p.log_paths);
    if (p.log_path) p.log_path = stored(*p.log_path);
    for (auto& path : p.log_paths) path = stored(path);
    rewrite_xcp_paths(p.xcp_workspace, stored);
    if (p.playback_states) {
        for (auto& [instance, state] : *p.playback_states) rewrite_playback_paths(state, stored);
    }
    p.dbc_path.reset();
    p.schema_version = kProjectSchemaVersion;

    // Older readers know one tab of each kind: instance 1's settings.
    const auto first = [](const auto& map) { return map ? (map->contains(1) ? &map->at(1) : nullptr) : nullptr; };
    p.log_columns = first(p.log_columns_map) ? *first(p.log_columns_map) : default_log_columns();
    p.log_hidden_columns = first(p.log_hidden_columns_map) ? *first(p.log_hidden_columns_map) : std::set<LogColumn>{};
    p.log_column_widths = first(p.log_column_widths_map) ? *first(p.log_column_widths_map) : default_log_column_widths();
    p.graph_signal_column_widths = first(p.graph_signal_column_widths_map) ? *first(p.graph_signal_column_widths_map)
                                                                          : ProjectConfig::default_graph_signal_column_widths();
    p.graph_layout_mode = first(p.graph_layout_modes) ? *first(p.graph_layout_modes) : GraphLayoutMode::StackedLanes;
    p.graph_fit_mode = first(p.graph_fit_modes) ? *first(p.graph_fit_modes) : GraphFitMode::XY;
    if (const auto* editor = first(p.tx_editors)) p.tx_editor = *editor;
}

}  // namespace narvo
