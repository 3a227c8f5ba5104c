/*
 * Settles which format a log export uses when the request may leave it open.
 */
#include "command/file_request_rules.hpp"

namespace narvo {

std::string export_format_for(std::string_view path, const std::optional<std::string>& format) {
    if (format) return *format;
    const std::size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    // "trace.blf" gives "blf", "trace." an empty text. The name ".." needs its own test because
    // its last dot is not the first character.
    if (dot == std::string_view::npos || dot == 0 || name == "..") return "asc";
    return std::string(name.substr(dot + 1));
}

}  // namespace narvo
