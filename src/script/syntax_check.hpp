#pragma once

// The syntax check of one script: nothing when the script is accepted, else
// the first problem found as one sentence ("Line {}: ..." for a line's fault).
// Stricter than the runtime: declared locals and system variables, argument
// counts, recursion and nesting depth are checked before anything runs.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace narvo {

std::optional<std::string> check_script_syntax(std::string_view source, const std::vector<std::string>& system_variables);

}  // namespace narvo
