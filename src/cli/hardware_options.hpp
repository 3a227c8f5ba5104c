#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace narvo {

// The hardware argument group shared by the one-shot app-start and tx-send and
// the REPL's hw-set: nine switches, each absent unless given.
struct HardwareOptions {
    std::optional<std::string> hardware_type;
    std::optional<std::string> protocol;
    std::optional<std::uint32_t> channel;
    std::optional<std::uint32_t> bitrate;
    std::optional<std::uint32_t> data_baudrate;
    std::optional<std::string> port;
    std::optional<std::uint32_t> usb_serial_baudrate;
    std::optional<std::uint32_t> usb_timeout_ms;
    std::optional<std::string> socketcan_interface;
    friend bool operator==(const HardwareOptions&, const HardwareOptions&) = default;
};

// Adds --type, --protocol, --channel, --bitrate, --data-bitrate, --port,
// --serial-baudrate, --timeout and --iface (group "HardwareOptions"); parsed
// values land in `target`, which must outlive the parse.
void add_hardware_options(CLI::App& command, HardwareOptions& target);

}  // namespace narvo
