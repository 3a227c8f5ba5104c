#include "views/transmit/signal_editor.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

#include <fmt/format.h>

#include "base/text_trim.hpp"
#include "dbc/codec.hpp"
#include "transmit/frame_build.hpp"
#include "views/transmit/byte_editor.hpp"

namespace narvo {

namespace {

bool is_float_signal(const Signal& signal) {
    return signal.extended_value_type != SignalExtendedValueType::SignedOrUnsignedInteger;
}

const Signal* find_signal(const Message& message, std::string_view name) {
    const auto it = std::find_if(message.signals.begin(), message.signals.end(), [&](const Signal& s) { return s.name == name; });
    return it == message.signals.end() ? nullptr : &*it;
}

std::optional<double> read_double(std::string_view text) {
    text = trim_ascii(text);
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (end != text.data() + text.size()) return std::nullopt;
    if (error == std::errc::result_out_of_range) return std::nullopt;
    if (error != std::errc()) return std::nullopt;
    return value;
}

// The raw range an integer signal can hold (the codec saturates at the signed
// 64-bit limits).
std::pair<double, double> raw_range(const Signal& signal) {
    const auto bits = static_cast<int>(std::min<std::uint64_t>(signal.signal_size, 64));
    if (signal.value_type == ValueType::Signed) {
        return {-std::ldexp(1.0, bits - 1), std::ldexp(1.0, bits - 1) - 1};
    }
    return {0.0, std::min(std::ldexp(1.0, bits) - 1, 9223372036854775807.0)};
}

double raw_of(double physical, const Signal& signal) { return (physical - signal.offset) / signal.factor; }

// The message of the frames the row sends: its identifier and format.
const Message* row_message(const TxMessageRow& row, const DbcDatabase& database) {
    return database.message_for_frame(row.id, row.is_extended);
}

}  // namespace

std::string format_signal_number(double value) {
    if (!std::isfinite(value)) return "0";
    const double rounded = std::round(value);
    if (std::fabs(value - rounded) < 1e-6) return fmt::format("{:.0f}", rounded);
    return fmt::format("{:.3f}", value);
}

std::string shortest_number_text(double value) {
    if (!std::isfinite(value)) return fmt::format("{}", value);
    char buffer[400];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (error != std::errc()) return fmt::format("{}", value);
    return std::string(buffer, end);
}

std::vector<std::uint8_t> tx_row_payload(const TxMessageRow& row) {
    const auto n = std::min({static_cast<std::size_t>(std::min<std::uint64_t>(row.dlc, 64)), row.data_bytes.size()});
    std::vector<std::uint8_t> payload;
    payload.reserve(n);
    for (std::size_t i = 0; i < n; ++i) payload.push_back(lenient_tx_byte(row.data_bytes[i], row.data_format == TxDataFormat::Decimal));
    return payload;
}

std::string tx_signal_phys_text(const TxMessageRow& row, const DbcDatabase& database, std::string_view name) {
    const Message* message = row_message(row, database);
    const Signal* signal = message ? find_signal(*message, name) : nullptr;
    if (!signal) return "0";
    return format_signal_number(decode_signal(tx_row_payload(row), *signal));
}

std::string tx_signal_raw_text(const TxMessageRow& row, const DbcDatabase& database, std::string_view name) {
    const Message* message = row_message(row, database);
    const Signal* signal = message ? find_signal(*message, name) : nullptr;
    if (!signal || signal->factor == 0.0) return "0";
    return format_signal_number(raw_of(decode_signal(tx_row_payload(row), *signal), *signal));
}

const Message* tx_row_message(const TxMessageRow& row, const DbcDatabaseMap& databases) {
    const auto database = databases.find(row.bus);
    if (database == databases.end() || !database->second) return nullptr;
    return row_message(row, *database->second);
}

void refresh_tx_signal_texts(const DbcDatabaseMap& databases, TxEditorState& editor, std::size_t index) {
    if (index >= editor.rows.size()) return;
    const TxMessageRow& row = editor.rows[index];
    const Message* message = tx_row_message(row, databases);
    if (!message) return;
    const DbcDatabase& database = *databases.at(row.bus);
    for (const Signal& signal : message->signals) {
        const TxSignalKey key{row.bus, row.id, signal.name};
        editor.signal_phys_texts[key] = tx_signal_phys_text(row, database, signal.name);
        editor.signal_raw_texts[key] = tx_signal_raw_text(row, database, signal.name);
    }
}

std::vector<const Signal*> ordered_tx_signals(const Message& message, std::uint8_t column, bool descending) {
    std::vector<const Signal*> signals;
    for (const Signal& signal : message.signals) signals.push_back(&signal);
    const auto by_start = [](const Signal* a, const Signal* b) { return a->start_bit < b->start_bit; };
    const auto by_name = [](const Signal* a, const Signal* b) { return a->name < b->name; };
    if (column == 0) {
        std::stable_sort(signals.begin(), signals.end(), [&](const Signal* a, const Signal* b) {
            return descending ? by_name(b, a) : by_name(a, b);
        });
    } else if (column == 6) {
        std::stable_sort(signals.begin(), signals.end(), [&](const Signal* a, const Signal* b) {
            return descending ? by_start(b, a) : by_start(a, b);
        });
    } else {
        std::stable_sort(signals.begin(), signals.end(), [&](const Signal* a, const Signal* b) {
            return by_start(a, b) || (!by_start(b, a) && by_name(a, b));
        });
    }
    return signals;
}

std::vector<const Signal*> active_tx_signals(std::vector<const Signal*> signals, const TxMessageRow& row,
                                             const DbcDatabase& database, const Message& message) {
    const std::vector<std::uint8_t> payload = tx_row_payload(row);
    std::erase_if(signals, [&](const Signal* signal) { return !database.signal_active(payload, message, *signal); });
    return signals;
}

void click_tx_signal_header(TxEditorState& editor, std::uint8_t column) {
    if (editor.signal_sort_column == column && !editor.signal_sort_descending) {
        editor.signal_sort_descending = true;
    } else if (editor.signal_sort_column == column) {
        editor.signal_sort_column = kTxUnsorted;
        editor.signal_sort_descending = false;
    } else {
        editor.signal_sort_column = column;
        editor.signal_sort_descending = false;
    }
}

std::string tx_signal_header_text(const TxEditorState& editor, std::uint8_t column) {
    std::string text = kTxSignalColumnLabels[column];
    if (editor.signal_sort_column == column) text += editor.signal_sort_descending ? " ▼" : " ▲";
    return text;
}

bool edit_tx_signal_value(TxEditorState& editor, std::size_t index, const DbcDatabaseMap& databases,
                          const Signal& signal, TxSignalValueKind kind, std::string text) {
    if (index >= editor.rows.size()) return false;
    TxMessageRow& row = editor.rows[index];
    const TxSignalKey key{row.bus, row.id, signal.name};
    auto& texts = kind == TxSignalValueKind::Raw ? editor.signal_raw_texts : editor.signal_phys_texts;
    const auto refuse = [&](std::string why) {
        editor.input_message = std::move(why);
        return false;
    };
    texts[key] = text;
    const auto typed = read_double(text);
    const std::string_view shown = trim_ascii(text);
    if (!typed) return refuse(fmt::format("Signal {}: \"{}\" is not a number.", signal.name, shown));
    if (!std::isfinite(*typed)) return refuse(fmt::format("Signal {}: {} is not a finite number.", signal.name, shown));
    if (signal.factor == 0.0) return refuse(fmt::format("Signal {} has zero factor", signal.name));

    double physical = kind == TxSignalValueKind::Raw ? *typed * signal.factor + signal.offset : *typed;
    std::optional<double> raw;
    if (!is_float_signal(signal)) {
        const double exact = kind == TxSignalValueKind::Raw ? *typed : raw_of(*typed, signal);
        const double whole = std::round(exact);
        if (std::fabs(exact - whole) > 1e-6 * std::max(1.0, std::fabs(whole))) {
            if (kind == TxSignalValueKind::Raw) {
                return refuse(fmt::format("Signal {}: raw value {} is not a whole number.", signal.name, shown));
            }
            return refuse(fmt::format("Signal {} cannot hold {} exactly: the nearest value is {}.", signal.name, shown,
                                      format_signal_number(whole * signal.factor + signal.offset)));
        }
        const auto [low, high] = raw_range(signal);
        if (whole < low || whole > high) {
            return refuse(fmt::format("Signal {}: raw value {} is outside {} to {}.", signal.name, format_signal_number(whole),
                                      format_signal_number(low), format_signal_number(high)));
        }
        raw = whole;
        physical = whole * signal.factor + signal.offset;
    }

    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(row.dlc, 64));
    std::vector<std::string> padded = row.data_bytes;
    padded.resize(std::max(padded.size(), n), "00");
    auto payload = parse_tx_payload(padded, n, row.data_format);
    if (!payload) return refuse(fmt::format("Signal {} not written: {}", signal.name, payload.error()));
    if (auto encoded = encode_signal(*payload, signal, physical); !encoded) return refuse(encoded.error());
    const double stored = decode_signal(*payload, signal);
    const bool kept = raw ? std::round(raw_of(stored, signal)) == *raw : std::isfinite(stored);
    if (!kept) {
        return refuse(fmt::format("Signal {} cannot hold {}: it would store {}.", signal.name, shown,
                                  format_signal_number(kind == TxSignalValueKind::Raw ? raw_of(stored, signal) : stored)));
    }
    for (std::size_t i = 0; i < payload->size() && i < row.data_bytes.size(); ++i) {
        row.data_bytes[i] = tx_byte_text((*payload)[i], row.data_format);
    }
    editor.input_message.clear();
    editor.load_row(index);
    refresh_tx_signal_texts(databases, editor, index);
    return true;
}

}  // namespace narvo
