#pragma once

// The second stage of A2L reading: the token list's /begin ... /end structure
// is checked, and its MEASUREMENT and CHARACTERISTIC blocks become calibration
// variables (COMPU_METHOD and RECORD_LAYOUT blocks lend units and data types).
// The program's own annotations carry what A2L has no place for: the session
// annotation ("NARVO_SESSION:", the session's name and transport) and the
// variable annotation ("NARVO_VARIABLE:", enabled flag, event, exact data
// type and saved element selections).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "xcp/a2l/text_reader.hpp"
#include "xcp/session.hpp"

namespace narvo {

struct A2lDefinition {
    std::vector<XcpVariable> variables;  // by symbol name, then address
    std::optional<std::string> session_name;
    std::optional<XcpTransportConfig> transport;  // only when complete and valid
    std::vector<std::string> notes;               // what the load leaves out or doubts, one sentence each

    friend bool operator==(const A2lDefinition&, const A2lDefinition&) = default;
};

// Reads the file and every file it includes; the first error ends the read.
std::expected<A2lDefinition, std::string> parse_a2l(const std::filesystem::path& path);

// The same over a token list already read.
std::expected<A2lDefinition, std::string> parse_a2l_tokens(const std::vector<A2lToken>& tokens);

}  // namespace narvo
