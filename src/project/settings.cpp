#include "project/settings.hpp"

#include <algorithm>
#include <system_error>

#include "platform/atomic_file.hpp"
#include "platform/config_paths.hpp"
#include "platform/read_file.hpp"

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

AppSettings app_settings_from_text(std::string_view text) {
    auto document = json::parse(text);
    if (!document) return {};
    if (document->is_array()) {
        auto whole = json::read_value<AppSettings>(*document);
        return whole ? std::move(*whole) : AppSettings{};
    }
    if (!document->is_object()) return {};
    AppSettings settings;
    read_member(*document, "last_project_path", settings.last_project_path);
    read_member(*document, "recent_project_paths", settings.recent_project_paths);
    read_member(*document, "ai_settings", settings.ai_settings);
    read_member(*document, "restore_last_temporary_log", settings.restore_last_temporary_log);
    return settings;
}

std::string app_settings_to_text(const AppSettings& settings) { return json::to_pretty_text(settings); }

std::optional<fs::path> app_settings_path() {
    auto path = platform::settings_file_path();
    if (!path) return std::nullopt;
    return std::move(*path);
}

AppSettings load_app_settings() {
    const auto path = app_settings_path();
    if (!path) return {};
    auto text = platform::read_file_bytes(*path, platform::kSettingsFileSizeCap);
    if (!text) return {};
    return app_settings_from_text(*text);
}

std::expected<void, std::string> write_app_settings(const AppSettings& settings, const fs::path& path) {
    if (path.has_parent_path()) {
        if (auto made = platform::create_private_directories(path.parent_path()); !made) return made;
    }
    return platform::write_file_atomically(path, app_settings_to_text(settings));
}

std::expected<void, std::string> save_app_settings(const std::string& project_path) {
    const auto path = app_settings_path();
    if (!path) return {};
    AppSettings settings = load_app_settings();
    settings.last_project_path = project_path;
    auto& recent = settings.recent_project_paths;
    std::erase(recent, project_path);
    recent.insert(recent.begin(), project_path);
    if (recent.size() > kRecentProjectsLimit) recent.resize(kRecentProjectsLimit);
    return write_app_settings(settings, *path);
}

std::expected<void, std::string> save_restore_last_temporary_log(bool restore) {
    const auto path = app_settings_path();
    if (!path) return {};
    AppSettings settings = load_app_settings();
    settings.restore_last_temporary_log = restore;
    return write_app_settings(settings, *path);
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
