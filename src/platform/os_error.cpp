#include "platform/os_error.hpp"

#include <fmt/format.h>

#include <cstring>

namespace narvo::platform {

std::string os_error_text(int error_number) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in buffer.
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", text, error_number);
}

std::string file_error_text(std::string_view action, const std::filesystem::path& path, int error_number) {
    return fmt::format("Cannot {} {}: {}", action, path.string(), os_error_text(error_number));
}

} // namespace narvo::platform
