// The stored App Builder document: what each reader gives for missing keys,
// the messages for wrong entries on both reading routes, and the three writers.

#include "app_builder/demo.hpp"
#include "app_builder/document_json.hpp"
#include "app_builder/item_id.hpp"
#include "app_builder/records_json.hpp"

#include <gtest/gtest.h>

#include "support/xorshift.hpp"

namespace narvo {
namespace {

// Reads `text` on the text route and, parsed into a plain tree, on the value route.
template <typename T>
std::array<json::Result<T>, 2> read_both(std::string_view text) {
    // Text that is not JSON at all still yields two results: the text reader's own error first and
    // the tree parser's error second. Callers can therefore loop over both slots in every case and
    // need no separate check for the parse.
    auto tree = json::parse_value_tree(text);
    if (!tree) return {json::read_text<T>(text), std::unexpected(tree.error())};
    // The order is fixed, text route at index 0 and value route at index 1. A later test picks the
    // value route by that index.
    return {json::read_text<T>(text), json::read_value<T>(*tree)};
}

// The same pair for a whole document, which goes through the deserialize functions instead of the
// generic readers. The slots keep the order of read_both.
std::array<json::Result<GuiAppWorkspaceState>, 2> read_documents(std::string_view text) {
    auto tree = json::parse_value_tree(text);
    if (!tree) return {deserialize_gui_app_text(text), std::unexpected(tree.error())};
    return {deserialize_gui_app_text(text), deserialize_gui_app_value(*tree)};
}

// The stored fields only.
auto stored(const GuiAppWorkspaceState& d) {
    // std::tie holds references into d and copies nothing, so the result must not outlive the
    // document it came from. Comparing two of these tuples compares the fields one by one. The
    // event log, the undo stack, the trigger index and the guide options are left out, so a read
    // document can equal the one written although those differ.
    return std::tie(d.title, d.app_style, d.is_preview, d.widgets, d.blocks, d.connections, d.selected_widget,
                    d.selected_widgets, d.selected_block, d.selected_blocks, d.selected_connection, d.next_id);
}

// A snapshot keeps its eight keys; only a multiplexed signal's adds
// "multiplexors", its switches, which both routes read back.
TEST(GuiAppDocumentJson, OnlyAMultiplexedSnapshotWritesItsSwitches) {
    // The initializer stops after the unit, which leaves multiplexors empty, so the written text
    // has to match the eight keys exactly and without an empty list at the end.
    GuiSignalSnapshot snapshot{{8, 8, ByteOrder::LittleEndian, ValueType::Unsigned, 1.0, 0.0}, "Low", "V"};
    const std::string eight =
        R"({"display_name":"Low","start_bit":8,"bit_len":8,"byte_order":"LittleEndian","value_type":"Unsigned","factor":1.0,)"
        R"("offset":0.0,"unit":"V"})";
    EXPECT_EQ(json::write_compact(json::to_value(snapshot)), eight);

    // The first switch sets every field, with two value pairs; the second is left at its defaults,
    // so the text below also pins what an untouched switch writes: zero start and length, factor
    // 1.0 and an empty values list.
    snapshot.multiplexors = {GuiSnapshotSwitch{{7, 8, ByteOrder::BigEndian, ValueType::Signed, 2.0, 1.0}, {{5, 5}, {7, 9}}},
                             GuiSnapshotSwitch{}};
    const std::string text = json::write_compact(json::to_value(snapshot));
    // The substr drops only the closing brace of the eight-key text, so the new key must follow
    // "unit" directly and the first eight must be written just as before.
    EXPECT_EQ(text, eight.substr(0, eight.size() - 1) +
                        R"(,"multiplexors":[{"start_bit":7,"bit_len":8,"byte_order":"BigEndian","value_type":"Signed",)"
                        R"("factor":2.0,"offset":1.0,"values":[[5,5],[7,9]]},{"start_bit":0,"bit_len":0,)"
                        R"("byte_order":"LittleEndian","value_type":"Unsigned","factor":1.0,"offset":0.0,"values":[]}]})");
    for (const auto& read : read_both<GuiSignalSnapshot>(text)) {
        ASSERT_TRUE(read.has_value()) << read.error().display();
        EXPECT_EQ(*read, snapshot);
    }
    // Text without the key has to stay readable and must give an empty list, which is also what
    // makes such a snapshot write eight keys again.
    for (const auto& read : read_both<GuiSignalSnapshot>(eight)) {
        ASSERT_TRUE(read.has_value()) << read.error().display();
        EXPECT_TRUE(read->multiplexors.empty());
    }
    // Each entry of values is a pair, as in [5,5], so [1] with a single number is refused. Only
    // the refusal is checked here, not its wording.
    const auto refused = json::read_text<GuiSignalSnapshot>(R"({"multiplexors": [{"values": [[1]]}]})");
    ASSERT_FALSE(refused.has_value());
}

TEST(GuiAppDocumentJson, MissingKeysTakeTheirDefaults) {
    // An empty array counts as a document whose fields are all missing, so it must read just like
    // an empty object.
    for (const char* text : {"{}", "[]"}) {
        for (const auto& read : read_documents(text)) {
            // ASSERT leaves the test at once, which matters because a result that holds an error
            // has no document for the lines below to look into.
            ASSERT_TRUE(read.has_value()) << text << ": " << read.error().display();
            EXPECT_EQ(read->title, "Engine Measurement Monitor");
            EXPECT_EQ(read->widgets, demo_app_widgets());
            EXPECT_EQ(read->blocks, demo_app_blocks());
            EXPECT_EQ(read->connections, demo_app_connections());
            EXPECT_EQ(read->selected_widget, std::nullopt);
            // 200 lies above the ids of the demo items, whose widgets hold 1 to 5 and whose blocks
            // hold 100 to 116.
            EXPECT_EQ(read->next_id, 200u);
            EXPECT_FALSE(read->is_preview);
            // A read starts with an empty log and an empty trigger index, although the demo blocks
            // contain a frame trigger. make_default differs: it gives one log entry and a filled
            // index. After a read the index has to be rebuilt before it can answer for the blocks.
            EXPECT_TRUE(read->event_log.empty());
            EXPECT_TRUE(read->frame_trigger_index.empty());
            EXPECT_EQ(read->app_style.background_color, (GuiColor{248, 248, 248, 255}));
            EXPECT_EQ(read->inspector_width, 340.0F);
            // The guide's options after a read: on, on, on, off.
            EXPECT_TRUE(read->guide_include_schema && read->guide_include_current_app && read->guide_include_script_names);
            EXPECT_FALSE(read->guide_include_script_guide);
        }
    }
    // In an array the fields go by position and the title is the first. None of the three lists is
    // reached, so the demo still fills them, which the 17 blocks show.
    for (const auto& read : read_documents(R"(["Panel"])")) {
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->title, "Panel");
        EXPECT_EQ(read->blocks.size(), 17u);
    }
}

// A document that gives any of its three lists reads the other two as empty:
// demo links never wire a user's own blocks.
TEST(GuiAppDocumentJson, DemoListsFillOnlyADocumentWithNoneOfThem) {
    struct Case {
        const char* text;
        std::size_t widgets, blocks, connections;
    };
    // The fourth row is positional: title, style, preview flag, then widgets. Its empty fourth
    // element counts as a given list, so blocks and connections come out empty too. The last row
    // gives only keys that are not lists, so all three come from the demo: 5 widgets, 17 blocks
    // and 15 connections.
    const Case cases[] = {
        {R"({"widgets": []})", 0, 0, 0},
        {R"({"blocks": [{"id": 100, "name": "b", "kind": "End"}]})", 0, 1, 0},
        {R"({"connections": []})", 0, 0, 0},
        {R"(["T", {}, false, []])", 0, 0, 0},
        {R"({"title": "T", "next_id": 5})", 5, 17, 15},
    };
    for (const Case& c : cases) {
        for (const auto& read : read_documents(c.text)) {
            ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().display();
            EXPECT_EQ(read->widgets.size(), c.widgets) << c.text;
            EXPECT_EQ(read->blocks.size(), c.blocks) << c.text;
            EXPECT_EQ(read->connections.size(), c.connections) << c.text;
        }
    }
}

TEST(GuiAppDocumentJson, StoredFieldsReadAsGiven) {
    // One document covers three readings: null for an optional selection gives none, a two-element
    // array gives the ends of a connection in order, and an empty array for the style gives the
    // default style.
    for (const auto& read : read_documents(
             R"({"selected_widget": null, "selected_connection": [3, 4], "app_style": [], "widgets": [{"id": 300, "name": "w", "kind": {"Label": {"text": "x"}}}]})")) {
        ASSERT_TRUE(read.has_value()) << read.error().display();
        EXPECT_EQ(read->selected_widget, std::nullopt);
        EXPECT_EQ(read->selected_connection, (GuiConnectionEnds{3, 4}));
        // The widget has id 300, above the counter. That does no harm, as take_gui_item_id steps
        // over ids in use when it hands out a new one.
        EXPECT_EQ(read->next_id, 200u);  // not raised to the ids present
        EXPECT_EQ(read->app_style, GuiAppStyle{});
    }
}

// A link stored as an array names its ends and, when given, its branch; one
// without a branch is followed always and is written back saying so.
TEST(GuiAppDocumentJson, ALinkReadsFromAnArrayAndWritesItsBranch) {
    // The branch may be missing from either form. With two elements or without the key it reads as
    // Always, while a third element sets it.
    const std::pair<std::string_view, GuiBlockConnection> links[] = {
        {"[100, 101]", {100, 101, GuiBranch::Always}},
        {R"([100, 101, "False"])", {100, 101, GuiBranch::False}},
        {R"({"from": 100, "to": 101})", {100, 101, GuiBranch::Always}},
    };
    for (const auto& [text, link] : links) {
        for (const auto& read : read_both<GuiBlockConnection>(text)) {
            ASSERT_TRUE(read.has_value()) << text << ": " << read.error().display();
            EXPECT_EQ(*read, link) << text;
        }
    }
    // The input has no branch key, so finding one in the output shows that the writer spells out
    // the default. The text searched for has a space after the colon because
    // serialize_gui_app_text writes the indented form; the compact writer puts none there.
    const auto read = deserialize_gui_app_text(R"({"connections": [{"from": 100, "to": 101}]})");
    ASSERT_TRUE(read.has_value()) << read.error().display();
    const std::string written = serialize_gui_app_text(*read);
    EXPECT_NE(written.find(R"("branch": "Always")"), std::string::npos) << written;
}

TEST(GuiAppDocumentJson, WrongEntriesFailOnBothRoutes) {
    // Each text holds one wrong entry, and both routes must report it in the same words.
    struct Case {
        const char* text;
        const char* message;  // without position
    };
    // The wording depends on what is wrong. For next_id, -1 is an integer outside the range and
    // gives "invalid value", while 1.5 is another kind of number and gives "invalid type". Unknown
    // names list all the accepted ones in a fixed order, so adding a block kind or a branch
    // changes the expected text here.
    const Case cases[] = {
        {R"({"title": null})", "invalid type: null, expected a string"},
        {R"({"selected_connection": [3]})", "invalid length 1, expected an array of length 2"},
        {R"({"next_id": -1})", "invalid value: integer `-1`, expected u64"},
        {R"({"next_id": 1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"app_style": {"background_color": [1, 2, 3]}})", "invalid length 3, expected an array of length 4"},
        {R"("app")", "invalid type: string \"app\", expected struct GuiAppWorkspaceState"},
        {R"({"widgets": {}})", "invalid type: map, expected a sequence"},
        {R"({"widgets": [{"name": "w"}]})", "missing field `id`"},
        {R"({"widgets": [{"id": 1, "name": "w"}]})", "missing field `kind`"},
        {R"({"widgets": [{"id": 1, "name": "w", "kind": "Button"}]})",
         "invalid type: string \"Button\", expected struct variant GuiWidgetKind::Button"},
        {R"({"widgets": [{"id": 1, "name": "w", "kind": {"Label": {"text": "x"}}, "style": null}]})",
         "invalid type: null, expected struct GuiWidgetStyle"},
        {R"({"widgets": [{"id": 1, "name": "w", "kind": {"Label": {"text": "x"}}, "position": [10]}]})",
         "invalid length 1, expected an array of length 2"},
        {R"({"blocks": [{"id": 1, "name": "b", "kind": {"Timer": {"period_ms": -5}}}]})",
         "invalid value: integer `-5`, expected u64"},
        {R"({"blocks": [{"id": 1, "name": "b", "kind": "Wait"}]})",
         "unknown variant `Wait`, expected one of `OnAppStart`, `OnWidgetClick`, `OnFrameReceived`, `Timer`, `Variable`, "
         "`Condition`, `Set`, `Action`, `Log`, `StartMeasurement`, `StopMeasurement`, `SendFrame`, `SetWidgetText`, "
         "`SetWidgetStatus`, `SetWidgetProgress`, `End`"},
        {R"({"connections": [{"from": 1}]})", "missing field `to`"},
        {R"({"connections": [{"from": 1, "to": 2, "branch": "Yes"}]})",
         "unknown variant `Yes`, expected one of `Always`, `True`, `False`"},
    };
    for (const Case& c : cases) {
        for (const auto& read : read_documents(c.text)) {
            ASSERT_FALSE(read.has_value()) << c.text;
            // The comparison uses message and not display(), since the text route's display() also
            // appends the line and column, which would make the two routes differ.
            EXPECT_EQ(read.error().message, c.message) << c.text;
        }
    }
    // The text route names the place.
    EXPECT_EQ(deserialize_gui_app_text("{\n  \"title\": null\n}").error().display(),
              "invalid type: null, expected a string at line 2 column 15");
}

TEST(GuiAppWidgetJson, KindsStylesAndTransformsReadAsSpecifiedOnBothRoutes) {
    // Only id, name and kind are given, the three a widget cannot do without here; position, size,
    // style, binding and transform must come from the defaults. The table's fields are empty too,
    // so its own defaults are tested in the same pass.
    for (const auto& read : read_both<GuiWidget>(R"({"id": 7, "name": "Status", "kind": {"ResultTable": {}}})")) {
        ASSERT_TRUE(read.has_value()) << read.error().display();
        EXPECT_EQ(read->position, (GuiVec2{24.0F, 24.0F}));
        EXPECT_EQ(read->size, (GuiVec2{120.0F, 40.0F}));
        EXPECT_EQ(read->style, GuiWidgetStyle{});
        EXPECT_EQ(read->binding, GuiWidgetBinding{});
        EXPECT_EQ(read->value_transform, GuiValueTransform{});
        // std::get throws when the kind is another alternative, so a wrongly chosen kind also
        // fails the test here.
        const auto& table = std::get<GuiResultTable>(read->kind);
        EXPECT_EQ(table.columns, default_result_table_columns());
        EXPECT_EQ(table.max_rows, 10u);
        EXPECT_EQ(table.column_width, 120.0F);
    }
    struct Case {
        const char* text;
        GuiWidgetKind expected;
    };
    // Given values are kept even at the edges: an empty column list stays empty instead of
    // becoming the default columns, max_rows 0 stays 0, and the largest 64-bit number survives
    // without passing through a floating point value. A state without fields may also be written
    // as a map with a null, as in {"Pass": null}.
    const Case kinds[] = {
        {R"({"Line": {"stroke_width": 2, "style": "Dashed"}})", GuiLine{2.0F, GuiLineStyle::Dashed}},
        {R"({"Gauge": {"label": "g", "value": 1, "min": 0, "max": 100}})", GuiGauge{"g", 1.0, 0.0, 100.0}},
        {R"({"StatusLight": {"label": "s", "state": {"Pass": null}}})", GuiStatusLight{"s", GuiStatusState::Pass}},
        {R"({"ResultTable": {"columns": [], "max_rows": 0}})", GuiResultTable{{}, 0, 120.0F, {}}},
        {R"({"ResultTable": {"max_rows": 18446744073709551615}})",
         GuiResultTable{default_result_table_columns(), UINT64_MAX, 120.0F, {}}},
        {R"({"Shape": {"shape": "Circle", "stroke_width": 1.5}})", GuiShape{GuiShapeKind::Circle, 1.5F}},
    };
    for (const Case& c : kinds) {
        for (const auto& read : read_both<GuiWidgetKind>(c.text)) {
            ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().display();
            EXPECT_EQ(*read, c.expected) << c.text;
        }
    }
    // These reuse Case for its text only; expected is left empty and is not looked at. The message
    // for each entry stands at the same index in the array below.
    const Case wrong[] = {
        {R"({"Line": {"stroke_width": 2}})", {}},
        {R"({"Gauge": {"label": "g", "value": 1}})", {}},
        {R"({"Toggle": {"label": "t", "value": 1}})", {}},
        {R"({"StatusLight": {"label": "s", "state": "idle"}})", {}},
        {R"({"ResultTable": {"columns": null}})", {}},
        {R"({"ResultTable": {"max_rows": 10.0}})", {}},
        {R"({"Shape": {"shape": "Arrow", "stroke_width": 1}})", {}},
    };
    // The order and length must follow the wrong array, because the loop takes its count from that
    // one and indexes both. An entry added to one needs its partner in the other.
    const char* messages[] = {
        "missing field `style`",
        "missing field `min`",
        "invalid type: integer `1`, expected a boolean",
        "unknown variant `idle`, expected one of `Idle`, `Running`, `Pass`, `Fail`",
        "invalid type: null, expected a sequence",
        "invalid type: floating point `10.0`, expected usize",
        "unknown variant `Arrow`, expected one of `Rectangle`, `Circle`, `Triangle`, `Diamond`, `Heart`",
    };
    for (std::size_t i = 0; i < std::size(wrong); ++i) {
        for (const auto& read : read_both<GuiWidgetKind>(wrong[i].text)) {
            ASSERT_FALSE(read.has_value()) << wrong[i].text;
            EXPECT_EQ(read.error().message, messages[i]) << wrong[i].text;
        }
    }
    // Field arrays in text: one caption; none fails naming the count.
    EXPECT_EQ(*json::read_text<GuiWidgetKind>(R"({"Button": ["Go"]})"), GuiWidgetKind(GuiButton{"Go"}));
    // Button has one field and it has no default, so an empty array fails at its first element.
    // ResultTable just below accepts the same empty array because each of its fields has a
    // default.
    EXPECT_EQ(json::read_text<GuiWidgetKind>(R"({"Button": []})").error().message,
              "invalid length 0, expected struct variant GuiWidgetKind::Button with 1 element");
    EXPECT_EQ(*json::read_text<GuiWidgetKind>(R"({"ResultTable": []})"), GuiWidgetKind(GuiResultTable{}));
    // The array ends before kind, the third field. The message gives the two elements found and
    // the full count of eight, although several of the later fields could have been left out.
    EXPECT_EQ(json::read_text<GuiWidget>(R"([7, "Status"])").error().message,
              "invalid length 2, expected struct GuiWidget with 8 elements");
}

TEST(GuiAppWidgetJson, StyleAndTransformEdgeCases) {
    struct Case {
        const char* text;
        const char* message;  // empty when it reads
    };
    // Null is accepted for a colour, where it means none is set, but refused for font_scale, whose
    // default applies only when the key is missing. border_width is an 8-bit integer, so 2.0 is
    // the wrong type and 256 is one past the largest value, while font_scale takes the integer 2.
    const Case styles[] = {
        {R"({"horizontal_align": "Left"})", ""},       {R"({"font_scale": 2})", ""},
        {R"({"border_width": 2.0})", "invalid type: floating point `2.0`, expected u8"},
        {R"({"border_width": 256})", "invalid value: integer `256`, expected u8"},
        {R"({"background_color": null})", ""},
        {R"({"background_color": [255, 0, 0]})", "invalid length 3, expected an array of length 4"},
        {R"({"horizontal_align": "center"})", "unknown variant `center`, expected one of `Left`, `Center`, `Right`"},
        {R"({"horizontal_align": {"Right": null}})", ""},
        {R"({"font_scale": null})", "invalid type: null, expected f32"},
        {R"(7)", "invalid type: integer `7`, expected struct GuiWidgetStyle"},
    };
    for (const Case& c : styles) {
        for (const auto& read : read_both<GuiWidgetStyle>(c.text)) {
            // An empty message marks a text that has to read; such rows check only that it does,
            // not the values it gives.
            if (*c.message == '\0') {
                EXPECT_TRUE(read.has_value()) << c.text << ": " << read.error().display();
            } else {
                ASSERT_FALSE(read.has_value()) << c.text;
                EXPECT_EQ(read.error().message, c.message) << c.text;
            }
        }
    }
    // Field arrays may stop early when the rest have defaults: one element sets font_scale, and
    // two set scale and offset with the range left at 0 to 100. Too many are refused, as in the
    // five elements given for the four fields of a transform.
    EXPECT_EQ(json::read_text<GuiWidgetStyle>("[2.0]")->font_scale, 2.0F);
    EXPECT_EQ(*json::read_text<GuiValueTransform>("[2.0, 1.0]"), (GuiValueTransform{2.0, 1.0, 0.0, 100.0}));
    EXPECT_FALSE(json::read_text<GuiValueTransform>("[1, 0, 0, 100, 5]").has_value());
    // A writer puts out every field, those at their defaults included, and an unset colour as
    // null. The order of the keys is part of the expected text.
    EXPECT_EQ(json::write_compact(json::to_value(GuiWidgetStyle{})),
              R"({"font_scale":1.0,"visual_scale":1.0,"horizontal_align":"Center","vertical_align":"Middle",)"
              R"("background_color":null,"text_color":null,"accent_color":null,"border_color":null,"border_width":1,)"
              R"("corner_radius":4.0})");
    EXPECT_EQ(json::write_compact(json::to_value(GuiValueTransform{})),
              R"({"scale":1.0,"offset":0.0,"range_min":0.0,"range_max":100.0})");
}

TEST(GuiAppBlockJson, ValueSourcesActionsAndBlockKinds) {
    struct Case {
        const char* text;
        GuiBlockKind expected;
    };
    // A missing bus and a null one both read as no bus, while -1 is kept as a number. The default
    // of a missing value depends on where it stands: 1.0 in a Table action, 0.0 in a Set. A
    // condition without op compares with GreaterOrEqual, and a Timer action without an id has
    // none.
    const Case cases[] = {
        {R"({"OnFrameReceived": {"id": 256}})", GuiOnFrameReceived{std::nullopt, 256}},
        {R"({"OnFrameReceived": {"bus": -1, "id": 256}})", GuiOnFrameReceived{-1, 256}},
        {R"({"OnFrameReceived": {"bus": null, "id": 256}})", GuiOnFrameReceived{std::nullopt, 256}},
        {R"({"Action": {"action": "StartMeasurement"}})", GuiActionBlock{GuiStartMeasurement{}}},
        {R"({"Action": {"action": {"Table": {"widget_id": 5, "operation": "ClearRows"}}}})",
         GuiActionBlock{GuiTableAction{5, GuiTableOperation::ClearRows, GuiValueSource{1.0}, {}}}},
        {R"({"Action": {"action": {"Timer": {"operation": "Stop"}}}})",
         GuiActionBlock{GuiTimerAction{std::nullopt, GuiRunOperation::Stop}}},
        {R"({"Set": {"config": {}}})",
         GuiSetBlock{GuiSetConfig{GuiSetTarget::WidgetValue, 0, GuiValueSource{0.0}, GuiStatusState::Idle}}},
        {R"({"Condition": {"label": "c", "condition": {"left": {"Widget": 1}, "right": {"ConstantNumber": 5}}}})",
         GuiConditionBlock{"c", GuiCondition{std::nullopt, GuiWidgetRef{1}, GuiCompareOp::GreaterOrEqual, GuiValueSource{5.0}, 0.0}}},
        {R"({"Variable": {"output": "n", "formula": {"initial": {"Variable": 100}, "steps": [{"op": "Add", "source": {"ConstantNumber": 1.0}}]}}})",
         GuiVariableBlock{"n", GuiVariableFormula{GuiVariableRef{100}, {GuiFormulaStep{GuiFormulaOp::Add, GuiValueSource{1.0}}}, 0.0}}},
        {R"({"SendFrame": {"bus": 1, "id": 291, "data": [1, 2, 3]}})", GuiSendFrameBlock{1, 291, {1, 2, 3}}},
        {R"({"SetWidgetProgress": {"widget_id": 3, "value": 0.5}})", GuiSetWidgetProgress{3, 0.5F}},
        {R"("End")", GuiEndBlock{}},
    };
    for (const Case& c : cases) {
        for (const auto& read : read_both<GuiBlockKind>(c.text)) {
            ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().display();
            EXPECT_EQ(*read, c.expected) << c.text;
        }
    }
    // Null does not stand in for a missing field that has a default: a Set without widget_id reads
    // as 0, but with widget_id null it is refused. The bus of a SendFrame is required and refuses
    // null too, unlike the optional one of OnFrameReceived.
    const std::pair<const char*, const char*> wrong[] = {
        {R"({"Action": {"action": {"SendFrame": {"bus": 1, "id": 2, "data": [256]}}}})",
         "invalid value: integer `256`, expected u8"},
        {R"({"Action": {"action": {"SendFrame": {"bus": null, "id": 2, "data": []}}}})", "invalid type: null, expected i32"},
        // A SendFrame, the action and the older block alike, sends only the data it names.
        {R"({"Action": {"action": {"SendFrame": {"bus": 1, "id": 291}}}})", "missing field `data`"},
        {R"({"SendFrame": {"bus": 1, "id": 291}})", "missing field `data`"},
        {R"({"SendFrame": {"id": 291, "data": []}})", "missing field `bus`"},
        {R"({"SendFrame": {"bus": null, "id": 291, "data": []}})", "invalid type: null, expected i32"},
        {R"({"Set": {"config": {"value": "ConstantNumber"}}})", "invalid type: unit variant, expected newtype variant"},
        {R"({"Set": {"config": {"value": {"Signal": null}}}})", "invalid type: null, expected struct GuiWidgetBinding"},
        {R"({"Set": {"config": {"widget_id": null}}})", "invalid type: null, expected u64"},
        {R"({"Condition": {"label": "c", "condition": {"op": "Above"}}})",
         "unknown variant `Above`, expected one of `Less`, `LessOrEqual`, `GreaterOrEqual`, `Greater`, `Equal`, `NotEqual`"},
        {R"({"OnAppStart": 1})", "invalid type: integer `1`, expected unit"},
    };
    for (const auto& [text, message] : wrong) {
        for (const auto& read : read_both<GuiBlockKind>(text)) {
            ASSERT_FALSE(read.has_value()) << text;
            EXPECT_EQ(read.error().message, message) << text;
        }
    }
    // The array is empty, yet the reported length is 1: bus is optional and is passed over, so the
    // read stops at id, the element at index 1. In the SendFrame case below two elements are
    // present and data, at index 2, is the one lacking.
    EXPECT_EQ(json::read_text<GuiBlockKind>(R"({"OnFrameReceived": []})").error().message,
              "invalid length 1, expected struct variant GuiBlockKind::OnFrameReceived with 2 elements");
    EXPECT_EQ(json::read_text<GuiBlockKind>(R"({"SendFrame": [1, 291]})").error().message,
              "invalid length 2, expected struct variant GuiBlockKind::SendFrame with 3 elements");
    // Text may give a kind's fields as an array, a parsed value may not.
    const auto timer_text = json::read_text<GuiBlockKind>(R"({"Timer": [1000]})");
    ASSERT_TRUE(timer_text.has_value()) << timer_text.error().display();
    EXPECT_EQ(*timer_text, GuiBlockKind(GuiTimerBlock{1000}));
    // read_both returns a temporary array, so the element is copied out rather than bound by
    // reference. The same text read well on the text route just above.
    const auto timer_value = read_both<GuiBlockKind>(R"({"Timer": [1000]})")[1];
    ASSERT_FALSE(timer_value.has_value()) << "the value route refuses the array";
    EXPECT_EQ(timer_value.error().message, "invalid type: sequence, expected struct variant GuiBlockKind::Timer");
    // A legacy frame longer than a CAN FD payload reads as written: the validator speaks of its length.
    std::string data = "[0";
    for (int i = 1; i < 70; ++i) data += ", " + std::to_string(i);
    const std::string long_frame = R"({"SendFrame": {"bus": 2, "id": 291, "data": )" + data + "]}}";
    for (const auto& read : read_both<GuiBlockKind>(long_frame)) {
        ASSERT_TRUE(read.has_value()) << read.error().display();
        ASSERT_EQ(std::get<GuiSendFrameBlock>(*read).data.size(), 70u);
        EXPECT_EQ(std::get<GuiSendFrameBlock>(*read).data.back(), 69u);
    }

    // An empty condition takes every default and writes all five keys back; an array names its fields in order.
    const auto empty = json::read_text<GuiCondition>("{}");
    ASSERT_TRUE(empty.has_value()) << empty.error().display();
    EXPECT_EQ(*empty, (GuiCondition{std::nullopt, std::nullopt, GuiCompareOp::GreaterOrEqual, std::nullopt, 0.0}));
    EXPECT_EQ(json::write_compact(json::to_value(*empty)),
              R"({"widget_id":null,"left":null,"op":"GreaterOrEqual","right":null,"value":0.0})");
    // Null at the second place leaves left unset and lets the array go on to op; right and value,
    // past its end, take their defaults. A condition has five fields, so the sixth element further
    // down is refused.
    const auto listed = json::read_text<GuiCondition>(R"([3, null, "Less"])");
    ASSERT_TRUE(listed.has_value()) << listed.error().display();
    EXPECT_EQ(*listed, (GuiCondition{3, std::nullopt, GuiCompareOp::Less, std::nullopt, 0.0}));
    EXPECT_FALSE(json::read_text<GuiCondition>(R"([3, null, "Less", null, 1.0, 2])").has_value());
    // A SendFrame action needs its data and bus, a Timer action its operation; an array gives the fields in order.
    const std::pair<const char*, const char*> actions[] = {
        {R"({"SendFrame": {"bus": 1, "id": 291}})", "missing field `data`"},
        {R"({"SendFrame": {"id": 291, "data": []}})", "missing field `bus`"},
        {R"({"SendFrame": [1, 291]})", "invalid length 2, expected struct variant GuiActionConfig::SendFrame with 3 elements"},
        {R"({"Timer": ["Start"]})", "invalid type: string \"Start\", expected u64"},
        {R"({"Timer": {"timer_id": 4}})", "missing field `operation`"},
    };
    for (const auto& [text, message] : actions) {
        const auto read = json::read_text<GuiActionConfig>(text);
        ASSERT_FALSE(read.has_value()) << text;
        EXPECT_EQ(read.error().message, message) << text;
    }
    EXPECT_EQ(json::write_compact(json::to_value(GuiActionConfig{GuiSendFrameAction{1, 291, {1, 2, 3}}})),
              R"({"SendFrame":{"bus":1,"id":291,"data":[1,2,3]}})");
    // A Timer action read from its operation alone is written with timer_id null ahead of it.
    const auto every_timer = json::read_text<GuiActionConfig>(R"({"Timer": {"operation": "Stop"}})");
    // Reading does not invent a timer: no id stays no id and is written as null, so the action
    // keeps its meaning when it is saved and read again.
    ASSERT_TRUE(every_timer.has_value());
    EXPECT_EQ(json::write_compact(json::to_value(*every_timer)), R"({"Timer":{"timer_id":null,"operation":"Stop"}})");
    EXPECT_EQ(json::write_compact(json::to_value(GuiCondition{std::nullopt, GuiWidgetRef{1}, GuiCompareOp::GreaterOrEqual,
                                                              GuiValueSource{0.0}, 0.0})),
              R"({"widget_id":null,"left":{"Widget":1},"op":"GreaterOrEqual","right":{"ConstantNumber":0.0},"value":0.0})");
}

// Every key of a formula and of its steps has a value when missing; what is
// read is written back whole, with all of its keys.
TEST(GuiAppBlockJson, FormulaKeysTakeTheirDefaultsAndAreWrittenBackWhole) {
    // An empty step reads as adding 0.0, which changes nothing. The integer 5 becomes the floating
    // point 5.0, and unknown keys such as extra and note are skipped and lost on writing. The
    // formula and its steps may be arrays on both routes, unlike the fields of a block kind, which
    // the value route takes only as a map.
    const std::pair<const char*, const char*> formulas[] = {
        {"{}", R"({"initial":{"ConstantNumber":0.0},"steps":[],"fallback":0.0})"},
        {"[]", R"({"initial":{"ConstantNumber":0.0},"steps":[],"fallback":0.0})"},
        {R"({"steps": [{}], "fallback": 5})", R"({"initial":{"ConstantNumber":0.0},"steps":[{"op":"Add","source":{"ConstantNumber":0.0}}],"fallback":5.0})"},
        {R"({"steps": [{"op": "Divide"}]})", R"({"initial":{"ConstantNumber":0.0},"steps":[{"op":"Divide","source":{"ConstantNumber":0.0}}],"fallback":0.0})"},
        {R"({"steps": [["Multiply", {"ConstantNumber": 2.0}]], "extra": 1})",
         R"({"initial":{"ConstantNumber":0.0},"steps":[{"op":"Multiply","source":{"ConstantNumber":2.0}}],"fallback":0.0})"},
        {R"([{"Variable": 100}, [{"op": "Subtract", "source": {"ConstantNumber": 1.0}, "note": "x"}]])",
         R"({"initial":{"Variable":100},"steps":[{"op":"Subtract","source":{"ConstantNumber":1.0}}],"fallback":0.0})"},
    };
    for (const auto& [text, written] : formulas) {
        for (const auto& read : read_both<GuiVariableFormula>(text)) {
            ASSERT_TRUE(read.has_value()) << text << ": " << read.error().display();
            EXPECT_EQ(json::write_compact(json::to_value(*read)), written) << text;
        }
    }
    // A key that is present but null is an error here even though the same key could be left out.
    const std::pair<const char*, const char*> refused[] = {
        {R"({"fallback": null})", "invalid type: null, expected f64"},
        {R"({"steps": null})", "invalid type: null, expected a sequence"},
        {R"({"steps": [{"op": "Modulo"}]})", "unknown variant `Modulo`, expected one of `Add`, `Subtract`, `Multiply`, `Divide`"},
    };
    for (const auto& [text, message] : refused) {
        const auto read = json::read_text<GuiVariableFormula>(text);
        ASSERT_FALSE(read.has_value()) << text;
        EXPECT_EQ(read.error().message, message) << text;
    }
}

TEST(GuiAppDocumentJson, EachWriterReadsBackToTheSameDocument) {
    GuiAppWorkspaceState document = GuiAppWorkspaceState::make_default();
    // 0.1 has no exact binary form, so it shows which precision a writer uses; 24 is exact and
    // looks the same in all of them.
    document.widgets[0].position = {0.1F, 24.0F};
    GuiWidget progress;
    progress.id = 9;
    progress.kind = GuiProgress{"p", 0.1F};
    document.widgets.push_back(progress);
    document.blocks.push_back(GuiBlock{300, "legacy", GuiSetWidgetStatus{4, GuiStatusState::Fail}});
    document.selected_connection = GuiConnectionEnds{100, 101};
    // Rows are given to the table so that the test can see them left out of the output. This
    // relies on the fifth demo widget being a result table, since std::get throws for any other
    // kind.
    std::get<GuiResultTable>(document.widgets[4].kind).rows = {{"1", "a", "b", "OK"}};

    const std::string pretty = serialize_gui_app_text(document);
    const std::string compact = serialize_gui_app_compact(document);
    const json::Value tree = serialize_gui_app_value(document);
    // The text writer prints a 32-bit float with the fewest digits that read back to it, 0.1. The
    // value tree holds 64-bit numbers, so the same float is widened and shows its digits as
    // 0.10000000149011612. Both turn back into the same 32-bit value, which is why the comparison
    // at the end can be exact.
    EXPECT_NE(compact.find(R"("position":[0.1,24.0])"), std::string::npos);
    EXPECT_NE(json::write_compact(tree).find(R"("position":[0.10000000149011612,24.0])"), std::string::npos);
    EXPECT_EQ(json::write_compact(tree).find(R"("rows")"), std::string::npos);

    // The expected document is the written one without the rows, because they are not stored and a
    // read cannot bring them back.
    auto expected = document;
    std::get<GuiResultTable>(expected.widgets[4].kind).rows.clear();
    // The last entry prints the tree as text first, so the widened numbers are also read through
    // the text route.
    for (const auto& read : {deserialize_gui_app_text(pretty), deserialize_gui_app_text(compact),
                             deserialize_gui_app_value(tree), deserialize_gui_app_text(json::write_pretty(tree))}) {
        ASSERT_TRUE(read.has_value()) << read.error().display();
        EXPECT_TRUE(stored(*read) == stored(expected));
    }
}

TEST(GuiAppDocument, DefaultDocumentUndoAndTriggerIndex) {
    GuiAppWorkspaceState document = GuiAppWorkspaceState::make_default();
    EXPECT_EQ(document.selected_widget, 1u);
    ASSERT_EQ(document.event_log.size(), 1u);
    EXPECT_EQ(document.event_log[0].message, "App Builder ready.");
    // The time differs from run to run, so only its length is checked.
    EXPECT_EQ(document.event_log[0].time.size(), 8u);
    EXPECT_FALSE(document.guide_include_script_guide);
    ASSERT_EQ(document.frame_trigger_index.size(), 1u);
    EXPECT_EQ(document.frame_trigger_index.at(GuiFrameTriggerKey{1, 0x100}), std::vector<std::uint64_t>{111});

    // The demo's blocks are numbered from 100 in list order, so index 11 is block 111, the one the
    // index has just named as the trigger for bus 1.
    document.blocks[11].enabled = false;
    document.blocks.push_back(GuiBlock{400, "any bus", GuiOnFrameReceived{std::nullopt, 0x100}});
    // The blocks were edited directly in the list, which does not touch the index. The rebuild
    // must start from nothing: the entry of the disabled block has to go, and the new block, which
    // names no bus, gets a key without one. The size therefore stays at 1 although the key has
    // changed.
    document.rebuild_frame_triggers();
    ASSERT_EQ(document.frame_trigger_index.size(), 1u);
    EXPECT_EQ(document.frame_trigger_index.at(GuiFrameTriggerKey{std::nullopt, 0x100}), std::vector<std::uint64_t>{400});

    // Each snapshot is marked by its selected block, 0 to 50. The stack keeps 50, so the 51st push
    // drops the oldest, the one marked 0, and leaves 1 at the front and 50 at the back.
    for (std::uint64_t i = 0; i < 51; ++i) {
        document.selected_block = i;
        document.push_undo_snapshot();
    }
    ASSERT_EQ(document.undo_stack.size(), 50u);
    EXPECT_EQ(document.undo_stack.front().selected_block, 1u);
    EXPECT_EQ(document.undo_stack.back().selected_block, 50u);
}

// Snapshots share the items equal to those of the snapshot before: whatever
// mix of edits and undos, each undo gives back exactly the items recorded.
TEST(GuiAppDocument, UndoGivesBackTheRecordedItemsAfterAnyMixOfEdits) {
    GuiAppWorkspaceState document = GuiAppWorkspaceState::make_default();
    // A plain model of the undo stack: full copies of both lists, which share nothing. Its last
    // entry must match what the next undo restores.
    std::vector<std::pair<std::vector<GuiWidget>, std::vector<GuiBlock>>> recorded;
    // The fixed seed gives the same sequence in every run, so the step number in a failure message
    // is enough to find the edit again.
    test::Xorshift64 random{0xC0FFEE};
    for (int step = 0; step < 400; ++step) {
        // About one step in four undoes, which mixes undos in between the edits and makes new
        // snapshots follow restored ones. With nothing recorded the step falls through to an edit.
        if (random.below(4) == 0 && !recorded.empty()) {
            document.undo();
            ASSERT_TRUE(document.widgets == recorded.back().first) << "step " << step;
            ASSERT_TRUE(document.blocks == recorded.back().second) << "step " << step;
            recorded.pop_back();
            continue;
        }
        // The snapshot comes before the edit, so an undo returns to the state as it was then. The
        // model is filled from the same unchanged lists.
        document.push_undo_snapshot();
        recorded.emplace_back(document.widgets, document.blocks);
        // push_undo_snapshot drops its oldest entry past the limit, so the model has to do the
        // same. Otherwise it would hold more states than there are undos left, and the loop at the
        // end would compare against the wrong ones.
        if (recorded.size() > kGuiAppUndoLimit) recorded.erase(recorded.begin());
        auto& widgets = document.widgets;
        // The position may equal the size, which only the insert can use, as the end of the list.
        // The other cases check for it and then change nothing.
        const std::size_t at = random.below(widgets.size() + 1);
        switch (random.below(7)) {
            case 0:  // nothing changed: the whole snapshot is shared
                break;
            case 1:
                if (at < widgets.size()) widgets[at].position[0] += 5.0F;
                break;
            // A copy of the first widget keeps its id, so two widgets may share one and the undo
            // must still restore both in their places. The standard insert allows its argument to
            // be an element of the same vector.
            case 2: widgets.insert(widgets.begin() + static_cast<std::ptrdiff_t>(at), widgets.front()); break;
            case 3:
                // The last widget is never removed, because the insert above takes a copy of the
                // first and needs one to exist.
                if (at < widgets.size() && widgets.size() > 1) widgets.erase(widgets.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            case 4:
                // A swap keeps every item but changes the order, so sharing must not lose the
                // position of equal items.
                if (at + 1 < widgets.size()) std::swap(widgets[at], widgets[at + 1]);
                break;
            case 5: document.blocks[random.below(document.blocks.size())].name += "x"; break;
            default:
                // Blocks are removed from the second place until one is left, then that one is
                // doubled. The list is never empty, which the rename above relies on when it picks
                // a block.
                if (document.blocks.size() > 1) document.blocks.erase(document.blocks.begin() + 1);
                else document.blocks.push_back(document.blocks.front());
                break;
        }
    }
    // The rest is undone down to the first state still kept, so even the oldest snapshots, whose
    // neighbours came and went, are checked. The stack must run out together with the model.
    while (!recorded.empty()) {
        document.undo();
        ASSERT_TRUE(document.widgets == recorded.back().first);
        ASSERT_TRUE(document.blocks == recorded.back().second);
        recorded.pop_back();
    }
    EXPECT_TRUE(document.undo_stack.empty());
}

}  // namespace
}  // namespace narvo

namespace narvo {
namespace {

TEST(GuiAppDocument, NewItemIdsSkipThoseInUse) {
    GuiAppWorkspaceState document = GuiAppWorkspaceState::make_default();
    document.next_id = 100;  // the demo's blocks hold 100 to 116
    // The search goes upward from the counter past every id held by a widget or a block, and the
    // counter moves to one past the id given: 100 to 116 are taken, so the result is 117 and the
    // counter 118.
    EXPECT_EQ(take_gui_item_id(document), 117u);
    EXPECT_EQ(document.next_id, 118u);
    document.next_id = 0;
    EXPECT_EQ(take_gui_item_id(document), 6u);  // 0 counts as 1; widgets hold 1 to 5

    constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
    document.next_id = kLast;
    // The largest id can still be given out. The counter then stays where it is, since adding one
    // would wrap it round to 0.
    EXPECT_EQ(take_gui_item_id(document), kLast);
    EXPECT_EQ(document.next_id, kLast);
    // With that id now held by a widget the search has nowhere to go. It does not start again from
    // the bottom, although 6 and many others are unused, and reports an error with the counter
    // unchanged.
    document.widgets[0].id = kLast;
    const auto none = take_gui_item_id(document);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), "No free identifier is left for a new widget or block.");
    EXPECT_EQ(document.next_id, kLast);
}

}  // namespace
}  // namespace narvo
