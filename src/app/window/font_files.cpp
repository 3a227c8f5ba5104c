#include "app/window/font_files.hpp"

#include <system_error>

#include "platform/read_file.hpp"

namespace narvo {

std::optional<FontFile> read_first_font(std::span<const std::string_view> candidates) {
    for (std::string_view candidate : candidates) {
        const std::filesystem::path path(candidate);
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) continue;
        auto bytes = platform::read_file_bytes(path);
        if (bytes && !bytes->empty()) return FontFile{path, std::move(*bytes)};
    }
    return std::nullopt;
}

}  // namespace narvo
