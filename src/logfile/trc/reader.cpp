/*
 * Turns one text line into a CAN frame by recognising columns from their contents. The direction
 * field is the pivot: parse_trc_log finds it first, then looks for the type and time before it,
 * the identifier next to or after it, and the length after both. Lines without a direction go to
 * the fixed-column version 1.0 parser, and ER records to the error parser. The three paths share
 * build_frame and the small field parsers, which return nothing for a field of another kind and so
 * double as column tests. No state is kept between lines.
 */
#include "logfile/trc/reader.hpp"

#include "can/fd_length.hpp"
#include "base/ascii_text.hpp"
#include "logfile/text_fields.hpp"

#include <array>
#include <cmath>
#include <vector>

namespace narvo {

namespace {

using log_text::Fields;

// DT and RR give classic frames, FD, FB, FE and BI give FD frames, and ER gives an error frame.
enum class TrcType { DT, RR, FD, FB, FE, BI, ER };

std::optional<TrcType> trc_type(std::string_view field) {
    if (field.size() != 2) return std::nullopt;
    // Clearing bit 0x20 turns an ASCII lower-case letter into its capital, so "dt" matches like
    // "DT".
    const char a = static_cast<char>(field[0] & ~0x20);
    const char b = static_cast<char>(field[1] & ~0x20);
    if (a == 'D' && b == 'T') return TrcType::DT;
    if (a == 'R' && b == 'R') return TrcType::RR;
    if (a == 'F' && b == 'D') return TrcType::FD;
    if (a == 'F' && b == 'B') return TrcType::FB;
    if (a == 'F' && b == 'E') return TrcType::FE;
    if (a == 'B' && b == 'I') return TrcType::BI;
    if (a == 'E' && b == 'R') return TrcType::ER;
    return std::nullopt;
}

// Rx, Tx and TxRq in any case; the value tells whether the frame counts as received.
std::optional<bool> trc_direction(std::string_view field) {
    if (field.size() == 2 && (field[1] == 'x' || field[1] == 'X')) {
        if (field[0] == 'R' || field[0] == 'r') return true;
        if (field[0] == 'T' || field[0] == 't') return false;
        return std::nullopt;
    }
    if (log_text::equals_ignoring_case(field, "TxRq")) return true;
    return std::nullopt;
}

// Lets a number written with a closing parenthesis parse; "17535)" becomes "17535".
std::string_view without_closing_parens(std::string_view field) {
    while (!field.empty() && field.back() == ')') field.remove_suffix(1);
    return field;
}

bool parses_as_time(std::string_view field) { return log_text::parse_float(without_closing_parens(field)).has_value(); }

// The time field among fields 1..before-1: the first number with a ".", else the first number not ending with ")".
std::optional<std::size_t> find_trc_time_column(const Fields& fields, std::size_t before) {
    // A message number such as "1)" also parses as a time, so the first pass insists on a decimal
    // point. In "1) 17535.400 1 Tx" it passes over field 1 and returns 2.
    for (std::size_t i = 1; i < before; ++i) {
        const auto field = fields.at(i);
        if (parses_as_time(field) && without_closing_parens(field).find('.') != std::string_view::npos) return i;
    }
    // With whole milliseconds there is no point to go by, so the parenthesis tells the message
    // number apart: "1) 17535 Rx" also gives 2.
    for (std::size_t i = 1; i < before; ++i) {
        const auto field = fields.at(i);
        if (parses_as_time(field) && !field.ends_with(')')) return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> find_trc_id_column(const Fields& fields, std::size_t direction, bool after_only) {
    // Version 2.x puts the identifier just before the direction. When the bus stands there
    // instead, after_only must be set, as a bus of "1" is also valid hex and would be taken for
    // the identifier.
    if (!after_only && direction > 1 && parse_trc_hex_id(fields.at(direction - 1))) return direction - 1;
    for (std::size_t i = direction + 1; i <= fields.count && i <= Fields::kStored; ++i) {
        if (parse_trc_hex_id(fields.at(i))) return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> find_trc_dlc_column(const Fields& fields, std::size_t after) {
    // Fields that do not parse as a length are passed over, so a filler column between the
    // direction and the length does no harm.
    for (std::size_t i = after + 1; i <= fields.count && i <= Fields::kStored; ++i) {
        if (parse_trc_dlc(fields.at(i))) return i;
    }
    return std::nullopt;
}

// The first positive integer between the two columns is the bus. In "1 1059.900 DT 2 0300 Rx" the
// fields between are "DT" and "2", giving 2; with no number there the bus is 1.
std::int32_t find_trc_bus(const Fields& fields, std::size_t time_column, std::size_t id_column) {
    for (std::size_t i = time_column + 1; i < id_column; ++i) {
        const auto bus = log_text::parse_int32(fields.at(i));
        if (bus && *bus > 0) return *bus;
    }
    return 1;
}

std::string_view strip_hex_prefixes(std::string_view field) {
    while (field.starts_with("0x")) field.remove_prefix(2);
    while (field.starts_with("0X")) field.remove_prefix(2);
    return field;
}

bool is_message_number(std::string_view field) {
    // Two characters are the least that can hold a digit and the parenthesis.
    if (field.size() < 2 || field.back() != ')') return false;
    return log_text::parse_unsigned(field.substr(0, field.size() - 1), 10, UINT64_MAX).has_value();
}

CanFrame build_frame(std::uint32_t id, std::span<const std::uint8_t> data, StoredBusNumber bus, std::uint64_t timestamp_us,
                     bool extended, bool rx) {
    // The mask keeps the 29 bits of an extended CAN identifier. The FD, remote and error marks are
    // left for the caller to set on the returned frame.
    CanFrame frame = new_can_frame(id & 0x1FFFFFFF, data, bus_from_stored(bus));
    frame.timestamp_us = timestamp_us;
    frame.is_extended = extended;
    frame.is_rx = rx;
    frame.is_fd = false;
    return frame;
}

// Version 1.0 lines carry no direction: "1)  17535  00000100  8  00 11 22 ...".
std::optional<CanFrame> parse_trc_v10_line(const Fields& fields) {
    // With no direction field to recognise the layout by, the numbered first column is what marks
    // a version 1.0 line.
    if (!is_message_number(fields.at(1))) return std::nullopt;
    const auto time = parse_trc_time(fields.at(2));
    const auto id = parse_trc_hex_id(fields.at(3));
    const auto dlc = parse_trc_dlc(fields.at(4));
    // The limit of 8 also keeps the copy loop below within its array.
    if (!time || !id || *id > 0x1FFFFFFF || !dlc || *dlc > 8) return std::nullopt;
    // Identifiers from 0x800 need more than 11 bits. Smaller ones are judged by how they are
    // written: "00000100" is 0x100 but has eight digits, so it is extended.
    const bool extended = *id >= 0x800 || trc_id_is_extended(fields.at(3));
    if (log_text::equals_ignoring_case(fields.at(5), "RTR")) {
        CanFrame frame = build_frame(*id, {}, 1, *time, extended, true);
        frame.is_remote = true;
        // Set by hand because the frame was built without data; it keeps the length the remote
        // request asks for.
        frame.dlc = *dlc;
        return frame;
    }
    // Four columns come before the data, so a length of 8 needs at least 12 fields.
    if (fields.count < 4U + *dlc) return std::nullopt;
    std::array<std::uint8_t, 8> data{};
    for (std::size_t i = 0; i < *dlc; ++i) {
        const auto byte = parse_trc_data_byte(fields.at(5 + i));
        if (!byte) return std::nullopt;
        data[i] = *byte;
    }
    return build_frame(*id, std::span(data.data(), *dlc), 1, *time, extended, true);
}

// An error record: "5  1059.900 ER  1  -  Rx -  5  04 01 08 00 00" (version
// 2.1) or "3  17541.100 ER  Rx  04 00 02 00 00" (version 2.0, no length
// column). Its last five bytes are the error type (1 bit, 2 form, 4 stuff,
// 8 other error), the direction (1 Rx), the error position and the two error
// counters; a record without them is an error frame of no known type.
std::optional<CanFrame> parse_trc_error_line(const Fields& fields, std::size_t direction, bool rx) {
    const auto time_column = find_trc_time_column(fields, direction);
    if (!time_column) return std::nullopt;
    const auto timestamp_us = parse_trc_time(fields.at(*time_column));
    if (!timestamp_us) return std::nullopt;
    // An error record has no identifier, so the search for the bus ends at the direction column
    // instead.
    CanFrame frame = build_frame(0, {}, find_trc_bus(fields, *time_column, direction), *timestamp_us, false, rx);
    frame.is_error = true;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = direction + 1; i <= fields.count && i <= Fields::kStored; ++i) {
        if (const auto byte = parse_trc_data_byte(fields.at(i))) bytes.push_back(*byte);
    }
    if (bytes.size() < 5) return frame;
    // Counted from the end because a length column also parses as a byte. "Rx - 5 04 01 08 00 00"
    // collects 05 04 01 08 00 00, and its last five give a stuff error, received, at position 8.
    const auto details = std::span(bytes).last(5);
    switch (details[0]) {
        case 0x01: frame.error_kind = static_cast<std::uint8_t>(FrameErrorKind::BitError); break;
        case 0x02: frame.error_kind = static_cast<std::uint8_t>(FrameErrorKind::FormError); break;
        case 0x04: frame.error_kind = static_cast<std::uint8_t>(FrameErrorKind::StuffError); break;
        case 0x08: frame.error_kind = static_cast<std::uint8_t>(FrameErrorKind::OtherError); break;
        default: break;
    }
    // The record's own direction byte takes precedence over the Rx or Tx column passed in.
    frame.is_rx = details[1] != 0;
    frame.direction_known = true;
    // The position is kept only along with a known error type; the two counters are not stored.
    if (frame.error_kind != 0) frame.error_position = details[2];
    return frame;
}

}  // namespace

std::optional<std::uint32_t> parse_trc_hex_id(std::string_view field) {
    field = strip_hex_prefixes(field);
    while (!field.empty() && (field.back() == 'h' || field.back() == 'H' || field.back() == 'x' || field.back() == 'X')) {
        field.remove_suffix(1);
    }
    // Eight hex digits fill 32 bits, so the cast below loses nothing.
    if (field.size() > 8) return std::nullopt;
    const auto value = parse_hex_digits(field);
    if (!value) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

bool trc_id_is_extended(std::string_view field) {
    // Must come before the suffixes are stripped, which would remove the "x" that decides it.
    if (!field.empty() && (field.back() == 'x' || field.back() == 'X')) return true;
    field = strip_hex_prefixes(field);
    while (!field.empty() && (field.back() == 'h' || field.back() == 'H' || field.back() == 'x' || field.back() == 'X')) {
        field.remove_suffix(1);
    }
    // Leading zeros count as digits here: "0300" is standard, "00300" extended.
    return field.size() > 4;
}

std::optional<std::uint8_t> parse_trc_dlc(std::string_view field) {
    // The cap of 64 is the largest CAN FD payload; parse_trc_log relies on it to stay within its
    // 64-byte array.
    const auto value = log_text::parse_unsigned(field, 10, 64);
    if (!value) return std::nullopt;
    return static_cast<std::uint8_t>(*value);
}

std::optional<std::uint8_t> parse_trc_data_byte(std::string_view field) {
    field = strip_hex_prefixes(field);
    while (!field.empty() && (field.back() == 'h' || field.back() == 'H')) field.remove_suffix(1);
    if (field.size() > 2) return std::nullopt;
    const auto value = parse_hex_digits(field);
    if (!value) return std::nullopt;
    return static_cast<std::uint8_t>(*value);
}

std::optional<std::uint64_t> parse_trc_time(std::string_view field) {
    const auto millis = log_text::parse_float(without_closing_parens(field));
    if (!millis) return std::nullopt;
    const double micros = *millis * 1000.0;
    // NaN and negative values must be caught before the cast, which is undefined for them. A time
    // of 17535.5 ms gives 17535500.
    if (std::isnan(micros) || micros <= 0) return 0;
    // As a double this literal is 2^64, so every value that passes fits the cast below.
    if (micros >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(micros);
}

std::optional<CanFrame> parse_trc_log(std::string_view line) {
    const Fields fields(line);
    if (fields.count == 0) return std::nullopt;
    const char first = fields.at(1).front();
    if (first == '#' || first == ';') return std::nullopt;
    if (fields.count < 5) return std::nullopt;

    std::size_t direction = 0;
    bool rx = true;
    for (std::size_t i = 1; i <= fields.count && i <= Fields::kStored; ++i) {
        if (const auto found = trc_direction(fields.at(i))) {
            direction = i;
            rx = *found;
            break;
        }
    }
    if (direction == 0) return parse_trc_v10_line(fields);

    std::optional<TrcType> type;
    // Searched only before the direction, since data bytes such as FD, FB or FE after it look just
    // like a type.
    for (std::size_t i = 1; i < direction && !type; ++i) type = trc_type(fields.at(i));
    if (type == TrcType::ER) return parse_trc_error_line(fields, direction, rx);
    // Versions 1.2 and 1.3 put the bus before the direction: "1)  17535.400 1  Tx  00000100 -  8  ...".
    const bool bus_before_direction = !type && direction == 4 && is_message_number(fields.at(1)) &&
                                      log_text::parse_int32(fields.at(3)).has_value();
    // Remembered before the default type is filled in, because the RTR rule further down applies
    // to untyped lines only.
    const bool typed = type.has_value();
    if (!typed) {
        // An untyped line has its direction by column 3, or in column 4 behind a bus; one with it
        // further on is not taken for a frame.
        if (direction > 3 && !bus_before_direction) return std::nullopt;
        type = TrcType::DT;
    }

    const auto time_column = find_trc_time_column(fields, direction);
    if (!time_column) return std::nullopt;
    const auto timestamp_us = parse_trc_time(fields.at(*time_column));
    const auto id_column = find_trc_id_column(fields, direction, bus_before_direction);
    if (!timestamp_us || !id_column) return std::nullopt;
    const auto id_field = fields.at(*id_column);
    // The column was chosen because it parses as an identifier, so the value is present; the same
    // holds for the length below.
    const std::uint32_t id = *parse_trc_hex_id(id_field);
    const bool extended = id >= 0x800 || trc_id_is_extended(id_field);

    // The identifier stands before the direction in some layouts and after it in others, so the
    // search starts behind the later of the two.
    const auto dlc_column = find_trc_dlc_column(fields, std::max(direction, *id_column));
    if (!dlc_column) return std::nullopt;
    const std::uint8_t dlc = *parse_trc_dlc(fields.at(*dlc_column));
    // Version 1.x marks a remote request with "RTR" in place of the data.
    if (!typed && log_text::equals_ignoring_case(fields.at(*dlc_column + 1), "RTR")) type = TrcType::RR;
    if ((*type == TrcType::DT || *type == TrcType::RR) && dlc > 8) return std::nullopt;

    std::array<std::uint8_t, 64> data{};
    std::size_t collected = 0;
    if (*type != TrcType::RR) {
        for (std::size_t i = *dlc_column + 1; i <= fields.count && i <= Fields::kStored && collected < data.size(); ++i) {
            // Fields that are not bytes are skipped without ending the search.
            if (const auto byte = parse_trc_data_byte(fields.at(i))) data[collected++] = *byte;
        }
    }
    std::size_t length = 0;
    if (*type == TrcType::DT || dlc <= 8) {
        length = *type == TrcType::RR ? 0 : dlc;
    } else if (dlc <= 15) {
        // A number from 9 to 15 may be a CAN FD length code or a plain byte count, and the bytes
        // present decide. 12 followed by 24 bytes is the code for 24; 12 followed by only 12 bytes
        // is a count of 12.
        const std::size_t table = can_fd_length_for_code(dlc);
        length = collected >= table ? table : dlc;
    } else {
        length = dlc;
    }
    // A cut-off line is refused rather than padded; bytes beyond the length are ignored.
    if (collected < length) return std::nullopt;

    const std::int32_t bus = find_trc_bus(fields, *time_column, *id_column);
    CanFrame frame = build_frame(id, std::span(data.data(), length), bus, *timestamp_us, extended, rx);
    frame.is_fd = *type == TrcType::FD || *type == TrcType::FB || *type == TrcType::FE || *type == TrcType::BI;
    frame.is_brs = *type == TrcType::FB || *type == TrcType::BI;
    frame.is_esi = *type == TrcType::FE || *type == TrcType::BI;
    frame.is_remote = *type == TrcType::RR;
    // The frame was built with no data, so the requested length has to come from the line.
    if (frame.is_remote) frame.dlc = dlc;
    return frame;
}

}  // namespace narvo
