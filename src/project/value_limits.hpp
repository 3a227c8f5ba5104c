#pragma once

// Values of a loaded project outside what the program takes are brought
// within range, and each correction is said on the console in one form.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "project/config.hpp"

namespace narvo {

// "Project value {key} {given} is out of range ({allowed}); using {used}."
std::string project_value_clamped_text(std::string_view key, std::string_view given, std::string_view allowed,
                                       std::string_view used);

// Brings the log storage settings within the ranges the settings take and
// the active workspace below `workspace_count`; one line per value corrected,
// in the order of the keys.
std::vector<std::string> clamp_project_values(ProjectConfig& project, std::size_t workspace_count);

}  // namespace narvo
