#pragma once

// The rules behind the session settings grid and its definition rows: hex
// identifier texts, the Bus labels and the transport a bus allows, which
// settings a connection state leaves editable, the file names shown, the A2L
// file name proposed and the extension kept on save, and when Reload is offered.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "hardware/config.hpp"
#include "views/calibration/state.hpp"

namespace narvo {

// Hexadecimal digits with an optional "0x" and one leading "+", within 32 bits.
std::optional<std::uint32_t> parse_xcp_hex_id(std::string_view text);
// "{name} (Bus {n})" from the first input on the bus with a non-blank name, else "Bus {n}".
std::string format_xcp_bus_label(std::int32_t bus, std::span<const HardwareChannelConfig> inputs);
// Whether the first input on the bus carries CAN FD.
bool xcp_bus_is_fd(std::int32_t bus, std::span<const HardwareChannelConfig> inputs);
// Sets the session's bus; picking another bus than the one held also sets CAN FD or CAN from the bus's input.
void pick_xcp_bus(XcpTransportConfig& transport, std::int32_t bus, std::span<const HardwareChannelConfig> inputs);
// Whether the session may be changed (bus, transport, time-out, identifiers, definition files), reloaded or
// removed: only while Disconnected or Failed.
bool xcp_session_settings_editable(XcpConnectionState connection);

enum class DefinitionRowKind : std::uint8_t { Elf, A2l };

// The file name of the row's loaded definition, or "No ELF / AXF loaded" / "No A2L loaded".
std::string definition_file_label(const XcpSession& session, DefinitionRowKind kind);
// Letters, digits and "-" kept, everything else "_"; "narvo_calibration" when nothing else remains.
std::string default_a2l_file_name(std::string_view session_name);
// The path with its extension "a2l" (kept in any letter case, else set).
std::filesystem::path with_a2l_extension(std::filesystem::path path);

struct DefinitionReloadCell {
    bool enabled = false;
    bool highlighted = false;  // the row's loaded definition changed on disk
    std::string hover;
};
DefinitionReloadCell definition_reload_cell(const XcpSession& session, const XcpSessionRuntimeView& view,
                                            DefinitionRowKind kind, bool definition_busy);

// The session's transport as the tab holds it: frame capacities by mode, time-out in 10..5000 ms.
void normalise_xcp_transport(XcpTransportConfig& transport);

}  // namespace narvo
