// Definitions in the window: an opened project's saved definitions loaded one
// per frame (an ELF built by gcc -g, a missing file, a folder, a session
// removed while its load runs), a load from the tab replacing a running one,
// an A2L load naming its session and dropping its stale tune results, and a
// reload after an edit.

#include "xcp/session_definitions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "support/elf_fixtures.hpp"
#include "support/log_test_support.hpp"
#include "xcp/a2l/writer.hpp"
#include "xcp/elements.hpp"
#include "xcp/elf_import/elf_symbols.hpp"
#include "xcp/workspace.hpp"

namespace narvo {
namespace {

using namespace std::chrono_literals;

struct Window {
    XcpEngine engine;
    std::vector<ConsoleEntry> lines;
    std::uint64_t seen = 0;
    ConsoleSink console{lines, seen, 100};
    std::chrono::steady_clock::time_point now{};
    std::vector<std::string> a2l_sessions;  // the sessions whose A2L definition was taken over, in order

    // Waits for the next result and takes it over, as one frame does.
    bool frame() {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            const DefinitionTakeover taken = take_definition_result(engine, console, now);
            if (taken.a2l_session_id) a2l_sessions.push_back(*taken.a2l_session_id);
            if (taken.taken) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
    bool settle() {
        while (engine.definition_busy()) {
            if (!frame()) return false;
        }
        return true;
    }
    bool console_has(const std::string& text) const {
        return std::ranges::any_of(lines, [&](const ConsoleEntry& e) { return e.text.find(text) != std::string::npos; });
    }
};

struct Elf {
    testing::TempDir dir;
    std::vector<XcpSymbol> symbols;

    Elf() {
        EXPECT_TRUE(testing::compile(dir.path(), "ecu.c",
                                     "unsigned short speed = 3;\nunsigned char table[8];\n"
                                     "int main(void) { return speed + table[0]; }\n",
                                     {"-g", "-O0"}, "ecu.elf"));
        auto loaded = load_elf_symbols(dir / "ecu.elf");
        EXPECT_TRUE(loaded.has_value());
        if (loaded) symbols = std::move(*loaded);
    }
    std::string id(const std::string& name) const {
        const auto found = std::ranges::find_if(symbols, [&](const XcpSymbol& s) { return s.name == name; });
        return found == symbols.end() ? std::string() : found->id;
    }
};

TEST(XcpSessionDefinitions, SavedDefinitionsLoadOnePerFrameAndResolveTheirSelections) {
    Elf elf;
    Window w;
    XcpSession with_elf = new_xcp_session(w.engine.workspace, {});
    with_elf.symbol_path = (elf.dir / "ecu.elf").string();
    with_elf.a2l_path = (elf.dir / "unused.a2l").string();  // no source stored: the ELF/AXF path is used
    with_elf.variable_configs = {XcpVariableConfig{"0x" + elf.id("speed"), XcpDataType::U16, 2, XcpVariableRole::Parameter,
                                                   XcpEventRate::ms100(), {}},
                                 XcpVariableConfig{"FFFF:gone", XcpDataType::U8, 2, XcpVariableRole::Measurement, {},
                                                   {XcpArrayElementConfig{0, XcpVariableRole::Measurement, {}, {}, {}, {}},
                                                    XcpArrayElementConfig{1, XcpVariableRole::Measurement, {}, {}, {}, {}}}}};
    w.engine.workspace.sessions.push_back(with_elf);
    XcpSession second = with_elf;
    second.id = "xcp_2";
    second.variable_configs.clear();
    w.engine.workspace.sessions.push_back(second);
    XcpSession folder = new_xcp_session(w.engine.workspace, {});
    folder.id = "xcp_3";
    folder.a2l_path = elf.dir.path().string();
    folder.definition_source = XcpDefinitionSource::A2l;
    w.engine.workspace.sessions.push_back(folder);
    XcpSession no_path = new_xcp_session(w.engine.workspace, {});
    no_path.id = "xcp_4";
    no_path.a2l_path = (elf.dir / "unused.a2l").string();  // the stored source names the missing one
    no_path.definition_source = XcpDefinitionSource::Elf;
    w.engine.workspace.sessions.push_back(no_path);
    XcpSession removed = second;
    removed.id = "xcp_9";
    w.engine.workspace.sessions.push_back(removed);
    w.engine.graph_selected_xcp_sources[1] = {XcpVariableId{"xcp_3", "1:x"}};

    load_saved_xcp_definitions(w.engine, w.console, w.now);
    // The folder is refused before any load, with its text and its graph sources gone.
    EXPECT_EQ(session_view(w.engine, "xcp_3").problem, "A2L file not found: " + elf.dir.path().string());
    EXPECT_TRUE(session_view(w.engine, "xcp_3").definition.connect_blocked);
    EXPECT_EQ(session_view(w.engine, "xcp_4").problem, "Saved XCP definition path is missing.");
    EXPECT_TRUE(session_view(w.engine, "xcp_4").definition.connect_blocked);
    EXPECT_TRUE(w.engine.graph_selected_xcp_sources[1].empty());
    EXPECT_TRUE(w.engine.definition_busy());
    w.engine.workspace.sessions.pop_back();  // removed while its load runs

    ASSERT_TRUE(w.frame());
    EXPECT_FALSE(w.engine.workspace.sessions[0].variables.empty());
    EXPECT_TRUE(w.engine.workspace.sessions[1].variables.empty()) << "two results in one frame";
    ASSERT_TRUE(w.frame());
    EXPECT_FALSE(w.engine.workspace.sessions[1].variables.empty());
    EXPECT_TRUE(w.engine.definition_busy()) << "still busy until the loader is seen gone";
    ASSERT_TRUE(w.settle());

    const XcpSession& loaded = w.engine.workspace.sessions[0];
    EXPECT_EQ(loaded.definition_source, XcpDefinitionSource::Elf);
    const auto managed = std::ranges::find_if(loaded.variables, [](const XcpVariable& v) { return v.enabled; });
    ASSERT_NE(managed, loaded.variables.end());
    EXPECT_EQ(managed->id, elf.id("speed"));
    EXPECT_EQ(managed->role, XcpVariableRole::Parameter);
    ASSERT_EQ(loaded.variable_configs.size(), 1u);
    EXPECT_EQ(loaded.variable_configs[0].id, "FFFF:gone");
    // The unresolved selection blocks connecting and is counted in the warning with its two members.
    EXPECT_TRUE(session_view(w.engine, loaded.id).definition.connect_blocked);
    EXPECT_EQ(session_view(w.engine, loaded.id).problem, "Remove unresolved or incompatible Managed selections before connecting.");
    EXPECT_TRUE(w.console_has("[XCP][ECU1] 3 saved variable/member selection(s) were not found in the current ELF/AXF and were skipped."));
    EXPECT_TRUE(w.console_has("ELF/AXF symbols."));
    // Saved again, the selection is written without the prefix.
    EXPECT_EQ(xcp_workspace_for_save(w.engine.workspace).sessions[0].variable_configs[0].id, elf.id("speed"));
    EXPECT_FALSE(w.engine.session_views.contains("xcp_9"));
    EXPECT_TRUE(w.a2l_sessions.empty()) << "ELF/AXF loads name no session for its tune texts";
}

TEST(XcpSessionDefinitions, ALaterLoadReplacesARunningOneAndFailuresStopTheSession) {
    Elf elf;
    Window w;
    w.engine.workspace.sessions.push_back(new_xcp_session(w.engine.workspace, {}));
    start_definition_load(w.engine, "xcp_1", elf.dir / "missing.elf", false, false, w.console);
    start_definition_load(w.engine, "xcp_1", elf.dir / "ecu.elf", false, false, w.console);
    ASSERT_TRUE(w.settle());
    EXPECT_FALSE(w.engine.workspace.sessions[0].variables.empty());
    EXPECT_FALSE(w.console_has("missing.elf"));

    // A failed load from the tab stops the session with the reader's text.
    start_definition_load(w.engine, "xcp_1", elf.dir / "ecu.c", false, false, w.console);
    ASSERT_TRUE(w.settle());
    EXPECT_EQ(session_view(w.engine, "xcp_1").connection, XcpConnectionState::Failed);
    ASSERT_TRUE(session_view(w.engine, "xcp_1").problem.has_value());
    // The variables of the earlier load stay.
    EXPECT_FALSE(w.engine.workspace.sessions[0].variables.empty());
}

TEST(XcpSessionDefinitions, AnA2lLoadNamesItsSessionAndDropsItsUntunableResults) {
    Elf elf;
    Window w;
    w.engine.workspace.sessions.push_back(new_xcp_session(w.engine.workspace, {}));
    XcpSession& session = w.engine.workspace.sessions[0];
    session.transport = XcpTransportConfig{1, 0x7E0, 0x7E8, XcpTransportMode::Classic, 8, 8, 500};
    XcpVariable speed;
    speed.symbol = XcpSymbol{"", "speed", 0x1000, XcpDataType::U16, 2, true, {}};
    speed.id = "1000:speed";
    session.variables = {speed};
    ASSERT_TRUE(write_a2l(elf.dir / "ecu.a2l", session).has_value());
    session.variables.clear();
    session.variable_configs = {XcpVariableConfig{"1000:speed", XcpDataType::U16, 2, XcpVariableRole::Parameter, {}, {}}};
    w.engine.tune_status[{"xcp_1", "1000:speed"}] = XcpTuneStatus{"late", true};
    w.engine.tune_status[{"xcp_1", "2000:gone"}] = XcpTuneStatus{"late", true};
    start_definition_load(w.engine, "xcp_1", elf.dir / "ecu.a2l", true, false, w.console);
    ASSERT_TRUE(w.settle());
    // The session is named for its tune texts, which the window drops (app/calibration).
    EXPECT_EQ(w.a2l_sessions, std::vector<std::string>{"xcp_1"});
    EXPECT_TRUE(w.engine.tune_status.contains({"xcp_1", "1000:speed"}));
    EXPECT_FALSE(w.engine.tune_status.contains({"xcp_1", "2000:gone"}));
    EXPECT_TRUE(w.console_has("Loaded 1 A2L definitions."));
}

TEST(XcpSessionDefinitions, TheWatchConfirmsAnEditAndAFailedReloadKeepsReloadOffered) {
    Elf elf;
    Window w;
    w.engine.workspace.sessions.push_back(new_xcp_session(w.engine.workspace, {}));
    start_definition_load(w.engine, "xcp_1", elf.dir / "ecu.elf", false, false, w.console);
    ASSERT_TRUE(w.settle());
    const auto file = elf.dir / "ecu.elf";
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + 1ns);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(track_definition_files(w.engine, true, t0 + 3s));
    const XcpDefinitionTracking& t = session_view(w.engine, "xcp_1").definition;
    EXPECT_TRUE(t.pending.has_value());
    EXPECT_FALSE(t.change_confirmed);
    (void)track_definition_files(w.engine, true, t0 + 6s);
    EXPECT_TRUE(t.change_confirmed);
    // Without a Calibration tab the watch looks at nothing but keeps a confirmed change.
    EXPECT_FALSE(track_definition_files(w.engine, false, t0 + 9s));
    EXPECT_TRUE(t.change_confirmed);

    // A reload that fails keeps the old variables, blocks connecting and leaves Reload offered.
    std::ofstream(file, std::ios::trunc) << "not an elf";
    start_definition_load(w.engine, "xcp_1", file, false, true, w.console);
    ASSERT_TRUE(w.settle());
    EXPECT_TRUE(t.connect_blocked);
    EXPECT_TRUE(t.change_confirmed);
    EXPECT_EQ(session_view(w.engine, "xcp_1").connection, XcpConnectionState::Disconnected);
    EXPECT_FALSE(w.engine.workspace.sessions[0].variables.empty());
}

}  // namespace
}  // namespace narvo
