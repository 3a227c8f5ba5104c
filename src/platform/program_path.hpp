#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace narvo::platform {

// The executable file `name` in the absolute elements of PATH (empty and
// relative elements, which would mean the current folder, are skipped).
std::optional<std::filesystem::path> find_program_on_path(std::string_view name);

// The full path of the running executable.
std::optional<std::filesystem::path> current_executable_path();

} // namespace narvo::platform
