#pragma once

// A stored file the program rewrites on its own (settings, a session's
// manifest) that it could not read is never overwritten: before the first
// write it is kept aside, so the user can still look into it.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace narvo::platform {

// "<path>.unreadable": where a file that could not be read is kept.
std::filesystem::path unreadable_file_path(const std::filesystem::path& path);

// Moves the regular file at path (the name path's last component inside the
// opened folder folder_fd; any path with AT_FDCWD) to "<path>.unreadable",
// replacing an older file of that name, and returns where it is now; nothing
// when no file is there any more. Anything but a regular file is never moved
// and the file must not be written: a link ("Not writing {path}: it links to
// a file that could not be read ({reason})") or a FIFO, device, socket or
// folder ("Not writing {path}: it is not a regular file").
std::expected<std::optional<std::filesystem::path>, std::string> set_aside_unreadable_file(
    int folder_fd, const std::filesystem::path& path, std::string_view reason);

} // namespace narvo::platform
