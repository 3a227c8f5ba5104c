#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace narvo::platform {

// The file that marks a folder as made by this program (a log session, a
// loaded-log cache): only marked folders are ever deleted as a whole.
inline constexpr std::string_view kOwnedFolderMarker = ".narvo-owned";

// Writes the marker into a folder the program has just created.
std::expected<void, std::string> mark_owned_folder(const std::filesystem::path& folder);
// Whether the folder holds the marker as a regular file.
bool is_owned_folder(const std::filesystem::path& folder);

// Removes folder and everything in it, but only when folder (with symbolic links
// resolved) lies strictly inside sessions_root (also resolved) and holds the
// owned-folder marker: never the root itself, never anything outside it, never
// with a root of "/" or the home folder. The walk goes by folder descriptors
// and never follows a link nor enters another file system: symbolic links
// inside the folder are removed as links, what they point to is left alone,
// and a mount inside stops the delete. A folder held by a FolderHold is
// moved aside at once and removed when its last hold goes (folder_hold.hpp).
std::expected<void, std::string> remove_session_folder(const std::filesystem::path& sessions_root,
                                                       const std::filesystem::path& folder);

} // namespace narvo::platform
