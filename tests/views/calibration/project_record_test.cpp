/*
 * Drives the calibration workspace through a project's JSON: text is read, load rules are applied,
 * the workspace is taken from the tab record, changed, stored back and written out. The builders
 * at the top nest into each other, variable text inside session text inside project text, so a
 * case spells out only the keys it is about. Load rules follow a read and save rules precede a
 * write, and both take the project's path because they convert the definition file paths relative
 * to it. The remaining tests cover refused input, the fingerprint of the saved selections and how
 * new sessions are numbered.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/read_file.hpp"
#include "project/config.hpp"
#include "project/file.hpp"
#include "project/load_save_rules.hpp"
#include "project/tab_record.hpp"
#include "support/elf_fixtures.hpp"
#include "support/log_test_support.hpp"
#include "views/calibration/project_record.hpp"
#include "views/project_records.hpp"
#include "xcp/definition_apply.hpp"
#include "xcp/elf_import/elf_symbols.hpp"
#include "xcp/session_json.hpp"
#include "xcp/window_link.hpp"
#include "xcp/workspace.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;

// Valid Classic transport shared by the sessions built here; 2016 and 2024 are 0x7E0 and 0x7E8. A
// case that expects a refusal can then fail only for the key it gets wrong, not for its transport.
constexpr std::string_view kTransport =
    R"({"channel": 1, "cro_id": 2016, "dto_id": 2024, "mode": "Classic", "max_cto": 8, "max_dto": 8, "timeout_ms": 500})";

// The id goes into both the variable and its symbol, while name, address and type are fixed, so
// variables of different ids all sit at address 4096. The metadata object matters by its presence:
// the load rules use it to tell an A2L definition from an ELF one.
std::string variable_text(std::string_view id, bool enabled, bool with_metadata) {
    return fmt::format(R"({{"id": "{}", "symbol": {{"id": "{}", "name": "v", "address": 4096, "data_type": "U16", "size": 2,
        "writable": true}}, "role": "Measurement", "enabled": {}, "event": "Ms10", "prescaler": 1{}}})",
                       id, id, enabled ? "true" : "false", with_metadata ? R"(, "metadata": {"unit": "rpm"})" : "");
}

// An empty argument gives an empty session list, which is still a valid workspace. The doubled
// braces are fmt's escapes for single ones.
std::string project_text(std::string_view sessions) {
    return fmt::format(R"({{"hardware_type": "Simulator", "baudrate": 500000, "xcp_workspace": {{"sessions": [{}]}}}})",
                       sessions);
}

// The extra text lands directly after the closing bracket of the variables array, so a non-empty
// one has to begin with its own comma, as in `, "symbol_path": "e.elf"`.
std::string session_text(std::string_view extra, std::string_view variables = "") {
    return fmt::format(R"({{"id": "xcp_1", "name": "ECU1", "transport": {}, "variables": [{}]{}}})", kTransport, variables,
                       extra);
}

// Read both ways the window and the command line read, then the load rules of a project at `path`.
ProjectConfig load(const std::string& text, const fs::path& path = "/proj/car.nrvfg") {
    // The same text goes through both readers, so a difference in what they accept shows up in
    // each test that loads a project. The comparison below covers the tab keys, which is where the
    // workspace is held.
    auto by_value = ProjectConfig::from_json_value(text, tab_key_reader());
    auto by_text = ProjectConfig::from_json_text(text, tab_key_reader());
    EXPECT_TRUE(by_value.has_value()) << (by_value ? "" : by_value.error());
    EXPECT_TRUE(by_text.has_value()) << (by_text ? "" : by_text.error());
    // EXPECT does not stop a helper, so a failed read returns a default project here instead of
    // dereferencing an empty result; the failure is already recorded.
    if (!by_value) return {};
    EXPECT_EQ(by_value->tab_keys, by_text->tab_keys);
    apply_project_load_rules(*by_value, path);
    (void)apply_tab_load_rules(*by_value, path);
    return *by_value;
}

// Parses the record out of the project and returns a copy. Changing the result leaves the project
// as it was; with_workspace is the way to store a change.
XcpWorkspace workspace_of(const ProjectConfig& project) { return read_tab_record<CalibrationProjectRecord>(project).xcp_workspace; }

// The project's sessions changed by `change`, as the Calibration tab stores them.
template <typename Change>
ProjectConfig with_workspace(ProjectConfig project, Change&& change) {
    // The project is a by-value copy, so a caller sees the change only in the returned project.
    update_tab_record<CalibrationProjectRecord>(project, [&](CalibrationProjectRecord& record) { change(record.xcp_workspace); });
    return project;
}

TEST(ProjectXcpWorkspace, LoadStepsInferSourceDeriveSelectionsAndDropVariables) {
    // A source of nullopt means the session must end up with none; configs lists the expected
    // selection ids in order.
    struct Case {
        std::string name;
        std::string session;
        std::optional<XcpDefinitionSource> source;
        std::vector<std::string> configs;
    };
    // The middle variable is disabled, so a selection derived from this list is 1000:a and 1004:c.
    const std::string enabled = variable_text("1000:a", true, true) + "," + variable_text("1002:b", false, true) + "," +
                                variable_text("1004:c", true, true);
    // With both paths present, metadata on the variables decides for A2L and its absence for ELF;
    // with one path, that file decides. An explicit null source counts as absent and is inferred,
    // while a stored A2l wins even beside an ELF path alone. In the last case the stored 9:z stays
    // the only selection although 1000:a and 1004:c are enabled.
    const std::vector<Case> cases = {
        {"a2l with metadata", session_text(R"(, "a2l_path": "e.a2l", "symbol_path": "e.elf", "definition_source": null)", enabled),
         XcpDefinitionSource::A2l, {"1000:a", "1004:c"}},
        {"a2l without metadata but elf", session_text(R"(, "a2l_path": "e.a2l", "symbol_path": "e.elf")",
                                                      variable_text("1000:a", true, false)),
         XcpDefinitionSource::Elf, {"1000:a"}},
        {"only elf", session_text(R"(, "symbol_path": "e.elf")"), XcpDefinitionSource::Elf, {}},
        {"only a2l", session_text(R"(, "a2l_path": "e.a2l")"), XcpDefinitionSource::A2l, {}},
        {"no files", session_text(""), std::nullopt, {}},
        {"stored source kept", session_text(R"(, "symbol_path": "e.elf", "definition_source": "A2l")"),
         XcpDefinitionSource::A2l, {}},
        {"stored configs kept as they are",
         session_text(R"(, "variable_configs": [{"id": "9:z", "data_type": "U8", "role": "Parameter", "event": "Ms5"}])",
                      enabled),
         std::nullopt, {"9:z"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const XcpWorkspace workspace = workspace_of(load(project_text(c.session)));
        ASSERT_EQ(workspace.sessions.size(), 1u);
        const XcpSession& session = workspace.sessions[0];
        EXPECT_EQ(session.definition_source, c.source);
        // Holds for each case, also where the text had variables: their selection survives in
        // variable_configs alone.
        EXPECT_TRUE(session.variables.empty());
        std::vector<std::string> ids;
        for (const auto& config : session.variable_configs) ids.push_back(config.id);
        EXPECT_EQ(ids, c.configs);
    }
}

TEST(ProjectXcpWorkspace, SavedThroughTheRealFileAndReadBack) {
    testing::TempDir dir;
    const fs::path project_path = dir / "car.nrvfg";
    // Lies under the project's folder, so saving shortens it to defs/ecu.elf, while the A2L path
    // outside that folder has to stay absolute. Neither file needs to exist for this test.
    const std::string inside = (dir / "defs" / "ecu.elf").string();
    ProjectConfig project = load(project_text(session_text(fmt::format(R"(, "symbol_path": "{}", "a2l_path": "/elsewhere/e.a2l",
        "comment": "dropped")", inside), variable_text("1000:a", true, false))), project_path);
    // A second session with nothing selected.
    project = with_workspace(project, [](XcpWorkspace& workspace) { workspace.sessions.push_back(new_xcp_session(workspace, {})); });
    // The save rules rewrite paths in place, so they run on a copy; the untouched project is
    // compared with the reloaded one at the end.
    ProjectConfig saved = project;
    apply_project_save_rules(saved, project_path);
    (void)apply_tab_save_rules(saved, project_path);
    ASSERT_TRUE(write_project_file(project_path, saved).has_value());
    const auto text = platform::read_file_bytes(project_path, 1 << 20);
    ASSERT_TRUE(text.has_value());
    // Keys in ascending order; the empty selection list left out; the unknown key gone.
    const std::size_t first = text->find("\"a2l_path\"");
    ASSERT_NE(first, std::string::npos);
    // Each search starts where the previous key was found, so a key written out of order is either
    // missed or found too late for the ones after it.
    std::size_t at = first;
    for (const char* key : {"\"definition_source\"", "\"id\"", "\"name\"", "\"symbol_path\"", "\"transport\"",
                            "\"variable_configs\"", "\"variables\""}) {
        const std::size_t next = text->find(key, at);
        ASSERT_NE(next, std::string::npos) << key;
        at = next;
    }
    EXPECT_EQ(text->find("\"comment\""), std::string::npos);
    EXPECT_NE(text->find("\"symbol_path\": \"defs/ecu.elf\""), std::string::npos) << *text;
    EXPECT_NE(text->find("\"a2l_path\": \"/elsewhere/e.a2l\""), std::string::npos);
    // Searching from the second session's id skips the first session, which does write a selection
    // list.
    const std::size_t second = text->find("\"xcp_2\"");
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(text->find("\"variable_configs\"", second), std::string::npos);

    const ProjectConfig again = load(*text, project_path);
    // Equality needs the load rules to undo the save rules: defs/ecu.elf becomes the absolute path
    // again because the same project path is passed.
    EXPECT_EQ(workspace_of(again), workspace_of(project));
    EXPECT_EQ(workspace_of(again).sessions[0].symbol_path, inside);
}

// A saved session writes every variable of its loaded definition as it is,
// type trees and roles included; a load derives the selections from the
// stored variables and leaves them for the definition to bring back.
TEST(ProjectXcpWorkspace, TheSavedSessionWritesEveryVariableWithItsTypeTreeAndRole) {
    testing::TempDir dir;
    // Builds a real ELF with debug information, as the type trees checked below come from there;
    // the test needs a working compiler.
    ASSERT_TRUE(testing::compile(dir.path(), "fixture.c", testing::dwarf_fixture_source(), {"-g", "-O0"}, "fixture.elf"));
    auto symbols = load_elf_symbols(dir / "fixture.elf");
    ASSERT_TRUE(symbols.has_value()) << symbols.error();
    XcpSession session = new_xcp_session(XcpWorkspace{}, {});
    session.symbol_path = (dir / "fixture.elf").string();
    session.definition_source = XcpDefinitionSource::Elf;
    session.variables = variables_from_symbols(std::move(*symbols));
    ASSERT_GT(session.variables.size(), 10u);
    // Takes the first variable whose symbol has children. It is an iterator into
    // session.variables, so that vector must not be resized while it is used.
    const auto tree = std::ranges::find_if(session.variables, [](const XcpVariable& v) { return !v.symbol.children.empty(); });
    ASSERT_NE(tree, session.variables.end()) << "a structure among the symbols";
    // The one variable enabled here is the single selection expected after loading. The Parameter
    // role differs from the usual Measurement, so a role lost on the way would be noticed.
    tree->enabled = true;
    tree->role = XcpVariableRole::Parameter;

    const fs::path project_path = dir / "car.nrvfg";
    ProjectConfig project = load(project_text(""), project_path);
    project = with_workspace(project, [&](XcpWorkspace& workspace) { workspace.sessions = {session}; });
    ProjectConfig saved = project;
    apply_project_save_rules(saved, project_path);
    (void)apply_tab_save_rules(saved, project_path);
    ASSERT_TRUE(write_project_file(project_path, saved).has_value());
    const auto text = platform::read_file_bytes(project_path, 64 << 20);
    ASSERT_TRUE(text.has_value());

    // As stored: every variable, the same as in memory.
    const auto stored = ProjectConfig::from_json_value(*text, tab_key_reader());
    ASSERT_TRUE(stored.has_value()) << stored.error();
    // Read without the load rules, which would empty the variables; this way the stored list
    // itself can be compared.
    const XcpWorkspace written = workspace_of(*stored);
    ASSERT_EQ(written.sessions.size(), 1u);
    EXPECT_EQ(written.sessions[0].variables, session.variables);
    EXPECT_NE(text->find("\"role\": \"Parameter\""), std::string::npos);
    EXPECT_NE(text->find("\"children\": ["), std::string::npos);

    // Loaded: the selection comes from the stored variables, which leave the session.
    const XcpWorkspace loaded = workspace_of(load(*text, project_path));
    ASSERT_EQ(loaded.sessions[0].variable_configs.size(), 1u);
    EXPECT_EQ(loaded.sessions[0].variable_configs[0].id, tree->id);
    EXPECT_EQ(loaded.sessions[0].variable_configs[0].role, XcpVariableRole::Parameter);
    EXPECT_TRUE(loaded.sessions[0].variables.empty());
}

TEST(ProjectXcpWorkspace, AbsentWorkspaceWritesNoSessions) {
    const ProjectConfig project = load(R"({"hardware_type": "Simulator", "baudrate": 500000})");
    EXPECT_TRUE(workspace_of(project).sessions.empty());
    const std::string text = project_config_to_text(project);
    // The exact text pins the indented form as well: an absent workspace is written as an object
    // with an empty list, not left out.
    EXPECT_NE(text.find("\"xcp_workspace\": {\n    \"sessions\": []\n  }"), std::string::npos) << text;
}

TEST(ProjectXcpWorkspace, RefusalsFailTheWholeProject) {
    struct Case {
        std::string workspace;
        std::string message;
    };
    // A struct may also be given as an array of its fields, hence the messages about length.
    // Variant names are case-sensitive, so "elf" is refused where "Elf" is accepted, and null is
    // refused for variable_configs although definition_source takes it.
    const std::vector<Case> cases = {
        {"null", "invalid type: null, expected struct XcpWorkspace"},
        {"{}", "missing field `sessions`"},
        {"[]", "invalid length 0, expected struct XcpWorkspace with 1 element"},
        {R"({"sessions": [["xcp_1", "E"]]})", "invalid length 2, expected struct XcpSession with 8 elements"},
        {fmt::format(R"({{"sessions": [{{"name": "E", "transport": {}, "variables": []}}]}})", kTransport),
         "missing field `id`"},
        {fmt::format(R"({{"sessions": [{}]}})", session_text(R"(, "definition_source": "elf")")), "unknown variant `elf`"},
        {fmt::format(R"({{"sessions": [{}]}})", session_text(R"(, "variable_configs": null)")), "invalid type: null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.workspace);
        const std::string text =
            fmt::format(R"({{"hardware_type": "Simulator", "baudrate": 500000, "xcp_workspace": {}}})", c.workspace);
        // Both readers must refuse, and the message is searched for as a part of the error, so
        // text around it may differ between them.
        for (auto read : {ProjectConfig::from_json_value(text, tab_key_reader()), ProjectConfig::from_json_text(text, tab_key_reader())}) {
            ASSERT_FALSE(read.has_value());
            EXPECT_NE(read.error().find(c.message), std::string::npos) << read.error();
        }
    }
}

TEST(ProjectXcpWorkspace, FingerprintHashesTheSavedSelections) {
    // The calibration workspace of a loaded project, as the window holds it and stores it again.
    const auto fingerprint = [](const XcpWorkspace& workspace) {
        XcpEngine xcp;
        xcp.workspace = workspace;
        CalibrationProjectRecord record;
        collect_calibration_record(xcp, {}, record);
        ProjectConfig project;
        store_tab_record(record, project);
        return tab_project_fingerprint(project);
    };
    XcpWorkspace workspace = workspace_of(load(project_text(session_text("", variable_text("1000:a", true, false)))));
    const auto before = fingerprint(workspace);
    // The loaded variables hold the same selection the stored list holds.
    XcpVariable variable;
    // Mirrors what variable_text gave the loaded session: id 1000:a, address 4096 as 0x1000, a
    // 2-byte U16. The stored selection list stays in the session beside it.
    variable.id = "1000:a";
    variable.symbol = XcpSymbol{"1000:a", "v", 0x1000, XcpDataType::U16, 2, true, {}};
    variable.enabled = true;
    workspace.sessions[0].variables = {variable};
    EXPECT_EQ(fingerprint(workspace), before);
    // Only the loaded variable changes while variable_configs still says Measurement, so a
    // different hash shows that loaded variables take precedence over the stored list.
    workspace.sessions[0].variables[0].role = XcpVariableRole::Parameter;
    EXPECT_NE(fingerprint(workspace), before);
    // Loaded afresh, so the name is the only difference from the workspace hashed first.
    XcpWorkspace renamed = workspace_of(load(project_text(session_text("", variable_text("1000:a", true, false)))));
    renamed.sessions[0].name = "Engine";
    EXPECT_NE(fingerprint(renamed), before);
    // The stored form the fingerprint hashes.
    EXPECT_EQ(json::write_compact(write_xcp_workspace_value(xcp_workspace_for_save(XcpWorkspace{}))), R"({"sessions":[]})");
    EXPECT_NE(json::write_compact(write_xcp_workspace_value(xcp_workspace_for_save(renamed))).find(R"("id":"xcp_1","name":"Engine",)"),
              std::string::npos);
}

TEST(XcpSessionNumbering, GapsReusedAndTransportFromTheFirstEnabledInput) {
    XcpWorkspace workspace;
    XcpSession first = new_xcp_session(workspace, {});
    EXPECT_EQ(first.id, "xcp_1");
    EXPECT_EQ(first.name, "ECU1");
    EXPECT_EQ(first.transport, XcpTransportConfig{});
    workspace.sessions.push_back(first);
    // Leaves number 2 free between xcp_1 and xcp_3.
    XcpSession third = first;
    third.id = "xcp_3";
    workspace.sessions.push_back(third);
    // Comes first in the list but is disabled, so its bus 5 must not be picked; the session takes
    // channel 3 from the next input.
    HardwareChannelConfig off;
    off.enabled = false;
    off.logical_bus = 5;
    HardwareChannelConfig fd;
    fd.logical_bus = 3;
    fd.protocol = CanProtocol::CanFd;
    // The gap is filled before the numbering goes past 3, and the name follows the same number.
    // The CAN FD input also sets the mode and raises both maximum lengths to 64, while the timeout
    // stays at 500 ms.
    const XcpSession second = new_xcp_session(workspace, {off, fd});
    EXPECT_EQ(second.id, "xcp_2");
    EXPECT_EQ(second.name, "ECU2");
    EXPECT_EQ(second.transport.channel, 3);
    EXPECT_EQ(second.transport.mode, XcpTransportMode::CanFd);
    EXPECT_EQ(second.transport.max_cto, 64u);
    EXPECT_EQ(second.transport.max_dto, 64u);
    EXPECT_EQ(second.transport.timeout_ms, 500u);
    // Two sessions of one id: the first answers.
    workspace.sessions[1].id = "xcp_1";
    // Compares addresses, so the result must be the element inside the workspace and not a copy.
    EXPECT_EQ(find_xcp_session(workspace, "xcp_1"), &workspace.sessions[0]);
}

}  // namespace
}  // namespace narvo
