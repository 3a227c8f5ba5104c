/*
 * Renames a stored file that could not be read, so that a later write to the old name cannot
 * destroy it. The entry is inspected, then renamed, then its folder is synced; a refusal or a
 * failed rename comes back as a message naming the path.
 */
#include "platform/unreadable_file.hpp"

#include "platform/atomic_file.hpp"
#include "platform/os_error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace narvo::platform {

std::filesystem::path unreadable_file_path(const std::filesystem::path& path) {
    std::filesystem::path kept = path;
    kept += ".unreadable";
    return kept;
}

std::expected<std::optional<std::filesystem::path>, std::string> set_aside_unreadable_file(
    int folder_fd, const std::filesystem::path& path, std::string_view reason) {
    // With an opened folder, the lookup and the rename use just the last component and so act
    // inside that folder; messages and the result keep the full path.
    const std::filesystem::path name = folder_fd == AT_FDCWD ? path : path.filename();
    const std::filesystem::path kept = unreadable_file_path(path);
    struct stat entry {};
    // AT_SYMLINK_NOFOLLOW inspects the entry itself; following it would hide a link from the check
    // below.
    if (::fstatat(folder_fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return std::unexpected(fmt::format("Cannot keep {} as {}: {}", path.string(), kept.string(), os_error_text(errno)));
    }
    if (S_ISLNK(entry.st_mode)) {
        return std::unexpected(
            fmt::format("Not writing {}: it links to a file that could not be read ({})", path.string(), reason));
    }
    if (!S_ISREG(entry.st_mode)) return std::unexpected(fmt::format("Not writing {}: it is not a regular file", path.string()));
    if (::renameat(folder_fd, name.c_str(), folder_fd, unreadable_file_path(name).c_str()) != 0) {
        return std::unexpected(fmt::format("Cannot keep {} as {}: {}", path.string(), kept.string(), os_error_text(errno)));
    }
    // The move reaches the disk before anything takes the old name.
    if (folder_fd != AT_FDCWD) {
        ::fsync(folder_fd);
    } else {
        // A bare file name has an empty parent path, so the current folder is synced.
        const std::filesystem::path folder = kept.parent_path();
        (void)fsync_directory(folder.empty() ? std::filesystem::path(".") : folder);
    }
    return kept;
}

} // namespace narvo::platform
