#pragma once

// The comparison a request states (eight languages, symbols too), written into
// a signal.threshold command; the threshold command inferred from a request;
// and when an equality test needs its discrete state confirmed.

#include <optional>
#include <string>
#include <string_view>

namespace narvo {

enum class ThresholdGuardStatus : std::uint8_t { Unchanged, Applied, Ambiguous };

struct ThresholdGuardResult {
    std::string commands;
    ThresholdGuardStatus status = ThresholdGuardStatus::Unchanged;
    bool corrected = false;
    std::string op;  // ">=", "<=", ">" or "<" with Applied
};

ThresholdGuardResult guard_threshold_comparison(std::string_view request, std::string_view commands);
bool is_ordering_threshold_command(std::string_view commands);
std::string rewrite_threshold_operator(std::string_view line, std::string_view op, bool& found);
std::optional<std::string> infer_threshold_command(std::string_view request, std::string_view evidence);
bool needs_discrete_state_validation(std::string_view commands, std::string_view evidence);

}  // namespace narvo
