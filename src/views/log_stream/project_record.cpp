#include "views/log_stream/project_record.hpp"

namespace narvo {

json::Result<std::optional<PlaybackStates>> playback_states_in_project_text(std::string_view project_text) {
    auto document = json::parse(project_text);
    if (!document) return std::unexpected(std::move(document.error()));
    if (!document->is_object()) return std::optional<PlaybackStates>{};
    const json::Value* stored = nullptr;
    for (const auto& member : document->as_object()) {
        if (member.key == "playback_states") stored = &member.value;
    }
    if (stored == nullptr) return std::optional<PlaybackStates>{};
    return playback_states_from_value(*stored, true);
}

json::Result<PlaybackStates> log_stream_settings(const ProjectConfig& project) {
    if (!project.playback_states) return PlaybackStates{};
    auto read = playback_states_from_value(json::to_value(*project.playback_states), false);
    if (!read) return std::unexpected(std::move(read.error()));
    return read->value_or(PlaybackStates{});
}

void store_log_stream_settings(const LogStreamTabs& tabs, ProjectConfig& project) {
    InstanceMap<json::Value> stored;
    for (const auto& [instance, settings] : tabs.settings()) stored.emplace(instance, playback_state_to_value(settings));
    project.playback_states = std::move(stored);
}

}  // namespace narvo
