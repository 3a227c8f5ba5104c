/*
 * Sorts the argument list into one of three modes by the first argument after the program path.
 * The watchdog switch is tried first, then a known file extension; what matches neither falls
 * through to the command line. Text that does not parse becomes an empty optional, not an error.
 */
#include "app/startup.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "app_builder/package.hpp"

namespace narvo {

std::optional<std::uint32_t> parse_process_id(std::string_view text) {
    // from_chars accepts no plus sign, so one is dropped here: "+42" gives 42, while "++42" and
    // "-1" fail the digit check.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // With only digits left, this catches overflow: 4294967296 does not fit and gives no value.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::string> file_mode_extension(std::string_view argument) {
    static constexpr std::array<std::string_view, 7> kExtensions = {"asc", "blf", "trc", "nrvfg", "nrvapp", "nrvlog", "narvoapp"};
    // The last path component (trailing separators ignored); ".." has no file name.
    std::string_view name = argument;
    while (!name.empty() && name.back() == '/') name.remove_suffix(1);
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
    if (name.empty() || name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    // A leading dot is no extension: ".asc" gives none, while "logs/run.1.ASC" gives "asc".
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    std::string ext(name.substr(dot + 1));
    std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    if (std::ranges::find(kExtensions, ext) == kExtensions.end()) return std::nullopt;
    return ext;
}

StartupMode select_startup_mode(std::span<const std::string> args) {
    if (args.size() >= 2 && args[1] == kWatchdogSwitch) {
        WatchdogMode mode;
        // An unreadable id leaves its field empty, yet the mode stays watchdog.
        if (args.size() > 2) mode.parent_pid = parse_process_id(args[2]);
        if (args.size() > 3) mode.server_pid = parse_process_id(args[3]);
        return mode;
    }
    if (args.size() >= 2) {
        if (const auto ext = file_mode_extension(args[1])) {
            FileMode mode;
            mode.file = args[1];
            if (args.size() > 2) mode.second = args[2];
            mode.is_package = is_app_package_path(mode.file);
            mode.is_project = *ext == "nrvfg";
            return mode;
        }
    }
    return CommandLineMode{};
}

}  // namespace narvo
