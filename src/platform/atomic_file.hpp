#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/unique_fd.hpp"

namespace narvo::platform {

enum class FileAccess {
    Normal,     // a new file gets mode 0666 less the umask; a replaced file keeps its mode
    OwnerOnly,  // the file always gets mode 0600 (credentials)
};

// What a symbolic link found at the target means.
enum class TargetLink {
    Follow,   // the user's own link: the file it points to is replaced, the link kept
    Replace,  // a folder others may write to: the link itself is replaced, its target untouched
};

// Writes bytes to "<target>.tmp", flushes it to disk and renames it over target,
// then flushes the folder. Readers see either the old or the new file, never a
// part. On failure the previous target is untouched and the ".tmp" file removed.
// A target that is a symbolic link keeps the link and the file it points to
// is replaced, unless `link` says to replace the link itself.
// `before_rename` (tests only) runs once the temporary file is complete and synced.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                                       FileAccess access = FileAccess::Normal,
                                                       TargetLink link = TargetLink::Follow,
                                                       const std::function<void()>& before_rename = {});

// The rules every atomic replacement follows, for writers that stream into the
// temporary file themselves:
// The file really replaced: the end of a symbolic-link chain at target (the link is kept).
std::filesystem::path replacement_target(const std::filesystem::path& target);
// Creates "<destination>.tmp" fresh for writing: a stale file or a link planted
// at that name is removed first and never followed. A failure names its step
// ("replace" when the stale file cannot be removed, else "create") and errno.
struct ReplacementTempError {
    std::string_view action;
    int error = 0;
};
std::expected<UniqueFd, ReplacementTempError> create_replacement_temp(const std::filesystem::path& temp, unsigned mode);

// Flushes a folder's entries (new, renamed or removed files) to disk.
std::expected<void, std::string> fsync_directory(const std::filesystem::path& dir);

} // namespace narvo::platform
