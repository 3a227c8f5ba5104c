#pragma once

// What the Script tab keeps in memory only, beside the script workspace:
// the search, the open tool panel, the rename and add-variable forms, the DBC
// Library's Bus filter and the external-AI dialog. Every Script tab of the
// window shares one.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "series/source_id.hpp"
#include "views/script/layout.hpp"
#include "views/script/text_cache.hpp"

namespace narvo {

enum class ScriptToolPanel : std::uint8_t { None, Settings, DbcLibrary, Runtime, ApiReference };

// Signal Graph instance -> the sources it plots, in order.
using GraphSelectedSources = std::map<std::uint64_t, std::vector<DataSourceId>>;

struct ScriptTabState {
    std::string script_search_text;
    std::size_t search_match_index = 0;
    bool focus_script_search = false;
    bool scroll_to_search_match = false;
    ScriptToolPanel open_panel = ScriptToolPanel::None;
    std::optional<std::size_t> renaming_script;
    std::string rename_buffer;
    bool system_variable_form_open = false;
    std::string new_system_variable_name;
    double new_system_variable_initial = 0.0;
    std::optional<std::int32_t> dbc_library_bus;  // none: "All"
    bool ai_dialog_open = false;
    std::optional<ScriptRect> ai_dialog_anchor;
    ScriptTextCache text_cache;
};

}  // namespace narvo
