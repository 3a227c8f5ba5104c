#pragma once

// The project's own load and save rules. A load brings the stored record
// into the form the window takes (the older DBC key into the per-bus map,
// stored paths resolved, the inputs made from the older single-hardware
// keys); a save brings the window's record into the form the file stores
// (paths relative to the file, the schema version). Each tab's project part
// has rules of its own for its keys (views/tab_kinds.hpp).

#include <filesystem>
#include <string>
#include <vector>

#include "project/config.hpp"

namespace narvo {

inline constexpr InstanceNumber kProjectInstanceCount = 8;

// Instances 1 to kProjectInstanceCount, each holding `value`: what an older
// single-valued key stands for.
template <typename T>
InstanceMap<T> for_all_instances(const T& value) {
    InstanceMap<T> out;
    for (InstanceNumber n = 1; n <= kProjectInstanceCount; ++n) out.emplace(n, value);
    return out;
}

// Applies the load rules in place. Never fails.
void apply_project_load_rules(ProjectConfig& project, const std::filesystem::path& project_path);
// Brings a record built from the window into the form the file at
// `project_path` stores. Never fails.
void apply_project_save_rules(ProjectConfig& project, const std::filesystem::path& project_path);

// Copies the first enabled input's settings into the single-hardware keys:
// its physical channel is the "channel" key, the channel an input made from
// those keys opens; the device goes to the key its hardware type reads (a
// blank one still replaces the USB-COM port, but leaves the interface name).
void sync_single_hardware_fields(ProjectConfig& project);

// The window's only logs are live temporary ones.
bool only_temporary_logs(const ProjectConfig& project);
// The log references a save keeps from the file it replaces (while
// measuring, or when the window's only logs are live temporary ones): those
// of the project at `path` as `tab_keys` reads it, none when it does not read.
void keep_log_references_of_file(ProjectConfig& project, const std::filesystem::path& path, const json::KeptOwners& tab_keys);

}  // namespace narvo
