#pragma once

#include <string>
#include <string_view>

namespace narvo {

// The user section of the built-in command reference, trimmed.
std::string user_help_text();

// The section between "<!-- {name}_START -->" and "<!-- {name}_END -->" of a
// reference, trimmed; the whole reference trimmed when a marker is missing.
std::string reference_section(std::string_view reference, std::string_view section_name);

}  // namespace narvo
