/*
 * Turns the text of a script's send or set action into a CAN frame. build_script_action_frame cuts
 * the call into arguments, reads an optional bus, and lets resolve_script_message settle which
 * bus, identifier, length and frame format the message argument means. The payload then comes from
 * the data argument, from zeros, or from the last payload stored for that bus and identifier with
 * one signal encoded into it. What was built goes back into cells.sent_payloads, so the next
 * set_signal on that message carries on from it. Failures travel up as texts in std::expected.
 */
#include "script/actions.hpp"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "dbc/codec.hpp"
#include "script/blocks.hpp"
#include "script/payload.hpp"
#include "script/text.hpp"
#include "script/work_meter.hpp"

namespace narvo {

namespace {

// Caps the size the DBC declares at the frame maximum, because build_script_action_frame sizes
// payload buffers with the result.
std::size_t payload_size_of(const Message& message) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(message.message_size, FramePayload::kMaxLength));
}

// Null covers three cases alike: no entry for the bus, an entry without a database, and an
// identifier its DBC lacks.
const Message* dbc_message(const DbcDatabaseMap& dbcs, std::uint32_t bus, std::uint32_t id) {
    const auto found = dbcs.find(bus);
    if (found == dbcs.end() || !found->second) return nullptr;
    return found->second->message_by_id(id & kFrameIdMask);
}

struct ActionArguments {
    std::optional<std::uint32_t> bus;
    std::string_view message;
    std::vector<std::string_view> rest;
};

}  // namespace

std::expected<std::uint32_t, std::string> parse_script_bus_argument(std::string_view text) {
    std::string_view trimmed = trim_script_text(text);
    bool negative = false;
    std::string_view digits = trimmed;
    // std::from_chars takes a minus but no plus, so the sign is removed by hand and applied
    // afterwards.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A second sign is refused here: "+-5" leaves "-5", which from_chars would accept. The end
    // check refuses trailing text such as "2x".
    if (digits.empty() || digits.front() == '+' || digits.front() == '-' || error != std::errc() ||
        end != digits.data() + digits.size()) {
        return std::unexpected(fmt::format("Invalid bus argument: {}", text));
    }
    if (negative) value = -value;
    // Reading into 64 bits lets a number beyond 32 bits be recognised: 3000000000 is an invalid
    // argument, while -5 passes and fails the next test with its own text.
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        return std::unexpected(fmt::format("Invalid bus argument: {}", text));
    }
    if (value < 1) return std::unexpected(fmt::format("Bus must be 1 or greater: {}", value));
    return static_cast<std::uint32_t>(value);
}

std::expected<ScriptMessageTarget, std::string> resolve_script_message(std::string_view text,
                                                                       std::optional<std::uint32_t> bus,
                                                                       const DbcDatabaseMap& dbcs,
                                                                       std::uint32_t default_bus) {
    const std::string_view trimmed = trim_script_text(text);
    const bool quoted = trimmed.starts_with('"');
    const std::string_view name = strip_script_quotes(trimmed);
    script_work_meter.compared += name.size();
    const auto by_id = [&]() -> std::optional<ScriptMessageTarget> {
        const auto id = parse_script_id(name);
        if (!id) return std::nullopt;
        ScriptMessageTarget target;
        // A bus of 0, given or default, becomes 1.
        target.bus = std::max<std::uint32_t>(1, bus.value_or(default_bus));
        target.id = *id;
        // 0x7FF is the highest 11-bit identifier, so 0x7FF stays standard and 0x800 is extended,
        // unless the DBC message below decides otherwise.
        target.extended = *id >= 0x800;
        if (const Message* message = dbc_message(dbcs, target.bus, *id)) {
            target.message = message;
            target.id = *id & kFrameIdMask;
            target.extended = message_is_extended(message->message_id.value);
            target.payload_size = payload_size_of(*message);
        }
        return target;
    };
    // Unquoted: an identifier when it reads as one. Quoted: a name first.
    if (!quoted) {
        // Unquoted ABC therefore means 0xABC even if a DBC has a message of that name; quotes
        // select the name.
        if (auto target = by_id()) return *target;
    }
    // Each DBC finds its messages of a name through its name map.
    std::optional<ScriptMessageTarget> first;
    std::size_t found = 0;
    for (const auto& [dbc_bus, database] : dbcs) {
        if (!database || (bus && dbc_bus != *bus)) continue;
        const std::span<const std::size_t> places = database->messages_named(name);
        found += places.size();
        // Counting goes on after the first match, because a second one makes the name ambiguous.
        if (places.empty() || first) continue;
        const Message& message = database->dbc.messages[places.front()];
        first = ScriptMessageTarget{dbc_bus, message.message_id.value & kFrameIdMask, payload_size_of(message),
                                    message_is_extended(message.message_id.value), &message};
    }
    if (found == 1) return *first;
    if (found > 1) {
        return std::unexpected(fmt::format("Message '{}' exists on multiple buses. Specify the bus argument.", name));
    }
    // Reached when no DBC has the quoted name, so a quoted "0x123" still works as an identifier.
    if (quoted) {
        if (auto target = by_id()) return *target;
    }
    if (bus) return std::unexpected(fmt::format("Message not found on Bus {}: {}", *bus, name));
    return std::unexpected(fmt::format("Message not found: {}", name));
}

std::string script_frame_text(const CanFrame& frame) {
    // The flag matters as well as the value: 0x123 prints as 0x123 in a standard frame and as
    // 0x00000123 in an extended one.
    const std::string id = frame.is_extended || frame.id > 0x7FF ? fmt::format("0x{:08X}", frame.id)
                                                                 : fmt::format("0x{:03X}", frame.id);
    std::string text = fmt::format("{} Ch {} [{}]", id, frame.bus, frame.data_hex());
    script_work_meter.formatted += text.size();
    return text;
}

std::expected<CanFrame, std::string> build_script_action_frame(const ScriptActionEntry& action, ScriptActionSide side,
                                                               const DbcDatabaseMap& dbcs, std::uint32_t default_bus,
                                                               ScriptSharedCells& cells) {
    const bool window = side == ScriptActionSide::Window;
    const bool send = action.action == "send_message";
    const std::string_view text = action.detail;
    const std::string_view prefix = send ? "send_message(" : "set_signal(";
    // Guarantees the prefix and the closing parenthesis, so the length given to substr below
    // cannot wrap: "send_message(1)" has 15 characters, and taking 13 for the prefix and 1 for the
    // parenthesis leaves 1.
    if (!text.starts_with(prefix) || !text.ends_with(")") || text.size() <= prefix.size()) {
        return std::unexpected(fmt::format("Invalid {} syntax: {}", action.action, text));
    }
    script_work_meter.scanned += text.size();
    const auto args = split_script_arguments(text.substr(prefix.size(), text.size() - prefix.size() - 1));
    ActionArguments parsed;
    std::vector<std::uint8_t> payload;
    const auto bus_of = [&](std::string_view argument) -> std::expected<void, std::string> {
        auto bus = parse_script_bus_argument(argument);
        if (!bus) return std::unexpected(std::move(bus.error()));
        parsed.bus = *bus;
        return {};
    };
    if (send) {
        const std::string count_error = "send_message expects message, optional data or bus, message, data.";
        if (args.empty()) return std::unexpected(window ? "send_message requires a message id/name." : count_error);
        if (args.size() > 3) return std::unexpected(count_error);
        if (args.size() == 3) {
            if (auto ok = bus_of(args[0]); !ok) return std::unexpected(std::move(ok.error()));
        }
        parsed.message = args[args.size() == 3 ? 1 : 0];
    } else {
        const std::string count_error = "set_signal expects message, signal, value or bus, message, signal, value.";
        if (args.size() < 3) return std::unexpected(window ? "set_signal requires message, signal and value." : count_error);
        // The bus is parsed before the upper count is checked, so five arguments with a bad bus
        // report the bus.
        if (args.size() >= 4) {
            if (auto ok = bus_of(args[0]); !ok) return std::unexpected(std::move(ok.error()));
            if (args.size() > 4) return std::unexpected(count_error);
        }
        // Counting from the end serves both forms: index 0 of three arguments, index 1 of four.
        parsed.message = args[args.size() - 3];
    }
    auto target = resolve_script_message(parsed.message, parsed.bus, dbcs, default_bus);
    if (!target) return std::unexpected(std::move(target.error()));
    // Uses the resolved bus and identifier, so a message addressed by name and by number shares
    // one stored payload.
    const std::pair<std::uint32_t, std::uint32_t> key{target->bus, target->id};
    if (send) {
        if (args.size() >= 2) {
            auto bytes = parse_script_payload(args.back());
            if (!bytes) return std::unexpected(std::move(bytes.error()));
            if (bytes->size() > FramePayload::kMaxLength) {
                return std::unexpected(fmt::format("send_message payload exceeds CAN FD maximum: {} bytes", bytes->size()));
            }
            payload = std::move(*bytes);
        } else {
            // Without a data argument the frame carries zeros, as many as the DBC message is long,
            // or 8 when no DBC message matched.
            payload.assign(target->payload_size, 0);
        }
    } else {
        const std::string_view message_text = strip_script_quotes(trim_script_text(parsed.message));
        const std::string_view signal_text = strip_script_quotes(trim_script_text(args[args.size() - 2]));
        const std::string_view value_text = trim_script_text(args.back());
        double value = 0.0;
        const auto [end, error] = std::from_chars(value_text.data(), value_text.data() + value_text.size(), value);
        if (value_text.empty() || error != std::errc() || end != value_text.data() + value_text.size()) {
            return std::unexpected(fmt::format("Invalid set_signal value: {}", value_text));
        }
        // A plain identifier resolves even without a DBC, but a signal needs its definition, so
        // the database and message are looked up here and their absence is an error.
        const auto database = dbcs.find(target->bus);
        if (database == dbcs.end() || !database->second) {
            return std::unexpected(fmt::format("DBC not found for {} {}", window ? "Ch" : "Bus", target->bus));
        }
        const Message* message = database->second->message_by_id(target->id & kFrameIdMask);
        if (!message) return std::unexpected(fmt::format("Message not found: {}", message_text));
        const Signal* signal = nullptr;
        for (const Signal& candidate : message->signals) {
            if (candidate.name == signal_text) {
                signal = &candidate;
                break;
            }
        }
        if (!signal) return std::unexpected(fmt::format("Signal not found: {}.{}", message_text, signal_text));
        {
            // Works on a copy, and the block ends the guard's scope before the encoding starts.
            auto sent = cells.sent_payloads.lock();
            if (const auto last = sent->find(key); last != sent->end()) payload = last->second;
        }
        // A preceding send_message may have stored fewer or more bytes than the message has; this
        // pads with zeros or cuts to its length.
        payload.resize(target->payload_size, 0);
        // Returning here leaves the stored payload as it was, since the new one is recorded
        // further down.
        if (auto encoded = encode_signal(payload, *signal, value); !encoded) return std::unexpected(std::move(encoded.error()));
    }
    {
        auto sent = cells.sent_payloads.lock();
        sent->insert_or_assign(key, payload);
    }
    script_work_meter.frame_bytes += payload.size();
    CanFrame frame = new_can_frame(target->id, payload, target->bus);
    // Set from the target because the identifier alone does not tell: a DBC message can be
    // extended with an identifier below 0x800.
    frame.is_extended = target->extended;
    frame.is_rx = false;
    return frame;
}

}  // namespace narvo
