/*
 * Works out the user's folders from the environment and the user database, and creates folders
 * with access for their owner alone. The config, state, cache and data lookups try one environment
 * variable first, then a fixed subfolder of home_dir(), whose error they pass on unchanged. These
 * lookups create nothing. ensure_config_dir and ensure_private_folder do, through
 * create_private_directories. No result is kept between calls, so a changed variable takes effect
 * at the next one.
 */
#include "platform/config_paths.hpp"

#include "platform/os_error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace narvo::platform {
namespace {

constexpr const char* kAppFolderName = "Narvo";

// An environment variable's value when it is set to an absolute path.
std::optional<std::filesystem::path> absolute_env_path(const char* name) {
    const char* value = std::getenv(name);
    // An empty value counts as unset, as its first character is the terminating zero. So does a
    // relative one such as "conf", which would change its meaning with the working folder.
    if (value == nullptr || value[0] != '/') return std::nullopt;
    // The path takes a copy, since getenv's pointer may become invalid when the environment is
    // changed.
    return std::filesystem::path(value);
}

} // namespace

std::expected<std::filesystem::path, std::string> home_dir() {
    if (auto home = absolute_env_path("HOME")) return *home;
    struct passwd entry {};
    struct passwd* found = nullptr;
    // getpwuid_r puts the strings of the entry in this buffer, so pw_dir is valid only as long as
    // the buffer lives; the return below copies it into a path.
    std::vector<char> buffer(16384);
    const int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    // A user without an entry gives rc 0 and a null found, so both are tested.
    if (rc == 0 && found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return std::filesystem::path(found->pw_dir);
    return std::unexpected(std::string(
        "Cannot find the home folder: HOME is not set to an absolute path and the user database has no entry"));
}

std::expected<std::filesystem::path, std::string> config_dir() {
    // XDG_CONFIG_HOME=/x gives /x/Narvo; without it, HOME=/home/u gives /home/u/.config/Narvo.
    if (auto base = absolute_env_path("XDG_CONFIG_HOME")) return *base / kAppFolderName;
    auto home = home_dir();
    if (!home) return std::unexpected(home.error());
    return *home / ".config" / kAppFolderName;
}

std::expected<std::filesystem::path, std::string> data_home_dir() {
    // No program folder is appended here, as this base is shared with other programs.
    if (auto base = absolute_env_path("XDG_DATA_HOME")) return *base;
    auto home = home_dir();
    if (!home) return std::unexpected(home.error());
    return *home / ".local" / "share";
}

std::expected<void, std::string> create_private_directories(const std::filesystem::path& path) {
    std::filesystem::path prefix;
    // For /a/b the rounds try "/", "/a" and "/a/b", so a parent is there before its child is made.
    // An existing folder gives EEXIST and keeps its mode, and one that another process makes
    // meanwhile is accepted the same way.
    for (const auto& part : path) {
        prefix /= part;
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(
                fmt::format("Cannot create the folder {}: {}", prefix.string(), os_error_text(errno)));
    }
    // EEXIST only tells that the name is taken, perhaps by a file, so the end result is checked.
    // stat follows links: a link to a folder passes here, but not in ensure_private_folder.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::unexpected(fmt::format("Cannot create the folder {}: {}", path.string(), os_error_text(errno)));
    if (!S_ISDIR(info.st_mode))
        return std::unexpected(fmt::format("Cannot create the folder {}: a file of that name exists", path.string()));
    return {};
}

std::expected<void, std::string> ensure_private_folder(const std::filesystem::path& path) {
    if (auto made = create_private_directories(path); !made) return made;
    struct stat info {};
    // lstat describes a link itself and not its target, so S_ISDIR is false for a link.
    if (::lstat(path.c_str(), &info) != 0)
        return std::unexpected(fmt::format("Cannot use the folder {}: {}", path.string(), os_error_text(errno)));
    if (!S_ISDIR(info.st_mode))
        return std::unexpected(fmt::format("Refusing to use the folder {}: it is a link or not a folder", path.string()));
    if (info.st_uid != ::geteuid())
        return std::unexpected(fmt::format("Refusing to use the folder {}: it belongs to another user", path.string()));
    return {};
}

std::expected<std::filesystem::path, std::string> state_dir() {
    if (auto base = absolute_env_path("XDG_STATE_HOME")) return *base / kAppFolderName;
    auto home = home_dir();
    if (!home) return std::unexpected(home.error());
    return *home / ".local" / "state" / kAppFolderName;
}

std::expected<std::filesystem::path, std::string> cache_dir() {
    if (auto base = absolute_env_path("XDG_CACHE_HOME")) return *base / kAppFolderName;
    auto home = home_dir();
    if (!home) return std::unexpected(home.error());
    return *home / ".cache" / kAppFolderName;
}

std::expected<std::filesystem::path, std::string> ensure_config_dir() {
    auto dir = config_dir();
    if (!dir) return dir;
    if (auto made = create_private_directories(*dir); !made) return std::unexpected(made.error());
    return dir;
}

std::expected<std::filesystem::path, std::string> settings_file_path() {
    auto dir = config_dir();
    if (!dir) return dir;
    return *dir / "settings.json";
}

std::expected<std::filesystem::path, std::string> ai_credentials_file_path() {
    auto dir = config_dir();
    if (!dir) return dir;
    return *dir / "ai_credentials.json";
}

std::filesystem::path temp_dir() {
    // Cannot fail: it does not check that the folder exists.
    return absolute_env_path("TMPDIR").value_or(std::filesystem::path("/tmp"));
}

} // namespace narvo::platform
