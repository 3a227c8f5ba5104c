/*
 * Converts log storage settings between JSON and the struct, both ways through the single field
 * list in the Record specialization, so a field's key is named in one place.
 */
#include "session/storage_settings.hpp"

#include "session/storage_settings_json.hpp"

namespace narvo {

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
