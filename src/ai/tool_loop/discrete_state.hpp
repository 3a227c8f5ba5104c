#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "project/settings.hpp"

namespace narvo {

// The body of the request that confirms which DBC state an equality test
// means, or the error text.
std::expected<std::string, std::string> build_discrete_state_validation_request(AiProvider provider,
                                                                                std::string_view model,
                                                                                std::string_view request,
                                                                                std::string_view command,
                                                                                std::string_view evidence);

}  // namespace narvo
