#pragma once

// What a project load does to the stored record before the window takes it
// (the older DBC key into the per-bus map, stored paths resolved, the inputs
// made from the older single-hardware keys), and what a save does to it
// before it is written (paths in stored form). Each tab's record has rules of
// its own for its keys.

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

// Copies the first enabled input's settings into the single-hardware keys.
void sync_single_hardware_fields(ProjectConfig& project);

}  // namespace narvo
