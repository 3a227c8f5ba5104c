/*
 * Carries Log Stream settings between project records and live tabs. The record keeps one raw JSON
 * value per tab instance, which the load, save and clean-up steps edit in place. When loading,
 * apply_load_rules has to come before apply_log_stream_record, or the tabs would receive the paths
 * as stored. When saving, collect_log_stream_record comes first, since it replaces the whole map
 * and would undo the other steps.
 */
#include "views/log_stream/project_record.hpp"

#include "log_stream/tab_state.hpp"
#include "project/paths.hpp"

namespace narvo {

namespace {

// Rewrites the path texts of one stored tab record.
template <typename Rewrite>
void rewrite_playback_paths(json::Value& state, const Rewrite& rewrite) {
    // Values of another type are skipped, not reported. Source filters are found by path, so both
    // places must get the same rewrite or a filter would lose its Source Log.
    if (!state.is_object()) return;
    if (auto* sources = state.find("source_paths"); sources && sources->is_array()) {
        for (auto& path : sources->as_array()) {
            if (path.is_string()) path = json::Value(rewrite(path.as_string()));
        }
    }
    if (auto* filters = state.find("source_filters"); filters && filters->is_array()) {
        for (auto& filter : filters->as_array()) {
            json::Value* path = filter.is_object() ? filter.find("path") : nullptr;
            if (path && path->is_string()) *path = json::Value(rewrite(path->as_string()));
        }
    }
}

template <typename Rewrite>
void rewrite_all_paths(LogStreamProjectRecord& record, const Rewrite& rewrite) {
    if (!record.playback_states) return;
    for (auto& [instance, state] : *record.playback_states) rewrite_playback_paths(state, rewrite);
}

}  // namespace

std::optional<json::Error> check_written_playback_states(const json::Value& document) {
    if (!document.is_object()) return std::nullopt;
    const json::Value* stored = nullptr;
    // Runs through all members, so the last one counts if the key occurs twice.
    for (const auto& member : document.as_object()) {
        if (member.key == "playback_states") stored = &member.value;
    }
    if (stored == nullptr) return std::nullopt;
    auto read = playback_states_from_value(*stored, true);
    if (!read) return std::move(read.error());
    return std::nullopt;
}

void apply_load_rules(LogStreamProjectRecord& record, const std::filesystem::path& project_path) {
    rewrite_all_paths(record, [&](const std::string& stored) { return resolve_project_path(stored, project_path); });
}

void apply_save_rules(LogStreamProjectRecord& record, const std::filesystem::path& project_path) {
    rewrite_all_paths(record, [&](const std::string& path) { return project_relative_path(path, project_path); });
}

void leave_out_fresh_tabs(LogStreamProjectRecord& record) {
    if (!record.playback_states) return;
    // Built once from a default PlaybackState. Comparing sorted trees makes key order irrelevant,
    // so a tab is dropped when its values equal the defaults, however its members are arranged.
    static const json::Value fresh = json::sorted_tree(playback_state_to_value(PlaybackState{}));
    std::erase_if(*record.playback_states, [](const auto& entry) { return json::sorted_tree(entry.second) == fresh; });
    // An absent map and an empty one both read back as no tabs, so the empty one need not be kept.
    if (record.playback_states->empty()) record.playback_states.reset();
}

json::Result<PlaybackStates> log_stream_settings(const LogStreamProjectRecord& record) {
    if (!record.playback_states) return PlaybackStates{};
    auto read = playback_states_from_value(json::to_value(*record.playback_states), false);
    if (!read) return std::unexpected(std::move(read.error()));
    return read->value_or(PlaybackStates{});
}

void collect_log_stream_record(const LogStreamTabs& tabs, LogStreamProjectRecord& record) {
    InstanceMap<json::Value> stored;
    for (const auto& [instance, settings] : tabs.settings()) stored.emplace(instance, playback_state_to_value(settings));
    record.playback_states = std::move(stored);
}

// If the record cannot be read, the tabs keep their settings; a record without states replaces
// them with none.
void apply_log_stream_record(const LogStreamProjectRecord& record, LogStreamTabs& tabs) {
    if (auto settings = log_stream_settings(record)) tabs.replace_settings(*settings);
}

}  // namespace narvo
