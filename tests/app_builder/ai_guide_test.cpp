// The guide for an outside AI, with a DBC file on two buses: the option sets,
// the project context, the embedded package, and the shape reference read
// back with the program's own readers.

#include "app_builder/ai_guide.hpp"

#include "app_builder/records_json.hpp"
#include "app_builder/document_json.hpp"
#include "support/dbc_fixtures.hpp"
#include "support/log_test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace narvo {
namespace {

// Holds the inputs of one guide as members, so a test changes a member and calls guide() again to
// see what that option does. AppGuideInputs is built afresh in each call, which is why a change
// made between two calls takes effect.
class GuiAiGuide : public ::testing::Test {
protected:
    void SetUp() override {
        const auto database = test::write_two_message_dbc(folder.path());
        ASSERT_NE(database, nullptr);
        // Both buses share one database, so their listings are identical and its four signals
        // count twice: 4 on one bus, 8 on both.
        dbcs = {{1, database}, {2, database}};
        state = GuiAppWorkspaceState::make_default();
        // These three sections start switched off, so a test sees only the sections it turns on
        // itself.
        state.guide_include_schema = false;
        state.guide_include_current_app = false;
        state.guide_include_script_names = false;
    }
    // Uses EXPECT because an ASSERT cannot stand in a function that returns a value. A failed
    // build is recorded and gives empty text, on which the caller's own checks then fail as well.
    std::string guide() {
        const auto text = build_app_builder_ai_guide(AppGuideInputs{state, dbcs, aliases, graph, scripts, variables});
        EXPECT_TRUE(text.has_value());
        return text.value_or("");
    }
    // Cuts from the first run of equals signs, with which kHeader starts, to the end of the text.
    // Comparing this tail exactly also catches stray sections or newlines after the context;
    // without such a run it is empty.
    static std::string context_of(const std::string& text) {
        const std::size_t at = text.find("====================");
        return at == std::string::npos ? std::string() : text.substr(at);
    }

    testing::TempDir folder;
    DbcDatabaseMap dbcs;
    // Bus 1 has a blank alias, which must count as none: its heading is expected as "Bus 1", while
    // bus 2 gives "Bus 2 (Chassis)".
    BusAliasMap aliases{{2, "Chassis"}, {1, "  "}};
    std::vector<SignalEntry> graph;
    // Out of order and with a repeat on purpose: the guide is expected to list a_script, then
    // b_script once.
    std::vector<std::string> scripts{"b_script", "a_script", "b_script"};
    std::vector<SystemVariable> variables;
    GuiAppWorkspaceState state;
};

// Ends with a single newline; each expected bus heading adds another in front of itself, which
// makes the blank line between them.
constexpr std::string_view kHeader =
    "==================== AVAILABLE PROJECT CONTEXT ====================\n\n"
    "Use only the exact Bus, message ID, message name, signal name, and script names listed below. Do not invent project "
    "identifiers.\n";

constexpr std::string_view kBusMessages =
    "- 0x64 TestMessage (DLC 3)\n"
    "  - SignalWithBoth: start_bit=0, bit_len=8, byte_order=LittleEndian, value_type=Unsigned, factor=1, offset=0, unit=km/h\n"
    "  - SignalWithOnlyMax: start_bit=8, bit_len=8, byte_order=LittleEndian, value_type=Unsigned, factor=1, offset=0, unit=-\n"
    "  - SignalNoBounds: start_bit=16, bit_len=8, byte_order=LittleEndian, value_type=Unsigned, factor=1, offset=0, unit=-\n"
    "- 0xC8 SensorMessage (DLC 1)\n"
    "  - Temp: start_bit=0, bit_len=8, byte_order=LittleEndian, value_type=Signed, factor=0.5, offset=40, unit=degC\n";

// One state runs through all the steps, and an option stays as set until a later step changes it.
// Moving or removing a step therefore changes what the following ones test.
TEST_F(GuiAiGuide, OptionSetsGiveTheirSections) {
    // Only the current package: title, task and rules, then the package.
    state.guide_include_current_app = true;
    std::string text = guide();
    EXPECT_TRUE(text.starts_with("Narvo App Builder AI Guide"));
    EXPECT_EQ(text.find(kGuideSchemaMarker), std::string::npos);
    EXPECT_EQ(text.find("AVAILABLE PROJECT CONTEXT"), std::string::npos);
    const std::size_t marker = text.find(kGuideCurrentAppMarker);
    ASSERT_NE(marker, std::string::npos);
    // 25 is the length of the searched heading with its newline, so the cut starts at the
    // package's first character. It runs to the end of the guide, so text added after the package
    // would be handed to the JSON reader too.
    const std::string package_text = text.substr(text.find("Current .nrvapp package:\n") + 25);
    const auto package = GuiAppPackage::from_json_text(package_text);
    ASSERT_TRUE(package.has_value()) << package.error();
    EXPECT_EQ(package->app.widgets, state.widgets);
    EXPECT_FALSE(package->app.selected_widget) << "no selection in the copy";
    EXPECT_FALSE(package->script_workspace);

    // Every DBC signal on both buses, and the script names.
    state.guide_include_current_app = false;
    state.guide_include_script_names = true;
    state.guide_dbc_scope = GuideDbcScope::AllLoadedBuses;
    text = guide();
    EXPECT_EQ(context_of(text), std::string(kHeader) + "\nBus 1\n" + std::string(kBusMessages) + "\nBus 2 (Chassis)\n" +
                                    std::string(kBusMessages) + "\nAvailable scripts:\n- a_script\n- b_script");
    EXPECT_EQ(count_guide_signal_definitions(GuideDbcScope::AllLoadedBuses, std::nullopt, dbcs, 0), 8u);
    // The declared system variables follow the scripts, each name once, in byte order.
    variables = {{"v_b", 0.0}, {"V_c", 1.0}, {"v_b", 2.0}};
    // Byte order puts capitals first: 'V' is 0x56 and 'v' is 0x76, so V_c precedes v_b. A sort
    // that ignored case would swap them.
    EXPECT_TRUE(guide().ends_with("\nAvailable scripts:\n- a_script\n- b_script\n\nAvailable Script system variables:\n- V_c\n- v_b"));
    variables.clear();

    // The signals of the open graphs only.
    state.guide_include_script_names = false;
    state.guide_dbc_scope = GuideDbcScope::GraphSignals;
    // The graph entry carries the identifier in decimal: 200 is the 0xC8 of the listing. Bus 1 has
    // no plotted signal but still keeps its heading.
    graph = {{2, 200, "Temp"}};
    text = guide();
    EXPECT_EQ(context_of(text), std::string(kHeader) + "\nBus 1\n\nBus 2 (Chassis)\n- 0xC8 SensorMessage (DLC 1)\n"
                                    "  - Temp: start_bit=0, bit_len=8, byte_order=LittleEndian, value_type=Signed, factor=0.5, "
                                    "offset=40, unit=degC");
    graph.clear();
    // With no graph signals both bus headings stay, and a closing sentence tells the reader that
    // the selection is empty.
    EXPECT_EQ(context_of(guide()), std::string(kHeader) + "\nBus 1\n\nBus 2 (Chassis)\n\nNo graph signals are currently selected.");
    state.guide_dbc_scope = GuideDbcScope::SpecificBus;
    state.guide_bus.reset();
    // With the scope set to one bus but no bus chosen, the context is the header alone, without
    // its last newline.
    EXPECT_EQ(context_of(guide()), std::string(kHeader).substr(0, kHeader.size() - 1));
    EXPECT_EQ(count_guide_signal_definitions(GuideDbcScope::SpecificBus, std::nullopt, dbcs, 0), 0u);
    EXPECT_EQ(count_guide_signal_definitions(GuideDbcScope::SpecificBus, 2, dbcs, 0), 4u);

    // Nothing chosen: nothing to copy.
    state.guide_dbc_scope = GuideDbcScope::None;
    // By now the schema, current-app and script-name options are all off, so the DBC scope alone
    // decides. GraphSignals gives something to copy only once the count passed in is above zero.
    EXPECT_FALSE(guide_copy_allowed(state, 0));
    state.guide_dbc_scope = GuideDbcScope::GraphSignals;
    EXPECT_FALSE(guide_copy_allowed(state, 0));
    EXPECT_TRUE(guide_copy_allowed(state, 1));
}

// A bus's messages are listed by identifier (extended ones masked to 29
// bits), whatever their order in the file, their names or their hex texts.
TEST_F(GuiAiGuide, MessagesAreListedInIdentifierOrder) {
    const std::filesystem::path path = folder.path() / "unordered.dbc";
    // 2147483728 is 0x80000050: the top bit marks an extended identifier and the low 29 bits give
    // 0x50. The order expected below differs from the file's (Beta, Alpha, Zeta), from the names'
    // (Alpha, Beta, Zeta) and from that of the hex texts ("0x100", "0x50", "0x80"). The stream is
    // a temporary, closed at the end of this statement and so before the file is loaded.
    std::ofstream(path) << "VERSION \"\"\nNS_ :\nBS_:\nBU_:\n\n"
                           "BO_ 128 Beta: 2 Vector__XXX\n SG_ B : 0|8@1+ (1,0) [0|0] \"\" Vector__XXX\n\n"
                           "BO_ 256 Alpha: 4 Vector__XXX\n SG_ A : 0|8@1+ (1,0) [0|0] \"\" Vector__XXX\n\n"
                           "BO_ 2147483728 Zeta: 8 Vector__XXX\n SG_ Z : 0|8@1+ (1,0) [0|0] \"\" Vector__XXX\n";
    auto loaded = load_dbc_file(path);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    dbcs = {{3, std::make_shared<const DbcDatabase>(std::move(*loaded))}};
    state.guide_dbc_scope = GuideDbcScope::AllLoadedBuses;
    std::vector<std::string> messages;
    std::istringstream lines(guide());
    // Message lines start at the margin, while signal lines are indented by two spaces, so the
    // prefix keeps only the messages.
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("- 0x")) messages.push_back(line);
    EXPECT_EQ(messages, (std::vector<std::string>{"- 0x50 Zeta (DLC 8)", "- 0x80 Beta (DLC 2)", "- 0x100 Alpha (DLC 4)"}));
}

TEST_F(GuiAiGuide, MissingMarkersAreReported) {
    const AppGuideInputs inputs{state, dbcs, aliases, graph, scripts, variables};
    // The second argument takes the place of the built-in template. Text lacking both markers
    // reports the current-app one, so that marker is looked for first; the next case supplies it
    // to reach the schema message.
    EXPECT_EQ(build_app_builder_ai_guide(inputs, "no markers {}").error(), "AI guide current-app marker is missing.");
    EXPECT_EQ(build_app_builder_ai_guide(inputs, std::string(kGuideCurrentAppMarker) + "\n{}").error(),
              "AI guide schema marker is missing.");
}

// Each shape line is one JSON object named by its record; all read with our readers.
TEST(GuiAiGuideTemplate, ShapeLinesReadWithTheProgramsReaders) {
    const std::string_view guide = app_builder_guide_template();
    // The extra 1 steps over the newline after the marker, so the loop starts on the first shape
    // line and stops at the current-app marker.
    const std::size_t begin = guide.find(kGuideSchemaMarker) + kGuideSchemaMarker.size() + 1;
    const std::size_t end = guide.find(kGuideCurrentAppMarker);
    std::size_t lines = 0;
    for (std::size_t at = begin; at < end;) {
        const std::size_t stop = guide.find('\n', at);
        const std::string_view line = guide.substr(at, stop - at);
        at = stop + 1;
        if (line.empty()) continue;
        ++lines;
        const auto value = json::parse(line);
        ASSERT_TRUE(value.has_value()) << line;
        // The single key names the record and its value is the shape to read; a second key on the
        // line would go unread, so the count is checked.
        ASSERT_TRUE(value->is_object() && value->as_object().size() == 1) << line;
        const std::string& record = value->as_object()[0].key;
        const json::Value& shape = value->as_object()[0].value;
        // The lambda takes no arguments from which T could be deduced, so each branch below names
        // its type explicitly. EXPECT lets the remaining lines be checked after one fails to read.
        const auto read = [&]<typename T>() {
            const auto result = json::read_value<T>(shape);
            EXPECT_TRUE(result.has_value()) << line << ": " << (result ? "" : result.error().display());
        };
        // A record name added to the template needs a branch here, or the final else fails the
        // test.
        if (record == "app_style") read.template operator()<GuiAppStyle>();
        else if (record == "widget") read.template operator()<GuiWidget>();
        else if (record == "widget_style") read.template operator()<GuiWidgetStyle>();
        else if (record == "widget_kind") read.template operator()<GuiWidgetKind>();
        else if (record == "binding") read.template operator()<GuiWidgetBinding>();
        else if (record == "block") read.template operator()<GuiBlock>();
        else if (record == "block_kind") read.template operator()<GuiBlockKind>();
        else if (record == "value_source") read.template operator()<GuiValueSource>();
        else if (record == "action") read.template operator()<GuiActionConfig>();
        else if (record == "connection") read.template operator()<GuiBlockConnection>();
        else ADD_FAILURE() << "unknown record " << record;
    }
    // Guards against a loop that passes because it found few or no lines.
    EXPECT_GE(lines, 40u);
    // Accepts a template of 4600 to 7000 bytes, so a large growth or loss of text is noticed.
    EXPECT_NEAR(static_cast<double>(guide.size()), 5800.0, 1200.0);
}

}  // namespace
}  // namespace narvo
