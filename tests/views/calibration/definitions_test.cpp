// Saved definitions loaded after a project load: an ELF built by gcc -g, a
// missing file, a session removed while its load runs.

#include "views/calibration/definitions.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/elf_fixtures.hpp"
#include "support/log_test_support.hpp"
#include "xcp/elf_import/elf_symbols.hpp"
#include "xcp/workspace.hpp"

namespace narvo {
namespace {

// Plays the window's part of collecting results: the loads run on their own, and their outcome
// reaches the state when take_definition_result is called.
struct Loads {
    CalibrationState& state;
    std::vector<ConsoleEntry> lines;
    std::uint64_t seen = 0;

    // Takes results until no load runs.
    bool settle() {
        const ConsoleSink console{lines, seen, 100};
        // The limit turns a load that never ends into a failed ASSERT instead of a test that
        // hangs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!state.definition_loads.empty() && std::chrono::steady_clock::now() < deadline) {
            // Sleeps just when no result was ready, so results already waiting are taken one after
            // another without delay.
            if (!take_definition_result(state, console)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return state.definition_loads.empty() && !state.definition_busy;
    }
};

TEST(CalibrationDefinitions, SavedSelectionsResolveAgainstTheLoadedElf) {
    testing::TempDir dir;
    ASSERT_TRUE(testing::compile(dir.path(), "ecu.c",
                                 "unsigned short speed = 3;\nstruct { int a; short b; } pair;\nint main(void) { return speed; }\n",
                                 {"-g", "-O0"}, "ecu.elf"));
    const auto symbols = load_elf_symbols(dir / "ecu.elf");
    ASSERT_TRUE(symbols.has_value());
    const auto speed = std::ranges::find_if(*symbols, [](const XcpSymbol& s) { return s.name == "speed"; });
    // Checked before speed is dereferenced below. The iterator points into symbols, which
    // therefore has to live to the end of the test.
    ASSERT_NE(speed, symbols->end());

    CalibrationState state;
    XcpSession with_elf = new_xcp_session(state.workspace, {});
    with_elf.symbol_path = (dir / "ecu.elf").string();
    with_elf.definition_source = XcpDefinitionSource::Elf;
    // The id as other projects spell it, and a selection the file does not hold.
    with_elf.variable_configs = {XcpVariableConfig{"0x" + speed->id, XcpDataType::U16, 2, XcpVariableRole::Parameter,
                                                   XcpEventRate::ms100(), {}},
                                 XcpVariableConfig{"FFFF:gone", XcpDataType::U8, 1, XcpVariableRole::Measurement, {}, {}}};
    state.workspace.sessions.push_back(with_elf);
    // Called after the first session was stored, so that this one gets the next free id, xcp_2,
    // under which its view is looked up below.
    XcpSession missing = new_xcp_session(state.workspace, {});
    missing.a2l_path = (dir / "absent.a2l").string();
    missing.definition_source = XcpDefinitionSource::A2l;
    state.workspace.sessions.push_back(missing);
    XcpSession removed = missing;
    // A copy would share the id xcp_2; with an id of its own, its late result cannot be taken for
    // the other session's.
    removed.id = "xcp_9";
    state.workspace.sessions.push_back(removed);

    start_saved_definition_loads(state);
    EXPECT_TRUE(state.definition_busy);
    EXPECT_EQ(state.definition_loads.size(), 3u);
    // The third load is still listed, so its result arrives for a session that is gone. It must be
    // dropped without creating a view, yet still count as finished.
    state.workspace.sessions.pop_back();  // removed while its load runs
    Loads loads{state, {}, 0};
    ASSERT_TRUE(loads.settle());

    const XcpSession& loaded = state.workspace.sessions[0];
    EXPECT_EQ(loaded.variables.size(), symbols->size());
    const auto managed = std::ranges::find_if(loaded.variables, [](const XcpVariable& v) { return v.enabled; });
    ASSERT_NE(managed, loaded.variables.end());
    EXPECT_EQ(managed->id, speed->id);
    EXPECT_EQ(managed->role, XcpVariableRole::Parameter);
    EXPECT_EQ(managed->event, XcpEventRate::ms100());
    // The resolved selection has moved into the enabled variable. What stays here is the one the
    // file could not satisfy, kept rather than lost.
    ASSERT_EQ(loaded.variable_configs.size(), 1u);
    EXPECT_EQ(loaded.variable_configs[0].id, "FFFF:gone");
    // Saved again, the selection is written without the prefix.
    const XcpWorkspace saved = xcp_workspace_for_save(state.workspace);
    EXPECT_EQ(saved.sessions[0].variable_configs[0].id, speed->id);

    const auto& view = state.session_views.at("xcp_2");
    ASSERT_TRUE(view.problem.has_value());
    EXPECT_NE(view.problem->find("absent.a2l"), std::string::npos) << *view.problem;
    EXPECT_TRUE(view.connect_blocked);
    EXPECT_FALSE(state.session_views.contains("xcp_9"));
    EXPECT_EQ(loads.lines.size(), 1u);
}

}  // namespace
}  // namespace narvo
