#pragma once

// Loading DBC files and the per-bus database `DbcDatabase`.
//
// Typical use: `load_dbc_file(path)` gives a `DbcDatabase` or an error text to
// show behind the caller's own prefix ("Failed to load DBC: {}"). A database is
// immutable once built; share it between threads as a
// `std::shared_ptr<const DbcDatabase>` and replace it as a whole.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "can/bus_number.hpp"
#include "dbc/model.hpp"
#include "dbc/signal_snapshot.hpp"

namespace narvo {

// One BA_ value set for a message.
struct MessageAttribute {
    std::string name;
    std::string value;                // as written, a text without its quotes; empty when the statement gives none
    std::vector<std::string> labels;  // labels of the ENUM definitions of the name that stand before it
};

// Whether a message identifier as written, or a frame's identifier, names an
// extended frame: bit 31 set, or a value beyond 11 bits.
constexpr bool message_is_extended(std::uint32_t id) {
    return (id & 0x80000000U) != 0 || (id & kFrameIdMask) > 0x7FF;
}

// Key of `DbcDatabase::frame_index`: the 29-bit identifier and the frame format.
constexpr std::uint64_t frame_key(std::uint32_t id, bool extended) {
    const bool is_extended = extended || message_is_extended(id & kFrameIdMask);
    return (std::uint64_t{is_extended} << 32) | (id & kFrameIdMask);
}

// Whether a frame has the format of a message (identifier as written): a
// message decodes only frames of its own format, standard or extended.
constexpr bool frame_fits_message(std::uint32_t message_id, std::uint32_t frame_id, bool frame_extended) {
    return (frame_key(frame_id, frame_extended) >> 32) == std::uint64_t{message_is_extended(message_id)};
}

struct SignalKeyHash {
    std::size_t operator()(const std::pair<std::uint32_t, std::string>& key) const noexcept;
};

struct DbcDatabase {
    DBC dbc;
    std::string source_text;
    std::filesystem::path path;
    std::vector<std::string> node_names;
    std::unordered_map<std::string, std::vector<std::string>> enum_attribute_values;
    std::unordered_map<std::uint32_t, std::vector<MessageAttribute>> message_attributes;  // 29-bit id
    std::unordered_map<std::pair<std::uint32_t, std::string>, std::string, SignalKeyHash> signal_type_of_signal;
    std::unordered_map<std::string, std::string> value_table_of_signal_type;
    std::unordered_map<std::string, std::string> value_table_text;
    std::unordered_map<std::uint32_t, std::size_t> message_index;  // 29-bit id -> position in dbc.messages
    // (29-bit id, extended frame) -> position in dbc.messages, for decoding frames.
    std::unordered_map<std::uint64_t, std::size_t> frame_index;
    // Message name -> the positions in dbc.messages of the messages of that name, in order.
    std::map<std::string, std::vector<std::size_t>, std::less<>> message_names;
    // Message identifier as written -> its SG_MUL_VAL_ entries.
    std::unordered_map<std::uint32_t, std::vector<ExtendedMultiplex>> extended_multiplex_of_message;
    // What loads but cannot be decoded as written, one sentence each.
    std::vector<std::string> warnings;

    DbcDatabase() = default;
    // Builds the database from a parsed DBC and the text it came from: the tables
    // from the DBC, the load warnings from both. Never fails.
    DbcDatabase(DBC parsed, std::filesystem::path source_path, std::string_view text);

    // The message for a frame identifier (low 29 bits), or nullptr.
    [[nodiscard]] const Message* message_by_id(std::uint32_t id) const;
    // The positions in dbc.messages of the messages named `name`, in order (none: empty).
    [[nodiscard]] std::span<const std::size_t> messages_named(std::string_view name) const;
    // The message that decodes a frame: the one with the frame's identifier (low 29
    // bits) and format. A message counts as extended when its identifier has bit 31
    // set or exceeds 11 bits; so does a frame. Nullptr when there is none.
    [[nodiscard]] const Message* message_for_frame(std::uint32_t id, bool extended) const;
    // Whether a signal of a message of this database carries data in the payload
    // (the shared multiplexing rule, with the message's SG_MUL_VAL_ entries).
    [[nodiscard]] bool signal_active(std::span<const std::uint8_t> payload, const Message& message,
                                     const Signal& signal) const;
    // The App Builder's copy of a signal's decoding, or nothing.
    [[nodiscard]] std::optional<GuiSignalSnapshot> signal_snapshot(std::uint32_t id, std::string_view signal_name) const;
    // The signal's value descriptions as "{value} = {text}" lines joined by line
    // feeds, from its VAL_ line, else through its signal type's value table; empty
    // when it has none.
    [[nodiscard]] std::string value_description_text(std::uint32_t id, std::string_view signal_name) const;
};

// The DBC of each logical bus; a database is shared read-only and replaced whole.
using DbcDatabaseMap = std::map<BusNumber, std::shared_ptr<const DbcDatabase>>;

// The buses holding a DBC, ascending.
std::vector<BusNumber> buses_with_dbc(const DbcDatabaseMap& dbcs);

// Parses DBC text into the record or the parse error (with a line feed appended to
// a text that does not end with one, and a leading byte-order mark skipped). A
// statement that no rule reads is skipped and listed in the record; a text in
// which nothing can be read is refused with the failure where the reading first
// stopped.
std::expected<DBC, DbcParseError> parse_dbc(std::string_view text);

// Parses DBC text; the error is "DBC file is empty" for a text of blanks only,
// else the readable text of the parse error (a syntax error with " at line {}").
std::expected<DBC, std::string> parse_dbc_text(std::string_view text);

// Parses a DBC text that must read whole, as the texts the DBC editor writes do:
// the error of parse_dbc_text, or "Line {} of the DBC could not be read: {}" for
// the first statement that the reading would skip.
std::expected<DBC, std::string> parse_whole_dbc_text(std::string_view text);

// The readable text of a parse error in its diagnostic form, a long input cut to
// a readable length.
std::string parse_error_text(const DbcParseError& error);

// Largest DBC file that is loaded.
inline constexpr std::size_t kMaxDbcFileBytes = std::size_t{256} * 1024 * 1024;

// Reads a DBC file (invalid UTF-8 replaced, a byte-order mark dropped), parses it
// and builds its database. The error is the system's text for a failed read,
// a refusal of a special file or one over the cap, "DBC file is empty", or for
// a syntax error "Cannot read DBC {path} at line {n}: \"{the line's start}\"";
// nothing is thrown.
std::expected<DbcDatabase, std::string> load_dbc_file(const std::filesystem::path& path);

// The bytes of a DBC file as text: invalid UTF-8 replaced by U+FFFD, a leading
// byte-order mark removed.
std::string dbc_text_from_bytes(std::string_view bytes);

// Value cleaning: trims white space, trailing semicolons, white space again, then
// double quotes at both ends.
std::string trim_dbc_value(std::string_view text);

// Reads "value = description" lines (or "value: description") one at a time.
class DbcListReader {
public:
    explicit DbcListReader(std::string_view text) : rest_(text) {}
    // The next (value text, description text) pair, or nothing at the end.
    std::optional<std::pair<std::string, std::string>> next();

private:
    std::string_view rest_;
    bool done_ = false;
};

// The next pair of a description list (see DbcListReader).
std::optional<std::pair<std::string, std::string>> split_dbc_list_next(DbcListReader& lines);

}  // namespace narvo
