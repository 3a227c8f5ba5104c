#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace narvo::platform {

// Removes folder and everything in it, but only when folder (with symbolic links
// resolved) lies strictly inside sessions_root (also resolved): never the root
// itself, never anything outside it. Symbolic links inside the folder are
// removed as links; what they point to is left alone.
std::expected<void, std::string> remove_session_folder(const std::filesystem::path& sessions_root,
                                                       const std::filesystem::path& folder);

} // namespace narvo::platform
