#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "cli/hardware_options.hpp"
#include "cli/session.hpp"

namespace narvo {

// Words of --type and --protocol, compared with ASCII lower-cased and every
// '_' and '-' removed.
std::optional<HardwareType> hardware_type_from_word(std::string_view word);
std::optional<CanProtocol> can_protocol_from_word(std::string_view word);

// Applies the options given to the session's hardware settings. Refused while
// a measurement runs; an unknown type or SocketCAN changes nothing; an unknown
// protocol leaves the type already applied and nothing after it.
std::expected<void, std::string> apply_hardware_options(CliSession& session, const HardwareOptions& options);

// The three status lines ("Hardware: ...", "USB-COM: ...", "SocketCAN: ...").
std::string cli_hardware_status_text(const CliSession& session);
void print_cli_hardware_status(const CliSession& session);

}  // namespace narvo
