#pragma once

// The Script tab's built-in language reference: categories of syntax lines
// and examples, with notes under the last.

#include <span>
#include <string_view>

namespace narvo {

struct ScriptApiCategory {
    std::string_view title;
    std::span<const std::string_view> lines;
    std::span<const std::string_view> notes;
};

std::span<const ScriptApiCategory> script_api_categories();

}  // namespace narvo
