#include "base/line_cut.hpp"

#include <fmt/format.h>

namespace narvo {

std::string cut_line(std::initializer_list<std::string_view> parts) {
    std::size_t total = 0;
    for (const std::string_view part : parts) total += part.size();
    std::string line;
    if (total <= kLongestLine) {
        line.reserve(total);
        for (const std::string_view part : parts) line += part;
        return line;
    }
    line.reserve(kLongestLine);
    for (const std::string_view part : parts) {
        if (line.size() >= kLineKeptBytes) break;
        line += part.substr(0, kLineKeptBytes - line.size());
    }
    // A character whose bytes the cut splits goes whole.
    std::size_t end = line.size();
    while (end > 0 && (static_cast<unsigned char>(line[end - 1]) & 0xC0) == 0x80) --end;
    if (end > 0 && static_cast<unsigned char>(line[end - 1]) >= 0xC0) {
        const auto lead = static_cast<unsigned char>(line[end - 1]);
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (line.size() - (end - 1) < length) line.resize(end - 1);
    }
    line += fmt::format("… ({} more bytes)", total - line.size());
    return line;
}

}  // namespace narvo
