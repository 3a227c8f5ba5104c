/*
 * Turns a project into JSON and back. One field table, the record, drives the codec, the list of
 * own keys and a compile-time check of the array positions. Reading parses the text, then decodes
 * it either as written or after sorting it into a tree and zeroing null dock coordinates; both
 * routes end in the same decoder. Writing encodes, drops the older DBC key, sorts, zeroes the
 * coordinates and prints.
 */
#include "project/config.hpp"

#include <algorithm>

#include "base/printable_text.hpp"

namespace narvo::json {

// The field order shows outside the codec: project_config_keys lists it and
// project_config_field_index counts by it, so a field put in the middle shifts the number of those
// after it.
template <>
struct Record<ProjectConfig> {
    using P = ProjectConfig;
    static constexpr std::string_view name = "ProjectConfig";
    static constexpr auto fields = std::make_tuple(
        field("schema_version", &P::schema_version, kDefault),
        field("log_path", &P::log_path, kNullable),
        field("log_paths", &P::log_paths, kDefault),
        field_as<StoredBusMap<std::string>>("dbc_paths", &P::dbc_paths, kDefault),
        field_as<StoredBusMap<std::string>>("nrvdbc_paths", &P::nrvdbc_paths, kDefault),
        field_as<StoredBusMap<json::Value>>("nrvdbc_documents", &P::nrvdbc_documents, kDefault),
        field_as<StoredBusMap<std::string>>("channel_aliases", &P::channel_aliases, kDefault),
        field("workspaces", &P::workspaces, kOptional),
        field("active_workspace_index", &P::active_workspace_index, kDefault),
        field("window_size", &P::window_size, kOptional),
        field("window_position", &P::window_position, kOptional),
        field("window_maximized", &P::window_maximized, kDefault),
        field("window_fullscreen", &P::window_fullscreen, kDefault),
        field("dock_state", &P::dock_state, kNullable),
        field("vector_dll_path", &P::vector_dll_path, kNullable),
        field("hardware_type", &P::hardware_type, kRequired),
        field("protocol", &P::protocol, kDefault),
        field("baudrate", &P::baudrate, kRequired),
        field("data_baudrate", &P::data_baudrate, kDefault),
        field("channel", &P::channel, kDefault),
        field("usb_com_port", &P::usb_com_port, kDefault),
        field("usb_serial_baudrate", &P::usb_serial_baudrate, kDefault),
        field("usb_timeout_ms", &P::usb_timeout_ms, kDefault),
        field("socketcan_interface", &P::socketcan_interface, kDefault),
        field("hardware_channels", &P::hardware_channels, kDefault),
        field("log_storage_settings", &P::log_storage_settings, kDefault),
        field("dbc_path", &P::dbc_path, kOptional));
    static constexpr auto kept_others = &P::tab_keys;
};

}  // namespace narvo::json

namespace narvo {

namespace {

constexpr auto kOwnKeys = json::field_names<ProjectConfig>();
// Stops the build when a key in the position table is misspelt or its field is renamed. A field
// without a position passes, and positions are not compared with each other.
static_assert(std::ranges::all_of(kProjectConfigArrayPositions,
                                  [](const ArrayPosition& place) { return std::ranges::count(kOwnKeys, place.key) == 1; }),
              "each positioned key of the array form is a field of the project");

// The writer leaves out the older DBC key always (empty tab keys are not written at all).
bool left_out(const json::Member& member) { return member.key == "dbc_path"; }

// The tab key of `config` named `key`, or nullptr.
template <typename Config>
auto* kept_member(Config& config, std::string_view key) {
    // Templated so that both kept overloads share it; a const project yields a pointer to const.
    // The pointer leads into tab_keys and ends with its entry.
    const auto found = config.tab_keys.find(key);
    return found == config.tab_keys.end() ? nullptr : &found->second;
}

std::expected<ProjectConfig, std::string> read_document(const json::Value& document, bool text_route,
                                                        const json::KeptOwners& tab_keys) {
    auto config = json::Codec<ProjectConfig>::read(document, tab_keys.context(text_route));
    // A refusal may quote a key or a text of the file.
    if (!config) return std::unexpected(printable_text(config.error().display()));
    return std::move(*config);
}

// The window's route: keys once each in byte order, null dock coordinates as 0.
std::expected<ProjectConfig, std::string> read_value_tree(json::Value tree, const json::KeptOwners& tab_keys) {
    // Has to come before decoding: the config keeps the layouts as raw JSON, so a null left here
    // would travel on into it.
    fix_dock_state_numbers(tree);
    return read_document(tree, false, tab_keys);
}

}  // namespace

const json::Kept* ProjectConfig::kept(std::string_view key) const { return kept_member(*this, key); }
json::Kept* ProjectConfig::kept(std::string_view key) { return kept_member(*this, key); }

std::expected<ProjectConfig, std::string> ProjectConfig::from_json_text(std::string_view text,
                                                                       const json::KeptOwners& tab_keys) {
    auto document = json::parse(text);
    if (!document) return std::unexpected(document.error().display());
    return from_parsed_text(*document, tab_keys);
}

std::expected<ProjectConfig, std::string> ProjectConfig::from_parsed_text(const json::Value& document,
                                                                         const json::KeptOwners& tab_keys) {
    return read_document(document, true, tab_keys);
}

std::expected<ProjectConfig, std::string> ProjectConfig::from_json_value(std::string_view text,
                                                                        const json::KeptOwners& tab_keys) {
    auto document = json::parse(text);
    if (!document) return std::unexpected(document.error().display());
    // The document is not needed again, so it is moved into the sort; from_parsed_value leaves its
    // caller's document unchanged.
    return read_value_tree(json::sorted_tree(std::move(*document)), tab_keys);
}

std::expected<ProjectConfig, std::string> ProjectConfig::from_parsed_value(const json::Value& document,
                                                                          const json::KeptOwners& tab_keys) {
    return read_value_tree(json::sorted_tree(document), tab_keys);
}

// The keys and pointers refer into config.tab_keys, so the result must not outlive the project or
// an erased entry. Entries with an empty value are listed too.
std::vector<std::pair<std::string_view, const json::Kept*>> kept_keys(const ProjectConfig& config) {
    std::vector<std::pair<std::string_view, const json::Kept*>> out;
    for (const auto& [key, kept] : config.tab_keys) out.emplace_back(key, &kept);
    return out;
}

std::span<const std::string_view> project_config_keys() { return kOwnKeys; }

// For an unknown key the search ends at the end, which gives the field count, 27. This is not the
// array position: "dbc_path" is field 26 but has position 60.
std::size_t project_config_field_index(std::string_view key) {
    return static_cast<std::size_t>(std::ranges::find(kOwnKeys, key) - kOwnKeys.begin());
}

std::vector<std::string> project_config_array_order(std::span<const ArrayPosition> tab_positions) {
    // Places that no entry names stay empty strings: 7 and 8 are not among the project's own, so
    // only tab_positions can fill them. Indexing is unchecked, so each position must be below 61.
    std::vector<std::string> order(kProjectArrayLength);
    for (const ArrayPosition& place : kProjectConfigArrayPositions) order[place.position] = place.key;
    // Runs second, so a tab entry replaces a project key at the same position.
    for (const ArrayPosition& place : tab_positions) order[place.position] = place.key;
    return order;
}

json::Value project_config_to_value(const ProjectConfig& config) {
    json::Value value = json::to_value(config);
    // Works on the top level only; a member of that name deeper in a stored document stays.
    std::erase_if(value.as_object(), [](const json::Member& member) { return left_out(member); });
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
            // Only a null is replaced; an "x" that holds an object is searched like other members.
            // {"x": null, "y": 3, "a": {"y": null}} becomes {"x": 0.0, "y": 3, "a": {"y": 0.0}}. A
            // bare null in an array stays.
            if ((member.key == "x" || member.key == "y") && member.value.is_null()) member.value = json::Value(0.0);
            else zero_null_coordinates(member.value);
        }
    }
}

// Limited to the layouts, so a null "x" in a tab's key stays null.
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
