#pragma once

// How a script block run, a statement or an evaluation ends: completed, by a
// return with its value, by stop or abort, or with an error message.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace narvo {

enum class ScriptOutcomeKind : std::uint8_t { Completed, Return, Stop, Abort, Error };

struct ScriptBlockOutcome {
    ScriptOutcomeKind kind = ScriptOutcomeKind::Completed;
    std::optional<double> value;  // Return
    std::string text;             // Abort reason or Error message

    static ScriptBlockOutcome error(std::string message) {
        return ScriptBlockOutcome{ScriptOutcomeKind::Error, std::nullopt, std::move(message)};
    }
    friend bool operator==(const ScriptBlockOutcome&, const ScriptBlockOutcome&) = default;
};

// A value, or the outcome that ends the evaluation (an error, or the stop or
// abort of a user function called inside it).
template <typename T>
using ScriptValue = std::expected<T, ScriptBlockOutcome>;

}  // namespace narvo
