#include "views/transmit/row_fields.hpp"

#include <charconv>

#include <fmt/format.h>

#include "base/text_trim.hpp"
#include "transmit/frame_build.hpp"

namespace narvo {

namespace {

// The whole text as a number of the base: an optional sign ("-" only for a
// signed type), then digits, no overflow.
template <typename T>
bool read_field_number(std::string_view text, T& value, int base = 10) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return false;
    }
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool apply_tx_row_field(TxMessageRow& row, TxRowField field, std::string_view typed, std::string& message) {
    const std::string_view text = trim_ascii(typed);
    switch (field) {
        case TxRowField::Bus: {
            std::int64_t bus = 0;
            if (!read_field_number(text, bus)) {
                message = fmt::format("Bus: \"{}\" is not a number; the bus stays {}.", text, row.bus);
                return false;
            }
            if (bus < kMinTxBus || bus > kMaxTxBus) {
                message = fmt::format("Bus {} is outside {} to {}; the bus stays {}.", bus, kMinTxBus, kMaxTxBus, row.bus);
                return false;
            }
            row.bus = static_cast<BusNumber>(bus);
            break;
        }
        case TxRowField::Id: {
            if (text.empty()) {
                row.id_set = false;
                break;
            }
            std::string_view digits = text;
            if (digits.size() > 1 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.remove_prefix(2);
            std::uint64_t id = 0;
            if (!read_field_number(digits, id, 16)) {
                message = fmt::format("Id: \"{}\" is not a hexadecimal identifier; the identifier is unchanged.", text);
                return false;
            }
            if (id > kMaxExtendedId) {
                message = fmt::format("Id {} is above the largest extended identifier 1FFFFFFF; the identifier is unchanged.", text);
                return false;
            }
            row.id = static_cast<std::uint32_t>(id);
            row.id_set = true;
            if (id > kMaxStandardId) row.is_extended = true;
            break;
        }
        case TxRowField::Period: {
            std::uint64_t period = 0;
            if (!read_field_number(text, period)) {
                message = fmt::format("Period: \"{}\" is not a number; the period stays {} ms.", text, row.period_ms);
                return false;
            }
            if (period < kMinTxPeriodMs || period > kMaxTxPeriodMs) {
                message = fmt::format("Period {} ms is outside {} to {} ms; the period stays {} ms.", period, kMinTxPeriodMs,
                                      kMaxTxPeriodMs, row.period_ms);
                return false;
            }
            row.period_ms = period;
            break;
        }
        case TxRowField::Dlc: {
            std::uint64_t dlc = 0;
            if (!read_field_number(text, dlc)) {
                message = fmt::format("DLC: \"{}\" is not a number; the DLC stays {}.", text, row.dlc);
                return false;
            }
            if (dlc > 64) {
                message = fmt::format("DLC {} is above 64; the DLC stays {}.", dlc, row.dlc);
                return false;
            }
            if (dlc != row.dlc) {
                row.dlc = dlc;
                row.fit_data_to_dlc();
            }
            break;
        }
    }
    message.clear();
    return true;
}

std::string tx_row_field_text(const TxMessageRow& row, TxRowField field) {
    switch (field) {
        case TxRowField::Bus: return fmt::format("{}", row.bus);
        case TxRowField::Id: return row.id_set ? fmt::format("{:X}", row.id) : std::string();
        case TxRowField::Period: return fmt::format("{}", row.period_ms);
        case TxRowField::Dlc: return fmt::format("{}", row.dlc);
    }
    return {};
}

bool set_tx_row_extended(TxMessageRow& row, bool extended, std::string& message) {
    if (!extended && row.id_set && row.id > kMaxStandardId) {
        message = fmt::format("Id {:X} needs a 29-bit extended frame; the row stays extended.", row.id);
        return false;
    }
    if (row.is_extended == extended) return false;
    row.is_extended = extended;
    message.clear();
    return true;
}

}  // namespace narvo
