#pragma once

// The syntax check of one script: nothing when the script is accepted, else
// the first problem found as one sentence ("Line {}: ..." for a line's fault).
// Stricter than the runtime: declared locals and system variables, argument
// counts, recursion and nesting depth are checked before anything runs.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace narvo {

// What one check did: the function bodies its recursion walk read, each at
// most once whatever the number of call paths. A call chain longer than the
// runtime's nesting limit is refused with the name of the script (`script_name`),
// the line and the name of the chain's first function.
struct ScriptCheckWork {
    std::size_t function_visits = 0;
};

// The most bytes a script's joined source may hold to be checked, armed and
// run: far above any real script, so that reading one never holds the window.
inline constexpr std::size_t kMaxScriptSourceBytes = std::size_t{1} << 20;

std::optional<std::string> check_script_syntax(std::string_view source, const std::vector<std::string>& system_variables,
                                               ScriptCheckWork* work = nullptr, std::string_view script_name = {});

}  // namespace narvo
