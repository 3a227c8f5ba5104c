#pragma once

// The Log Stream tabs' project part: "playback_states", one record of stored
// settings per tab instance. A closed tab keeps its record.

#include <filesystem>
#include <optional>

#include "json/record.hpp"
#include "log_stream/settings.hpp"
#include "project/config.hpp"

namespace narvo {

struct LogStreamTabs;

struct LogStreamProjectRecord {
    std::optional<InstanceMap<json::Value>> playback_states;
};

// Reads the key as the parsed project file holds it, refusing a key
// repeated inside a record on either route; its error refuses the file.
std::optional<json::Error> check_written_playback_states(const json::Value& document);

// Project load: the stored paths are resolved against the project file's folder.
void apply_load_rules(LogStreamProjectRecord& record, const std::filesystem::path& project_path);
// Project save: the paths are written relative to the project file's folder.
void apply_save_rules(LogStreamProjectRecord& record, const std::filesystem::path& project_path);
// The unsaved-changes test: a tab's record that is still a new tab's is no
// change (drawing a tab makes its record), and no records are as no key.
void leave_out_fresh_tabs(LogStreamProjectRecord& record);

// The settings the record holds once its paths are resolved (none when the key is absent or null).
json::Result<PlaybackStates> log_stream_settings(const LogStreamProjectRecord& record);
// Every tab's settings, as the window writes them.
void collect_log_stream_record(const LogStreamTabs& tabs, LogStreamProjectRecord& record);
// The record's settings replace every tab's (a record that does not read leaves them).
void apply_log_stream_record(const LogStreamProjectRecord& record, LogStreamTabs& tabs);

}  // namespace narvo

namespace narvo::json {

template <>
struct Record<LogStreamProjectRecord> {
    using R = LogStreamProjectRecord;
    static constexpr std::string_view name = "LogStreamProjectRecord";
    static constexpr auto fields = std::make_tuple(field("playback_states", &R::playback_states, kOptional));
};

}  // namespace narvo::json
