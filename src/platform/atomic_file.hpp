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
    Follow,   // the user's own link: the file it points to is replaced, the link kept (see replacement_target)
    Replace,  // a folder others may write to: the link itself is replaced, its target untouched
};

// Writes bytes to "<target>.tmp", flushes it to disk and renames it over target,
// then flushes the folder. Readers see either the old or the new file, never a
// part. On failure the previous target is untouched and the ".tmp" file removed.
// A target that is a symbolic link keeps the link and the file it points to
// is replaced (under the rules of replacement_target), unless `link` says to
// replace the link itself.
// `before_rename` (tests only) runs once the temporary file is complete and synced.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                                       FileAccess access = FileAccess::Normal,
                                                       TargetLink link = TargetLink::Follow,
                                                       const std::function<void()>& before_rename = {});

// The same replacement without flushing the file or its folder to the disk,
// for a cache the program can make again: readers still see the old or the
// new file whole, while a system crash may lose the newest bytes. A link at
// target is replaced, never followed.
std::expected<void, std::string> replace_cache_file(const std::filesystem::path& target, std::string_view bytes);

// Takes the bytes of a file being written, piece after piece.
using FileBytesSink = std::function<void(std::string_view)>;
// What writes a file's bytes, in order, to the sink it is given.
using FileBytesSource = std::function<void(const FileBytesSink&)>;

// The same as write_file_atomically, with the bytes handed over piece by piece
// by `source` while the temporary file is written, so a large file need not
// be held whole in memory, and the disk writes the pieces while the later
// ones are made. A piece the disk refuses fails the write; the pieces after
// it are dropped.
std::expected<void, std::string> write_file_atomically_streamed(const std::filesystem::path& target,
                                                                const FileBytesSource& source,
                                                                FileAccess access = FileAccess::Normal,
                                                                TargetLink link = TargetLink::Follow,
                                                                const std::function<void()>& before_rename = {});

// The same inside a folder already opened (folder_fd): the file called
// target's last component there is replaced, whatever entry (a link
// included) is at that name; target names the file in messages.
std::expected<void, std::string> write_file_atomically_at(int folder_fd, const std::filesystem::path& target,
                                                          std::string_view bytes, FileAccess access = FileAccess::Normal,
                                                          const std::function<void()>& before_rename = {});

// The rules every atomic replacement follows, for writers that stream into the
// temporary file themselves:
// The file really replaced at target. A write replaces a regular file, a
// folder's absent name, or the file a symbolic link of the user's leads to when
// that is a regular file or an absent name in an existing folder (the link is
// kept). Anything else is refused and left as it is: a device, FIFO or socket
// ("Cannot replace {path}: it is not a regular file"), a link to one of those
// or to a folder ("Cannot replace {path}: it links to {target}, which is not a
// regular file"), a link chain that does not resolve (the system's text).
// A folder at target itself is left to the rename, which fails on it.
std::expected<std::filesystem::path, std::string> replacement_target(const std::filesystem::path& target);
// Creates "<destination>.tmp" fresh for writing: a stale file or a link planted
// at that name is removed first and never followed. A failure names its step
// ("replace" when the stale file cannot be removed, else "create") and errno.
struct ReplacementTempError {
    std::string_view action;
    int error = 0;
};
std::expected<UniqueFd, ReplacementTempError> create_replacement_temp(const std::filesystem::path& temp, unsigned mode);
// The same for the name temp inside an opened folder.
std::expected<UniqueFd, ReplacementTempError> create_replacement_temp(int folder_fd, const std::filesystem::path& temp,
                                                                      unsigned mode);

// Flushes a folder's entries (new, renamed or removed files) to disk.
std::expected<void, std::string> fsync_directory(const std::filesystem::path& dir);

} // namespace narvo::platform
