/*
 * Turns the text cells of a transmit row's data bytes into values and back, in decimal or
 * hexadecimal, and builds the labels around them. Finishing an edit and switching the format parse
 * strictly and explain a refusal in a message, while the lenient reader gives a value for any
 * text. The row's data_format says how its cells are to be read, so texts and format have to
 * change together.
 */
#include "views/transmit/byte_editor.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/ascii_text.hpp"
#include "base/text_trim.hpp"
#include "transmit/frame_build.hpp"

namespace narvo {

namespace {

constexpr std::size_t kBytesPerLine = 8;
constexpr std::uint64_t kMaxTxBytes = 64;

const char* format_name(TxDataFormat format) { return format == TxDataFormat::Decimal ? "decimal" : "hexadecimal"; }

}  // namespace

std::uint8_t lenient_tx_byte(std::string_view text, bool decimal) {
    text = trim_ascii(text);
    if (text.empty()) return 0;
    // Length is judged before the sign and the digits, so seven characters of any kind give 255.
    if (text.size() > 6) return 255;
    if (text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return 0;
    unsigned value = 0;
    for (const char c : text) {
        const unsigned base = decimal ? 10u : 16u;
        const int digit = hex_digit_value(c);
        if (digit < 0 || static_cast<unsigned>(digit) >= base) return 0;
        // The cap keeps the running value small, and the last step limits it to a byte: decimal
        // "300" gives 255, while "1G" in hexadecimal gives 0.
        value = std::min(value * base + static_cast<unsigned>(digit), 0xFFFFu);
    }
    return static_cast<std::uint8_t>(std::min(value, 255u));
}

std::string tx_byte_text(std::uint8_t value, TxDataFormat format) {
    return format == TxDataFormat::Decimal ? fmt::format("{}", value) : fmt::format("{:02X}", value);
}

// Each pair is a start and an end one past the last byte. A dlc of 12 gives 0 to 8 and 8 to 12,
// which the header shows as 1-8 and 9-12; a dlc of 0 gives no groups.
std::vector<std::pair<std::size_t, std::size_t>> tx_byte_groups(std::uint64_t dlc) {
    const auto n = static_cast<std::size_t>(std::min(dlc, kMaxTxBytes));
    std::vector<std::pair<std::size_t, std::size_t>> groups;
    for (std::size_t start = 0; start < n; start += kBytesPerLine) groups.emplace_back(start, std::min(start + kBytesPerLine, n));
    return groups;
}

std::string tx_byte_group_header(TxDataFormat format, std::size_t start, std::size_t end) {
    return fmt::format("{}\n{}-{}", format == TxDataFormat::Decimal ? "Byte(d)" : "Byte(h)", start + 1, end);
}

std::string tx_auto_increment_hover(std::size_t index, TxDataFormat format) {
    return fmt::format("Automatically increment Byte {} after each transmission ({}).", index + 1,
                       format == TxDataFormat::Decimal ? "255 wraps to 0" : "FF wraps to 00");
}

// Returns whether the cell's text changed, not whether the input was valid: "a" in hexadecimal
// becomes "0A" and returns true, and so does putting back the previous text after a bad entry.
bool finish_tx_byte_edit(TxMessageRow& row, std::size_t i, std::string_view before, std::string& message) {
    if (i >= row.data_bytes.size()) return false;
    std::string& text = row.data_bytes[i];
    const auto value = parse_hex_byte(text, row.data_format == TxDataFormat::Decimal);
    std::string written;
    if (value) {
        written = tx_byte_text(*value, row.data_format);
    } else {
        message = fmt::format("Byte {}: {} is not a {} byte ({}); the previous value is kept.", i + 1, trim_ascii(text),
                              format_name(row.data_format), row.data_format == TxDataFormat::Decimal ? "0 to 255" : "00 to FF");
        written = std::string(before);
    }
    if (written == text) return false;
    text = std::move(written);
    return true;
}

bool toggle_tx_auto_increment(TxMessageRow& row, std::size_t i) {
    // Rows with a DBC message are refused, as is an index without a flag.
    if (row.dbc_message || i >= row.auto_increment_bytes.size()) return false;
    row.auto_increment_bytes[i] = !row.auto_increment_bytes[i];
    return true;
}

bool switch_tx_data_format(TxMessageRow& row, TxDataFormat format, std::string& message) {
    if (row.data_format == format) return false;
    // The new texts are collected apart, so one unreadable byte leaves the whole row as it was.
    // Hexadecimal "10" becomes decimal "16".
    std::vector<std::string> texts;
    texts.reserve(row.data_bytes.size());
    for (std::size_t i = 0; i < row.data_bytes.size(); ++i) {
        const auto value = parse_hex_byte(row.data_bytes[i], row.data_format == TxDataFormat::Decimal);
        if (!value) {
            message = fmt::format("Byte {}: {} is not a {} byte; the data format stays {}.", i + 1,
                                  trim_ascii(row.data_bytes[i]), format_name(row.data_format),
                                  row.data_format == TxDataFormat::Decimal ? "Dec" : "Hex");
            return false;
        }
        texts.push_back(tx_byte_text(*value, format));
    }
    row.data_bytes = std::move(texts);
    row.data_format = format;
    return true;
}

}  // namespace narvo
