#pragma once

// The request body of one analysis planner round, for the local model server
// and reshaped for the hosted providers.

#include <cstdint>
#include <string>
#include <string_view>

#include "project/settings.hpp"

namespace narvo {

std::string build_planner_prompt(std::string_view model, std::string_view request, std::string_view evidence,
                                 std::uint64_t round, bool thinking);

std::string shape_planner_request(AiProvider provider, std::string_view model, std::string_view request,
                                  std::string_view evidence, std::uint64_t round, bool thinking);

}  // namespace narvo
