#pragma once

// Runs one typed command against the window's data. Reads the context only:
// commands that need the window to act return a request in their outcome.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/context.hpp"
#include "command/local_command.hpp"
#include "command/outcome.hpp"

namespace narvo {

CommandOutcome execute_local_command(const CommandContext& context, const LocalCommand& command);

// The loaded DBCs by bus with their message and signal counts: the figures of
// dbc_summary and of the top panel's status area.
outcome::DbcSummary summarize_dbcs(const DbcDatabaseMap& dbcs);

// The label of a decoded value in a value-description text ("{value} = {label}"
// or "{value}: {label}" lines), the raw value found through factor and offset.
std::optional<std::string> lookup_value_label(double value, double factor, double offset, std::string_view descriptions);

}  // namespace narvo
