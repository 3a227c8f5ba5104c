#pragma once

// The answer written straight from a successful signal.threshold result.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace narvo {

std::optional<std::string> describe_threshold_evidence(std::string_view request, std::string_view results);
std::vector<std::string> localize_link_labels(std::vector<std::string> rows);
std::string format_unit_suffix(std::string_view unit);

}  // namespace narvo
