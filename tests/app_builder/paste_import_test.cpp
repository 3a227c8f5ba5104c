// Pasted app texts: finding the JSON, reading packages and bare documents,
// the checks against the app rules and what is loaded, and opening an
// accepted app in Safe Preview (undoable).

#include "app_builder/paste_import.hpp"

#include "app_builder/demo.hpp"
#include "support/dbc_fixtures.hpp"
#include "support/log_test_support.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace narvo {
namespace {

// The references hold only a pointer to the caller's map, so that map must outlive them. The
// script and system-variable names come from the default script workspace, which is why the tests
// can use built-in names such as "crc_func" without defining them.
GuiImportReferences built_in_references(const DbcDatabaseMap& dbcs) {
    GuiImportReferences references;
    references.dbcs = &dbcs;
    const ScriptWorkspaceState scripts = ScriptWorkspaceState::make_default();
    for (const ScriptItem& script : scripts.scripts) references.script_names.push_back(script.name);
    for (const SystemVariable& variable : scripts.system_variables) references.system_variable_names.push_back(variable.name);
    return references;
}

// Gives the default app as package text. With its binding left in place, the gauge would make the
// import fail, since a bus without a loaded DBC is a refused reference.
std::string demo_package_text() {
    GuiAppPackage package;
    package.app = GuiAppWorkspaceState::make_default();
    package.app.widgets[3].binding = {};  // the gauge's bus has no DBC in these tests
    return package.to_json_text();
}

TEST(GuiPasteImport, FindsTheJsonText) {
    // A fenced block that starts with an object wins, and braces after it, such as "{x}", are
    // ignored. If the fence holds something else, the result runs from the first opening brace to
    // the last closing one. The second row therefore keeps the closing fence and "tail}": this
    // step finds text and does not check that it is valid JSON.
    const std::pair<const char*, std::string> found[] = {
        {"Here you are:\n```json\n{\"a\": 1}\n```\nEnjoy {x}", "{\"a\": 1}"},
        {"```\n  not an object {\"b\": 2} \n``` tail}", "{\"b\": 2} \n``` tail}"},
        {"  {\"c\": {}}  ", "{\"c\": {}}"},
        {"prose ```json\n{\"d\": 4}", "{\"d\": 4}"},  // an unclosed fence: the brace span
    };
    for (const auto& [text, json] : found) EXPECT_EQ(find_pasted_json_text(text), json) << text;
    // The last text has both braces, but the closing one comes first, so there is no span between
    // them.
    for (const char* text : {"", "   \n", "no braces", "} before {"})
        EXPECT_EQ(find_pasted_json_text(text).error(), "No JSON object was found in the pasted text.") << text;
}

TEST(GuiPasteImport, PackagesAndBareDocuments) {
    // Named here rather than passed as a temporary, because the references keep its address.
    const DbcDatabaseMap none;
    const GuiImportReferences references = built_in_references(none);
    const auto fenced = import_gui_app_json("The app:\n```json\n" + demo_package_text() + "\n```\nDone.", references);
    ASSERT_TRUE(fenced.has_value()) << fenced.error();
    // The expected widgets are built on the spot from the demo's, with the gauge's binding cleared
    // just as the pasted text has it.
    EXPECT_EQ(fenced->app.widgets, [] {
        auto widgets = demo_app_widgets();
        widgets[3].binding = {};
        return widgets;
    }());
    // The default document has a widget selected; an imported one starts with no selection.
    EXPECT_FALSE(fenced->app.selected_widget);
    EXPECT_EQ(fenced->app.next_id, 117u);

    const std::string bare = R"({"widgets": [{"id": 120, "name": "L", "kind": {"Label": {"text": "x"}}}],
                                 "blocks": [{"id": 7, "name": "S", "kind": "OnAppStart"}], "next_id": 5})";
    const auto document = import_gui_app_json(bare, references);
    ASSERT_TRUE(document.has_value()) << document.error();
    // Without a title in the text, both the package and its app get this one.
    EXPECT_EQ(document->title, "AI App");
    EXPECT_EQ(document->app.title, "AI App");
    // The text says 5, but widget 120 is already there, so the next ID is raised to 121. Otherwise
    // a new item could take an ID that is in use.
    EXPECT_EQ(document->app.next_id, 121u);
    EXPECT_TRUE(document->app.connections.empty()) << "missing lists are empty, not the demo's";
    EXPECT_FALSE(document->script_workspace);

    // Only part of each error is compared, as the parser's details follow the prefix. A top-level
    // "app" key makes the text a package; without it the text is a bare document, whose wrong
    // entries are reported as workspace JSON. The 200 nested brackets fail in two ways: alone they
    // hold no brace to find, and inside an object the JSON reading refuses them.
    const std::pair<std::string, std::string> refused[] = {
        {R"({"blocks": [{"id": 7, "name": "S", "kind": "OnAppStart"}]})", "No GUI widgets have been defined."},
        {R"({"schema_version": 3, "widgets": [], "blocks": []})", "Unsupported schema_version 3. Narvo currently expects schema_version 2."},
        {R"({"widgets": [1, 2})", "Invalid .nrvapp JSON: "},
        {R"({"app": {"widgets": "no"}})", "Invalid .nrvapp JSON: "},
        {R"({"widgets": [{"id": "x"}]})", "Invalid .nrvapp workspace JSON: "},
        {std::string(200, '[') + std::string(200, ']'), "No JSON object was found"},
        {"{\"a\": " + std::string(200, '[') + std::string(200, ']') + "}", "Invalid .nrvapp JSON: "},
    };
    for (const auto& [text, message] : refused) {
        const auto result = import_gui_app_json(text, references);
        // The text is cut short so that the nested brackets do not flood a failure message.
        ASSERT_FALSE(result.has_value()) << text.substr(0, 60);
        EXPECT_NE(result.error().find(message), std::string::npos) << result.error();
    }
    // A bare document's schema version of another type, or negative, counts as 2.
    for (const char* version : {"\"7\"", "-3"}) {
        // Doubled braces in the format text stand for single ones in the JSON; the lone pair takes
        // the version.
        const auto read = import_gui_app_json(
            fmt::format(R"({{"schema_version": {}, "widgets": [{{"id": 1, "name": "L", "kind": {{"Label": {{"text": ""}}}}}}],
                            "blocks": [{{"id": 2, "name": "S", "kind": "OnAppStart"}}]}})", version),
            references);
        EXPECT_TRUE(read.has_value()) << version << ": " << read.error();
    }
    // As 37 is odd, the pattern runs through all 256 byte values, 16 times each. It therefore
    // contains braces, quotes and zero bytes, and is the same on each run.
    std::string binary(4096, '\0');
    for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 37);
    EXPECT_FALSE(import_gui_app_json(binary, references).has_value());
}

TEST(GuiPasteImport, ReferencesAgainstWhatIsLoaded) {
    testing::TempDir folder;
    DbcDatabaseMap dbcs;
    dbcs[1] = test::write_two_message_dbc(folder.path());
    ASSERT_NE(dbcs[1], nullptr);
    GuiImportReferences references = built_in_references(dbcs);

    // Makes a bare document with a single gauge, number 4 and named "Speed", around the given
    // binding. The messages expected below quote that number and name.
    const auto bound = [](std::string binding) {
        return fmt::format(R"({{"widgets": [{{"id": 4, "name": "Speed", "kind": {{"Gauge": {{"label": "", "value": 0, "min": 0, "max": 1}}}},
                                "binding": {}}}], "blocks": [{{"id": 9, "name": "S", "kind": "OnAppStart"}}]}})",
                           binding);
    };
    // A binding that resolves fully is accepted, which shows that the refusals below come from the
    // binding and not from the surrounding document.
    EXPECT_TRUE(import_gui_app_json(bound(R"({"bus": 1, "message_id": 100, "signal": "SignalWithBoth"})"), references).has_value());
    // IDs are given in decimal in the JSON and shown in hexadecimal in the message: 291 becomes
    // 0x123 and 100 becomes 0x64.
    const std::pair<std::string, std::string> problems[] = {
        {R"({"bus": 2, "message_id": 100, "signal": "X"})", "Widget #4 (Speed) references Bus 2, which has no loaded DBC."},
        {R"({"bus": 1, "message_id": 291, "signal": "X"})", "Widget #4 (Speed) references unavailable message 0x123 on Bus 1."},
        {R"({"bus": 1, "message_id": 100, "signal": "Nope"})",
         "Widget #4 (Speed) references unavailable signal 'Nope' in Bus 1 / 0x64."},
        {R"({"bus": null, "message_id": 100, "signal": null})", "Widget #4 (Speed) signal binding has no Bus."},
        {R"({"bus": 1, "message_id": null, "signal": null})", "Widget #4 (Speed) signal binding has no message ID."},
        {R"({"bus": 1, "message_id": 200, "signal": null})", "Widget #4 (Speed) signal binding has no signal name."},
    };
    for (const auto& [binding, message] : problems) {
        const auto result = import_gui_app_json(bound(binding), references);
        ASSERT_FALSE(result.has_value()) << binding;
        // The whole error is compared, so a binding gives one problem and not a list. Bus, message
        // and signal are checked in that order: the row with neither bus nor signal reports only
        // the bus.
        EXPECT_EQ(result.error(), message);
    }

    // Scripts and system variables: the built-in ones are there; others are not, until created.
    const std::string uses = R"({"widgets": [{"id": 1, "name": "L", "kind": {"Label": {"text": ""}}}],
        "blocks": [{"id": 2, "name": "R", "kind": {"Action": {"action": {"RunScript": {"script_name": "later"}}}}},
                   {"id": 3, "name": "V", "kind": {"Variable": {"output": "v", "formula": {"initial": {"SystemVariable": "crc_eq_val"},
                    "steps": [{"op": "Add", "source": {"SystemVariable": "missing"}}], "fallback": 0}}}}]})";
    const auto refused = import_gui_app_json(uses, references);
    ASSERT_FALSE(refused.has_value());
    // Problems in separate blocks are gathered into one error, a line for each. The formula's
    // first value is a built-in variable and is not reported, while the one in its step is, so the
    // steps are checked too.
    EXPECT_EQ(refused.error(),
              "Block #2 references unavailable script 'later'.\nBlock #3 references unavailable system variable 'missing'.");
    // Adding the names alone is enough for the same text to pass, since the check compares names
    // and needs no script body or variable value.
    references.script_names.push_back("later");
    references.system_variable_names.push_back("missing");
    EXPECT_TRUE(import_gui_app_json(uses, references).has_value());
}

TEST(GuiPasteImport, SafePreviewOpensUndoably) {
    // The state starts with an open paste window, leftover text and a widened inspector, so that
    // each reset checked below has something to undo.
    GuiAppWorkspaceState state = GuiAppWorkspaceState::make_default();
    state.title = "Mine";
    state.paste_window_open = true;
    state.paste_text = "x";
    state.inspector_width = 500;
    // A copy is needed because opening the preview replaces the widgets in the state.
    const std::vector<GuiWidget> replaced = state.widgets;
    const DbcDatabaseMap none;
    const std::string pasted = R"({"title": "Pasted", "widgets": [{"id": 1, "name": "L", "kind": {"Label": {"text": ""}}}],
        "blocks": [{"id": 2, "name": "A", "kind": {"Action": {"action": {"RunScript": {"script_name": "crc_func"}}}}},
                   {"id": 3, "name": "B", "kind": {"Action": {"action": {"RunScript": {"script_name": "crc_func"}}}}},
                   {"id": 4, "name": "C", "kind": {"SendFrame": {"bus": 1, "id": 291, "data": [1]}}},
                   {"id": 5, "name": "D", "kind": {"Action": {"action": {"Measurement": {"operation": "Start"}}}}}]})";
    // Kept non-const so that the package can be moved into the preview.
    auto package = import_gui_app_json(pasted, built_in_references(none));
    ASSERT_TRUE(package.has_value()) << package.error();
    open_safe_preview(state, std::move(*package));
    EXPECT_TRUE(state.is_preview);
    EXPECT_TRUE(state.external_actions_disabled);
    EXPECT_EQ(state.title, "Pasted");
    ASSERT_EQ(state.event_log.size(), 2u);
    EXPECT_EQ(state.event_log[0].message, "AI app validated and opened in Preview mode.");
    // Blocks 2 and 3 run the same script, yet it is named once. The rest follow in block order.
    EXPECT_EQ(state.event_log[1].message,
              "Safe Preview blocked external actions: Run script 'crc_func', Transmit CAN frame, Start measurement.");
    // Opening the preview queues the app's own start and nothing else, so the app runs while its
    // outside actions stay blocked.
    EXPECT_EQ(state.pending_requests, (std::vector<GuiAppRuntimeRequest>{GuiAppStartRequest{}}));
    EXPECT_FALSE(state.paste_window_open);
    EXPECT_TRUE(state.paste_text.empty());
    // The inspector returns from 500 to this width instead of keeping the replaced app's.
    EXPECT_EQ(state.inspector_width, 340.0F);
    // The replaced app is one undo away; the title stays the new one.
    ASSERT_EQ(state.undo_stack.size(), 1u);
    state.undo();
    // Undo brings back the widgets but leaves the title alone, so the title is not part of what an
    // undo step restores.
    EXPECT_EQ(state.widgets, replaced);
    EXPECT_EQ(state.title, "Pasted");

    // This app only has a start block, which reaches nothing outside. External actions are
    // therefore not disabled, and the log gets the opening line without a list of blocked actions.
    GuiAppWorkspaceState quiet;
    open_safe_preview(quiet, *import_gui_app_json(R"({"widgets": [{"id": 1, "name": "L", "kind": {"Label": {"text": ""}}}],
                                                     "blocks": [{"id": 2, "name": "S", "kind": "OnAppStart"}]})",
                                                 built_in_references(none)));
    EXPECT_FALSE(quiet.external_actions_disabled);
    EXPECT_EQ(quiet.event_log.size(), 1u);
}

}  // namespace
}  // namespace narvo
