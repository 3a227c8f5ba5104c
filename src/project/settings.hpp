#pragma once

// settings.json: what belongs to the user rather than to a project (the last
// project, the recent projects, whether the last live log is shown again, the
// AI assistant's connection settings). It lives in the per-user config folder
// and is always read and written whole; a write changes only its own members.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace narvo {

inline constexpr std::size_t kRecentProjectsLimit = 8;

enum class AiProvider : std::uint8_t { Local, ChatGpt, Claude, Gemini, Grok, Custom };

struct SavedAiSettings {
    AiProvider provider = AiProvider::Local;
    std::string endpoint = "http://127.0.0.1:39219/v1/chat/completions";
    std::string model = "qwen3.5-2b-q4";
    bool redact_frame_data = false;
    std::uint64_t max_context_chars = 12000;
    bool thinking_mode = true;
    friend bool operator==(const SavedAiSettings&, const SavedAiSettings&) = default;
};

struct AppSettings {
    std::optional<std::string> last_project_path;
    std::vector<std::string> recent_project_paths;
    SavedAiSettings ai_settings;
    bool restore_last_temporary_log = false;
    friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

// Reads settings text. Text that is not one JSON object (or the array form)
// cannot be read: the reason (not JSON, cut short, not UTF-8, nested too
// deep, another top-level type). Otherwise each member that is missing,
// repeated or of the wrong shape falls back to its own default and the others
// are kept.
std::expected<AppSettings, std::string> read_app_settings_text(std::string_view text);
// The same, with the defaults for text that cannot be read.
AppSettings app_settings_from_text(std::string_view text);
// Pretty text, keys in record order, no final line end.
std::string app_settings_to_text(const AppSettings& settings);

// settings.json in the per-user config folder; none when no folder can be named.
std::optional<std::filesystem::path> app_settings_path();
// The file's settings; the defaults when it is absent, unreadable or not JSON.
AppSettings load_app_settings();
// Writes the record atomically (".tmp" sibling, sync, rename), creating the folder.
std::expected<void, std::string> write_app_settings(const AppSettings& settings, const std::filesystem::path& path);

// A settings.json that cannot be read is never overwritten: before the first
// write it is moved once to "settings.json.unreadable" (replacing an older
// one) and the writes start from the defaults. A success carries the console
// Warning that names both files and the reason when this happened. A link,
// FIFO or other special file that cannot be read is left as it is and not
// written (the failure says so).
using SettingsWrite = std::expected<std::optional<std::string>, std::string>;
// Sets an unreadable settings.json aside now, writing nothing.
SettingsWrite keep_unreadable_app_settings();
// Records a loaded or saved project: last project, first of at most eight
// recent entries (an equal entry moved to the front).
SettingsWrite save_app_settings(const std::string& project_path);
// Sets restore_last_temporary_log and writes the file back.
SettingsWrite save_restore_last_temporary_log(bool restore);
// Replaces the AI assistant's connection settings and writes the file back.
SettingsWrite save_ai_settings(const SavedAiSettings& ai_settings);
// The recent list as stored, without the entries that no longer exist.
std::vector<std::string> existing_recent_projects();

}  // namespace narvo

namespace narvo::json {

// Written by the first name; "OpenAi" and "OpenAiCompatible" are older names
// of ChatGpt and Custom.
template <>
struct Codec<AiProvider> {
    static Result<AiProvider> read(const Value& v, const ReadContext& ctx);
    static Value write(AiProvider provider);
};

template <>
struct Record<SavedAiSettings> {
    using S = SavedAiSettings;
    static constexpr std::string_view name = "SavedAiSettings";
    static constexpr auto fields = std::make_tuple(
        field("provider", &S::provider, kDefault), field("endpoint", &S::endpoint, kRequired),
        field("model", &S::model, kRequired), field("redact_frame_data", &S::redact_frame_data, kRequired),
        field("max_context_chars", &S::max_context_chars, kRequired),
        field("thinking_mode", &S::thinking_mode, kDefault));
};

template <>
struct Record<AppSettings> {
    using A = AppSettings;
    static constexpr std::string_view name = "AppSettings";
    static constexpr auto fields = std::make_tuple(
        field("last_project_path", &A::last_project_path, kNullable),
        field("recent_project_paths", &A::recent_project_paths, kDefault),
        field("ai_settings", &A::ai_settings, kDefault),
        field("restore_last_temporary_log", &A::restore_last_temporary_log, kDefault));
};

}  // namespace narvo::json
