#pragma once

// The two annotations of the program's own inside A2L files, as the parser
// reads them: "NARVO_SESSION:name=...;bus=...;cro=0x...;dto=0x...;mode=CAN|CAN_FD;timeout=..."
// and "NARVO_VARIABLE:enabled=1;event=10ms;event_id=1;datatype=U16;elements=...",
// each element "index:T|W:event:offset:type:size:hex path".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xcp/session.hpp"

namespace narvo {

inline constexpr std::string_view kA2lSessionPrefix = "NARVO_SESSION:";
inline constexpr std::string_view kA2lVariablePrefix = "NARVO_VARIABLE:";

struct A2lVariableAnnotation {
    XcpEventRate event;
    bool enabled = false;
    std::vector<XcpArrayElement> elements;
    std::optional<XcpDataType> data_type;  // the "datatype" override
};

struct A2lSessionAnnotation {
    std::optional<std::string> name;
    std::optional<XcpTransportConfig> transport;
};

// Addresses, dimensions and identifiers: decimal, or hexadecimal after 0x; one '+' allowed.
std::optional<std::uint64_t> parse_a2l_u64(std::string_view text);

// The text of the annotation token, without its prefix; none means no token.
// The text is split at ';' into key=value pairs, key and value trimmed, the key
// matched without regard to ASCII case; pieces without '=' are ignored and a
// repeated key keeps its last value.
A2lVariableAnnotation parse_a2l_variable_annotation(std::optional<std::string_view> text);
A2lSessionAnnotation parse_a2l_session_annotation(std::string_view text);

}  // namespace narvo
