#pragma once

// The Log Stream tabs' key in the project file: "playback_states", one record
// of stored settings per tab instance. A closed tab keeps its record.

#include <string_view>

#include "json/record.hpp"
#include "log_stream/settings.hpp"
#include "log_stream/tab_state.hpp"
#include "project/config.hpp"

namespace narvo {

// Reads the key as the project text holds it, refusing a key repeated inside
// a record; the whole project load fails on its error.
json::Result<std::optional<PlaybackStates>> playback_states_in_project_text(std::string_view project_text);
// The settings the record holds once its paths are resolved (none when the key is absent or null).
json::Result<PlaybackStates> log_stream_settings(const ProjectConfig& project);
// Every tab's settings, as the window writes them.
void store_log_stream_settings(const LogStreamTabs& tabs, ProjectConfig& project);

}  // namespace narvo
