#pragma once

// Saves a calibration session as an A2L file: each variable a MEASUREMENT or
// CHARACTERISTIC block, and what A2L cannot hold (transport, enabled flag,
// event, exact data type, saved element selections) in the session and
// variable annotations that parse_a2l reads back. The file is replaced
// atomically, so a failed save leaves the earlier file as it was.

#include <expected>
#include <filesystem>
#include <string>

#include "xcp/session.hpp"

namespace narvo {

// The whole text of the file.
std::string a2l_text(const XcpSession& session);

// Writes a2l_text to path; on failure "Failed to save A2L file: {reason}".
std::expected<void, std::string> write_a2l(const std::filesystem::path& path, const XcpSession& session);

// The text with every character other than '_' and ASCII letters and digits
// replaced by '_', and '_' put before a leading digit; "Narvo_Object" when empty.
std::string a2l_identifier(std::string_view text);

// Backslashes and double quotes escaped, carriage returns dropped, line feeds as "\n".
std::string escape_a2l_text(std::string_view text);

}  // namespace narvo
