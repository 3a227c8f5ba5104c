// The DBC editor's draft: loading, the text it produces, node and receiver
// edits, the creation forms, the tables' search and sort, and the actions that
// replace a bus's DBC or write files.

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/log_test_support.hpp"
#include "ui/dbc_editor/actions.hpp"
#include "ui/dbc_editor/draft.hpp"

namespace narvo {
namespace {

// The fixture packs in the awkward cases: CRLF line ends, messages out of identifier order, and a
// comment whose middle line looks like a BO_ statement. 2147483904 is 0x80000000 + 256, so
// Extended differs from First in the top bit alone. VAL_ occurs once for a signal and once for an
// environment variable.
constexpr std::string_view kLoaded =
    "VERSION \"\"\r\n\r\nNS_ :\r\n\r\nBS_:\r\n\r\nBU_:\r\n"
    "VAL_TABLE_ Onoff 1 \"On\" 0 \"Off\" ;\r\n\r\n"
    "BO_ 512 Second: 8 Vector__XXX\r\n SG_ Level : 0|8@1+ (1,0) [0|255] \"\" Vector__XXX\r\n\r\n"
    "BO_ 256 First: 8 Gateway\r\n SG_ Mux M : 0|8@1+ (1,0) [0|255] \"\" Vector__XXX\r\n"
    " SG_ Both m3M : 8|8@1+ (1,0) [0|255] \"\" Vector__XXX\r\n\r\n"
    "BO_ 2147483904 Extended: 8 Gateway\r\n\r\n"
    "EV_ Temp: 0 [0|100] \"\" 0 1 DUMMY_NODE_VECTOR0 Vector__XXX;\r\n\r\n"
    "CM_ BO_ 256 \"first line\r\nBO_ 999 Fake: 8 X\r\nlast line\";\r\n"
    "CM_ EV_ Temp \"environment\";\r\n"
    "BA_DEF_DEF_ \"GenMsgCycleTime\" 100;\r\n"
    "VAL_ 512 Level 1 \"One\" ;\r\n"
    "VAL_ Temp 0 \"Cold\" 1 \"Warm\" ;\r\n"
    "SIG_VALTYPE_ 512 Level : 1;\r\n";

// The raw text is handed over along with the parsed form, so the database can give back the loaded
// file unaltered. EXPECT is used because ASSERT cannot return from a function that yields a value.
std::shared_ptr<const DbcDatabase> database_of(std::string_view text, std::filesystem::path path = {}) {
    auto parsed = parse_dbc_text(text);
    EXPECT_TRUE(parsed.has_value()) << parsed.error();
    return std::make_shared<const DbcDatabase>(std::move(*parsed), std::move(path), text);
}

// The bus is chosen before loading, since the load receives the whole map and has just the draft
// to tell it which entry to take. The catalogue belongs to the caller, who compares against it
// later.
DbcEditorDraft loaded_draft(BusCatalogue& buses) {
    buses.set_database(1, database_of(kLoaded));
    DbcEditorDraft draft;
    draft.selected_bus = 1;
    draft.load_from_database(buses.databases());
    return draft;
}

TEST(DbcEditorDraft, LoadsMessagesInIdentifierOrderWithTheirMarks) {
    BusCatalogue buses;
    const DbcEditorDraft draft = loaded_draft(buses);
    ASSERT_EQ(draft.messages.size(), 3u);
    // The file lists Second (512) before First (256); the draft sorts by the full identifier, so
    // the extended message with its top bit set comes last.
    EXPECT_EQ(draft.messages[0].name, "First");
    EXPECT_EQ(draft.messages[1].name, "Second");
    EXPECT_EQ(draft.messages[2].id, 0x80000100u);
    EXPECT_EQ(draft.messages[1].transmitter, "Vector__XXX");
    // A signal can be multiplexed and a multiplexer at once, and the combined mark is kept as
    // written.
    EXPECT_EQ(draft.messages[0].signals[1].multiplexer, "m3M");
    EXPECT_EQ(draft.messages[0].comment, "first line\r\nBO_ 999 Fake: 8 X\r\nlast line");
    // The file's BU_ line is empty, so the placeholder is the one node. Gateway, named as a
    // transmitter, is not added to the list.
    EXPECT_EQ(draft.nodes, std::vector<std::string>{"Vector__XXX"});
    EXPECT_EQ(draft.status, "Draft loaded");
    EXPECT_FALSE(draft.changed);
}

TEST(DbcEditorDraft, UnchangedTextIsTheLoadedFileByteForByte) {
    BusCatalogue buses;
    const DbcEditorDraft draft = loaded_draft(buses);
    // The fixture's line ends and message order would not survive regeneration, so equality here
    // means the stored text itself is returned.
    EXPECT_EQ(draft.to_dbc_text(buses.database(1)), std::string(kLoaded));
}

TEST(DbcEditorDraft, ChangedTextReplacesWholeStatementsAndKeepsTheRest) {
    BusCatalogue buses;
    DbcEditorDraft draft = loaded_draft(buses);
    draft.messages[0].comment = "new\ncomment";
    // Assigning to a member does not raise the flag, so tests that edit the draft directly set it
    // themselves.
    draft.changed = true;
    const auto text = draft.to_dbc_text(buses.database(1));
    ASSERT_TRUE(text.has_value());
    // Edited text is written with plain LF throughout, even though the loaded file used CRLF.
    EXPECT_EQ(text->find('\r'), std::string::npos);
    // The text ends in exactly one newline, with no blank line after the last statement.
    EXPECT_TRUE(text->ends_with(";\n") && !text->ends_with("\n\n"));
    // The loaded multi-line comment is gone whole: none of its lines is left behind.
    EXPECT_EQ(text->find("first line"), std::string::npos);
    EXPECT_EQ(text->find("Fake"), std::string::npos);
    EXPECT_EQ(text->find("last line"), std::string::npos);
    // What the writer does not produce stays, the environment variable's VAL_ included.
    for (const char* kept : {"VAL_TABLE_ Onoff", "BA_DEF_DEF_ \"GenMsgCycleTime\" 100;", "CM_ EV_ Temp", "VAL_ Temp 0 \"Cold\"",
                             "EV_ Temp:"}) {
        EXPECT_NE(text->find(kept), std::string::npos) << kept;
    }
    // The writer's statements stand as one block, then a blank line, before SIG_VALTYPE_.
    EXPECT_NE(text->find("CM_ BO_ 256 \"new\ncomment\";\nVAL_ 512 Level 1 \"One\";\n\nSIG_VALTYPE_"), std::string::npos) << *text;
    // Parsing the result again shows that nothing was lost or doubled: the two value descriptions
    // are the rewritten one for Level and the retained one for Temp.
    const auto parsed = parse_dbc_text(*text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->messages.size(), 3u);
    EXPECT_EQ(parsed->environment_variables.size(), 1u);
    EXPECT_EQ(parsed->value_descriptions.size(), 2u);
}

TEST(DbcEditorDraft, SpliceIntoTextsWithoutNodeOrMessageLines) {
    DbcEditorDraft draft;
    draft.nodes = {"ECU"};
    draft.messages.push_back(DraftMessage{"M", "ECU", "", {}, {}, 8, 0x10});
    draft.changed = true;
    const auto database = database_of("VERSION \"\"\n\nNS_ :\n\nBS_:\n");
    const auto text = draft.to_dbc_text(database.get());
    ASSERT_TRUE(text.has_value());
    // With no BU_ line to replace, the node line goes to the very top, even before VERSION. With
    // no messages to replace, the new block goes to the end after a blank line. The identifier
    // 0x10 is written in decimal as 16.
    EXPECT_EQ(*text, "BU_: ECU\nVERSION \"\"\n\nNS_ :\n\nBS_:\n\nBO_ 16 M: 8 ECU\n");
}

TEST(DbcEditorDraft, NodeRenameFollowsReferencesAndRefusesTakenNames) {
    DbcEditorDraft draft;
    draft.nodes = {"ECU", "Body", "Vector__XXX"};
    DraftSignal signal;
    signal.name = "S";
    // The receivers are separated by a space and spelt in another case than the node, so the
    // rename has to split on spaces and compare without case.
    signal.receivers = "Ecu Body";
    draft.messages.push_back(DraftMessage{"M", "ecu", "", {}, {signal}, 8, 1});
    // Outer spaces are dropped and the inner one becomes an underscore. The rewritten receiver
    // list is joined with commas, whatever separated it before.
    ASSERT_TRUE(rename_node(draft, 0, "  Gate way").has_value());
    EXPECT_EQ(draft.nodes[0], "Gate_way");
    EXPECT_EQ(draft.messages[0].transmitter, "Gate_way");
    EXPECT_EQ(draft.messages[0].signals[0].receivers, "Gate_way,Body");
    EXPECT_TRUE(draft.changed);

    // Typing another node's name never merges the two.
    const auto taken = rename_node(draft, 0, "body");
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(taken.error(), "Node body already exists; choose another name.");
    EXPECT_EQ(draft.nodes[0], "Gate_way");
    EXPECT_EQ(draft.messages[0].signals[0].receivers, "Gate_way,Body");

    // Names that clean to the same identifier change nothing.
    draft.changed = false;
    // "Body!" cleans to "Body", the name the node already has, so the call succeeds without
    // marking the draft as changed.
    ASSERT_TRUE(rename_node(draft, 1, "Body!").has_value());
    EXPECT_FALSE(draft.changed);

    remove_node(draft, 2);  // the placeholder stays
    EXPECT_EQ(draft.nodes.size(), 3u);
    // References to a removed node are not dropped but turned into the placeholder, which takes
    // the same place in the receiver list.
    remove_node(draft, 0);
    EXPECT_EQ(draft.nodes, (std::vector<std::string>{"Body", "Vector__XXX"}));
    EXPECT_EQ(draft.messages[0].transmitter, "Vector__XXX");
    EXPECT_EQ(draft.messages[0].signals[0].receivers, "Vector__XXX,Body");

    draft.nodes = {"Node_1", "Node_3"};
    add_node(draft);
    // The gap at Node_2 is not filled; the new name comes after the highest number in use.
    EXPECT_EQ(draft.nodes.back(), "Node_4");
}

TEST(DbcEditorDraft, ReceiverCheckBoxes) {
    // Removing matches without case, so ECU2 takes out "ecu2". Adding also sorts the list
    // byte-wise: "ECU3" precedes "Ecu1" because "C" is below "c", and "ecu2" comes last.
    const struct {
        const char* receivers;
        const char* node;
        bool tick;
        const char* expected;
    } cases[] = {
        {"ecu2, Ecu1", "ECU2", false, "Ecu1"},
        {"ecu2, Ecu1", "ECU3", true, "ECU3,Ecu1,ecu2"},
        {"A", "A", false, ""},
        {"", "A", true, "A"},
    };
    for (const auto& c : cases) {
        DraftSignal signal;
        signal.receivers = c.receivers;
        // Each case starts from the opposite state, so the node must be present exactly when it is
        // about to be unticked.
        EXPECT_EQ(has_receiver(signal, c.node), !c.tick) << c.receivers << " " << c.node;
        set_receiver(signal, c.node, c.tick);
        EXPECT_EQ(signal.receivers, c.expected) << c.receivers << " " << c.node;
    }
}

TEST(DbcEditorDraft, IdentifierAndFactorFields) {
    // The text is read as hexadecimal without a prefix, though a plus sign is accepted. Valid
    // values run from 0 to 1FFFFFFF, or from 80000000 to 9FFFFFFF when the top bit marks an
    // extended identifier. 20000000 and A0000000 are each one above a range and are refused.
    const struct {
        const char* typed;
        std::optional<std::uint32_t> id;
    } cases[] = {
        {"1A0", 0x1A0},           {"+7ff", 0x7FF},          {"1FFFFFFF", 0x1FFFFFFF}, {"80000123", 0x80000123},
        {"9FFFFFFF", 0x9FFFFFFF}, {"0x1A0", std::nullopt},  {"20000000", std::nullopt}, {"7FFFFFFF", std::nullopt},
        {"A0000000", std::nullopt}, {"-5", std::nullopt},   {"", std::nullopt},       {"zz", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_message_id_text(c.typed), c.id) << c.typed;
    EXPECT_FALSE(is_valid_factor(0.0));
    // Negative zero compares equal to zero, so it is refused as well. A factor of zero would turn
    // each raw value into the same physical value.
    EXPECT_FALSE(is_valid_factor(-0.0));
    EXPECT_TRUE(is_valid_factor(-0.5));
}

TEST(DbcEditorDraft, CreationFormsAndDelete) {
    DbcEditorDraft draft;
    draft.selected_bus = 1;
    // Creation takes two steps: the form is filled with a free identifier and a name built from it
    // in hexadecimal, and the message joins the draft when the form is added.
    start_new_message(draft);
    EXPECT_EQ(draft.pending_message->name, "NewMessage_100");
    add_pending_message(draft);
    start_new_message(draft);
    EXPECT_EQ(draft.pending_message->id, 0x101u);
    draft.pending_message->id = 0x80000100;  // an extended identifier does not take 100
    add_pending_message(draft);
    start_new_message(draft);
    // The message just added went in under 0x80000100, so 0x101 is still free and is proposed
    // again.
    EXPECT_EQ(draft.pending_message->id, 0x101u);
    draft.pending_message.reset();

    // The selection holds an identifier, not an index, and new signals go to the message it names.
    draft.selected_message = 0x100;
    // The second round must avoid the name used by the first and select the signal it has just
    // added.
    for (int i = 0; i < 2; ++i) {
        start_new_signal(draft);
        add_pending_signal(draft);
    }
    EXPECT_EQ(draft.messages[0].signals[1].name, "NewSignal_2");
    EXPECT_EQ(draft.selected_signal, "NewSignal_2");
    EXPECT_EQ(draft.messages[0].signals[1].receivers, "Vector__XXX");

    delete_selection(draft);  // the chosen signal
    EXPECT_EQ(draft.messages[0].signals.size(), 1u);
    // A selected signal is deleted before its message. Its selection has to be cleared as well, or
    // the next delete would not reach the message.
    EXPECT_EQ(draft.selected_message, 0x100u);
    delete_selection(draft);  // the chosen message; the first left is chosen
    EXPECT_EQ(draft.messages.size(), 1u);
    EXPECT_EQ(draft.selected_message, 0x80000100u);
    // With the last message gone there is nothing to fall back to, so the selection becomes empty.
    delete_selection(draft);
    EXPECT_FALSE(draft.selected_message.has_value());

    DbcDatabaseMap databases{{1, database_of("BU_:\n")}, {3, database_of("BU_:\n")}};
    start_new_dbc(draft, databases);
    EXPECT_EQ(draft.new_dbc_bus, 2);
    EXPECT_EQ(draft.new_dbc_name, "NewDBC");
}

// A new DBC is proposed for the lowest bus without one, from bus 1, and at
// most for bus 32.
TEST(DbcEditorDraft, ANewDbcIsProposedForTheLowestFreeBus) {
    struct Case {
        std::vector<BusNumber> taken;
        BusNumber proposed;
    };
    std::vector<BusNumber> all;
    // Filling buses 1 to 40 goes past the limit on purpose: the lowest free bus would be 41, yet
    // 32 is proposed although it is taken.
    for (BusNumber bus = 1; bus <= 40; ++bus) all.push_back(bus);
    for (const Case& c : std::vector<Case>{{{}, 1}, {{2, 3}, 1}, {{1, 2, 4}, 3}, {all, 32}}) {
        DbcDatabaseMap databases;
        for (const BusNumber bus : c.taken) databases.emplace(bus, database_of("BU_:\n"));
        DbcEditorDraft draft;
        start_new_dbc(draft, databases);
        EXPECT_EQ(draft.new_dbc_bus, c.proposed) << c.taken.size() << " buses taken";
        EXPECT_TRUE(draft.new_dbc_form_open);
    }
}

TEST(DbcEditorTables, SearchAndSort) {
    DbcEditorDraft draft;
    DraftSignal intel;
    intel.name = "Speed";
    DraftSignal motorola = intel;
    motorola.name = "Angle";
    motorola.byte_order = ByteOrder::BigEndian;
    draft.messages = {DraftMessage{"Engine", "", "", {}, {intel, motorola}, 8, 0x1A0},
                      DraftMessage{"Body", "", "", {}, {}, 4, 0x80000123}, DraftMessage{"abs", "", "", {}, {}, 2, 0x100}};
    // The lambda refers to the draft itself, so each call reflects the search and sort set just
    // before it.
    const auto ids = [&] {
        std::vector<std::uint32_t> out;
        for (const DraftMessage& m : dbc_message_rows(draft)) out.push_back(m.id);
        return out;
    };
    // Without a chosen sort the rows are in identifier order, not in the order in which they were
    // added.
    EXPECT_EQ(ids(), (std::vector<std::uint32_t>{0x100, 0x1A0, 0x80000123}));
    draft.message_search = "1A0";
    EXPECT_EQ(ids(), (std::vector<std::uint32_t>{0x1A0}));
    // Identifiers are searched as bare hexadecimal digits, so a query with the 0x prefix finds
    // nothing.
    draft.message_search = "0x1a0";
    EXPECT_TRUE(ids().empty());
    draft.message_search.clear();
    // Repeated clicks on one column go from ascending to descending to no sort. Column 1 is the
    // name.
    cycle_sort(draft.message_sort, 1);
    EXPECT_EQ(ids(), (std::vector<std::uint32_t>{0x80000123, 0x1A0, 0x100}));  // "B" < "E" < "a"
    cycle_sort(draft.message_sort, 1);
    EXPECT_EQ(ids(), (std::vector<std::uint32_t>{0x100, 0x1A0, 0x80000123}));
    cycle_sort(draft.message_sort, 1);
    // The descending order above happens to equal the identifier order, so the third click is
    // checked on the sort setting and not on the rows.
    EXPECT_FALSE(draft.message_sort.has_value());

    // Column 4 of the signal table is the byte order.
    cycle_sort(draft.signal_sort, 4);
    const auto signals = dbc_signal_rows(draft);
    ASSERT_EQ(signals.size(), 2u);
    EXPECT_EQ(signals[0].signal_name, "Angle");  // BE before LE

    DbcDatabaseMap databases{{3, database_of("BU_:\n", "/x/Engine.dbc")}, {1, database_of("BU_:\n")}};
    const auto files = dbc_file_rows(databases, {}, "", std::nullopt);
    ASSERT_EQ(files.size(), 2u);
    // Rows follow the bus number. A bus without an alias is called by its number, and a database
    // without a path is shown as unsaved.
    EXPECT_EQ(files[0].alias, "Bus 1");
    EXPECT_EQ(files[0].file_name, "Unsaved DBC");
    // The channel label can be searched too, although the row's default alias says "Bus".
    EXPECT_EQ(dbc_file_rows(databases, {}, "CH 3", std::nullopt).size(), 1u);
    EXPECT_EQ(dbc_file_rows(databases, {}, "engine", std::nullopt).at(0).bus, 3u);
}

TEST(DbcEditorTables, SearchFoldsTheCaseOfEveryLetter) {
    DbcEditorDraft draft;
    DraftSignal kelvin;
    kelvin.name = "\u212ATemp";  // the Kelvin sign: three bytes, lower case "k" is one
    DraftSignal sharp = kelvin;
    sharp.name = "Stra\u1E9Ee";  // capital sharp s: three bytes, lower case two
    draft.messages = {DraftMessage{"Ölkühler", "", "", {}, {kelvin, sharp}, 8, 0x1A0},
                      DraftMessage{"Oil", "", "", {}, {}, 8, 0x100}};
    struct Case {
        std::string message_search;
        std::string signal_search;
        std::vector<std::uint32_t> messages;
        std::vector<std::string> signals;
    };
    // Case is folded but accents are not, so "olkuhler" finds no message. A query may span
    // neighbouring columns joined by a space, as "ölkühler 1a0" does with message name and
    // identifier; that joining space is also what lets "temp " match. The two searches are
    // independent: "oil" hides the message that owns the signal found by "straße".
    const Case cases[] = {
        {"ölkühler", "", {0x1A0}, {sharp.name, kelvin.name}},  // names byte-wise: "S" before the Kelvin sign
        {"ÖLKÜHLER 8", "ktemp", {0x1A0}, {kelvin.name}},
        {"oil", "straße", {0x100}, {sharp.name}},
        {"olkuhler", "ölkühler 1a0", {}, {sharp.name, kelvin.name}},
        {"", "temp ", {0x100, 0x1A0}, {kelvin.name}},  // the query is not trimmed
    };
    for (const Case& c : cases) {
        draft.message_search = c.message_search;
        draft.signal_search = c.signal_search;
        std::vector<std::uint32_t> messages;
        for (const DraftMessage& m : dbc_message_rows(draft)) messages.push_back(m.id);
        std::vector<std::string> signals;
        for (const DbcSignalRow& row : dbc_signal_rows(draft)) signals.push_back(row.signal_name);
        EXPECT_EQ(messages, c.messages) << c.message_search;
        EXPECT_EQ(signals, c.signals) << c.signal_search;
    }

    const DbcDatabaseMap databases{{1, database_of("BU_:\n", "/x/Ölkühler.dbc")}, {2, database_of("BU_:\n", "/x/b.dbc")}};
    const BusAliasMap aliases{{2, "Éclairage"}};
    const auto buses = [&](std::string_view search) {
        std::vector<BusNumber> out;
        for (const DbcFileRow& row : dbc_file_rows(databases, aliases, search, std::nullopt)) out.push_back(row.bus);
        return out;
    };
    EXPECT_EQ(buses("ölkühler"), std::vector<BusNumber>{1});
    // Alias, file name and channel are searched as one joined text, in that order.
    EXPECT_EQ(buses("éclairage b.dbc ch 2"), std::vector<BusNumber>{2});
    EXPECT_EQ(buses("ÉCLAIRAGE"), std::vector<BusNumber>{2});
}

TEST(DbcEditorActions, ApplyValidatesAndReplacesTheDatabase) {
    BusCatalogue buses;
    DbcEditorDraft draft = loaded_draft(buses);
    // This keeps a pointer to the database, so the later comparison shows that a failed apply
    // leaves the very same object in place.
    const auto before = buses.databases().at(1);
    draft.messages[0].signals[0].multiplexer = "X";
    draft.changed = true;
    EXPECT_FALSE(apply_draft(draft, buses));
    EXPECT_TRUE(draft.status->starts_with("Apply failed: ")) << *draft.status;
    EXPECT_EQ(buses.databases().at(1), before);
    // The draft stays marked as changed after a failure, so the edits still count as unapplied.
    EXPECT_TRUE(draft.changed);

    draft.messages[0].signals[0].multiplexer = "M";
    draft.messages[0].signals[0].name = "Renamed";
    EXPECT_TRUE(apply_draft(draft, buses));
    EXPECT_EQ(draft.status, "Applied to memory");
    EXPECT_FALSE(draft.changed);
    // The flag asks for a standard frame; the extended message shares the low bits 256 and must
    // not be the one found.
    EXPECT_EQ(buses.database(1)->message_for_frame(256, false)->signals.at(0).name, "Renamed");

    std::vector<SignalSelection> selection{{1, 256, "Mux"}, {1, 256, "Renamed"}, {2, 256, "Mux"}, {1, 7, "Gone"}};
    // Pruning looks at the given bus alone. On bus 1 the old signal name and the unknown message 7
    // are dropped, while the entry for bus 2 stays although that bus has no database.
    prune_signal_selection(selection, 1, buses.databases());
    EXPECT_EQ(selection, (std::vector<SignalSelection>{{1, 256, "Renamed"}, {2, 256, "Mux"}}));
}

std::string file_text(const std::filesystem::path& path) {
    // Binary mode keeps the CRLF pairs intact on every platform, which the byte comparisons rely
    // on.
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(DbcEditorActions, SaveAsValidatesFirstWritesWholeAndKeepsTheExtension) {
    testing::TempDir dir;
    BusCatalogue buses;
    DbcEditorDraft draft = loaded_draft(buses);

    const struct {
        const char* chosen;
        const char* written;
    } names[] = {{"car.DBC", "car.DBC"}, {"car", "car.dbc"}, {"car.dbc", "car.dbc"}, {"car.v2", "car.v2.dbc"}};
    // An existing .dbc extension is recognised in either case and kept. Another suffix is treated
    // as part of the name, so "car.v2" gains .dbc and does not lose ".v2".
    for (const auto& name : names) EXPECT_EQ(dbc_save_path(name.chosen), name.written) << name.chosen;

    // An unchanged draft writes the loaded text byte for byte.
    ASSERT_TRUE(save_draft_as(draft, buses, dir / "car.DBC"));
    EXPECT_EQ(file_text(dir / "car.DBC"), std::string(kLoaded));
    EXPECT_FALSE(std::filesystem::exists(dir / "car.DBC.dbc"));
    // A successful save also ties the bus's database to the new path.
    EXPECT_EQ(buses.database(1)->path, dir / "car.DBC");

    // An invalid draft is not written: the file keeps what it held.
    draft.messages[0].signals[0].multiplexer = "X";
    draft.changed = true;
    EXPECT_FALSE(save_draft_as(draft, buses, dir / "car.DBC"));
    EXPECT_TRUE(draft.status->starts_with("Save failed: ")) << *draft.status;
    EXPECT_EQ(file_text(dir / "car.DBC"), std::string(kLoaded));

    // A write that cannot happen leaves the database and the draft as they were.
    draft.messages[0].signals[0].multiplexer = "";
    // With the mark emptied the draft is valid again, as the next save shows, so the missing
    // directory is the one cause of failure. It is not created on the way.
    EXPECT_FALSE(save_draft_as(draft, buses, dir / "missing" / "car.dbc"));
    EXPECT_TRUE(draft.changed);
    EXPECT_EQ(buses.database(1)->path, dir / "car.DBC");

    ASSERT_TRUE(save_draft_as(draft, buses, dir / "car.DBC"));
    EXPECT_TRUE(parse_dbc_text(file_text(dir / "car.DBC")).has_value());
    // Neither the failed nor the successful saves may leave a temporary file behind.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << entry.path();
    }
}

TEST(DbcEditorActions, AsksBeforeDiscardingOrReplacing) {
    BusCatalogue buses;
    DbcEditorDraft draft = loaded_draft(buses);
    buses.set_database(2, database_of("BU_: Other\n"));

    // Unapplied edits: a row click, even on the selected row, only asks.
    draft.changed = true;
    choose_dbc_row(draft, buses.databases(), 1);
    EXPECT_EQ(draft.question, DbcEditorQuestion::DiscardForOtherDbc);
    EXPECT_TRUE(draft.changed);
    // Answering no keeps the edits and the loaded messages, and the question can be asked again
    // for another row.
    answer_editor_question(draft, buses, false);
    EXPECT_TRUE(draft.changed);
    EXPECT_EQ(draft.messages.size(), 3u);
    choose_dbc_row(draft, buses.databases(), 2);
    answer_editor_question(draft, buses, true);
    // Answering yes switches the bus and loads its database, which the node list confirms.
    EXPECT_EQ(draft.selected_bus, 2);
    EXPECT_EQ(draft.nodes, std::vector<std::string>{"Other"});

    // New DBC on an occupied bus asks; yes replaces it with a clean draft.
    buses.set_document(2, NrvDbcDocument{});
    // A pending message and a metadata document are put in place so that the replacement can be
    // seen to clear both.
    start_new_message(draft);
    draft.new_dbc_bus = 2;
    draft.new_dbc_name = "NewDBC";
    draft.new_dbc_form_open = true;
    // Holding the old pointer keeps that database alive, so its address cannot be reused and the
    // inequality below is meaningful.
    const auto old = buses.databases().at(2);
    // False means that nothing has been created yet, just a question raised; the answer carries
    // the request out and returns true.
    EXPECT_FALSE(request_new_dbc(draft, buses));
    EXPECT_EQ(draft.question, DbcEditorQuestion::ReplaceBusDbc);
    EXPECT_EQ(buses.databases().at(2), old);
    EXPECT_TRUE(answer_editor_question(draft, buses, true));
    EXPECT_NE(buses.databases().at(2), old);
    // The new database has no path, so it is not tied to the file of the one it replaced.
    EXPECT_TRUE(buses.database(2)->path.empty());
    EXPECT_EQ(draft.status, "Created NewDBC");
    EXPECT_EQ(draft.nodes, std::vector<std::string>{"Vector__XXX"});
    EXPECT_FALSE(draft.pending_message.has_value());
    EXPECT_FALSE(buses.document(2));
    EXPECT_FALSE(draft.new_dbc_form_open);

    // A free bus is created at once.
    draft.new_dbc_bus = 5;
    EXPECT_TRUE(request_new_dbc(draft, buses));
    EXPECT_TRUE(buses.database(5));
}

TEST(DbcEditorMetadata, CategoriesCommitOnceAndEntriesFollowRenames) {
    NrvDbcDocument document;
    // The list is emptied first, so the checks below see nothing but what the commits add.
    document.categories.clear();
    // Only the committed text is listed, not what was typed on the way.
    commit_message_category(document, "0x100", " Body ");
    // The committed text is trimmed before it is listed and stored with the message.
    EXPECT_EQ(document.categories, std::vector<NrvDbcCategory>{{"Body"}});
    EXPECT_EQ(document.messages["0x100"].category, "Body");
    // Committing the same category again must not list it twice.
    commit_message_category(document, "0x100", "Body");
    EXPECT_EQ(document.categories.size(), 1u);
    // Committing nothing for a message without an entry writes no entry.
    commit_message_category(document, "0x200", "  ");
    // The check uses contains because operator[] would itself create the entry it looks for.
    EXPECT_FALSE(document.messages.contains("0x200"));

    document.signals["0x100.Speed"].note = "kept";
    document.signals["0x100.Other"].note = "too";
    // Keys leave out the top bit of an extended identifier, so 0x80000123 becomes "0x123". Signal
    // keys begin with the message key, so the entries of both signals have to move along with the
    // message.
    move_message_metadata(document, 0x100, 0x80000123);
    EXPECT_EQ(document.messages["0x123"].category, "Body");
    EXPECT_FALSE(document.messages.contains("0x100"));
    EXPECT_EQ(document.signals["0x123.Speed"].note, "kept");
    EXPECT_EQ(document.signals["0x123.Other"].note, "too");
    move_signal_metadata(document, 0x123, "Speed", "VehicleSpeed");
    EXPECT_EQ(document.signals["0x123.VehicleSpeed"].note, "kept");
    EXPECT_FALSE(document.signals.contains("0x123.Speed"));
    // A key that is taken keeps its own entry.
    move_signal_metadata(document, 0x123, "VehicleSpeed", "Other");
    EXPECT_EQ(document.signals["0x123.Other"].note, "too");
}

TEST(DbcEditorMetadata, SaveWritesACleanCopyWhole) {
    testing::TempDir dir;
    NrvDbcDocument document;
    // Trimming turns the first name into "Body", the blank one is dropped and the repeat is
    // merged, which leaves one category in the file.
    document.categories = {{" Body "}, {""}, {"Body"}};
    document.file_path = "/old/place.nrvdbc";
    const auto saved = save_metadata_file(document, dir / "meta");
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(*saved, dir / "meta.nrvdbc");
    // The document in memory takes the new path in place of the old one, while the file's text
    // carries no path, as the read back shows.
    EXPECT_EQ(document.file_path, (dir / "meta.nrvdbc").string());
    const auto back = NrvDbcDocument::from_json_text(file_text(*saved));
    ASSERT_TRUE(back.has_value());
    EXPECT_FALSE(back->file_path.has_value());
    EXPECT_EQ(back->categories, std::vector<NrvDbcCategory>{{"Body"}});
    // A missing directory is reported as an error and is not created.
    EXPECT_FALSE(save_metadata_file(document, dir / "missing" / "x.nrvdbc").has_value());
}

}  // namespace
}  // namespace narvo
