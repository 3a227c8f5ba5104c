#include "project/value_limits.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "session/storage_settings.hpp"

namespace narvo {
namespace {

template <typename T>
void clamp_value(std::string_view key, T& value, StorageValueRange range, std::vector<std::string>& lines) {
    const auto used = static_cast<T>(std::clamp<std::uint64_t>(value, range.min, range.max));
    if (used == value) return;
    lines.push_back(project_value_clamped_text(key, fmt::format("{}", value), fmt::format("{} to {}", range.min, range.max),
                                               fmt::format("{}", used)));
    value = used;
}

}  // namespace

std::string project_value_clamped_text(std::string_view key, std::string_view given, std::string_view allowed,
                                       std::string_view used) {
    return fmt::format("Project value {} {} is out of range ({}); using {}.", key, given, allowed, used);
}

std::vector<std::string> clamp_project_values(ProjectConfig& project, std::size_t workspace_count) {
    std::vector<std::string> lines;
    if (workspace_count > 0 && project.active_workspace_index >= workspace_count) {
        lines.push_back(project_value_clamped_text("active_workspace_index", fmt::format("{}", project.active_workspace_index),
                                                   fmt::format("0 to {}", workspace_count - 1),
                                                   fmt::format("{}", workspace_count - 1)));
        project.active_workspace_index = workspace_count - 1;
    }
    LogStorageSettings& storage = project.log_storage_settings;
    clamp_value("log_storage_settings.large_log_threshold_minutes", storage.large_log_threshold_minutes,
                kLargeLogMinutesRange, lines);
    clamp_value("log_storage_settings.chunk_minutes", storage.chunk_minutes, kChunkMinutesRange, lines);
    clamp_value("log_storage_settings.chunk_size_mb", storage.chunk_size_mb, kChunkSizeMbRange, lines);
    clamp_value("log_storage_settings.ram_retention_minutes", storage.ram_retention_minutes, kRetentionMinutesRange, lines);
    clamp_value("log_storage_settings.ram_frame_limit", storage.ram_frame_limit, kRamFrameLimitRange, lines);
    return lines;
}

}  // namespace narvo
