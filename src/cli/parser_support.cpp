/*
 * Wraps the CLI11 parser with the behaviour shared by the grammars: hardware switches that fill
 * optionals, strict whole-number checks, and the text for help and for refused lines. An integer's
 * text passes through integer_check before the library converts it, so the conversion only meets
 * the plain form written back there. Help words collected by the help subcommand are later walked
 * through the command tree by help_subcommand_text. The targets bound here are held by reference,
 * so they must outlive the parse.
 */
#include "cli/parser_support.hpp"

#include "base/quoted_name.hpp"
#include "cli/hardware_options.hpp"
#include "hardware/config.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <sstream>
#include <string_view>

namespace narvo {

namespace {

IntegerBounds bounds_of(HardwareValueRange range) { return {range.min, range.max}; }

}  // namespace

// A switch that is not given leaves its field empty, which keeps "not given" apart from any value.
// Ranges passed as bounds also appear in the help text, so the two agree; integer switches without
// bounds get the limits of their own type.
void add_hardware_options(CLI::App& command, HardwareOptions& target) {
    const std::string group = "HardwareOptions";
    add_optional_option(command, "--type", target.hardware_type, "HARDWARE_TYPE",
                        "Input type: simulator, usb-com, socketcan, peak, kvaser, vector")->group(group);
    add_optional_option(command, "--protocol", target.protocol, "PROTOCOL", "CAN protocol: can20 or canfd")->group(group);
    add_optional_option(command, "--channel", target.channel, "CHANNEL", "Channel number of a vendor interface (0, 1, ...)")->group(group);
    add_optional_option(command, "--bitrate", target.bitrate, "BITRATE", fmt::format("Nominal bitrate in bit/s ({} to {})", kNominalBitrateRange.min, kNominalBitrateRange.max), bounds_of(kNominalBitrateRange))->group(group);
    add_optional_option(command, "--data-bitrate", target.data_baudrate, "DATA_BAUDRATE",
                        fmt::format("CAN FD data bitrate in bit/s ({} to {})", kDataBitrateRange.min, kDataBitrateRange.max), bounds_of(kDataBitrateRange))
        ->group(group);
    add_optional_option(command, "--port", target.port, "PORT", "Serial port of an SLCAN adapter (e.g. /dev/ttyACM0)")->group(group);
    add_optional_option(command, "--serial-baudrate", target.usb_serial_baudrate, "USB_SERIAL_BAUDRATE",
                        "Serial link bitrate of an SLCAN adapter (e.g. 115200)")->group(group);
    add_optional_option(command, "--timeout", target.usb_timeout_ms, "USB_TIMEOUT_MS",
                        fmt::format("Serial read time-out in ms ({} to {})", kSerialTimeoutMsRange.min, kSerialTimeoutMsRange.max), bounds_of(kSerialTimeoutMsRange))
        ->group(group);
    add_optional_option(command, "--iface", target.socketcan_interface, "SOCKETCAN_INTERFACE",
                        "SocketCAN interface name (e.g. can0)")->group(group);
}

namespace {

// The stock formatter lists a subcommand together with its aliases; printing get_name() alone
// hides them while the parser still matches them.
class HiddenAliasFormatter : public CLI::Formatter {
public:
    std::string make_subcommand(const CLI::App* sub) const override {
        std::stringstream out;
        CLI::detail::format_help(out, sub->get_name(), sub->get_description(), get_column_width());
        return out.str();
    }
};

}  // namespace

// Follows the validator contract of CLI11: an empty result accepts the text, any other result is
// the error. The text comes by reference, so an accepted value can be rewritten in place.
CLI::Validator integer_check(IntegerBounds bounds) {
    return CLI::Validator(
        [bounds](std::string& value) -> std::string {
            std::string_view digits = value;
            const bool negative = digits.starts_with('-');
            if (negative || digits.starts_with('+')) digits.remove_prefix(1);
            const bool all_digits = !digits.empty() && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
            if (!all_digits) return fmt::format("{} is not a whole decimal number", value);
            std::uint64_t magnitude = 0;
            const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
            // Negating in unsigned arithmetic gives the size of the lowest bound without overflow,
            // even for the smallest 64-bit value. With min -128 the result is 128, so "-128" fits
            // and "-129" does not.
            const std::uint64_t lowest_magnitude =
                bounds.min < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(bounds.min) : 0;
            // The error code has to be checked as well: when the digits overflow 64 bits,
            // from_chars leaves magnitude at 0, which could otherwise pass as a valid zero.
            const bool fits = error == std::errc() && end == digits.data() + digits.size() &&
                              (negative ? magnitude <= lowest_magnitude
                                        : magnitude <= bounds.max &&
                                              (bounds.min <= 0 || magnitude >= static_cast<std::uint64_t>(bounds.min)));
            if (!fits) return fmt::format("{} is out of range: use {} to {}", value, bounds.min, bounds.max);
            // "+010" becomes "10" and "-0" becomes "0", so no stray minus sign reaches an unsigned
            // option.
            value = fmt::format("{}{}", negative && magnitude != 0 ? "-" : "", magnitude);
            return {};
        },
        "");
}

// CLI11 hands a parent's formatter to a subcommand when that subcommand is created, which is why
// this has to come first.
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

// remaining(true) also gathers leftovers of nested subcommands. They replace the message unless
// the error is already about extras, so an unknown switch is reported rather than the required
// option missing beside it.
std::string parse_failure_text(const CLI::App& command, const CLI::ParseError& error, const std::vector<std::string>& words) {
    const std::vector<std::string> unexpected = command.remaining(true);
    std::string message =
        unexpected.empty() || dynamic_cast<const CLI::ExtrasError*>(&error) ? error.what() : CLI::ExtrasError(unexpected).what();
    for (const std::string& word : words) message = with_quoted_name(message, word);
    return fmt::format("{}\n\n{}", message, command.help());
}

// Each word is looked up among the direct subcommands of the one found before it, so two words
// descend two levels. The empty filter yields all subcommands, not just parsed ones, and
// check_name accepts aliases too. An unknown word at any depth is answered with the help of the
// top command.
std::string help_subcommand_text(const CLI::App& command, const std::vector<std::string>& words) {
    if (words.empty()) return help_text(command);
    const CLI::App* target = &command;
    for (const std::string& word : words) {
        const CLI::App* found = nullptr;
        for (const CLI::App* sub : target->get_subcommands({})) {
            if (sub->check_name(word)) found = sub;
        }
        if (!found) return fmt::format("error: unrecognized subcommand '{}'\n\n{}", quoted_name(word), help_text(command));
        target = found;
    }
    return help_text(*target);
}

}  // namespace narvo
