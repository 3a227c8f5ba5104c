/*
 * Opens folders by descriptor so that a link in the place of a checked component makes the open
 * fail. The path version splits a relative path and calls the single version for each name, each
 * time starting from the folder just opened, so a later rename of a parent cannot redirect the
 * walk.
 */
#include "platform/folder_no_link.hpp"

#include <cerrno>
#include <fcntl.h>

#include <fmt/format.h>

#include "platform/os_error.hpp"

namespace narvo::platform {

std::expected<UniqueFd, std::string> open_folder_no_link(int parent_fd, const std::filesystem::path& name,
                                                         const std::filesystem::path& shown) {
    UniqueFd folder(::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder) return folder;
    // Saved at once, since building the text may change errno; it is put back for callers that
    // read it.
    const int error = errno;
    std::string text = error == ELOOP || error == ENOTDIR
                           ? fmt::format("Refusing to use the folder {}: it is a link or not a folder", shown.string())
                           : file_error_text("open", shown, error);
    errno = error;
    return std::unexpected(std::move(text));
}

std::expected<UniqueFd, std::string> open_folder_path_no_link(int base_fd, const std::filesystem::path& relative,
                                                              const std::filesystem::path& base_shown) {
    // openat ignores base_fd for an absolute path, which would leave the base.
    if (relative.has_root_path()) {
        return std::unexpected(fmt::format("Refusing to use the folder {}: it is not below {}", relative.string(),
                                           base_shown.string()));
    }
    std::filesystem::path shown = base_shown;
    UniqueFd current;
    for (const std::filesystem::path& part : relative) {
        // "a/./b/" has the parts "a", ".", "b" and an empty one; only "a" and "b" are opened.
        if (part.empty() || part == ".") continue;
        shown /= part;
        if (part == "..") {
            return std::unexpected(fmt::format("Refusing to use the folder {}: it is not below {}", shown.string(),
                                               base_shown.string()));
        }
        // The first name is opened from base_fd, which stays the caller's; later ones from
        // current, which is replaced only after the open worked.
        auto next = open_folder_no_link(current ? current.get() : base_fd, part, shown);
        if (!next) return std::unexpected(next.error());
        current = std::move(*next);
    }
    if (!current) {
        // Nothing to walk: the base itself, under a descriptor of its own.
        return open_folder_no_link(base_fd, ".", base_shown);
    }
    return current;
}

}  // namespace narvo::platform
