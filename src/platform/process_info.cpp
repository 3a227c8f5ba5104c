#include "platform/process_info.hpp"

#include "platform/os_error.hpp"
#include "platform/read_file.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <signal.h>
#include <string_view>
#include <sys/stat.h>

namespace narvo::platform {
namespace {

struct StatFields {
    char state = '?';
    pid_t parent = 0;
    std::uint64_t start_ticks = 0;
};

// Reads the state (field 3), parent (field 4) and start time (field 22) of /proc/<pid>/stat.
// The command name (field 2) may hold spaces and parentheses, so fields are
// counted from the last ')'. A file that cannot be opened or read (the process
// was reaped before or while it was read) means the process is gone.
std::optional<StatFields> read_stat(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const auto bytes = read_file_bytes(fmt::format("/proc/{}/stat", pid));
    if (!bytes) return std::nullopt;
    const std::string& text = *bytes;
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::string_view rest = std::string_view(text).substr(close + 1);
    StatFields fields;
    for (int field = 3; field <= 22; ++field) {
        const auto begin = rest.find_first_not_of(' ');
        if (begin == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(begin);
        const auto end = std::min(rest.find(' '), rest.size());
        const std::string_view token = rest.substr(0, end);
        if (field == 3) fields.state = token.front();
        if (field == 4) {
            const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), fields.parent);
            if (ec != std::errc() || ptr != token.data() + token.size()) return std::nullopt;
        }
        if (field == 22) {
            const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), fields.start_ticks);
            if (ec != std::errc() || ptr != token.data() + token.size()) return std::nullopt;
        }
        rest.remove_prefix(end);
    }
    return fields;
}

bool has_ended(char state) { return state == 'Z' || state == 'X' || state == 'x'; }

} // namespace

std::optional<ProcessIdentity> process_identity(pid_t pid) {
    const auto fields = read_stat(pid);
    if (!fields) return std::nullopt;
    return ProcessIdentity{pid, fields->start_ticks};
}

bool is_process_alive(pid_t pid) {
    const auto fields = read_stat(pid);
    return fields && !has_ended(fields->state);
}

bool is_same_process_alive(const ProcessIdentity& identity) {
    const auto fields = read_stat(identity.pid);
    return fields && !has_ended(fields->state) && fields->start_ticks == identity.start_ticks;
}

std::expected<bool, std::string> kill_process_group(const ProcessIdentity& identity, int signal) {
    // Never signal "every process" (-1) or our own group (0).
    if (identity.pid <= 1) return std::unexpected(fmt::format("Refusing to signal process group {}", identity.pid));
    // When the leader is gone entirely, its group id cannot be reused while
    // members of the group remain, so signalling the group is still safe.
    if (const auto fields = read_stat(identity.pid); fields && fields->start_ticks != identity.start_ticks)
        return false;
    if (::kill(-identity.pid, signal) == 0) return true;
    if (errno == ESRCH) return false;
    return std::unexpected(
        fmt::format("Cannot signal process group {}: {}", identity.pid, os_error_text(errno)));
}

std::vector<pid_t> running_process_ids() {
    try {
        std::vector<pid_t> ids;
        std::error_code ec;
        for (std::filesystem::directory_iterator it("/proc", ec); !ec && it != std::filesystem::directory_iterator();
             it.increment(ec)) {
            const std::string name = it->path().filename().string();
            pid_t pid = 0;
            const auto [ptr, parsed] = std::from_chars(name.data(), name.data() + name.size(), pid);
            if (parsed == std::errc() && ptr == name.data() + name.size() && pid > 0) ids.push_back(pid);
        }
        return ids;
    } catch (...) {  // an allocation that failed: as if nothing could be seen
        return {};
    }
}

std::optional<pid_t> parent_process_id(pid_t pid) {
    const auto fields = read_stat(pid);
    if (!fields || has_ended(fields->state)) return std::nullopt;
    return fields->parent;
}

std::vector<std::string> process_arguments(pid_t pid) {
    try {
        std::vector<std::string> arguments;
        if (pid <= 0) return arguments;
        const auto bytes = read_file_bytes(fmt::format("/proc/{}/cmdline", pid));
        if (!bytes) return arguments;
        std::string_view rest = *bytes;
        while (!rest.empty()) {
            const auto end = std::min(rest.find('\0'), rest.size());
            arguments.emplace_back(rest.substr(0, end));
            rest.remove_prefix(std::min(end + 1, rest.size()));
        }
        return arguments;
    } catch (...) {  // an allocation that failed: as if nothing could be seen
        return {};
    }
}

std::optional<std::filesystem::path> process_executable(pid_t pid) {
    try {
        if (pid <= 0) return std::nullopt;
        std::error_code ec;
        auto target = std::filesystem::read_symlink(fmt::format("/proc/{}/exe", pid), ec);
        if (ec || target.empty()) return std::nullopt;
        return target;
    } catch (...) {  // an allocation that failed: as if nothing could be seen
        return std::nullopt;
    }
}

std::optional<uid_t> process_user(pid_t pid) {
    try {
        struct stat info {};
        if (pid <= 0 || ::stat(fmt::format("/proc/{}", pid).c_str(), &info) != 0) return std::nullopt;
        return info.st_uid;
    } catch (...) {  // an allocation that failed: as if nothing could be seen
        return std::nullopt;
    }
}

std::set<std::uint64_t> process_sockets(pid_t pid) {
    try {
        std::set<std::uint64_t> sockets;
        if (pid <= 0) return sockets;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(fmt::format("/proc/{}/fd", pid), ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            std::error_code link_error;
            const std::string target = std::filesystem::read_symlink(it->path(), link_error).string();
            if (link_error || !target.starts_with("socket:[") || !target.ends_with("]")) continue;
            std::uint64_t inode = 0;
            const char* first = target.data() + 8;
            const char* last = target.data() + target.size() - 1;
            const auto [ptr, parsed] = std::from_chars(first, last, inode);
            if (parsed == std::errc() && ptr == last) sockets.insert(inode);
        }
        return sockets;
    } catch (...) {  // an allocation that failed: as if nothing could be seen
        return {};
    }
}

} // namespace narvo::platform
