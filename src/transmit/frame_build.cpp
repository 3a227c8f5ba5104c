/*
 * Turns the text a user types for a transmission into `CanFrame` values. The readers build on one
 * another: a trimmed text goes through `parse_unsigned`, bytes are collected into a payload, and
 * `new_tx_frame` assembles the result. A refusal travels up as the text of a `std::expected`, and
 * the callers add context such as the byte index. The schedule builder walks the rows of the given
 * tabs, turns armed ones into worker entries, and sums them up in a fingerprint that callers
 * compare to see whether something changed.
 */
#include "transmit/frame_build.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "base/text_trim.hpp"

namespace narvo {

namespace {

// The largest payload of a CAN FD frame.
constexpr std::uint64_t kMaxTxBytes = 64;

std::string_view strip_hex_prefix(std::string_view text) {
    // A bare "0x" becomes empty here and is refused by `parse_unsigned`.
    if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    return text;
}

// "+"? digits of the base, the whole text, at most `limit`.
template <typename T>
std::optional<T> parse_unsigned(std::string_view text, int base, T limit) {
    // `std::from_chars` accepts no plus sign, so one is removed first; the next line refuses a
    // second sign, as in "++5".
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // Three ways to fail: a value too large for T, characters left over after the digits ("12z"),
    // or a value above the limit.
    if (error != std::errc() || end != text.data() + text.size() || value > limit) return std::nullopt;
    return value;
}

std::string bools_text(const std::vector<bool>& flags) {
    std::string out = "[";
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (i != 0) out += ", ";
        out += flags[i] ? "true" : "false";
    }
    return out + "]";
}

}  // namespace

std::expected<std::uint8_t, std::string> parse_hex_byte(std::string_view text, bool decimal) {
    const auto trimmed = trim_ascii(text);
    if (trimmed.empty()) return 0;
    // The prefix is stripped for hexadecimal alone, so "0x10" is refused as decimal, while "10"
    // reads as 10 or as 16 depending on `decimal`.
    const auto value = decimal ? parse_unsigned<std::uint8_t>(trimmed, 10, 255)
                               : parse_unsigned<std::uint8_t>(strip_hex_prefix(trimmed), 16, 0xFF);
    if (!value) return std::unexpected(fmt::format("invalid byte {}", trimmed));
    return *value;
}

std::expected<std::uint32_t, std::string> parse_tx_identifier(std::string_view text, bool extended) {
    const auto trimmed = trim_ascii(text);
    if (trimmed.empty()) return std::unexpected(std::string("The identifier is empty."));
    // Reading into 64 bits lets a text such as "1FFFFFFFF", too big for 32 bits, reach the range
    // check and its clearer message instead of being called not hexadecimal.
    const auto value = parse_unsigned<std::uint64_t>(strip_hex_prefix(trimmed), 16, UINT64_MAX);
    if (!value) return std::unexpected(fmt::format("{} is not a hexadecimal identifier.", trimmed));
    // This check comes first so that the advice to mark the identifier extended is given just
    // where it helps: 800 gets that advice, 20000000 does not.
    if (*value > kMaxExtendedId) {
        return std::unexpected(fmt::format("Identifier {} is above the largest extended identifier 1FFFFFFF.", trimmed));
    }
    if (!extended && *value > kMaxStandardId) {
        return std::unexpected(
            fmt::format("Identifier {} is above the largest standard identifier 7FF; mark it extended.", trimmed));
    }
    return static_cast<std::uint32_t>(*value);
}

std::expected<std::vector<std::uint8_t>, std::string> parse_tx_payload(std::span<const std::string> texts,
                                                                      std::uint64_t dlc, TxDataFormat format) {
    // `dlc` counts bytes here. With dlc 8 and 3 texts, 3 bytes are read; with dlc 100 and 70
    // texts, 64. Texts past that count are not parsed, so an unreadable one there refuses nothing.
    const auto n = static_cast<std::size_t>(std::min({dlc, kMaxTxBytes, static_cast<std::uint64_t>(texts.size())}));
    std::vector<std::uint8_t> data;
    data.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto byte = parse_hex_byte(texts[i], format == TxDataFormat::Decimal);
        if (!byte) return std::unexpected(fmt::format("Byte {}: {}", i, byte.error()));
        data.push_back(*byte);
    }
    return data;
}

CanFrame new_tx_frame(std::uint32_t id, bool extended, std::span<const std::uint8_t> data, BusNumber bus) {
    CanFrame frame;
    frame.id = id;
    frame.bus = bus;
    frame.is_rx = false;
    // An identifier above 0x7FF cannot fit 11 bits, so it makes the frame extended even when the
    // flag is false.
    frame.is_extended = extended || id > kMaxStandardId;
    frame.set_data(data);
    frame.is_fd = data.size() > 8;
    return frame;
}

std::expected<CanFrame, std::string> build_tx_row_frame(const TxMessageRow& row) {
    if (!row.id_set) return std::unexpected(std::string("the row has no identifier"));
    if (row.id > kMaxExtendedId || (!row.is_extended && row.id > kMaxStandardId)) {
        return std::unexpected(fmt::format("identifier {:X} does not fit a {} frame", row.id,
                                           row.is_extended ? "29-bit" : "standard"));
    }
    if (!is_project_bus(row.bus)) return std::unexpected(fmt::format("bus {} is not a bus number", row.bus));
    auto data = parse_tx_payload(row.data_bytes, row.dlc, row.data_format);
    if (!data) return std::unexpected(std::move(data.error()));
    return new_tx_frame(row.id, row.is_extended, *data, row.bus);
}

std::expected<CanFrame, std::string> build_tx_send_frame(const TxEditorState& state) {
    // A selection that points past the rows counts as no selection.
    const TxMessageRow* row =
        state.selected_row && *state.selected_row < state.rows.size() ? &state.rows[*state.selected_row] : nullptr;
    const bool extended = row ? row->is_extended : state.is_extended;
    // The identifier comes from the editor's text even when a row is selected; the flag, bus and
    // bytes then come from the row.
    const auto id = parse_tx_identifier(state.id_text, extended);
    if (!id) return std::unexpected(fmt::format("Invalid TX ID: {}", id.error()));
    const auto bus = row ? row->bus : state.bus;
    if (!is_project_bus(bus)) return std::unexpected(fmt::format("Invalid TX bus: {}", bus));
    auto data = row ? parse_tx_payload(row->data_bytes, row->dlc, row->data_format)
                    : parse_tx_payload(state.data_bytes, state.dlc, state.data_format);
    if (!data) return std::unexpected(std::move(data.error()));
    return new_tx_frame(*id, extended, *data, bus);
}

std::uint64_t armed_periodic_row_count(const TxEditorStates& states) {
    std::uint64_t count = 0;
    for (const auto& entry : states) {
        // Counts armed rows without building their frames, so rows the schedule would refuse are
        // included.
        count += static_cast<std::uint64_t>(std::ranges::count_if(entry.second.rows, &TxMessageRow::armed_for_periodic_sending));
    }
    return count;
}

PeriodicTxSchedule build_periodic_tx_schedule(const TxEditorStates& states) {
    PeriodicTxSchedule schedule;
    std::vector<std::string> prints;
    for (const auto& [instance, state] : states) {
        for (std::size_t i = 0; i < state.rows.size(); ++i) {
            const auto& row = state.rows[i];
            if (!row.armed_for_periodic_sending()) continue;
            auto frame = build_tx_row_frame(row);
            if (!frame) {
                schedule.refused.push_back({instance, i, std::move(frame.error())});
                continue;
            }
            // The fingerprint uses the raised period, so changing 3 ms to 5 ms leaves it as it
            // was: both give 10.
            const auto period = std::max(row.period_ms, kMinTxPeriodMs);
            // Must run before the frame is moved into the entry below.
            prints.push_back(fmt::format("{}:{}:{}:{}:{}:{}:{}:{}", instance, i, frame->bus, frame->id,
                                         frame->is_extended, period, frame->data_hex(),
                                         bools_text(row.auto_increment_bytes)));
            PeriodicTxEntry entry;
            entry.frame = std::move(*frame);
            // The origin names no row, so a report of a periodic send does not lead to the row's
            // bytes being incremented by the window.
            entry.origin = TxOriginTransmitTab{instance, std::nullopt};
            if (!row.dbc_message) entry.auto_increment_mask = row.auto_increment_bytes;
            entry.period = std::chrono::milliseconds(period);
            entry.key = {instance, i};
            schedule.entries.push_back(std::move(entry));
        }
    }
    // Sorting makes the fingerprint independent of the order in which the tabs are visited.
    std::sort(prints.begin(), prints.end());
    for (std::size_t i = 0; i < prints.size(); ++i) {
        if (i != 0) schedule.fingerprint += '|';
        schedule.fingerprint += prints[i];
    }
    return schedule;
}

}  // namespace narvo
