#pragma once

// Named copies of a draft filter, shared by every Log Monitor tab and kept
// with the project.

#include <string_view>
#include <vector>

#include "views/log_monitor/filter.hpp"

namespace narvo {

// "Save" is possible: a name that is not blank once trimmed and a draft with
// at least one active criterion.
bool can_save_filter_preset(std::string_view name, const LogFilter& draft);

// Saves the draft under the trimmed name: an existing preset of exactly that
// name (case counts) takes the draft, else a new preset is appended. False
// when saving is not possible.
bool save_draft_as_preset(std::vector<LogFilterPreset>& presets, std::string_view name, const LogFilter& draft);

}  // namespace narvo
