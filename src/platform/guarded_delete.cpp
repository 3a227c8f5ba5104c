/*
 * Deletes a session folder with all its contents, but only after showing that it lies inside the
 * sessions folder, on the same file system, and carries the marker file that mark_owned_folder
 * creates. remove_session_folder resolves both paths, walks down by descriptor, checks the marker,
 * and then either leaves the removal to the folder's holds or empties the folder and removes it.
 * From the walk on, checks and deletions go through open descriptors, so they concern the same
 * folder even when names change meanwhile.
 */
#include "platform/guarded_delete.hpp"

#include "platform/config_paths.hpp"
#include "platform/folder_hold.hpp"
#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace narvo::platform {
namespace {

// Empties the folder open as dir_fd; entries are reached only through
// descriptors opened with O_NOFOLLOW, so a link swapped in is never followed.
// Folders on another file system (a mount inside a session) are never entered.
std::expected<void, std::string> empty_folder(int dir_fd, const std::filesystem::path& shown, dev_t device) {
    // closedir also closes the descriptor given to fdopendir, and dir_fd is still needed for
    // unlinkat and belongs to the caller. The copy shares its read position, so dir_fd must come
    // here unread, or entries would be missed.
    const int listing_fd = ::dup(dir_fd);
    if (listing_fd < 0) return std::unexpected(fmt::format("Cannot read {}: {}", shown.string(), os_error_text(errno)));
    DIR* listing = ::fdopendir(listing_fd);
    if (listing == nullptr) {
        // close may change errno, so the reason is saved first.
        const int error = errno;
        ::close(listing_fd);
        return std::unexpected(fmt::format("Cannot read {}: {}", shown.string(), os_error_text(error)));
    }
    // Starts as success. The first failure ends the loop, and what was deleted before it stays
    // deleted.
    std::expected<void, std::string> result;
    while (result) {
        // readdir returns null both at the end and on an error; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
            if (errno != 0) result = std::unexpected(fmt::format("Cannot read {}: {}", shown.string(), os_error_text(errno)));
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        const auto entry_path = shown / name;
        bool is_dir = entry->d_type == DT_DIR;
        // Some file systems do not report the type, so it is looked up. If that fails, the entry
        // is treated as a file and unlinkat gives the error. A link is not a folder here, so the
        // link itself is deleted and its target stays.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info {};
            is_dir = ::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
        }
        if (is_dir) {
            UniqueFd child(::openat(dir_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child) {
                result = std::unexpected(fmt::format("Cannot open {}: {}", entry_path.string(), os_error_text(errno)));
                break;
            }
            struct stat child_info {};
            if (::fstat(child.get(), &child_info) != 0) {
                result = std::unexpected(fmt::format("Cannot open {}: {}", entry_path.string(), os_error_text(errno)));
                break;
            }
            // A mount point shows the device of the mounted file system, so comparing with the
            // starting folder's device finds it before anything in it is touched.
            if (child_info.st_dev != device) {
                result = std::unexpected(
                    fmt::format("Refusing to remove {}: it is on another file system", entry_path.string()));
                break;
            }
            // Each level keeps two descriptors open, child and the listing's copy, so very deep
            // nesting can run out of them; the open then fails and the error is passed up. The
            // folder must be empty before AT_REMOVEDIR can remove it.
            result = empty_folder(child.get(), entry_path, device);
            if (result && ::unlinkat(dir_fd, entry->d_name, AT_REMOVEDIR) != 0)
                result = std::unexpected(fmt::format("Cannot remove {}: {}", entry_path.string(), os_error_text(errno)));
        } else if (::unlinkat(dir_fd, entry->d_name, 0) != 0) {
            result = std::unexpected(fmt::format("Cannot remove {}: {}", entry_path.string(), os_error_text(errno)));
        }
    }
    ::closedir(listing);
    return result;
}

// Both paths are canonical: absolute, no ".", "..", links or trailing "/".
bool strictly_inside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    // Compares whole components. For the outer /s/logs, /s/logs/a is inside, /s/logs2 is not, and
    // /s/logs itself is not, as nothing of the inner path is left over.
    const auto [outer_at, inner_at] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return outer_at == outer.end() && inner_at != inner.end();
}

} // namespace

std::expected<void, std::string> remove_session_folder(const std::filesystem::path& sessions_root,
                                                       const std::filesystem::path& folder) {
    std::error_code ec;
    // canonical resolves links and fails for a path that does not exist, which gives
    // strictly_inside the form it needs.
    const auto root = std::filesystem::canonical(sessions_root, ec);
    if (ec)
        return std::unexpected(fmt::format("Refusing to remove {}: the log sessions folder {} cannot be resolved: {}",
                                           folder.string(), sessions_root.string(), ec.message()));
    const auto home = home_dir();
    // equivalent compares the folders themselves and not their spelling, so a home folder reached
    // by another path is recognised too.
    if (root == root.root_path() || (home && std::filesystem::equivalent(root, *home, ec)))
        return std::unexpected(fmt::format("Refusing to remove {}: the log sessions folder {} is the file system's root "
                                           "or the home folder",
                                           folder.string(), root.string()));
    const auto resolved = std::filesystem::canonical(folder, ec);
    if (ec)
        return std::unexpected(fmt::format("Cannot remove {}: {}", folder.string(), ec.message()));
    if (!strictly_inside(resolved, root))
        return std::unexpected(fmt::format("Refusing to remove {}: it is not inside the log sessions folder {}",
                                           folder.string(), root.string()));

    // From the root down, one component at a time, never following a link:
    // a folder swapped for a link after the paths were resolved stops the walk.
    UniqueFd parent(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent) return std::unexpected(fmt::format("Cannot open {}: {}", root.string(), os_error_text(errno)));
    // The root's device is the reference for each folder on the way down and for all that
    // empty_folder enters.
    struct stat root_info {};
    if (::fstat(parent.get(), &root_info) != 0)
        return std::unexpected(fmt::format("Cannot open {}: {}", root.string(), os_error_text(errno)));
    // For the root /s/logs and the folder /s/logs/a/b this is "a/b". The first round opens a from
    // the root; the second makes a the parent and opens b. The loop ends with parent at a, target
    // at b and name "b". strictly_inside ensures at least one component, so target and name are
    // set after it.
    const auto relative = resolved.lexically_relative(root);
    std::filesystem::path name;
    UniqueFd target;
    for (auto part = relative.begin(); part != relative.end(); ++part) {
        if (target) parent = std::move(target);
        name = *part;
        target.reset(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!target)
            return std::unexpected(fmt::format("Refusing to remove {}: it is not a folder ({})", folder.string(),
                                               os_error_text(errno)));
        struct stat info {};
        // A folder whose device cannot be read is refused like one on another file system.
        if (::fstat(target.get(), &info) != 0 || info.st_dev != root_info.st_dev)
            return std::unexpected(
                fmt::format("Refusing to remove {}: it is on another file system than {}", folder.string(), root.string()));
    }
    // Looked up through target, so the marker is in the very folder that will be emptied. A link
    // of that name does not count.
    struct stat marker {};
    if (::fstatat(target.get(), std::string(kOwnedFolderMarker).c_str(), &marker, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(marker.st_mode))
        return std::unexpected(
            fmt::format("Refusing to remove {}: it is not a folder this program created", folder.string()));
    // A folder something still reads goes once it is done with it.
    auto deferred = defer_removal_while_held(root, parent.get(), resolved.parent_path(), name, target.get());
    if (!deferred) return std::unexpected(deferred.error());
    // The folder was moved aside and its removal queued. The caller gets success although the
    // contents are still on disk, and a later failure of that removal is not reported to it.
    if (*deferred) return {};
    if (auto emptied = empty_folder(target.get(), resolved, root_info.st_dev); !emptied) return emptied;
    // Works only on an empty folder, so a file added since the emptying makes this fail instead of
    // being lost.
    if (::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) != 0)
        return std::unexpected(fmt::format("Cannot remove {}: {}", resolved.string(), os_error_text(errno)));
    return {};
}

std::expected<void, std::string> mark_owned_folder(const std::filesystem::path& folder) {
    const auto marker = folder / kOwnedFolderMarker;
    // Without O_EXCL and O_TRUNC, marking a folder again succeeds and leaves an existing marker as
    // it is; a link in its place makes the open fail. The folder must already exist. Nothing is
    // written, as only the marker's presence as a regular file is tested.
    UniqueFd fd(::open(marker.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(fmt::format("Cannot create {}: {}", marker.string(), os_error_text(errno)));
    return {};
}

bool is_owned_folder(const std::filesystem::path& folder) {
    struct stat info {};
    const auto marker = folder / kOwnedFolderMarker;
    // Any error, such as a missing folder, counts as not owned. This looks by path, so the answer
    // holds only for that moment; remove_session_folder makes the same test again on its open
    // folder.
    return ::lstat(marker.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace narvo::platform
