#pragma once

// The project file (".nrvfg"): one JSON object that holds the whole
// workspace. The project's own keys (logs, DBCs, bus aliases, workspaces and
// dock layouts, window geometry, hardware inputs, log storage) are typed here;
// every tab's keys are json::Kept, their stored JSON, which the tab reads and
// writes through its project part (views/tab_kinds.hpp). Workspaces and dock
// layouts are kept as JSON too and read by the window.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "can/bus_number.hpp"
#include "hardware/config_json.hpp"
#include "json/record.hpp"
#include "session/storage_settings_json.hpp"

namespace narvo {

inline constexpr std::uint32_t kProjectSchemaVersion = 12;

using InstanceNumber = std::uint64_t;
// Per-bus values; stored with signed 32-bit keys (StoredBusMap).
template <typename T>
using BusMap = std::map<BusNumber, T>;
template <typename T>
using StoredBusMap = std::map<StoredBusNumber, T>;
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
    std::optional<json::Value> workspaces;  // an array of {"name", "dock_state"}
    std::uint64_t active_workspace_index = 0;
    std::optional<std::array<float, 2>> window_size;
    std::optional<std::array<float, 2>> window_position;
    bool window_maximized = false;
    bool window_fullscreen = false;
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
    LogStorageSettings log_storage_settings;
    std::optional<std::string> dbc_path;  // older form: read, never written

    // The tabs' keys by name, each as its stored JSON: what a file held of
    // the keys a tab owns, or what a tab's part stored. The project names no
    // tab key: the tabs' parts own them (views/tab_kinds.hpp).
    json::KeptMap tab_keys;

    // The kept key of that name, or nullptr.
    const json::Kept* kept(std::string_view key) const;
    json::Kept* kept(std::string_view key);

    // Both readers hand every key that matches no key of the project's own
    // to `tab_keys` as they meet it: the tab that owns the key reads it there
    // (its error refuses the file) and gives back its stored form, which the
    // project keeps; a key no tab owns is skipped.
    //
    // The command line's reader: the text as written (a repeated key is
    // refused; every message ends with its line and column).
    static std::expected<ProjectConfig, std::string> from_json_text(std::string_view text, const json::KeptOwners& tab_keys);
    // The same, on a document json::parse gave.
    static std::expected<ProjectConfig, std::string> from_parsed_text(const json::Value& document,
                                                                     const json::KeptOwners& tab_keys);
    // The window's reader: the text read into a value tree first (a repeated
    // key keeps its later value, keys are met in byte order), null coordinates
    // of stored dock layouts read as 0, record messages without position.
    static std::expected<ProjectConfig, std::string> from_json_value(std::string_view text, const json::KeptOwners& tab_keys);
    // The same, on a document json::parse gave (its value tree is made from it).
    static std::expected<ProjectConfig, std::string> from_parsed_value(const json::Value& document,
                                                                      const json::KeptOwners& tab_keys);
};

// The tabs' keys with their stored JSON, in byte order of the keys.
std::vector<std::pair<std::string_view, const json::Kept*>> kept_keys(const ProjectConfig& config);

// The project's own keys, in the record's declaration order.
std::span<const std::string_view> project_config_keys();

// The field number of one of the project's own keys in the record's
// declaration order, the number of its fields for any other text.
std::size_t project_config_field_index(std::string_view key);

// A key's place in a project written as an array of values. The form is
// frozen at the 61 positions of the keys it had, each held by one key of the
// project or of a tab; a key added later has no position and is written by name only.
struct ArrayPosition {
    std::string_view key;
    std::size_t position = 0;
};
inline constexpr std::size_t kProjectArrayLength = 61;

// The positions of the project's own keys ("dbc_path" among them); the tabs'
// parts name the others (views/tab_kinds.cpp).
inline constexpr std::array<ArrayPosition, 27> kProjectConfigArrayPositions{{
    {"schema_version", 0},
    {"log_path", 1},
    {"log_paths", 2},
    {"dbc_paths", 3},
    {"nrvdbc_paths", 4},
    {"nrvdbc_documents", 5},
    {"channel_aliases", 6},
    {"workspaces", 9},
    {"active_workspace_index", 10},
    {"window_size", 11},
    {"window_position", 12},
    {"window_maximized", 13},
    {"window_fullscreen", 14},
    {"dock_state", 19},
    {"vector_dll_path", 20},
    {"hardware_type", 21},
    {"protocol", 22},
    {"baudrate", 23},
    {"data_baudrate", 24},
    {"channel", 25},
    {"usb_com_port", 26},
    {"usb_serial_baudrate", 27},
    {"usb_timeout_ms", 28},
    {"socketcan_interface", 29},
    {"hardware_channels", 30},
    {"log_storage_settings", 59},
    {"dbc_path", 60},
}};

// The keys of a project written as an array of values, by position: the
// project's own keys and `tab_positions` at the positions they name.
std::vector<std::string> project_config_array_order(std::span<const ArrayPosition> tab_positions);

// The project as the file stores it: every object's members in ascending
// byte order, "dbc_path" and empty tab keys left out, null dock coordinates
// written as 0.0.
json::Value project_config_to_value(const ProjectConfig& config);
// Two-space pretty text of that value, no final line end.
std::string project_config_to_text(const ProjectConfig& config);

// In the "dock_state" of every element of "workspaces" and in the top-level
// "dock_state", every null "x" or "y" becomes 0.0. Anything but an object is left alone.
void fix_dock_state_numbers(json::Value& document);
// Every null member named exactly "x" or "y", at any depth, becomes 0.0.
void zero_null_coordinates(json::Value& value);

}  // namespace narvo
