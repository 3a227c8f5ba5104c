// What the database of each corpus DBC holds beyond its messages: node names,
// message attributes with their enumeration labels, value tables and signal
// types, counted and sampled per file.

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/corpus.hpp"
#include "dbc/database.hpp"

namespace narvo {
namespace {

// One row of expected or found values for a file. The counts show that a table has the right size,
// and the four strings at the end sample its content, so that a table of the right size with wrong
// entries can still be noticed. An empty string stands for a table without entries. The defaulted
// comparison covers every field, the file name too.
struct DatabaseFigures {
    std::string file;
    std::size_t nodes = 0;
    std::size_t messages = 0;
    std::size_t signals = 0;
    // Attributes summed over all messages, not messages with attributes: "attributes.dbc" has 2
    // messages and 4 attributes.
    std::size_t message_attributes = 0;
    // Names that have enumeration labels, counted even if no message carries the attribute:
    // "issue_163_newline.dbc" has 0 message attributes and 1 here.
    std::size_t enum_attributes = 0;
    std::size_t value_tables = 0;
    std::size_t signal_types = 0;  // signal types with a value table
    // This column and the one before it are 0 in every row, so here they only show that no signal
    // type turns up where none is expected. BuildsTheTablesReadFromTheText in database_test.cpp
    // has a type with a table.
    std::size_t typed_signals = 0;
    // Taken from the end of node_names, so it also changes when the list is cut short or its order
    // changes.
    std::string last_node;
    // The identifier is the key of message_attributes, which leaves out the extended flag in bit
    // 31. The number behind the slash is 0 for an attribute without labels.
    std::string first_attribute;  // "{id} {name}={value} /{label count}" of the lowest identifier
    // Sampling the last label shows that the list was read to its end.
    std::string last_label;       // "{name}: {last label}" of the first enumeration by name
    // The first line need not be that of value 0: the row of "foobar.dbc" has "State: 1 =
    // Enabled".
    std::string first_table;      // "{name}: {first line}" of the first value table by name
    friend bool operator==(const DatabaseFigures&, const DatabaseFigures&) = default;
};

// GoogleTest finds this function through the namespace of DatabaseFigures and calls it when
// EXPECT_EQ fails; without it the values would be printed as raw bytes. The fields come out in the
// order of the rows in kCorpusFigures, so a found result can be set beside its row.
void PrintTo(const DatabaseFigures& f, std::ostream* out) {
    *out << fmt::format("{{{}, {}, {}, {}, {}, {}, {}, {}, {}, \"{}\", \"{}\", \"{}\", \"{}\"}}", f.file, f.nodes,
                        f.messages, f.signals, f.message_attributes, f.enum_attributes, f.value_tables, f.signal_types,
                        f.typed_signals, f.last_node, f.first_attribute, f.last_label, f.first_table);
}

// Figures the database of every corpus file holds.
const DatabaseFigures kCorpusFigures[] = {
    {"BU_BO_REL_.dbc", 1, 1, 1, 0, 0, 0, 0, 0, "COM", "", "", ""},
    {"BU_BO_REL_Message.dbc", 2, 1, 1, 0, 0, 0, 0, 0, "ECU2", "", "", ""},
    {"CamelCaseEmpty.dbc", 2, 1, 0, 0, 0, 0, 0, 0, "TestNode", "", "", ""},
    {"abs.dbc", 2, 18, 89, 18, 1, 2, 0, 0, "DRS_MM5_10", "112 VFrameFormat=0 /16", "VFrameFormat: ExtendedCAN_FD", "ABS_fault_info: 2 = active faults stored"},
    {"add_two_dbc_files_1.dbc", 1, 2, 0, 0, 0, 0, 0, 0, "FOO", "", "", ""},
    {"add_two_dbc_files_2.dbc", 1, 1, 0, 0, 0, 0, 0, 0, "FOO", "", "", ""},
    {"attribute_Event.dbc", 1, 1, 1, 2, 0, 0, 0, 0, "TheNode", "1234 GenMsgSendType=Event /0", "", ""},
    {"attributes.dbc", 1, 2, 2, 4, 3, 0, 0, 0, "TheNode", "57 TheFloatAttribute=58.7 /0", "GenMsgILSupport: Yes", ""},
    {"bad_message_length.dbc", 0, 1, 1, 0, 0, 0, 0, 0, "", "", "", ""},
    {"big_numbers.dbc", 1, 2, 2, 4, 3, 0, 0, 0, "TheNode", "57 TheFloatAttribute=58.7 /0", "GenMsgILSupport: Yes", ""},
    {"bus_comment.dbc", 0, 1, 12, 1, 2, 0, 0, 0, "", "1193046 VFrameFormat=3 /4", "GenMsgSendType: NoMsgSendType", ""},
    {"bus_comment_bare.dbc", 0, 0, 0, 0, 0, 0, 0, 0, "", "", "", ""},
    {"bus_comment_bare_out.dbc", 0, 0, 0, 0, 0, 0, 0, 0, "", "", "", ""},
    {"choices.dbc", 0, 1, 1, 0, 0, 1, 0, 0, "", "", "", "Bar: 6 = reserved"},
    {"choices_issue_with_name.dbc", 0, 1, 1, 0, 0, 1, 0, 0, "", "", "", "CmdResp: 1 = SignalWithChoices_CmdRespOK"},
    {"comments_hex_and_motorola_converted_from_sym.dbc", 0, 2, 11, 0, 0, 0, 0, 0, "", "", "", ""},
    {"cp1252.dbc", 1, 0, 0, 0, 0, 0, 0, 0, "Node1", "", "", ""},
    {"dump_signal_choices.dbc", 1, 1, 2, 0, 0, 0, 0, 0, "Node0", "", "", ""},
    {"emc32.dbc", 1, 1, 5, 0, 0, 0, 0, 0, "EMV_Statusmeldungen", "", "", ""},
    {"empty_choice.dbc", 1, 1, 3, 0, 0, 1, 0, 0, "tx_node", "", "", "example_choice: 255 = Not available"},
    {"empty_ns.dbc", 0, 0, 0, 0, 0, 0, 0, 0, "", "", "", ""},
    {"fd_test.dbc", 0, 4, 4, 3, 2, 0, 0, 0, "", "0 VFrameFormat=15 /16", "CANFD_BRS: 1", ""},
    {"fd_test_int.dbc", 0, 4, 4, 3, 1, 0, 0, 0, "", "0 VFrameFormat=15 /0", "CANFD_BRS: 1", ""},
    {"floating_point.dbc", 1, 2, 3, 0, 0, 0, 0, 0, "TestNode", "", "", ""},
    {"floating_point_use_float.dbc", 1, 3, 4, 0, 0, 0, 0, 0, "TestNode", "", "", ""},
    {"foobar.dbc", 4, 5, 8, 6, 1, 1, 0, 0, "FUM", "780 VFrameFormat=0 /16", "VFrameFormat: ExtendedCAN_FD", "State: 1 = Enabled"},
    {"is_in_phys_range.dbc", 0, 2, 4, 0, 0, 0, 0, 0, "", "", "", ""},
    {"issue_163_newline.dbc", 1, 1, 0, 0, 1, 0, 0, 0, "dummy_node", "", "GenMsgSendType: NoMsgSendType", ""},
    {"issue_168.DBC", 4, 5, 8, 6, 1, 1, 0, 0, "FUM", "780 VFrameFormat=0 /16", "VFrameFormat: ExtendedCAN_FD", "State: 1 = Enabled"},
    {"issue_184_extended_mux_cascaded.dbc", 0, 1, 5, 1, 3, 0, 0, 0, "", "1 VFrameFormat=1 /4", "GenMsgILSupport: Yes", ""},
    {"issue_184_extended_mux_cascaded_dumped.dbc", 0, 1, 5, 1, 3, 0, 0, 0, "", "1 VFrameFormat=1 /4", "GenMsgILSupport: Yes", ""},
    {"issue_184_extended_mux_independent_multiplexors.dbc", 0, 1, 6, 1, 3, 0, 0, 0, "", "2 VFrameFormat=1 /4", "GenMsgILSupport: Yes", ""},
    {"issue_184_extended_mux_independent_multiplexors_dumped.dbc", 0, 1, 6, 1, 3, 0, 0, 0, "", "2 VFrameFormat=1 /4", "GenMsgILSupport: Yes", ""},
    {"issue_184_extended_mux_multiple_values.dbc", 0, 1, 4, 1, 3, 0, 0, 0, "", "1 VFrameFormat=1 /4", "GenMsgILSupport: Yes", ""},
    {"issue_184_extended_mux_multiple_values_dumped.dbc", 0, 1, 4, 1, 3, 0, 0, 0, "", "1 VFrameFormat=1 /4", "GenMsgILSupport: Yes", ""},
    {"issue_199.dbc", 2, 11, 25, 0, 0, 6, 0, 0, "NEO", "", "", "BlinkerStatus: 1 = Active"},
    {"issue_199_extended.dbc", 2, 11, 25, 0, 0, 6, 0, 0, "NEO", "", "", "BlinkerStatus: 1 = Active"},
    {"issue_207_sig_plus.dbc", 0, 1, 2, 0, 0, 0, 0, 0, "", "", "", ""},
    {"issue_228.dbc", 1, 2, 5, 0, 0, 0, 0, 0, "Tester", "", "", ""},
    {"issue_62.dbc", 0, 1, 18, 0, 0, 0, 0, 0, "", "", "", ""},
    {"issue_63.dbc", 0, 1, 6, 0, 0, 0, 0, 0, "", "", "", ""},
    {"issue_636_negative_scaling.dbc", 2, 1, 1, 0, 0, 1, 0, 0, "FOO", "", "", "TempValueTable: 4095 = Error"},
    {"issue_725.dbc", 2, 1, 1, 0, 0, 0, 0, 0, "Node1", "", "", ""},
    {"issue_784.dbc", 2, 2, 3, 2, 1, 0, 0, 0, "ECU1", "82 SystemMessageLongSymbol=Message_1_12345678901234567890123456789012 /0", "MsgProject: C", ""},
    {"j1939.dbc", 2, 2, 2, 1, 4, 0, 0, 0, "Node1", "355729921 VFrameFormat=3 /4", "GenMsgILSupport: Yes", ""},
    {"long_names.dbc", 4, 10, 13, 8, 0, 0, 0, 0, "N12345678901234567890123456_0001", "0 SystemMessageLongSymbol=M123456789012345678901234567890123 /0", "", ""},
    {"long_names_multiple_relations.dbc", 4, 8, 13, 3, 1, 2, 0, 0, "Node_6789_123456789_123456789_12", "0 SystemMessageLongSymbol=Msg_Long_Name_56789_123456789_123456789 /0", "GenMsgSendType: NoMsgSendType", "Value_Table_cdefghi_ABCDEFGHI_AB: 3 = Description for the value '0x3'"},
    {"long_names_multiple_relations_dumped.dbc", 4, 8, 13, 3, 1, 2, 0, 0, "Node_6789_123456789_123456789_12", "0 SystemMessageLongSymbol=Msg_Long_Name_56789_123456789_123456789 /0", "GenMsgSendType: NoMsgSendType", "Value_Table_cdefghi_ABCDEFGHI_AB: 3 = Description for the value '0x3'"},
    {"message-dlc-zero.dbc", 2, 1, 0, 0, 0, 0, 0, 0, "TestNode", "", "", ""},
    {"mod_name_len_dest.dbc", 1, 1, 1, 0, 0, 0, 0, 0, "node_now_short", "", "", ""},
    {"mod_name_len_src.dbc", 1, 1, 1, 1, 0, 0, 0, 0, "Node_will_be_shortened_456789_12", "1 SystemMessageLongSymbol=Msg_will_be_shortened_3456789_12YYYY /0", "", ""},
    {"motohawk.dbc", 2, 1, 3, 0, 0, 0, 0, 0, "FOO", "", "", ""},
    {"motohawk_fd.dbc", 2, 1, 3, 1, 2, 0, 0, 0, "FOO", "496 VFrameFormat=15 /16", "CANFD_BRS: 1", ""},
    {"motohawk_use_round.dbc", 2, 1, 3, 0, 0, 0, 0, 0, "FOO", "", "", ""},
    {"motohawk_with_comments.dbc", 2, 1, 3, 0, 0, 0, 0, 0, "FOO", "", "", ""},
    {"msxii_system_can.dbc", 1, 1, 73, 0, 0, 0, 0, 0, "BMS", "", "", ""},
    {"multiple_senders.dbc", 4, 1, 1, 0, 0, 0, 0, 0, "FUM", "", "", ""},
    {"multiplex.dbc", 0, 1, 12, 1, 2, 0, 0, 0, "", "1193046 VFrameFormat=3 /4", "GenMsgSendType: NoMsgSendType", ""},
    {"multiplex_2.dbc", 0, 4, 19, 4, 4, 0, 0, 0, "", "201391870 VFrameFormat=3 /4", "GenMsgILSupport: Yes", ""},
    {"multiplex_2_dumped.dbc", 0, 4, 19, 4, 4, 0, 0, 0, "", "201391870 VFrameFormat=3 /4", "GenMsgILSupport: Yes", ""},
    {"multiplex_choices.dbc", 0, 3, 29, 3, 2, 0, 0, 0, "", "1193046 VFrameFormat=3 /4", "GenMsgSendType: NoMsgSendType", ""},
    {"multiplex_choices_dumped.dbc", 0, 3, 29, 3, 2, 0, 0, 0, "", "1193046 VFrameFormat=3 /4", "GenMsgSendType: NoMsgSendType", ""},
    {"multiplex_dumped.dbc", 0, 1, 12, 1, 2, 0, 0, 0, "", "1193046 VFrameFormat=3 /4", "GenMsgSendType: NoMsgSendType", ""},
    {"no_sender.dbc", 0, 1, 1, 0, 0, 0, 0, 0, "", "", "", ""},
    {"no_signals.dbc", 2, 2, 0, 0, 0, 0, 0, 0, "TestNode", "", "", ""},
    {"open_actuator.dbc", 3, 5, 21, 0, 0, 0, 0, 0, "Sensor", "", "", ""},
    {"padding_bit_order.dbc", 1, 5, 13, 0, 0, 0, 0, 0, "E1", "", "", ""},
    {"relation_attributes.dbc", 2, 2, 2, 1, 1, 0, 0, 0, "ECU1", "83 GenMsgCycleTime=50 /0", "MsgProject: C", ""},
    {"sig_groups.dbc", 1, 4, 10, 0, 0, 0, 0, 0, "Tester", "", "", ""},
    {"sig_groups_del.dbc", 1, 4, 10, 0, 0, 0, 0, 0, "Tester", "", "", ""},
    {"sig_groups_out.dbc", 1, 4, 10, 0, 0, 0, 0, 0, "Tester", "", "", ""},
    {"signed.dbc", 0, 11, 18, 0, 0, 0, 0, 0, "", "", "", ""},
    {"socialledge-written-by-cantools-with-default-sort-signals.dbc", 5, 5, 19, 5, 0, 0, 0, 0, "SENSOR", "100 GenMsgCycleTime=1000 /0", "", ""},
    {"socialledge-written-by-cantools-with-sort-signals-by-name.dbc", 5, 5, 19, 5, 0, 0, 0, 0, "SENSOR", "100 GenMsgCycleTime=1000 /0", "", ""},
    {"socialledge-written-by-cantools.dbc", 5, 5, 19, 5, 0, 0, 0, 0, "SENSOR", "100 GenMsgCycleTime=1000 /0", "", ""},
    {"socialledge.dbc", 5, 5, 19, 5, 0, 0, 0, 0, "SENSOR", "100 GenMsgCycleTime=1000 /0", "", ""},
    {"test_extended_id_dump.dbc", 0, 2, 2, 0, 0, 0, 0, 0, "", "", "", ""},
    {"test_multiplex_dump.dbc", 0, 1, 3, 0, 0, 0, 0, 0, "", "", "", ""},
    {"timing.dbc", 2, 2, 2, 2, 1, 0, 0, 0, "Receiver", "1 GenMsgCycleTime=200 /0", "GenMsgSendType: vector_leerstring", ""},
    {"val_table.dbc", 0, 1, 1, 0, 0, 2, 0, 0, "", "", "", "Table1: 1 = One"},
    {"variable_dlc.dbc", 1, 2, 8, 0, 0, 0, 0, 0, "Test", "", "", ""},
    {"vehicle.dbc", 1, 217, 462, 0, 0, 0, 0, 0, "UnusedNode", "", "", ""},
    {"vframeformat_int.dbc", 1, 2, 2, 1, 0, 0, 0, 0, "Test", "7 VFrameFormat=0 /0", "", ""},
};

template <typename Map>
auto lowest_key(const Map& map) {
    return std::min_element(map.begin(), map.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

// Reduces a loaded database to the figures of one row. The samples are filled only if their table
// has entries and otherwise keep the empty string they start with.
DatabaseFigures figures_of(const std::string& file, const DbcDatabase& db) {
    DatabaseFigures figures;
    figures.file = file;
    figures.nodes = db.node_names.size();
    figures.messages = db.dbc.messages.size();
    for (const Message& message : db.dbc.messages) figures.signals += message.signals.size();
    // message_attributes maps an identifier to a list, so the list sizes are added up; the size of
    // the map would be the number of identifiers.
    for (const auto& [id, list] : db.message_attributes) figures.message_attributes += list.size();
    figures.enum_attributes = db.enum_attribute_values.size();
    figures.value_tables = db.value_table_text.size();
    figures.signal_types = db.value_table_of_signal_type.size();
    figures.typed_signals = db.signal_type_of_signal.size();
    if (!db.node_names.empty()) figures.last_node = db.node_names.back();
    if (!db.message_attributes.empty()) {
        // The references point into the map itself, not into the iterator that lowest_key returns,
        // so they stay valid after this line.
        const auto& [id, list] = *lowest_key(db.message_attributes);
        // front() relies on the list of an identifier holding at least one attribute.
        const MessageAttribute& first = list.front();
        // For identifier 112 with VFrameFormat of value 0 and 16 labels this gives "112
        // VFrameFormat=0 /16", as in the row of "abs.dbc". The value is printed as the database
        // keeps it, so an index is not replaced by its label.
        figures.first_attribute = fmt::format("{} {}={} /{}", id, first.name, first.value, first.labels.size());
    }
    if (!db.enum_attribute_values.empty()) {
        const auto& [name, labels] = *lowest_key(db.enum_attribute_values);
        // back() relies on each entry of enum_attribute_values having at least one label.
        figures.last_label = name + ": " + labels.back();
    }
    if (!db.value_table_text.empty()) {
        const auto& [name, text] = *lowest_key(db.value_table_text);
        // Cuts the text at its first line end: "0 = Park\n1 = Reverse" gives "0 = Park". A table
        // of one line has no line end; find then returns npos and substr takes the whole text.
        figures.first_table = name + ": " + text.substr(0, text.find('\n'));
    }
    return figures;
}

// Checks in two passes that the rows and the corpus match each other. The first loads the file of
// each row, so a row without its file fails; the second walks the folder, so a file without a row
// fails. A new corpus file therefore needs a new row in kCorpusFigures.
TEST(DbcCorpusDatabase, EveryFileHoldsItsTables) {
    const std::filesystem::path dir = test::corpus_dbc_dir();
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "DBC corpus not found at " << dir;
    std::set<std::string> listed;
    for (const DatabaseFigures& expected : kCorpusFigures) {
        listed.insert(expected.file);
        const auto loaded = load_dbc_file(dir / expected.file);
        // Ends the whole test, as the next line dereferences the result; the later rows and the
        // second pass are then not reached.
        ASSERT_TRUE(loaded.has_value()) << expected.file << ": " << loaded.error();
        EXPECT_EQ(figures_of(expected.file, *loaded), expected);
    }
    // Every DBC of the corpus has its row.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string extension = entry.path().extension().string();
        for (char& ch : extension) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (extension == ".dbc") {
            // The name is looked up as it is on disk, and only the extension was compared in lower
            // case, so the row has to be spelled "issue_168.DBC".
            EXPECT_TRUE(listed.contains(entry.path().filename().string())) << entry.path();
        }
    }
}

}  // namespace
}  // namespace narvo
