#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace narvo {

// Reads a text file line by line through a 2 MiB buffer: lines end at LF, a CR
// before the LF is dropped, the last line needs no line end. Each line goes to
// `on_line`. Fails with the I/O error's text when the file cannot be opened or
// read, and with "stream did not contain valid UTF-8" at the first line that is
// not UTF-8.
std::expected<void, std::string> read_text_log_lines(const std::filesystem::path& path,
                                                     const std::function<void(std::string_view)>& on_line);

}  // namespace narvo
