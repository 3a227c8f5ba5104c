#pragma once

// What a project load does to the stored record before the window takes it
// (older single-valued keys into per-instance maps, stored paths resolved,
// stored values cleaned), and what a save does to it before it is written
// (paths in stored form, the older keys filled from instance 1).

#include <filesystem>
#include <string>
#include <vector>

#include "project/config.hpp"

namespace narvo {

inline constexpr InstanceNumber kProjectInstanceCount = 8;

// Applies the load rules in place. Never fails.
void apply_project_load_rules(ProjectConfig& project, const std::filesystem::path& project_path);
// Brings a record built from the window into the form the file at
// `project_path` stores. Never fails.
void apply_project_save_rules(ProjectConfig& project, const std::filesystem::path& project_path);

// Copies the first enabled input's settings into the single-hardware keys.
void sync_single_hardware_fields(ProjectConfig& project);

// Bookmarks of one graph: negative or non-finite times removed, memos cut to
// 40 display columns, at most 99 kept.
json::Value sanitize_graph_bookmarks(const json::Value& bookmarks);

}  // namespace narvo
