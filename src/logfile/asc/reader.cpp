/*
 * Parses ASC log text one line at a time into frame records. A line is split into fields counted
 * from 1, and its shape decides the path: a CAN FD line, an error line, or a classic data or
 * remote line; other lines give nothing. AscLineReader carries the state between lines, the number
 * base and the count of CAN FD lines whose DLC contradicts their length, so lines must be fed in
 * file order. The base matters to identifiers, DLCs and data bytes, while channels and CAN FD data
 * lengths are decimal throughout.
 */
#include "logfile/asc/reader.hpp"

#include "can/fd_length.hpp"
#include "base/ascii_text.hpp"
#include "logfile/text_fields.hpp"

#include <cmath>

namespace narvo {

namespace {

using log_text::equals_ignoring_case;
using log_text::Fields;

std::optional<std::uint64_t> asc_timestamp_us(std::string_view field) {
    const auto seconds = log_text::parse_float(field);
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0) return std::nullopt;
    // Rounded, not cut off, because most decimal fractions have no exact double: a product just
    // under 1234567 must still become 1234567.
    const double micros = std::round(*seconds * 1'000'000.0);
    // The limit is not representable as a double and becomes 2^64, so this catches each value
    // whose conversion to 64 bits would be undefined.
    if (micros >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(micros);
}

int radix(AscNumberBase base) { return base == AscNumberBase::Hex ? 16 : 10; }

// A data byte in the file's base with an optional "+", fitting 8 bits.
std::optional<std::uint8_t> parse_asc_byte(std::string_view field, AscNumberBase base) {
    field = log_text::strip_plus(field);
    // Shortcut for the usual two-digit byte: "4F" gives 4 << 4 | 15 = 79. Other spellings, such as
    // a single digit, take the general parser.
    if (base == AscNumberBase::Hex && field.size() == 2 && is_hex_digit(field[0]) && is_hex_digit(field[1])) {
        return static_cast<std::uint8_t>(hex_digit_value(field[0]) << 4 | hex_digit_value(field[1]));
    }
    const auto value = log_text::parse_unsigned(field, radix(base), 0xFF);
    if (!value) return std::nullopt;
    return static_cast<std::uint8_t>(*value);
}

// Fields first..first+count-1 as data bytes into the record; false when any is not a byte.
bool parse_asc_data_bytes(const Fields& fields, std::size_t first, std::size_t count, AscNumberBase base,
                          LogFrameRecord& record) {
    // The caller must keep count within the record's data, and both callers stop at 64. Bytes are
    // stored as they are read, so a false result can leave some behind; length and dlc change only
    // on success.
    for (std::size_t i = 0; i < count; ++i) {
        const auto byte = parse_asc_byte(fields.at(first + i), base);
        if (!byte) return false;
        record.data[i] = *byte;
    }
    record.length = static_cast<std::uint8_t>(count);
    record.dlc = record.length;
    return true;
}

LogFrameRecord error_record(std::int32_t channel, std::uint64_t timestamp_us, bool is_rx) {
    LogFrameRecord record;
    record.channel = channel;
    record.timestamp_us = timestamp_us;
    record.is_error = true;
    record.is_rx = is_rx;
    return record;
}

// A number written "0x.." (hexadecimal) or plainly (decimal), fitting `limit`.
std::optional<std::uint64_t> parse_detail_number(std::string_view field, std::uint64_t limit) {
    if (field.starts_with("0x") || field.starts_with("0X")) return log_text::parse_unsigned(field.substr(2), 16, limit);
    return log_text::parse_unsigned(field, 10, limit);
}

// The details some loggers write behind "ErrorFrame", from field `first` on:
// "ECC: 10100010" (an SJA1000 error code capture in binary), or "Flags = 0xe
// CodeExt = 0x20a2 Code = 0x82 ID = 0 DLC = 0 ..." (which codes are valid, the
// extended and the plain error code, the identifier of the damaged frame in
// decimal with "x" marking an extended one). Unknown or malformed pairs are
// passed over.
void read_error_details(const Fields& fields, std::size_t first, LogFrameRecord& record) {
    std::optional<std::uint64_t> flags, code, code_ext;
    for (std::size_t i = first; i <= fields.count && i <= Fields::kStored; ++i) {
        const auto key = fields.at(i);
        if (key == "ECC:") {
            if (const auto ecc = log_text::parse_unsigned(fields.at(i + 1), 2, 0xFF)) {
                apply_can_error_code(record, kErrorCodeIsSja1000, static_cast<std::uint8_t>(*ecc), 0);
            }
            // An ECC value ends the details, even when it is malformed and nothing was applied.
            return;
        }
        // Without "=" behind it the word is no key, and the search moves on by one field only.
        if (fields.at(i + 1) != "=") continue;
        const auto value = fields.at(i + 2);
        if (key == "Flags") flags = parse_detail_number(value, 0xFFFFFFFF);
        else if (key == "Code") code = parse_detail_number(value, 0xFF);
        else if (key == "CodeExt") code_ext = parse_detail_number(value, 0xFFFF);
        else if (key == "ID") {
            // The mark is cut off before the decimal parse: "291x" gives identifier 291 as an
            // extended one, "291" a standard one.
            const bool marked = value.ends_with('x') || value.ends_with('X');
            if (const auto id = log_text::parse_unsigned(marked ? value.substr(0, value.size() - 1) : value, 10, 0x1FFFFFFF)) {
                record.id = static_cast<std::uint32_t>(*id);
                record.is_extended = marked;
            }
        }
        // Together with the loop's own step this skips key, "=" and value: from a key in field 5
        // to the next in field 8.
        i += 2;
    }
    // Applied after the loop because the pairs may come in any order. Both Flags and Code are
    // required; a missing CodeExt counts as 0.
    if (flags && code) {
        apply_can_error_code(record, static_cast<std::uint32_t>(*flags), static_cast<std::uint8_t>(*code),
                             static_cast<std::uint16_t>(code_ext.value_or(0)));
    }
}

// A "0x" in front is dropped in either base, but the digits are still read in the file's base:
// "0xd" is 13 in a hex file and unreadable in a decimal one.
std::optional<std::uint8_t> parse_canfd_dlc(std::string_view field, AscNumberBase base) {
    while (field.starts_with("0x")) field.remove_prefix(2);
    while (field.starts_with("0X")) field.remove_prefix(2);
    const auto value = log_text::parse_unsigned(field, radix(base), 15);
    if (!value) return std::nullopt;
    return static_cast<std::uint8_t>(*value);
}

enum class CanFdBlock { Exact, Remote };
// DlcDisagrees is kept apart from Unreadable so that the reader can count such lines.
enum class CanFdFields { Read, DlcDisagrees, Unreadable };

// The BRS, ESI, DLC, data-length and data fields of a CAN FD line from field k.
// Exact: the DLC must stand for the data length. Remote: a data length of 0
// with a non-zero DLC, as other tools log remote requests on CAN FD channels.
CanFdFields parse_asc_canfd_fields(const Fields& fields, std::size_t k, CanFdBlock block, AscNumberBase base,
                                   LogFrameRecord& record) {
    if (fields.count < k + 3) return CanFdFields::Unreadable;
    const auto brs = fields.at(k);
    const auto esi = fields.at(k + 1);
    if ((brs != "0" && brs != "1") || (esi != "0" && esi != "1")) return CanFdFields::Unreadable;
    const auto dlc = parse_canfd_dlc(fields.at(k + 2), base);
    const auto length = log_text::parse_unsigned(fields.at(k + 3), 10, 64);
    if (!dlc || !length) return CanFdFields::Unreadable;
    record.is_brs = brs == "1";
    record.is_esi = esi == "1";
    if (block == CanFdBlock::Remote) {
        if (*length != 0 || *dlc == 0) return CanFdFields::Unreadable;
        record.is_remote = true;
        record.length = 0;
        // The record's dlc holds a byte count and not the code, as it does for data frames: code 9
        // is stored as 12.
        record.dlc = static_cast<std::uint8_t>(can_fd_length_for_code(*dlc));
        return CanFdFields::Read;
    }
    // Code 9 stands for 12 bytes, so DLC 9 with length 12 goes on, and DLC 9 with length 9
    // disagrees.
    if (can_fd_length_for_code(*dlc) != *length) return CanFdFields::DlcDisagrees;
    // The data starts at field k + 4, so its last byte is field k + 3 + length: with k = 7 and 12
    // bytes, fields 11 to 22.
    if (fields.count < k + 3 + *length) return CanFdFields::Unreadable;
    return parse_asc_data_bytes(fields, k + 4, *length, base, record) ? CanFdFields::Read : CanFdFields::Unreadable;
}

// A CAN FD line's frame, or nothing; `dlc_disagrees` is set when the line
// gave none because its DLC does not stand for its data length.
std::optional<LogFrameRecord> parse_canfd_line(const Fields& fields, std::uint64_t timestamp_us, AscNumberBase base,
                                               bool& dlc_disagrees) {
    const auto channel = log_text::parse_int32(fields.at(3));
    const auto rx = parse_asc_direction(fields.at(4));
    if (!channel || !rx) return std::nullopt;
    if (equals_ignoring_case(fields.at(5), "ErrorFrame")) return error_record(*channel, timestamp_us, *rx);
    const auto identifier = parse_asc_hex_id(fields.at(5), base);
    if (!identifier) return std::nullopt;
    LogFrameRecord record;
    record.timestamp_us = timestamp_us;
    record.channel = *channel;
    record.is_rx = *rx;
    record.id = identifier->id;
    record.is_extended = identifier->is_extended;
    record.is_fd = true;
    bool disagrees = false;
    for (const auto block : {CanFdBlock::Exact, CanFdBlock::Remote}) {
        // BRS is field 6 directly behind the identifier, or field 7 when one more field, such as a
        // message name, stands between. Both places are tried as an exact data frame before either
        // is tried as a remote request.
        for (const std::size_t k : {std::size_t{7}, std::size_t{6}}) {
            // Each attempt works on its own copy, so flags or bytes from a failed one cannot leak
            // into the next.
            LogFrameRecord attempt = record;
            const CanFdFields read = parse_asc_canfd_fields(fields, k, block, base, attempt);
            if (read == CanFdFields::Read) return attempt;
            disagrees = disagrees || read == CanFdFields::DlcDisagrees;
        }
    }
    // Reached only when all four attempts failed; a disagreement in one attempt is forgotten when
    // a later one reads the line.
    dlc_disagrees = disagrees;
    return std::nullopt;
}

// Expects time, channel, identifier, direction, "d" or "r", DLC and data as fields 1 to 7 and on.
// The caller has already checked the kind in field 5.
std::optional<LogFrameRecord> parse_classic_line(const Fields& fields, std::uint64_t timestamp_us, AscNumberBase base) {
    const auto channel = log_text::parse_int32(fields.at(2));
    const auto identifier = parse_asc_hex_id(fields.at(3), base);
    const auto rx = parse_asc_direction(fields.at(4));
    if (!channel || !identifier || !rx) return std::nullopt;
    LogFrameRecord record;
    record.timestamp_us = timestamp_us;
    record.channel = *channel;
    record.id = identifier->id;
    record.is_extended = identifier->is_extended;
    record.is_rx = *rx;
    // The DLC is written in the file's base ("d 40" carries 64 bytes in base hex).
    const bool remote = equals_ignoring_case(fields.at(5), "r");
    if (remote) {
        // Remote requests are often logged without a DLC, or with other text behind "r".
        const auto dlc = fields.count >= 6 ? log_text::parse_unsigned(fields.at(6), radix(base), 0xFF)
                                           : std::optional<std::uint64_t>{0};
        // A missing or unreadable DLC counts as 0, but a readable one above 8 refuses the line: "r
        // 10" in a hex file is 16 and gives no frame.
        const std::uint64_t value = dlc.value_or(0);
        if (value > 8) return std::nullopt;
        record.is_remote = true;
        record.dlc = static_cast<std::uint8_t>(value);
        return record;
    }
    const auto dlc = log_text::parse_unsigned(fields.at(6), radix(base), 0xFF);
    if (!dlc) return std::nullopt;
    // The DLC is first taken as a plain byte count up to 64; more than 8 bytes make it an FD
    // frame. "d 40" in base hex needs 6 + 64 = 70 fields.
    if (*dlc <= 64 && fields.count >= 6 + *dlc && parse_asc_data_bytes(fields, 7, *dlc, base, record)) {
        record.is_fd = *dlc > 8;
        return record;
    }
    // A classic frame may carry a DLC of 9..15 with its 8 data bytes.
    if (*dlc > 8 && *dlc <= 15 && fields.count >= 14 && parse_asc_data_bytes(fields, 7, 8, base, record)) {
        // Here length and dlc both end up as 8; the DLC written in the line is not kept.
        return record;
    }
    return std::nullopt;
}

}  // namespace

std::optional<AscIdentifier> parse_asc_hex_id(std::string_view field, AscNumberBase base) {
    AscIdentifier identifier;
    bool marked = false;
    if (!field.empty() && (field.back() == 'x' || field.back() == 'X')) {
        marked = true;
        field.remove_suffix(1);
    }
    if (base == AscNumberBase::Hex && (field.starts_with("0x") || field.starts_with("0X"))) field.remove_prefix(2);
    const auto value = log_text::parse_unsigned(field, radix(base), 0x1FFFFFFF);
    if (!value) return std::nullopt;
    identifier.id = static_cast<std::uint32_t>(*value);
    // A standard identifier has 11 bits, so hex 800 is extended even without the mark, 7FF is
    // standard, and 7FFx is extended because of it.
    identifier.is_extended = marked || *value >= 0x800;
    return identifier;
}

std::optional<bool> parse_asc_direction(std::string_view field) {
    // Exactly two letters are accepted, so "TxRq" is no direction and such a line gives no frame.
    if (field.size() != 2 || (field[1] != 'x' && field[1] != 'X')) return std::nullopt;
    if (field[0] == 'R' || field[0] == 'r') return true;
    if (field[0] == 'T' || field[0] == 't') return false;
    return std::nullopt;
}

std::optional<LogFrameRecord> parse_asc_log(std::string_view line, AscNumberBase base) {
    bool dlc_disagrees = false;
    return parse_asc_line(line, base, dlc_disagrees);
}

std::optional<LogFrameRecord> parse_asc_line(std::string_view line, AscNumberBase base, bool& dlc_disagrees) {
    dlc_disagrees = false;
    const Fields fields(line);
    if (fields.count == 0) return std::nullopt;
    const auto first = fields.at(1);
    // Frame lines start with a number; this turns away header and comment lines before any other
    // test.
    if (!log_text::parse_float(first)) return std::nullopt;
    const auto timestamp = [&] { return asc_timestamp_us(first); };

    if (equals_ignoring_case(fields.at(2), "CANFD")) {
        // The shortest CAN FD form has BRS in field 6, which puts the data length in field 9.
        if (fields.count < 9) return std::nullopt;
        const auto t = timestamp();
        if (!t) return std::nullopt;
        return parse_canfd_line(fields, *t, base, dlc_disagrees);
    }
    if (fields.count < 3) return std::nullopt;
    if (fields.at(3).size() >= 10 && fields.at(3).starts_with("Statistic:")) return std::nullopt;
    // The usual error line is "<time> <channel> ErrorFrame ..."; "<time> <channel> <x> ErrorFrame" is read too.
    for (const std::size_t at : {std::size_t{3}, std::size_t{4}}) {
        if (fields.count >= at && equals_ignoring_case(fields.at(at), "ErrorFrame")) {
            const auto t = timestamp();
            const auto channel = log_text::parse_int32(fields.at(2));
            if (!t || !channel) return std::nullopt;
            // These error lines are read without a direction, so the frame is taken as received.
            LogFrameRecord record = error_record(*channel, *t, true);
            read_error_details(fields, at + 1, record);
            return record;
        }
    }
    if (fields.count < 5) return std::nullopt;
    const auto kind = fields.at(5);
    const bool data = equals_ignoring_case(kind, "d");
    if (!(data || equals_ignoring_case(kind, "r"))) return std::nullopt;
    // A data line needs its DLC in field 6, while a remote request may end at "r".
    if (data && fields.count < 6) return std::nullopt;
    const auto t = timestamp();
    if (!t) return std::nullopt;
    return parse_classic_line(fields, *t, base);
}

std::optional<AscNumberBase> parse_asc_base_line(std::string_view line) {
    const Fields fields(line);
    if (fields.count < 2 || !equals_ignoring_case(fields.at(1), "base")) return std::nullopt;
    if (equals_ignoring_case(fields.at(2), "hex")) return AscNumberBase::Hex;
    if (equals_ignoring_case(fields.at(2), "dec")) return AscNumberBase::Dec;
    return std::nullopt;
}

std::optional<LogFrameRecord> AscLineReader::read(std::string_view line) {
    bool dlc_disagrees = false;
    auto record = parse_asc_line(line, base_, dlc_disagrees);
    if (dlc_disagrees) ++dlc_disagreements_;
    if (!record) {
        // Only a line that gave no frame is tried as a base line. The new base holds from the next
        // line on, until another base line changes it.
        if (const auto base = parse_asc_base_line(line)) base_ = *base;
    }
    return record;
}

}  // namespace narvo
