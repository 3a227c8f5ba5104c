#pragma once

#include <string>
#include <string_view>

#include "project/settings.hpp"

namespace narvo {

// The body of the request that writes the user-facing answer from the evidence.
std::string build_final_answer_prompt(AiProvider provider, std::string_view model, std::string_view request,
                                      std::string_view evidence);

// Whether the text holds a Hangul syllable (U+AC00 to U+D7A3).
bool contains_hangul_syllable(std::string_view text);

}  // namespace narvo
