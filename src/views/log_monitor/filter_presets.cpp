/*
 * Decides when a draft can be stored as a preset and stores it, replacing the filter of a preset
 * with the same name or appending a new one.
 */
#include "views/log_monitor/filter_presets.hpp"

#include <algorithm>
#include <string>

#include "base/text_trim.hpp"

namespace narvo {

bool can_save_filter_preset(std::string_view name, const LogFilter& draft) {
    return !trim_unicode(name).empty() && draft.active_criteria_count() > 0;
}

bool save_draft_as_preset(std::vector<LogFilterPreset>& presets, std::string_view name, const LogFilter& draft) {
    if (!can_save_filter_preset(name, draft)) return false;
    // Names are compared and stored trimmed, so " Body " overwrites the preset "Body" and not a
    // second one.
    const std::string trimmed(trim_unicode(name));
    const auto existing =
        std::find_if(presets.begin(), presets.end(), [&](const LogFilterPreset& preset) { return preset.name == trimmed; });
    if (existing != presets.end()) {
        existing->filter = draft;
    } else {
        presets.push_back(LogFilterPreset{trimmed, draft});
    }
    return true;
}

}  // namespace narvo
