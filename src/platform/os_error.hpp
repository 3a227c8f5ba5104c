#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace narvo::platform {

// The system's text for an errno value followed by its number, e.g.
// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// A failed step on a file, naming the file and the system's reason:
// "Cannot {action} {path}: {os_error_text}", e.g. "Cannot write out/: Is a
// directory (os error 21)".
std::string file_error_text(std::string_view action, const std::filesystem::path& path, int error_number);

} // namespace narvo::platform
