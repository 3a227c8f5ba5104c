/*
 * Turns a path's last component into the lower-case extension that the log code picks a format by,
 * folding only A to Z so the result does not depend on the locale.
 */
#include "logfile/extension.hpp"

#include "base/utf8.hpp"

#include "logfile/text_lines.hpp"

namespace narvo {

std::string log_file_extension(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    if (name == "..") return {};
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    std::string extension = name.substr(dot + 1);
    if (!is_valid_utf8(extension)) return {};
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

}  // namespace narvo
