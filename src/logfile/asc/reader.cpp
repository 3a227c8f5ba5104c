#include "logfile/asc/reader.hpp"

#include "can/fd_length.hpp"
#include "logfile/text_fields.hpp"

#include <cmath>

namespace narvo {

namespace {

using log_text::equals_ignoring_case;
using log_text::Fields;

std::optional<std::uint64_t> asc_timestamp_us(std::string_view field) {
    const auto seconds = log_text::parse_float(field);
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0) return std::nullopt;
    const double micros = std::round(*seconds * 1'000'000.0);
    if (micros >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(micros);
}

// A data byte: hexadecimal with an optional "+", fitting 8 bits.
std::optional<std::uint8_t> parse_asc_byte(std::string_view field) {
    field = log_text::strip_plus(field);
    if (field.size() == 2 && log_text::is_hex_digit(field[0]) && log_text::is_hex_digit(field[1])) {
        return static_cast<std::uint8_t>(log_text::hex_value(field[0]) << 4 | log_text::hex_value(field[1]));
    }
    const auto value = log_text::parse_unsigned(field, 16, 0xFF);
    if (!value) return std::nullopt;
    return static_cast<std::uint8_t>(*value);
}

// Fields first..first+count-1 as data bytes into the record; false when any is not a byte.
bool parse_asc_data_bytes(const Fields& fields, std::size_t first, std::size_t count, AscFrameRecord& record) {
    for (std::size_t i = 0; i < count; ++i) {
        const auto byte = parse_asc_byte(fields.at(first + i));
        if (!byte) return false;
        record.data[i] = *byte;
    }
    record.length = static_cast<std::uint8_t>(count);
    return true;
}

AscFrameRecord error_record(std::int32_t channel, std::uint64_t timestamp_us, bool is_rx) {
    AscFrameRecord record;
    record.channel = channel;
    record.timestamp_us = timestamp_us;
    record.is_error = true;
    record.is_rx = is_rx;
    return record;
}

std::optional<std::uint8_t> parse_canfd_dlc(std::string_view field) {
    while (field.starts_with("0x")) field.remove_prefix(2);
    while (field.starts_with("0X")) field.remove_prefix(2);
    const auto value = log_text::parse_unsigned(field, 16, 15);
    if (!value) return std::nullopt;
    return static_cast<std::uint8_t>(*value);
}

enum class CanFdBlock { Exact, Remote };

// The BRS, ESI, DLC, data-length and data fields of a CAN FD line from field k.
// Exact: the DLC must stand for the data length. Remote: a data length of 0
// with a non-zero DLC, as other tools log remote requests on CAN FD channels.
bool parse_asc_canfd_fields(const Fields& fields, std::size_t k, CanFdBlock block, AscFrameRecord& record) {
    if (fields.count < k + 3) return false;
    const auto brs = fields.at(k);
    const auto esi = fields.at(k + 1);
    if ((brs != "0" && brs != "1") || (esi != "0" && esi != "1")) return false;
    const auto dlc = parse_canfd_dlc(fields.at(k + 2));
    const auto length = log_text::parse_unsigned(fields.at(k + 3), 10, 64);
    if (!dlc || !length) return false;
    record.is_brs = brs == "1";
    record.is_esi = esi == "1";
    if (block == CanFdBlock::Remote) {
        if (*length != 0 || *dlc == 0) return false;
        record.is_remote = true;
        record.length = 0;
        record.dlc = static_cast<std::uint8_t>(can_fd_length_for_code(*dlc));
        return true;
    }
    if (can_fd_length_for_code(*dlc) != *length) return false;
    if (fields.count < k + 3 + *length) return false;
    if (!parse_asc_data_bytes(fields, k + 4, *length, record)) return false;
    record.dlc = static_cast<std::uint8_t>(*length);
    return true;
}

std::optional<AscFrameRecord> parse_canfd_line(const Fields& fields, std::uint64_t timestamp_us) {
    const auto channel = log_text::parse_int32(fields.at(3));
    const auto rx = parse_asc_direction(fields.at(4));
    if (!channel || !rx) return std::nullopt;
    if (equals_ignoring_case(fields.at(5), "ErrorFrame")) return error_record(*channel, timestamp_us, *rx);
    const auto identifier = parse_asc_hex_id(fields.at(5));
    if (!identifier) return std::nullopt;
    AscFrameRecord record;
    record.timestamp_us = timestamp_us;
    record.channel = *channel;
    record.is_rx = *rx;
    record.id = identifier->id;
    record.is_extended = identifier->is_extended;
    record.is_fd = true;
    for (const auto block : {CanFdBlock::Exact, CanFdBlock::Remote}) {
        for (const std::size_t k : {std::size_t{7}, std::size_t{6}}) {
            AscFrameRecord attempt = record;
            if (parse_asc_canfd_fields(fields, k, block, attempt)) return attempt;
        }
    }
    return std::nullopt;
}

std::optional<AscFrameRecord> parse_classic_line(const Fields& fields, std::uint64_t timestamp_us) {
    const auto channel = log_text::parse_int32(fields.at(2));
    const auto identifier = parse_asc_hex_id(fields.at(3));
    const auto rx = parse_asc_direction(fields.at(4));
    if (!channel || !identifier || !rx) return std::nullopt;
    AscFrameRecord record;
    record.timestamp_us = timestamp_us;
    record.channel = *channel;
    record.id = identifier->id;
    record.is_extended = identifier->is_extended;
    record.is_rx = *rx;
    // The DLC is written in the file's hexadecimal base ("d 40" carries 64 bytes).
    const bool remote = equals_ignoring_case(fields.at(5), "r");
    if (remote) {
        // Remote requests are often logged without a DLC, or with other text behind "r".
        const auto dlc = fields.count >= 6 ? log_text::parse_unsigned(fields.at(6), 16, 0xFF) : std::optional<std::uint64_t>{0};
        const std::uint64_t value = dlc.value_or(0);
        if (value > 8) return std::nullopt;
        record.is_remote = true;
        record.dlc = static_cast<std::uint8_t>(value);
        return record;
    }
    const auto dlc = log_text::parse_unsigned(fields.at(6), 16, 0xFF);
    if (!dlc) return std::nullopt;
    if (*dlc <= 64 && fields.count >= 6 + *dlc && parse_asc_data_bytes(fields, 7, *dlc, record)) {
        record.dlc = static_cast<std::uint8_t>(*dlc);
        record.is_fd = *dlc > 8;
        return record;
    }
    // A classic frame may carry a DLC of 9..15 with its 8 data bytes.
    if (*dlc > 8 && *dlc <= 15 && fields.count >= 14 && parse_asc_data_bytes(fields, 7, 8, record)) {
        record.dlc = 8;
        return record;
    }
    return std::nullopt;
}

}  // namespace

std::optional<AscIdentifier> parse_asc_hex_id(std::string_view field) {
    AscIdentifier identifier;
    bool marked = false;
    if (!field.empty() && (field.back() == 'x' || field.back() == 'X')) {
        marked = true;
        field.remove_suffix(1);
    }
    if (field.starts_with("0x") || field.starts_with("0X")) field.remove_prefix(2);
    const auto value = log_text::parse_unsigned(field, 16, 0x1FFFFFFF);
    if (!value) return std::nullopt;
    identifier.id = static_cast<std::uint32_t>(*value);
    identifier.is_extended = marked || *value >= 0x800;
    return identifier;
}

std::optional<bool> parse_asc_direction(std::string_view field) {
    if (field.size() != 2 || (field[1] != 'x' && field[1] != 'X')) return std::nullopt;
    if (field[0] == 'R' || field[0] == 'r') return true;
    if (field[0] == 'T' || field[0] == 't') return false;
    return std::nullopt;
}

std::optional<AscFrameRecord> parse_asc_log(std::string_view line) {
    const Fields fields(line);
    if (fields.count == 0) return std::nullopt;
    const auto first = fields.at(1);
    if (!log_text::parse_float(first)) return std::nullopt;
    const auto timestamp = [&] { return asc_timestamp_us(first); };

    if (equals_ignoring_case(fields.at(2), "CANFD")) {
        if (fields.count < 9) return std::nullopt;
        const auto t = timestamp();
        if (!t) return std::nullopt;
        return parse_canfd_line(fields, *t);
    }
    if (fields.count < 3) return std::nullopt;
    if (fields.at(3).size() >= 10 && fields.at(3).starts_with("Statistic:")) return std::nullopt;
    // The usual error line is "<time> <channel> ErrorFrame ..."; "<time> <channel> <x> ErrorFrame" is read too.
    for (const std::size_t at : {std::size_t{3}, std::size_t{4}}) {
        if (fields.count >= at && equals_ignoring_case(fields.at(at), "ErrorFrame")) {
            const auto t = timestamp();
            const auto channel = log_text::parse_int32(fields.at(2));
            if (!t || !channel) return std::nullopt;
            return error_record(*channel, *t, true);
        }
    }
    if (fields.count < 5) return std::nullopt;
    const auto kind = fields.at(5);
    const bool data = equals_ignoring_case(kind, "d");
    if (!(data || equals_ignoring_case(kind, "r"))) return std::nullopt;
    if (data && fields.count < 6) return std::nullopt;
    const auto t = timestamp();
    if (!t) return std::nullopt;
    return parse_classic_line(fields, *t);
}

CanFrame asc_record_to_frame(const AscFrameRecord& record) {
    CanFrame frame = new_can_frame(record.id, std::span(record.data.data(), record.length),
                                   static_cast<std::uint32_t>(record.channel));
    frame.timestamp_us = record.timestamp_us;
    frame.is_extended = record.is_extended;
    frame.is_rx = record.is_rx;
    frame.is_error = record.is_error;
    frame.is_fd = record.is_fd;
    frame.is_brs = record.is_brs;
    frame.is_esi = record.is_esi;
    frame.is_remote = record.is_remote;
    frame.dlc = record.dlc;
    return frame;
}

}  // namespace narvo
