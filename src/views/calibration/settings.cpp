/*
 * Decides what the session settings show and accept, without drawing anything: typed text becomes
 * an identifier, a bus becomes a label and a transport mode, and session state becomes file names
 * and the state of the Reload button. Everything that depends on a bus looks up the first input on
 * it, so the label and the CAN FD choice come from the same input. No state is kept between calls;
 * the only objects changed are the transports passed in by reference.
 */
#include "views/calibration/settings.hpp"

#include "base/ascii_text.hpp"
#include "base/text_trim.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <cctype>

namespace narvo {

namespace {

// When several inputs share a bus the first in the span wins; null means that no input is on it.
const HardwareChannelConfig* first_input_on(std::int32_t bus, std::span<const HardwareChannelConfig> inputs) {
    const auto found = std::ranges::find_if(inputs, [&](const HardwareChannelConfig& c) {
        return static_cast<std::int64_t>(c.logical_bus) == bus;
    });
    return found == inputs.end() ? nullptr : &*found;
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
               const auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return low(x) == low(y);
           });
}

}  // namespace

std::optional<std::uint32_t> parse_xcp_hex_id(std::string_view text) {
    text = trim_ascii(text);
    // The prefix goes before the sign, so "0x+7E0" gives 0x7E0, while a bare "0x" is left empty
    // and rejected below.
    if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    if (text.empty() || text == "+" || text == "-") return std::nullopt;
    if (text.front() == '+') text.remove_prefix(1);
    const auto value = parse_hex_digits(text, 0xFFFFFFFFu);
    if (!value) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

std::string format_xcp_bus_label(std::int32_t bus, std::span<const HardwareChannelConfig> inputs) {
    const HardwareChannelConfig* input = first_input_on(bus, inputs);
    // A name of blanks alone counts as none; any other name is printed untrimmed.
    if (input && !trim_ascii(input->name).empty()) return fmt::format("{} (Bus {})", input->name, bus);
    return fmt::format("Bus {}", bus);
}

bool xcp_bus_is_fd(std::int32_t bus, std::span<const HardwareChannelConfig> inputs) {
    const HardwareChannelConfig* input = first_input_on(bus, inputs);
    return input && input->protocol == CanProtocol::CanFd;
}

void pick_xcp_bus(XcpTransportConfig& transport, std::int32_t bus, std::span<const HardwareChannelConfig> inputs) {
    // Picking the held bus again must not reset the mode: a session set to CAN on a CAN FD bus
    // would otherwise jump back to CAN FD.
    if (bus == transport.channel) return;
    transport.channel = bus;
    transport.mode = xcp_bus_is_fd(bus, inputs) ? XcpTransportMode::CanFd : XcpTransportMode::Classic;
}

bool xcp_session_settings_editable(XcpConnectionState connection) {
    return connection == XcpConnectionState::Disconnected || connection == XcpConnectionState::Failed;
}

std::string definition_file_label(const XcpSession& session, DefinitionRowKind kind) {
    const bool elf = kind == DefinitionRowKind::Elf;
    const auto& path = elf ? session.symbol_path : session.a2l_path;
    const auto source = elf ? XcpDefinitionSource::Elf : XcpDefinitionSource::A2l;
    // A stored path alone is not enough: the definition must be of this row's kind and have
    // yielded variables, so a path whose load gave nothing shows as not loaded.
    if (session.definition_source == source && !session.variables.empty() && path) {
        const std::string name = std::filesystem::path(*path).filename().string();
        if (!name.empty()) return name;
    }
    return elf ? "No ELF / AXF loaded" : "No A2L loaded";
}

std::string default_a2l_file_name(std::string_view session_name) {
    std::string name;
    for (std::size_t i = 0; i < session_name.size();) {
        // The lead byte gives the length of a UTF-8 character, so each multi-byte character
        // becomes one "_" and not one per byte: "Motör 2" gives "Mot_r_2".
        const auto c = static_cast<unsigned char>(session_name[i]);
        std::size_t length = 1;
        if (c >= 0xF0) {
            length = 4;
        } else if (c >= 0xE0) {
            length = 3;
        } else if (c >= 0xC0) {
            length = 2;
        }
        const bool kept = c < 0x80 && (std::isalnum(c) != 0 || c == '-');
        name += kept ? static_cast<char>(c) : '_';
        i += length;
    }
    // This also holds for an empty session name, which gets the fallback too.
    if (std::ranges::all_of(name, [](char c) { return c == '_'; })) return "narvo_calibration";
    return name;
}

std::filesystem::path with_a2l_extension(std::filesystem::path path) {
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    // "x.A2L" is returned as it is, "x" becomes "x.a2l" and "x.v2" becomes "x.a2l". A dot in first
    // place starts a hidden file's name, not an extension, so ".a2l" becomes ".a2l.a2l".
    if (dot != std::string::npos && dot > 0 && ascii_equal_ignoring_case(std::string_view(name).substr(dot + 1), "a2l")) {
        return path;
    }
    path.replace_extension("a2l");
    return path;
}

DefinitionReloadCell definition_reload_cell(const XcpSession& session, const XcpSessionRuntimeView& view,
                                            DefinitionRowKind kind, bool definition_busy) {
    const auto source = kind == DefinitionRowKind::Elf ? XcpDefinitionSource::Elf : XcpDefinitionSource::A2l;
    const bool matching = session.definition_source == source;
    const XcpDefinitionTracking& t = view.definition;
    // After a failed project-time load the stamp is Missing; a file present again may be reloaded.
    const bool present = (t.stamp && t.stamp->present) || (t.pending && t.pending->present);
    const bool editable = xcp_session_settings_editable(view.connection);
    DefinitionReloadCell cell;
    cell.enabled = matching && present && editable && !definition_busy;
    // The highlight does not depend on `enabled`, so a confirmed change shows even while
    // connected.
    cell.highlighted = matching && t.change_confirmed;
    // The hover names the first unmet condition in this order; the last branch is reached only
    // when a load is in progress.
    if (cell.enabled) {
        cell.hover = "Reload the current definition file";
    } else if (!matching) {
        cell.hover = "Load this definition type before reloading.";
    } else if (!present) {
        cell.hover = "Waiting for the definition file to become available.";
    } else if (!editable) {
        cell.hover = "Disconnect before reloading definitions.";
    } else {
        cell.hover = "Another definition file is being loaded.";
    }
    return cell;
}

void normalise_xcp_transport(XcpTransportConfig& transport) {
    // Both frame capacities follow from the mode and overwrite what was stored, so this has to run
    // again after a mode change.
    const std::uint64_t capacity = transport.mode == XcpTransportMode::CanFd ? 64 : 8;
    transport.max_cto = capacity;
    transport.max_dto = capacity;
    transport.timeout_ms = std::clamp<std::uint64_t>(transport.timeout_ms, 10, 5000);
}

}  // namespace narvo
