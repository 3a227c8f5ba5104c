#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace narvo {

// The export format a request names, else the extension of the path's file
// name (the text after its last '.', when that '.' is not the name's first
// character), else "asc".
std::string export_format_for(std::string_view path, const std::optional<std::string>& format);

}  // namespace narvo
