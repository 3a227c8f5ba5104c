/*
 * Maps the words of the hardware switches to settings, applies them to a CliSession and prints the
 * session's settings as text. Words are normalised first, so spelling variants share one
 * comparison. Options are applied in a fixed order straight to the session, with no rollback, and
 * the status text reads the same fields back.
 */
#include "cli/hardware_settings.hpp"

#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "base/quoted_name.hpp"
#include "base/terminal_out.hpp"
#include "base/printable_text.hpp"
#include "base/text_trim.hpp"

namespace narvo {
namespace {

// Makes USB-COM, usb_com and usbcom the same word, usbcom. The words compared below must therefore
// be lower case without '_' or '-'.
std::string normalised_word(std::string_view word) {
    std::string out = ascii_lower(word);
    std::erase_if(out, [](char c) { return c == '_' || c == '-'; });
    return out;
}

std::string_view protocol_variant_name(CanProtocol protocol) {
    return protocol == CanProtocol::CanFd ? "CanFd" : "Can20";
}

}  // namespace

// Several words may name one type, and a word that matches none gives nullopt, leaving the error
// text to the caller.
std::optional<HardwareType> hardware_type_from_word(std::string_view word) {
    const std::string w = normalised_word(word);
    if (w == "sim" || w == "simulator") return HardwareType::Simulator;
    if (w == "vector") return HardwareType::Vector;
    if (w == "pcan" || w == "peak") return HardwareType::Pcan;
    if (w == "kvaser") return HardwareType::Kvaser;
    if (w == "socket" || w == "socketcan") return HardwareType::SocketCan;
    if (w == "usb" || w == "usbcom" || w == "slcan") return HardwareType::UsbCom;
    return std::nullopt;
}

std::optional<CanProtocol> can_protocol_from_word(std::string_view word) {
    const std::string w = normalised_word(word);
    if (w == "can" || w == "can20" || w == "classic") return CanProtocol::Can20;
    if (w == "fd" || w == "canfd") return CanProtocol::CanFd;
    return std::nullopt;
}

// Only the type and protocol words can fail, and both are handled before the plain values, so an
// error means that none of those values was copied.
std::expected<void, std::string> apply_hardware_options(CliSession& session, const HardwareOptions& options) {
    if (session.running) return std::unexpected("Stop measurement before changing hardware settings.");
    if (options.hardware_type) {
        const auto type = hardware_type_from_word(*options.hardware_type);
        if (!type) {
            return std::unexpected(fmt::format(
                "Unknown hardware type: {} (use simulator, usb-com, socketcan, peak, kvaser, vector)", *options.hardware_type));
        }
        session.hardware_type = *type;
    }
    if (options.protocol) {
        const auto protocol = can_protocol_from_word(*options.protocol);
        if (!protocol) return std::unexpected(fmt::format("Unknown protocol: {} (use can20 or canfd)", quoted_name(*options.protocol)));
        session.protocol = *protocol;
    }
    // An option that was not given keeps the session's present value. The values are copied
    // without a range check here.
    if (options.channel) session.channel = *options.channel;
    if (options.bitrate) session.bitrate = *options.bitrate;
    if (options.data_baudrate) session.data_baudrate = *options.data_baudrate;
    if (options.port) session.port = *options.port;
    if (options.usb_serial_baudrate) session.usb_serial_baudrate = *options.usb_serial_baudrate;
    if (options.usb_timeout_ms) session.usb_timeout_ms = *options.usb_timeout_ms;
    if (options.socketcan_interface) session.socketcan_interface = *options.socketcan_interface;
    return {};
}

std::string cli_hardware_status_text(const CliSession& session) {
    std::string elapsed = "-";
    // The elapsed time depends on started_at and not on the running flag; without a start time it
    // stays a dash. A start 2.34 seconds ago shows as 2.3s.
    if (session.started_at) {
        const auto since = std::chrono::steady_clock::now() - *session.started_at;
        const float seconds = std::chrono::duration<float>(since).count();
        elapsed = fmt::format("{:.1f}s", seconds);
    }
    // An empty port shows as a dash, while the interface name is printed as it is held, passed
    // through printable_text like the port.
    return fmt::format(
        "Hardware: {} protocol={} channel={} bitrate={} data_bitrate={} active={} elapsed={}\n"
        "USB-COM: port={} serial_baudrate={} timeout_ms={}\n"
        "SocketCAN: iface={}\n",
        hardware_type_label(session.hardware_type), protocol_variant_name(session.protocol), session.channel,
        session.bitrate, session.data_baudrate, session.running, elapsed, session.port.empty() ? "-" : printable_text(session.port),
        session.usb_serial_baudrate, session.usb_timeout_ms, printable_text(session.socketcan_interface));
}

void print_cli_hardware_status(const CliSession& session) {
    print_lines(TerminalStream::Out, cli_hardware_status_text(session));
}

}  // namespace narvo
