#include "session/storage_settings.hpp"

#include <fmt/format.h>

#include "session/storage_settings_json.hpp"

namespace narvo {

std::string log_storage_settings_text(const LogStorageSettings& s) {
    return fmt::format(
        "LogStorageSettings {{ large_log_threshold_minutes: {}, chunk_minutes: {}, chunk_size_mb: {}, "
        "ram_retention_minutes: {}, ram_frame_limit: {}, temp_directory: {:?}, auto_recover: {} }}",
        s.large_log_threshold_minutes, s.chunk_minutes, s.chunk_size_mb, s.ram_retention_minutes, s.ram_frame_limit,
        s.temp_directory, s.auto_recover);
}

json::Result<LogStorageSettings> deserialize_log_storage_settings_value(const json::Value& value) {
    return json::read_value<LogStorageSettings>(value);
}

json::Result<LogStorageSettings> deserialize_log_storage_settings_text(std::string_view text) {
    return json::read_text<LogStorageSettings>(text);
}

void serialize_log_storage_settings_value(json::Value& project, const LogStorageSettings& settings) {
    project.set(kLogStorageSettingsKey, json::to_value(settings));
}

}  // namespace narvo
