// The per-bus database's tables, built from the parsed DBC: the message
// indexes, node names, message attributes with their enumeration labels, and
// the chain from a signal to its signal type, value table and value text.

#include "dbc/database.hpp"
#include "dbc/load_warnings.hpp"

namespace narvo {
namespace {

// The "{number} = {description}" lines of a value table, numbers as written.
std::string value_table_lines(const ValueTable& table) {
    std::string lines;
    for (const ValDescription& pair : table.value_descriptions) {
        if (!lines.empty()) lines += '\n';
        lines += pair.number_text;
        lines += " = ";
        lines += pair.b;
    }
    return lines;
}

}  // namespace

DbcDatabase::DbcDatabase(DBC parsed, std::filesystem::path source_path, std::string_view text)
    : dbc(std::move(parsed)), source_text(text), path(std::move(source_path)) {
    for (std::size_t i = 0; i < dbc.messages.size(); ++i) {
        const std::uint32_t id = dbc.messages[i].message_id.value;
        message_index[id & kFrameIdMask] = i;
        frame_index[frame_key(id, message_is_extended(id))] = i;
        message_names[dbc.messages[i].message_name].push_back(i);
    }
    for (const ExtendedMultiplex& entry : dbc.extended_multiplex) {
        extended_multiplex_of_message[entry.message_id.value].push_back(entry);
    }
    warnings = dbc_load_warnings(dbc, text);

    // The last BU_ line names the nodes.
    if (!dbc.nodes.empty()) node_names = dbc.nodes.back().names;

    // A message attribute takes the labels of the ENUM definitions of its name
    // that stand before it; a later definition of a name replaces an earlier one.
    std::size_t definitions_read = 0;
    const auto read_definitions = [this, &definitions_read](std::size_t count) {
        for (; definitions_read < std::min(count, dbc.attribute_definitions.size()); ++definitions_read) {
            const AttributeDefinition& definition = dbc.attribute_definitions[definitions_read];
            if (definition.object == AttributeObject::Message && !definition.enum_labels.empty()) {
                enum_attribute_values[definition.name] = definition.enum_labels;
            }
        }
    };
    for (const AttributeValueForObject& attribute : dbc.attribute_values) {
        const auto* on_message = std::get_if<MessageDefinitionAttributeValue>(&attribute.attribute_value);
        // The table splits the statement after "BO_ " at its first blank:
        // an identifier that runs into the semicolon is no number.
        if (on_message == nullptr || !on_message->blank_after_id) continue;
        read_definitions(attribute.definitions_before);
        const auto labels = enum_attribute_values.find(attribute.attribute_name);
        message_attributes[on_message->message_id.value & kFrameIdMask].push_back(MessageAttribute{
            attribute.attribute_name, on_message->value_text,
            labels == enum_attribute_values.end() ? std::vector<std::string>{} : labels->second});
    }
    read_definitions(dbc.attribute_definitions.size());

    for (const ValueTable& table : dbc.value_tables) {
        std::string lines = value_table_lines(table);
        if (!lines.empty()) value_table_text[table.value_table_name] = std::move(lines);
    }
    for (const SignalType& type : dbc.signal_types) {
        if (!type.value_table.empty() && type.value_table != "0") {
            value_table_of_signal_type[type.signal_type_name] = type.value_table;
        }
    }
    for (const SignalTypeRef& ref : dbc.signal_type_refs) {
        signal_type_of_signal[{ref.message_id.value & kFrameIdMask, ref.signal_name}] = ref.signal_type_name;
    }
}

}  // namespace narvo
