#pragma once

// The editable form of a DBC's messages: plain records whose texts stay as the
// user typed them. The DBC text writer (dbc/writer.hpp) turns them into DBC
// text; nothing is sanitised before that.

#include <cstdint>
#include <string>
#include <vector>

#include "dbc/model.hpp"

namespace narvo {

struct DbcDatabase;

// One BA_ value of a message.
struct DraftAttribute {
    std::string name;
    std::string value;                     // without surrounding quotes; an enumeration's label index
    std::vector<std::string> enum_values;  // labels of an ENUM definition; empty for a string attribute
    // The value type of the loaded BA_DEF_ line when it is a number ("INT 0 100",
    // "HEX 0 255", "FLOAT 0 1"): kept so the attribute is written as a number again.
    std::string number_definition;
    friend bool operator==(const DraftAttribute&, const DraftAttribute&) = default;
};

struct DraftSignal {
    std::string name;
    std::string multiplexer;  // "", "M", "m3", "m3M" or whatever was typed
    std::string unit;
    std::string receivers;  // node names separated by ',' (blanks also separate)
    std::string comment;
    std::string value_descriptions;  // one "value = label" entry per line
    std::uint64_t start_bit = 0;
    std::uint64_t size = 8;
    double factor = 1.0;
    double offset = 0.0;
    double min = 0.0;
    double max = 255.0;
    ByteOrder byte_order = ByteOrder::LittleEndian;
    bool is_signed = false;
    friend bool operator==(const DraftSignal&, const DraftSignal&) = default;
};

inline constexpr std::string_view kPlaceholderNode = "Vector__XXX";

struct DraftMessage {
    std::string name;
    std::string transmitter{kPlaceholderNode};
    std::string comment;
    std::vector<DraftAttribute> attributes;
    std::vector<DraftSignal> signals;
    std::uint64_t size = 8;
    std::uint32_t id = 0;  // as written in a DBC: bit 31 marks an extended identifier
    friend bool operator==(const DraftMessage&, const DraftMessage&) = default;
};

// The multiplexer mark of a signal as the grammar reads it: "", "M", "m3", "m3M".
std::string multiplexer_text(const MultiplexerIndicator& indicator);

// The messages of a database in file order, with their comments, attribute
// values, receivers and value descriptions.
std::vector<DraftMessage> draft_messages_from_database(const DbcDatabase& database);

// The node list of a database's BU_ line; "Vector__XXX" alone when it is empty.
std::vector<std::string> draft_nodes_from_database(const DbcDatabase& database);

}  // namespace narvo
