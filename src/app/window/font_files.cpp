/*
 * Takes the first candidate path that can be mapped and moves the open mapping into the result,
 * which then owns it.
 */
#include "app/window/font_files.hpp"

namespace narvo {

std::optional<FontFile> read_first_font(std::span<const std::string_view> candidates) {
    for (std::string_view candidate : candidates) {
        const std::filesystem::path path(candidate);
        if (auto mapped = platform::MappedFile::open(path, kMaxFontFileBytes)) return FontFile{path, std::move(*mapped)};
    }
    return std::nullopt;
}

}  // namespace narvo
