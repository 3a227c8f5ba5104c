/*
 * Turns DBC text into a DbcDatabase and answers lookups on it. Loading goes from raw bytes through
 * UTF-8 replacement and the tolerant grammar to the database constructor, and a refusal travels
 * back as a std::expected error that gains its line number on the way. The lookups take positions
 * from maps and apply them to dbc.messages, so the maps hold only while that vector keeps its
 * order. Some maps are keyed by the 29-bit identifier and others by the identifier as written, so
 * a lookup has to use the matching form.
 */
#include "dbc/database.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "base/printable_text.hpp"
#include "base/text_trim.hpp"
#include "dbc/codec.hpp"
#include "dbc/grammar.hpp"
#include "dbc/load_warnings.hpp"
#include "dbc/render.hpp"
#include "dbc/skipped_statements.hpp"
#include "base/utf8.hpp"
#include "platform/read_file.hpp"

namespace narvo {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Longest piece of unread text quoted in an error message, in characters.
constexpr std::size_t kQuotedTextLimit = 120;
// Longest quoted line of a file a load error names, in bytes once made printable.
constexpr std::size_t kLongestQuotedLine = 80;

// The text cut after kQuotedTextLimit characters; the number of characters left out.
std::pair<std::string_view, std::size_t> readable_head(std::string_view text) {
    // `pos` counts bytes but moves by whole characters, so the cut never falls inside a multi-byte
    // sequence.
    std::size_t pos = 0;
    std::size_t characters = 0;
    while (pos < text.size() && characters < kQuotedTextLimit) {
        utf8_next(text, pos);
        ++characters;
    }
    std::size_t left_out = 0;
    // Walks the rest of the text only to count it, in characters rather than bytes like the limit
    // itself.
    for (std::size_t p = pos; p < text.size(); ++left_out) utf8_next(text, p);
    return {text.substr(0, pos), left_out};
}

// Signals take their IEEE float layout from the file's SIG_VALTYPE_ lines.
void apply_signal_value_types(DBC& dbc) {
    if (dbc.signal_extended_value_type_list.empty()) return;
    for (Message& message : dbc.messages) {
        for (Signal& signal : message.signals) {
            // Looked up by the identifier as written, bit 31 included, and by name; a signal
            // without an entry keeps the type it has.
            if (const auto type = dbc.signal_extended_value_type(message.message_id.value, signal.name)) {
                signal.extended_value_type = *type;
            }
        }
    }
}

// The number of a value description: whole values without a decimal point,
// others in their shortest decimal form (never with an exponent).
std::string description_number(double value) {
    if (value == 0.0) return "0";  // -0.0 too: a whole value has no sign of its own
    // std::to_chars would spell this "nan".
    if (std::isnan(value)) return "NaN";
    // Fixed notation of a double stays below 330 characters: the largest has 309 digits, and
    // 5e-324 takes "0.", 323 zeros and a 5, which is 326.
    char buffer[400];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc{}) return fmt::format("{}", value);
    return std::string(buffer, end);
}

}  // namespace

std::size_t SignalKeyHash::operator()(const std::pair<std::uint32_t, std::string>& key) const noexcept {
    // The multiplication carries a small identifier into the upper bits, so equal signal names in
    // neighbouring messages get hashes that differ in more than the lowest bits.
    return std::hash<std::string>{}(key.second) ^ (std::hash<std::uint32_t>{}(key.first) * 0x9E3779B97F4A7C15ULL);
}

std::expected<DBC, DbcParseError> parse_dbc(std::string_view text) {
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    // Declared outside the branch because `text` may view it until the grammar has finished.
    std::string with_line_end;
    if (!text.empty() && text.back() != '\n' && text.back() != '\r') {
        with_line_end.reserve(text.size() + 1);
        with_line_end.append(text);
        with_line_end += '\n';
        text = with_line_end;
    }
    auto result = dbc_grammar_tolerant(text);
    if (!result) return std::unexpected(std::move(result.error()));
    // Runs after the whole text is read, because the value types are matched to signals across the
    // complete record.
    apply_signal_value_types(result->dbc);
    return std::move(result->dbc);
}

std::string parse_error_text(const DbcParseError& error) {
    const auto [head, left_out] = readable_head(error.input);
    // An input within the limit keeps the full diagnostic form. A longer one is written here in
    // the same manner: 150 characters show the first 120 "and 30 more characters".
    if (left_out == 0) return render_parse_error(error);
    const std::string_view severity = error.severity == GrammarSeverity::Error ? "Error" : "Failure";
    return fmt::format("Syntax({}(Error {{ input: {} and {} more characters, code: {} }}))", severity,
                       render_text(head), left_out, grammar_code_name(error.code));
}

namespace {

// Why a DBC text was refused: the parser's text, and for a syntax error its
// line (from 1) and the quoted start of that line.
struct DbcTextError {
    std::string text;
    std::size_t line = 0;  // 0: not a syntax error
    std::string line_text;
};

std::expected<DBC, DbcTextError> parse_dbc_text_located(std::string_view text) {
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    // Also true for a text with no characters at all, so `text.back()` further down has a
    // character to read.
    if (std::all_of(text.begin(), text.end(), is_space_tab_or_line_end)) return std::unexpected(DbcTextError{"DBC file is empty", 0, {}});
    auto parsed = parse_dbc(text);
    if (parsed) return std::move(*parsed);
    // The grammar's input is the tail of the text (with the line feed that
    // parsing appends to a text without one).
    const DbcParseError& error = parsed.error();
    const std::size_t parsed_size = text.size() + (text.back() != '\n' && text.back() != '\r' ? 1 : 0);
    const std::size_t offset = std::min(text.size(), parsed_size - std::min(parsed_size, error.input.size()));
    const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n');
    // The search begins one byte before the offset: when reading stopped at a line feed, that line
    // feed ends the failing line and must not be taken for its start.
    const std::size_t line_start = offset == 0 ? 0 : text.find_last_of('\n', offset - 1) + 1;  // npos + 1 is 0
    return std::unexpected(DbcTextError{parse_error_text(error), static_cast<std::size_t>(line), line_quote(text, line_start)});
}

}  // namespace

std::expected<DBC, std::string> parse_dbc_text(std::string_view text) {
    auto parsed = parse_dbc_text_located(text);
    if (parsed) return std::move(*parsed);
    const DbcTextError& error = parsed.error();
    if (error.line == 0) return std::unexpected(error.text);
    return std::unexpected(fmt::format("{} at line {}", error.text, error.line));
}

std::expected<DBC, std::string> parse_whole_dbc_text(std::string_view text) {
    auto parsed = parse_dbc_text(text);
    // One skipped statement is enough to refuse the text, and the record that was read is dropped
    // with it.
    if (!parsed || parsed->skipped_statements.empty()) return parsed;
    const SkippedStatement& first = parsed->skipped_statements.front();
    return std::unexpected(fmt::format("Line {} of the DBC could not be read: {}", first.line, first.quote));
}

std::string dbc_text_from_bytes(std::string_view bytes) {
    // The mark is valid UTF-8, so it survives the replacement and can be removed afterwards.
    std::string text = utf8_lossy(std::span<const char>(bytes.data(), bytes.size()));
    if (std::string_view(text).starts_with(kByteOrderMark)) text.erase(0, kByteOrderMark.size());
    return text;
}

std::expected<DbcDatabase, std::string> load_dbc_file(const std::filesystem::path& path) {
    try {
        // A failed read (a folder, an unreadable device) is the system's error, not
        // an empty text that fails to parse.
        const auto bytes = platform::read_file_bytes(path, kMaxDbcFileBytes);
        if (!bytes) return std::unexpected(bytes.error());
        std::string text = dbc_text_from_bytes(*bytes);
        // The located form is used here because this message quotes the failing line instead of
        // the grammar's own text.
        auto parsed = parse_dbc_text_located(text);
        if (!parsed) {
            const DbcTextError& error = parsed.error();
            if (error.line == 0) return std::unexpected(error.text);
            return std::unexpected(fmt::format("Cannot read DBC {} at line {}: \"{}\"", path.string(), error.line,
                                               printable_text(error.line_text, kLongestQuotedLine)));
        }
        return DbcDatabase(std::move(*parsed), path, text);
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string("Not enough memory to load the DBC file"));
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

const Message* DbcDatabase::message_by_id(std::uint32_t id) const {
    if (message_index.empty()) return nullptr;
    // The mask drops bit 31, so 0x80000123 and 0x123 find the same entry. message_for_frame is the
    // lookup that keeps standard and extended frames apart.
    const auto it = message_index.find(id & kFrameIdMask);
    // The maps and `dbc` are separate public members, so a position is checked against the vector
    // before use. The pointer returned refers into that vector and ends with the database.
    if (it == message_index.end() || it->second >= dbc.messages.size()) return nullptr;
    return &dbc.messages[it->second];
}

std::span<const std::size_t> DbcDatabase::messages_named(std::string_view name) const {
    // std::less<> lets the map compare with the view directly, without building a string. The span
    // returned views the map's own vector.
    const auto it = message_names.find(name);
    if (it == message_names.end()) return {};
    return it->second;
}

const Message* DbcDatabase::message_for_frame(std::uint32_t id, bool extended) const {
    // Standard 0x123 has the key 0x123 and extended 0x123 the key 0x100000123. An identifier above
    // 0x7FF gets the extended key even when `extended` is false.
    const auto it = frame_index.find(frame_key(id, extended));
    if (it == frame_index.end() || it->second >= dbc.messages.size()) return nullptr;
    return &dbc.messages[it->second];
}

bool DbcDatabase::signal_active(std::span<const std::uint8_t> payload, const Message& message,
                                const Signal& signal) const {
    const MultiplexerKind kind = signal.multiplexer_indicator.kind;
    if (kind == MultiplexerKind::Plain || kind == MultiplexerKind::Multiplexor) return true;
    // This map is keyed by the identifier as written; masking it here would miss a message whose
    // identifier has bit 31 set.
    const auto entries = extended_multiplex_of_message.find(message.message_id.value);
    if (entries == extended_multiplex_of_message.end()) return multiplexed_signal_active(payload, message, signal);
    return multiplexed_signal_active(payload, message, signal, entries->second);
}

namespace {

// The bits `signal` stores in a snapshot.
StoredSignalBits stored_bits(const Signal& signal) {
    // The values are given by position, so their order has to follow the fields of
    // StoredSignalBits.
    return StoredSignalBits{signal.start_bit, signal.signal_size, signal.byte_order, signal.value_type, signal.factor,
                            signal.offset};
}

// Copies the multiplexor's bits instead of keeping the pointer, which refers to a signal owned by
// the database. A switch that can never select the signal keeps its empty list of values.
GuiSnapshotSwitch snapshot_switch(const MultiplexSwitch& from) {
    GuiSnapshotSwitch stored;
    if (const Signal* multiplexor = from.multiplexor) {
        stored = GuiSnapshotSwitch{stored_bits(*multiplexor)};
    }
    for (const ExtendedMultiplexMapping& range : from.selecting) stored.values.push_back({range.min_value, range.max_value});
    return stored;
}

}  // namespace

std::optional<GuiSignalSnapshot> DbcDatabase::signal_snapshot(std::uint32_t id, std::string_view signal_name) const {
    const Message* message = message_by_id(id);
    if (message == nullptr) return std::nullopt;
    for (const Signal& signal : message->signals) {
        // The first signal of that name in the message is the one used.
        if (signal.name != signal_name) continue;
        GuiSignalSnapshot snapshot{stored_bits(signal), signal.name, signal.unit};
        // Uses the found message's identifier rather than `id`, which may come without bit 31.
        const auto entries = extended_multiplex_of_message.find(message->message_id.value);
        const std::span<const ExtendedMultiplex> extended =
            entries == extended_multiplex_of_message.end() ? std::span<const ExtendedMultiplex>() : entries->second;
        for (const MultiplexSwitch& multiplexor : multiplex_switches(*message, signal, extended)) {
            snapshot.multiplexors.push_back(snapshot_switch(multiplexor));
        }
        return snapshot;
    }
    return std::nullopt;
}

std::string DbcDatabase::value_description_text(std::uint32_t id, std::string_view signal_name) const {
    // A VAL_ entry settles the answer, even with an empty list: the signal type's table is then
    // not asked. The pairs 0 "Off" and 1 "On" become the lines "0 = Off" and "1 = On".
    if (const auto* descriptions = dbc.signal_value_descriptions(id, signal_name)) {
        std::string text;
        for (const ValDescription& pair : *descriptions) {
            if (!text.empty()) text += '\n';
            text += description_number(pair.a);
            text += " = ";
            text += pair.b;
        }
        return text;
    }
    // Three steps lead to the text: signal to signal type, type to value table, table to its
    // finished lines. A gap at any step gives an empty text.
    const auto type = signal_type_of_signal.find({id & kFrameIdMask, std::string(signal_name)});
    if (type == signal_type_of_signal.end()) return {};
    const auto table = value_table_of_signal_type.find(type->second);
    if (table == value_table_of_signal_type.end()) return {};
    const auto lines = value_table_text.find(table->second);
    return lines == value_table_text.end() ? std::string() : lines->second;
}

std::vector<BusNumber> buses_with_dbc(const DbcDatabaseMap& dbcs) {
    std::vector<BusNumber> buses;
    for (const auto& [bus, dbc] : dbcs)
        if (dbc) buses.push_back(bus);
    return buses;
}

}  // namespace narvo
