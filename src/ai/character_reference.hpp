#pragma once

// Reading an HTML character reference ("&amp;", "&#47;", "&#x2F;").

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace narvo {

// The character reference at the start of `text` as UTF-8, with the bytes it
// takes; nothing when there is none.
std::optional<std::pair<std::string, std::size_t>> character_reference(std::string_view text);

}  // namespace narvo
