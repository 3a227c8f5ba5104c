#include "project/config.hpp"

#include <tuple>
#include <type_traits>

namespace narvo::json {

template <>
struct Record<ProjectConfig> {
    using P = ProjectConfig;
    static constexpr std::string_view name = "ProjectConfig";
    static constexpr auto fields = std::make_tuple(
        field("schema_version", &P::schema_version, kDefault), field("log_path", &P::log_path, kNullable),
        field("log_paths", &P::log_paths, kDefault), field_as<StoredBusMap<std::string>>("dbc_paths", &P::dbc_paths, kDefault),
        field_as<StoredBusMap<std::string>>("nrvdbc_paths", &P::nrvdbc_paths, kDefault),
        field_as<StoredBusMap<json::Value>>("nrvdbc_documents", &P::nrvdbc_documents, kDefault),
        field_as<StoredBusMap<std::string>>("channel_aliases", &P::channel_aliases, kDefault),
        field("selected_signals", &P::selected_signals, kDefault),
        field("graph_signal_colors", &P::graph_signal_colors, kDefault),
        field("workspaces", &P::workspaces, kOptional),
        field("active_workspace_index", &P::active_workspace_index, kDefault),
        field("window_size", &P::window_size, kOptional), field("window_position", &P::window_position, kOptional),
        field("window_maximized", &P::window_maximized, kDefault),
        field("window_fullscreen", &P::window_fullscreen, kDefault),
        field("gui_app_inspector_width", &P::gui_app_inspector_width, kOptional),
        field("graph_selected_signals", &P::graph_selected_signals, kOptional),
        field("graph_selected_xcp_sources", &P::graph_selected_xcp_sources, kDefault),
        field("xcp_workspace", &P::xcp_workspace, kDefault), field("dock_state", &P::dock_state, kNullable),
        field("vector_dll_path", &P::vector_dll_path, kNullable),
        field("hardware_type", &P::hardware_type, kRequired), field("protocol", &P::protocol, kDefault),
        field("baudrate", &P::baudrate, kRequired), field("data_baudrate", &P::data_baudrate, kDefault),
        field("channel", &P::channel, kDefault), field("usb_com_port", &P::usb_com_port, kDefault),
        field("usb_serial_baudrate", &P::usb_serial_baudrate, kDefault),
        field("usb_timeout_ms", &P::usb_timeout_ms, kDefault),
        field("socketcan_interface", &P::socketcan_interface, kDefault),
        field("hardware_channels", &P::hardware_channels, kDefault), field("log_columns", &P::log_columns, kDefault),
        field("signal_columns", &P::signal_columns, kDefault),
        field("log_hidden_columns", &P::log_hidden_columns, kDefault),
        field("signal_hidden_columns", &P::signal_hidden_columns, kDefault),
        field("log_filter_presets", &P::log_filter_presets, kDefault),
        field("log_column_widths", &P::log_column_widths, kDefault),
        field("signal_column_widths", &P::signal_column_widths, kDefault),
        field("graph_signal_column_widths", &P::graph_signal_column_widths, kDefault),
        field("graph_layout_mode", &P::graph_layout_mode, kDefault),
        field("graph_fit_mode", &P::graph_fit_mode, kDefault), field("tx_editor", &P::tx_editor, kOptional),
        field("script_workspace", &P::script_workspace, kOptional), field("gui_app", &P::gui_app, kOptional),
        field("graph_layout_modes", &P::graph_layout_modes, kOptional),
        field("graph_fit_modes", &P::graph_fit_modes, kOptional), field("tx_editors", &P::tx_editors, kOptional),
        field("playback_states", &P::playback_states, kOptional),
        field("log_delta_modes", &P::log_delta_modes, kOptional),
        field("log_scroll_lines", &P::log_scroll_lines, kOptional), field("log_filters", &P::log_filters, kOptional),
        field("log_message_filters", &P::log_message_filters, kOptional),
        field("log_columns_map", &P::log_columns_map, kOptional),
        field("log_hidden_columns_map", &P::log_hidden_columns_map, kOptional),
        field("log_column_widths_map", &P::log_column_widths_map, kOptional),
        field("graph_signal_column_widths_map", &P::graph_signal_column_widths_map, kOptional),
        field("graph_sidebar_widths", &P::graph_sidebar_widths, kOptional),
        field("graph_dark_modes", &P::graph_dark_modes, kOptional),
        field("graph_bookmarks", &P::graph_bookmarks, kOptional),
        field("log_storage_settings", &P::log_storage_settings, kDefault), field("dbc_path", &P::dbc_path, kOptional));
};

}  // namespace narvo::json

namespace narvo {

namespace {

constexpr auto& kFields = json::Record<ProjectConfig>::fields;
constexpr std::size_t kFieldCount = std::tuple_size_v<std::remove_cvref_t<decltype(kFields)>>;

// Members the writer leaves out: the older DBC key always, kept keys no tab
// stored, the tab states whose owner gives its own default when the project holds none.
bool left_out(const ProjectConfig& config, const json::Member& member) {
    if (member.key == "dbc_path") return true;
    if (const json::Kept* kept = config.kept(member.key); kept && !kept->value) return true;
    return member.value.is_null() &&
           (member.key == "tx_editor" || member.key == "script_workspace" || member.key == "gui_app");
}

// The kept member of `config` named `key`, or nullptr.
template <typename Config>
auto* kept_member(Config& config, std::string_view key) {
    using Pointer = decltype(&config.selected_signals);
    Pointer found = nullptr;
    std::apply(
        [&](const auto&... f) {
            (([&] {
                 using M = std::remove_cvref_t<decltype(config.*(f.member))>;
                 if constexpr (std::same_as<M, json::Kept>) {
                     if (!found && f.name == key) found = &(config.*(f.member));
                 }
             }()),
             ...);
        },
        kFields);
    return found;
}

std::expected<ProjectConfig, std::string> read_document(const json::Value& document, bool text_route,
                                                        const json::KeptReader& tab_keys) {
    auto config = json::Codec<ProjectConfig>::read(document, json::ReadContext{text_route, &tab_keys});
    if (!config) return std::unexpected(config.error().display());
    return std::move(*config);
}

// The window's route: keys once each in byte order, null dock coordinates as 0.
std::expected<ProjectConfig, std::string> read_value_tree(json::Value tree, const json::KeptReader& tab_keys) {
    fix_dock_state_numbers(tree);
    return read_document(tree, false, tab_keys);
}

}  // namespace

const json::Kept* ProjectConfig::kept(std::string_view key) const { return kept_member(*this, key); }
json::Kept* ProjectConfig::kept(std::string_view key) { return kept_member(*this, key); }

std::expected<ProjectConfig, std::string> ProjectConfig::from_json_text(std::string_view text,
                                                                       const json::KeptReader& tab_keys) {
    auto document = json::parse(text);
    if (!document) return std::unexpected(document.error().display());
    return from_parsed_text(*document, tab_keys);
}

std::expected<ProjectConfig, std::string> ProjectConfig::from_parsed_text(const json::Value& document,
                                                                         const json::KeptReader& tab_keys) {
    return read_document(document, true, tab_keys);
}

std::expected<ProjectConfig, std::string> ProjectConfig::from_json_value(std::string_view text,
                                                                        const json::KeptReader& tab_keys) {
    auto document = json::parse(text);
    if (!document) return std::unexpected(document.error().display());
    return read_value_tree(json::sorted_tree(std::move(*document)), tab_keys);
}

std::expected<ProjectConfig, std::string> ProjectConfig::from_parsed_value(const json::Value& document,
                                                                          const json::KeptReader& tab_keys) {
    return read_value_tree(json::sorted_tree(document), tab_keys);
}

std::vector<std::pair<std::string_view, const json::Kept*>> kept_keys(const ProjectConfig& config) {
    std::vector<std::pair<std::string_view, const json::Kept*>> out;
    std::apply(
        [&](const auto&... f) {
            (([&] {
                 using M = std::remove_cvref_t<decltype(config.*(f.member))>;
                 if constexpr (std::same_as<M, json::Kept>) out.emplace_back(f.name, &(config.*(f.member)));
             }()),
             ...);
        },
        kFields);
    return out;
}

std::size_t project_config_field_index(std::string_view key) {
    std::size_t index = 0;
    std::size_t found = kFieldCount;
    std::apply([&](const auto&... f) { ((found = (found == kFieldCount && f.name == key) ? index : found, ++index), ...); },
               kFields);
    return found;
}

json::Value project_config_to_value(const ProjectConfig& config) {
    json::Value value = json::to_value(config);
    std::erase_if(value.as_object(), [&](const json::Member& member) { return left_out(config, member); });
    value = json::sorted_tree(value);
    fix_dock_state_numbers(value);
    return value;
}

std::string project_config_to_text(const ProjectConfig& config) { return json::write_pretty(project_config_to_value(config)); }

void zero_null_coordinates(json::Value& value) {
    if (value.is_array()) {
        for (auto& element : value.as_array()) zero_null_coordinates(element);
    } else if (value.is_object()) {
        for (auto& member : value.as_object()) {
            if ((member.key == "x" || member.key == "y") && member.value.is_null()) member.value = json::Value(0.0);
            else zero_null_coordinates(member.value);
        }
    }
}

void fix_dock_state_numbers(json::Value& document) {
    if (!document.is_object()) return;
    if (auto* workspaces = document.find("workspaces"); workspaces && workspaces->is_array()) {
        for (auto& workspace : workspaces->as_array()) {
            if (!workspace.is_object()) continue;
            if (auto* layout = workspace.find("dock_state")) zero_null_coordinates(*layout);
        }
    }
    if (auto* layout = document.find("dock_state")) zero_null_coordinates(*layout);
}

}  // namespace narvo
