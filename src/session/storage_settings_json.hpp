#pragma once

// Stored JSON form of LogStorageSettings (project and package key
// "log_storage_settings"): every key optional, defaults for missing ones.

#include <string_view>

#include "json/record.hpp"
#include "session/storage_settings.hpp"

namespace narvo {

inline constexpr std::string_view kLogStorageSettingsKey = "log_storage_settings";

}  // namespace narvo

namespace narvo::json {

template <>
struct Record<LogStorageSettings> {
    static constexpr std::string_view name = "LogStorageSettings";
    static constexpr auto fields = std::make_tuple(
        field("large_log_threshold_minutes", &LogStorageSettings::large_log_threshold_minutes, kDefault),
        field("chunk_minutes", &LogStorageSettings::chunk_minutes, kDefault),
        field("chunk_size_mb", &LogStorageSettings::chunk_size_mb, kDefault),
        field("ram_retention_minutes", &LogStorageSettings::ram_retention_minutes, kDefault),
        field("ram_frame_limit", &LogStorageSettings::ram_frame_limit, kDefault),
        field("temp_directory", &LogStorageSettings::temp_directory, kDefault),
        field("auto_recover", &LogStorageSettings::auto_recover, kDefault));
};

}  // namespace narvo::json

namespace narvo {

// Reads the record from an already parsed value (a repeated key keeps its last value).
json::Result<LogStorageSettings> deserialize_log_storage_settings_value(const json::Value& value);
// Reads the record from JSON text (a repeated key is refused; messages carry positions).
json::Result<LogStorageSettings> deserialize_log_storage_settings_text(std::string_view text);
// Sets "log_storage_settings" of the project object to the record's fields.
void serialize_log_storage_settings_value(json::Value& project, const LogStorageSettings& settings);

}  // namespace narvo
