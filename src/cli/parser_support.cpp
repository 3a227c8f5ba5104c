#include "cli/parser_support.hpp"

#include "cli/hardware_options.hpp"

#include <fmt/format.h>

#include <memory>
#include <sstream>

namespace narvo {

void add_hardware_options(CLI::App& command, HardwareOptions& target) {
    const std::string group = "HardwareOptions";
    add_optional_option(command, "--type", target.hardware_type, "HARDWARE_TYPE")->group(group);
    add_optional_option(command, "--protocol", target.protocol, "PROTOCOL")->group(group);
    add_optional_option(command, "--channel", target.channel, "CHANNEL")->group(group);
    add_optional_option(command, "--bitrate", target.bitrate, "BITRATE")->group(group);
    add_optional_option(command, "--data-bitrate", target.data_baudrate, "DATA_BAUDRATE")->group(group);
    add_optional_option(command, "--port", target.port, "PORT")->group(group);
    add_optional_option(command, "--serial-baudrate", target.usb_serial_baudrate, "USB_SERIAL_BAUDRATE")->group(group);
    add_optional_option(command, "--timeout", target.usb_timeout_ms, "USB_TIMEOUT_MS")->group(group);
    add_optional_option(command, "--iface", target.socketcan_interface, "SOCKETCAN_INTERFACE")->group(group);
}

namespace {

class HiddenAliasFormatter : public CLI::Formatter {
public:
    std::string make_subcommand(const CLI::App* sub) const override {
        std::stringstream out;
        CLI::detail::format_help(out, sub->get_name(), sub->get_description(), get_column_width());
        return out.str();
    }
};

}  // namespace

CLI::Validator unsigned_number_check() {
    return CLI::Validator(
        [](std::string& value) {
            return value.starts_with('-') ? "Value " + value + " is not a non-negative number" : std::string();
        },
        "");
}

void use_hidden_alias_formatter(CLI::App& command) { command.formatter(std::make_shared<HiddenAliasFormatter>()); }

CLI::App* add_help_subcommand(CLI::App& command, std::vector<std::string>& words) {
    CLI::App* help = command.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
    help->add_option("COMMAND", words, "Subcommand whose help to print");
    return help;
}

std::string help_text(const CLI::App& command) {
    // App::help would describe the subcommand that was parsed (help itself).
    return command.get_formatter()->make_help(&command, command.get_name(), CLI::AppFormatMode::Normal);
}

std::string help_subcommand_text(const CLI::App& command, const std::vector<std::string>& words) {
    if (words.empty()) return help_text(command);
    const CLI::App* target = &command;
    for (const std::string& word : words) {
        const CLI::App* found = nullptr;
        for (const CLI::App* sub : target->get_subcommands({})) {
            if (sub->check_name(word)) found = sub;
        }
        if (!found) return fmt::format("error: unrecognized subcommand '{}'\n\n{}", word, help_text(command));
        target = found;
    }
    return help_text(*target);
}

}  // namespace narvo
