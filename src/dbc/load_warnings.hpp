#pragma once

// What a DBC holds that loads but cannot be decoded as written: statements that
// were skipped because they could not be read, messages of the text that were
// not read, an identifier used by a standard and an extended message, signals
// longer than 64 bits, of length 0 or reaching past their message, messages
// longer than 64 bytes. Decoding such signals stays defined.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "dbc/model.hpp"

namespace narvo {

// Most warnings shown one per line; the rest are counted in one more line.
inline constexpr std::size_t kShownDbcWarnings = 20;

// One sentence per finding: the skipped statements in text order, then the
// findings in the order of the messages.
std::vector<std::string> dbc_load_warnings(const DBC& dbc, std::string_view text);

// The console lines for `warnings`: the first kShownDbcWarnings, then
// "... and {} more DBC warnings" when there are more.
std::vector<std::string> dbc_warning_lines(const std::vector<std::string>& warnings);

}  // namespace narvo
