#pragma once

// The actions of send_message and set_signal as their canonical text: their
// arguments evaluated, their data bytes written out.

#include <expected>
#include <string>
#include <string_view>

namespace narvo {

struct ScriptExecContext;

std::expected<std::string, std::string> normalize_send_message(std::string_view statement, ScriptExecContext& ctx);
std::expected<std::string, std::string> normalize_set_signal(std::string_view statement, ScriptExecContext& ctx);

}  // namespace narvo
