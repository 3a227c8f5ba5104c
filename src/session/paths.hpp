#pragma once

// Where temporary log sessions live and which files of a session are chunks.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/read_file.hpp"
#include "platform/unique_fd.hpp"

namespace narvo {

inline constexpr std::string_view kCurrentSessionFolderName = "current-session.nrvlog";
// Left in a session folder once its frames were exported or saved elsewhere:
// a recovered session without it is kept aside when a new measurement starts.
inline constexpr std::string_view kSessionExportedMarker = ".narvo-exported";

// The trimmed `temp_directory` setting when it is not blank, else the user's
// private state folder joined with "log-sessions"
// ($XDG_STATE_HOME/Narvo/log-sessions, else ~/.local/state/Narvo/log-sessions).
std::filesystem::path log_sessions_root(std::string_view temp_directory);
// log_sessions_root, made ready for use: the default root is created private
// (mode 0700) and refused when it is a link or another user owns it; a folder
// set in the settings is used as given.
std::expected<std::filesystem::path, std::string> ensure_log_sessions_root(std::string_view temp_directory);
// "current-session.nrvlog" directly under the root.
std::filesystem::path current_session_path(std::string_view temp_directory);
// Whether `path` names the temporary session (canonical forms compared when
// both exist, else the paths as given, component by component).
bool is_current_session_path(const std::filesystem::path& path, std::string_view temp_directory);

// Writes the exported marker into the session folder.
std::expected<void, std::string> mark_session_exported(const std::filesystem::path& session_folder);
// Whether the session folder holds the exported marker.
bool is_session_exported(const std::filesystem::path& session_folder);

// Whether a file name is a chunk's: its extension is exactly "nrvbin" (or
// "partial" when asked for).
bool is_chunk_file_name(const std::filesystem::path& name, bool include_partial);
// The next entry of the folder whose name is a chunk's, or nothing at the end;
// unreadable entries are skipped.
std::optional<std::filesystem::path> accept_chunk_dir_entry(std::filesystem::directory_iterator& entries,
                                                            bool include_partial);
// The chunk files of a "chunks" folder in directory order (unsorted).
std::expected<std::vector<std::filesystem::path>, std::string> list_session_chunk_files(
    const std::filesystem::path& chunks_folder, bool include_partial);

// A session folder and its "chunks" folder opened for a repair, neither
// reached through a link: whatever is done to the session's files through
// them stays inside the session.
struct OpenedSessionFolders {
    platform::UniqueFd session;
    platform::UniqueFd chunks;
};
// Opens both folders; a link or a file in place of either is refused
// ("Refusing to use the folder {path}: it is a link or not a folder"), any
// other failure names the folder with the system's text ("Cannot open {path}: ...").
std::expected<OpenedSessionFolders, std::string> open_session_folders(const std::filesystem::path& session_folder);
// The names of the chunk files in an opened "chunks" folder, in directory order.
std::expected<std::vector<std::string>, std::string> list_chunk_file_names(int chunks_folder_fd, bool include_partial);

// Opens the chunk file `name` of an opened "chunks" folder for reading: a
// regular file only, never reached through a link. A refusal says why, as
// ignored_chunk_text shows it ("it is a link, which a session never holds").
// `shown` is the chunk's path for messages.
std::expected<platform::OpenedFile, std::string> open_session_chunk(int chunks_folder_fd, const std::filesystem::path& name,
                                                                   const std::filesystem::path& shown);
// "Ignored {path}: {reason}": a chunk file that a session reader leaves alone.
std::string ignored_chunk_text(const std::filesystem::path& path, std::string_view reason);

}  // namespace narvo
