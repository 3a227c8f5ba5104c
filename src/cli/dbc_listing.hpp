#pragma once

#include <optional>
#include <span>
#include <string>

#include "dbc/model.hpp"

namespace narvo {

// The message table of a DBC: header, 50 dashes, one row per message sorted by
// identifier as stored (extended ones last); with a query only messages whose
// name contains it, ignoring case.
std::string format_dbc_messages(std::span<const Message> messages, const std::optional<std::string>& query);
void print_dbc_messages(std::span<const Message> messages, const std::optional<std::string>& query);

}  // namespace narvo
