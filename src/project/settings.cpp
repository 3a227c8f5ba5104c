#include "project/settings.hpp"

#include <fcntl.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "platform/atomic_file.hpp"
#include "platform/config_paths.hpp"
#include "platform/read_file.hpp"
#include "platform/unreadable_file.hpp"

namespace narvo::json {

namespace {
constexpr std::string_view kProviderNames[] = {"Local", "ChatGpt", "Claude", "Gemini", "Grok", "Custom"};
}

Result<AiProvider> Codec<AiProvider>::read(const Value& v, const ReadContext& ctx) {
    if (!v.is_string()) return std::unexpected(invalid_type(ctx, v, "an AiProvider name"));
    const std::string& s = v.as_string();
    if (s == "OpenAi") return AiProvider::ChatGpt;
    if (s == "OpenAiCompatible") return AiProvider::Custom;
    for (std::size_t i = 0; i < std::size(kProviderNames); ++i) {
        if (s == kProviderNames[i]) return static_cast<AiProvider>(i);
    }
    return std::unexpected(unknown_variant(ctx, v, s, kProviderNames, std::size(kProviderNames)));
}

Value Codec<AiProvider>::write(AiProvider provider) { return Value(kProviderNames[static_cast<std::size_t>(provider)]); }

}  // namespace narvo::json

namespace narvo {

namespace fs = std::filesystem;

namespace {

// Reads one member of the object into `out`; a member given twice or one
// that does not read leaves `out` at its default.
template <typename T>
void read_member(const json::Value& object, std::string_view key, T& out) {
    const auto& members = object.as_object();
    const auto count = std::count_if(members.begin(), members.end(), [&](const json::Member& m) { return m.key == key; });
    if (count != 1) return;
    // As written: a key repeated inside the member makes it unreadable too.
    auto value = json::Codec<T>::read(*object.find(key), json::ReadContext{true});
    if (value) out = std::move(*value);
}

}  // namespace

std::expected<AppSettings, std::string> read_app_settings_text(std::string_view text) {
    auto document = json::parse(text);
    if (!document) return std::unexpected(document.error().display());
    if (document->is_array()) {
        auto whole = json::read_value<AppSettings>(*document);
        if (!whole) return std::unexpected(whole.error().display());
        return std::move(*whole);
    }
    if (!document->is_object()) return std::unexpected(std::string("the text is not a JSON object"));
    AppSettings settings;
    read_member(*document, "last_project_path", settings.last_project_path);
    read_member(*document, "recent_project_paths", settings.recent_project_paths);
    read_member(*document, "ai_settings", settings.ai_settings);
    read_member(*document, "restore_last_temporary_log", settings.restore_last_temporary_log);
    return settings;
}

AppSettings app_settings_from_text(std::string_view text) { return read_app_settings_text(text).value_or(AppSettings{}); }

std::string app_settings_to_text(const AppSettings& settings) { return json::to_pretty_text(settings); }

std::optional<fs::path> app_settings_path() {
    auto path = platform::settings_file_path();
    if (!path) return std::nullopt;
    return std::move(*path);
}

namespace {

// The settings stored at path (the defaults when nothing is there), or why
// the file that is there cannot be read.
std::expected<AppSettings, std::string> read_app_settings_file(const fs::path& path) {
    std::error_code absent;
    if (!fs::exists(path, absent) && !absent) return AppSettings{};
    auto text = platform::read_file_bytes(path, platform::kSettingsFileSizeCap);
    if (!text) return std::unexpected(text.error());
    return read_app_settings_text(*text);
}

struct SettingsToWrite {
    AppSettings settings;
    std::optional<std::string> warning;
};

// The settings a write builds on; an unreadable file is set aside first.
std::expected<SettingsToWrite, std::string> settings_to_write(const fs::path& path) {
    auto stored = read_app_settings_file(path);
    if (stored) return SettingsToWrite{std::move(*stored), std::nullopt};
    auto kept = platform::set_aside_unreadable_file(AT_FDCWD, path, stored.error());
    if (!kept) return std::unexpected(kept.error());
    if (!*kept) return SettingsToWrite{};
    return SettingsToWrite{AppSettings{}, fmt::format("Could not read {} ({}); it was kept as {} and the defaults are used",
                                                      path.string(), stored.error(), (*kept)->string())};
}

// Held while settings.json is read and written back, as the AI settings are
// written from a thread of their own: no change is lost to another's write.
std::mutex& settings_file_mutex() {
    static std::mutex mutex;
    return mutex;
}

SettingsWrite update_app_settings(const std::function<void(AppSettings&)>& change) {
    const auto path = app_settings_path();
    if (!path) return std::nullopt;
    std::lock_guard lock(settings_file_mutex());
    auto base = settings_to_write(*path);
    if (!base) return std::unexpected(base.error());
    change(base->settings);
    if (auto written = write_app_settings(base->settings, *path); !written) return std::unexpected(written.error());
    return std::move(base->warning);
}

}  // namespace

AppSettings load_app_settings() {
    const auto path = app_settings_path();
    if (!path) return {};
    return read_app_settings_file(*path).value_or(AppSettings{});
}

std::expected<void, std::string> write_app_settings(const AppSettings& settings, const fs::path& path) {
    if (path.has_parent_path()) {
        if (auto made = platform::create_private_directories(path.parent_path()); !made) return made;
    }
    return platform::write_file_atomically(path, app_settings_to_text(settings));
}

SettingsWrite keep_unreadable_app_settings() {
    const auto path = app_settings_path();
    if (!path) return std::nullopt;
    std::lock_guard lock(settings_file_mutex());
    auto base = settings_to_write(*path);
    if (!base) return std::unexpected(base.error());
    return std::move(base->warning);
}

SettingsWrite save_app_settings(const std::string& project_path) {
    return update_app_settings([&](AppSettings& settings) {
        settings.last_project_path = project_path;
        auto& recent = settings.recent_project_paths;
        std::erase(recent, project_path);
        recent.insert(recent.begin(), project_path);
        if (recent.size() > kRecentProjectsLimit) recent.resize(kRecentProjectsLimit);
    });
}

SettingsWrite save_restore_last_temporary_log(bool restore) {
    return update_app_settings([&](AppSettings& settings) { settings.restore_last_temporary_log = restore; });
}

SettingsWrite save_ai_settings(const SavedAiSettings& ai_settings) {
    return update_app_settings([&](AppSettings& settings) { settings.ai_settings = ai_settings; });
}

std::vector<std::string> existing_recent_projects() {
    std::vector<std::string> out;
    for (auto& entry : load_app_settings().recent_project_paths) {
        std::error_code ec;
        (void)fs::status(entry, ec);
        if (!ec) out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace narvo
