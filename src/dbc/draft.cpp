/*
 * Copies a loaded DbcDatabase into draft messages, draft signals and a list of node names.
 * Messages and signals keep the order of the database, and each is joined with what the DBC stores
 * apart from it: comments, attributes and value descriptions. The comment helpers match the
 * identifier as written, while the attribute map needs the 29-bit form.
 */
#include "dbc/draft.hpp"

#include <fmt/format.h>

#include "dbc/database.hpp"

namespace narvo {
namespace {

// Scans the comments in order and returns the first one on this message. The pointer refers into
// `dbc`; nullptr means no comment, which differs from an empty one.
const std::string* find_message_comment(const DBC& dbc, std::uint32_t id) {
    for (const Comment& comment : dbc.comments) {
        if (const auto* on_message = std::get_if<CommentMessage>(&comment); on_message && on_message->message_id.value == id) {
            return &on_message->comment;
        }
    }
    return nullptr;
}

const std::string* find_signal_comment(const DBC& dbc, std::uint32_t id, std::string_view name) {
    for (const Comment& comment : dbc.comments) {
        // Both identifier and name must match, since different messages can have signals of the
        // same name.
        if (const auto* on_signal = std::get_if<CommentSignal>(&comment);
            on_signal && on_signal->message_id.value == id && on_signal->signal_name == name) {
            return &on_signal->comment;
        }
    }
    return nullptr;
}

// The number type of a message attribute's definition ("INT 0 100"), or "".
std::string number_definition(const DBC& dbc, std::string_view name) {
    for (const AttributeDefinition& definition : dbc.attribute_definitions) {
        if (definition.object != AttributeObject::Message || definition.name != name) continue;
        // The blank belongs to the prefix: "INT 0 100" is returned whole, while a bare "INT" gives
        // "".
        for (std::string_view kind : {"INT ", "HEX ", "FLOAT "}) {
            if (definition.value_type.starts_with(kind)) return definition.value_type;
        }
        // The first message definition of that name decides; one of another type, such as an ENUM,
        // ends the search without a look at later ones.
        return {};
    }
    return {};
}

}  // namespace

// Gives the multiplexing mark of a signal: "M" for a switch, "m3" for a signal selected by value
// 3, "m3M" for one that is both, and an empty text for a plain signal.
std::string multiplexer_text(const MultiplexerIndicator& indicator) {
    switch (indicator.kind) {
        case MultiplexerKind::Multiplexor: return "M";
        case MultiplexerKind::MultiplexedSignal: return fmt::format("m{}", indicator.switch_value);
        case MultiplexerKind::MultiplexorAndMultiplexedSignal: return fmt::format("m{}M", indicator.switch_value);
        case MultiplexerKind::Plain: break;
    }
    return {};
}

std::vector<DraftMessage> draft_messages_from_database(const DbcDatabase& database) {
    std::vector<DraftMessage> messages;
    messages.reserve(database.dbc.messages.size());
    for (const Message& message : database.dbc.messages) {
        const std::uint32_t id = message.message_id.value;
        DraftMessage draft;
        draft.name = message.message_name;
        draft.size = message.message_size;
        draft.id = id;
        draft.transmitter = message.transmitter.node_name.value_or(std::string(kPlaceholderNode));
        if (const std::string* comment = find_message_comment(database.dbc, id)) draft.comment = *comment;
        // Masked because this map is keyed by the 29-bit identifier; the unmasked `id` would miss
        // messages with bit 31 set.
        if (const auto attributes = database.message_attributes.find(id & kFrameIdMask);
            attributes != database.message_attributes.end()) {
            for (const MessageAttribute& attribute : attributes->second) {
                draft.attributes.push_back(
                    {attribute.name, attribute.value, attribute.labels, number_definition(database.dbc, attribute.name)});
            }
        }
        for (const Signal& signal : message.signals) {
            DraftSignal out;
            out.name = signal.name;
            out.multiplexer = multiplexer_text(signal.multiplexer_indicator);
            out.unit = signal.unit;
            for (const std::string& receiver : signal.receivers) {
                // The comma goes in only once something stands before it, so two receivers A and B
                // give "A,B" and none gives an empty text.
                if (!out.receivers.empty()) out.receivers += ',';
                out.receivers += receiver;
            }
            if (const std::string* comment = find_signal_comment(database.dbc, id, signal.name)) out.comment = *comment;
            // Takes the identifier as written, because the search for a VAL_ line receives it
            // unmasked.
            out.value_descriptions = database.value_description_text(id, signal.name);
            out.start_bit = signal.start_bit;
            out.size = signal.signal_size;
            out.factor = signal.factor;
            out.offset = signal.offset;
            out.min = signal.min;
            out.max = signal.max;
            out.byte_order = signal.byte_order;
            out.is_signed = signal.value_type == ValueType::Signed;
            draft.signals.push_back(std::move(out));
        }
        messages.push_back(std::move(draft));
    }
    return messages;
}

std::vector<std::string> draft_nodes_from_database(const DbcDatabase& database) {
    // Stands in for an empty node list, so the result has at least one entry.
    if (database.node_names.empty()) return {std::string(kPlaceholderNode)};
    return database.node_names;
}

}  // namespace narvo
