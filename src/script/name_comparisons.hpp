#pragma once

// Script names compared in place, and the count of the comparisons that
// searches make, which the tests read to see that no lookup walks all the
// names. A search adds its count once, outside its loop, so the count costs a
// lookup one add.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace narvo {

// The names this thread compared while searching context variables and
// locals (a local found at its slot is no search).
inline thread_local constinit std::uint64_t script_name_comparison_count = 0;
inline std::uint64_t script_name_comparisons() { return script_name_comparison_count; }

// Names are short: comparing them in place beats a call to memcmp.
inline bool same_script_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

}  // namespace narvo
