#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace narvo::platform {

// The absolute elements of a colon-separated search path (PATH,
// LD_LIBRARY_PATH), in order. Empty and relative elements are dropped: the
// system would read them as the current folder.
std::vector<std::filesystem::path> absolute_search_path(std::string_view value);

// The first regular, executable file called name in the absolute elements of
// $PATH (of "/usr/local/bin:/usr/bin:/bin" when PATH is unset).
std::optional<std::filesystem::path> find_program_in_path(std::string_view name);

} // namespace narvo::platform
