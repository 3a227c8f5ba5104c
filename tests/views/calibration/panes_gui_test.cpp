// The Calibration tab's panes drawn headless with the real drawing code: the
// hex identifier fields, the graph control with 0, 1 and 3 graphs, sort
// headers, the splitter and unresolved rows in the managed table.

#include "views/calibration/panes_gui.hpp"

#include <optional>
#include <set>

#include "support/drawn_text.hpp"
#include "support/headless_gui.hpp"
#include "views/calibration/actions.hpp"
#include "views/calibration/labels.hpp"
#include "views/calibration/tab.hpp"
#include "xcp/elements.hpp"

namespace narvo {
namespace {

class CalibrationPanesGui : public HeadlessGuiBase {
protected:
    XcpEngine xcp;
    CalibrationState state;
    std::function<void()> body;

    void SetUp() override {
        HeadlessGuiBase::SetUp();
        ImGui::GetIO().KeyMap[ImGuiKey_Enter] = kEnter;
    }
    void press_enter() {
        ImGuiIO& io = ImGui::GetIO();
        io.KeysDown[kEnter] = true;
        frame({-100, -100}, false);
        io.KeysDown[kEnter] = false;
        frame({-100, -100}, false);
    }
    // Whether the last frame drew the text (blanks are not drawn, so they are not compared).
    static bool drawn_texts_contain(const std::string& text) {
        std::vector<const ImDrawList*> lists;
        const ImDrawData* data = ImGui::GetDrawData();
        for (int i = 0; i < data->CmdListsCount; ++i) lists.push_back(data->CmdLists[i]);
        std::string wanted;
        for (const char c : text) {
            if (c != ' ') wanted += c;
        }
        for (const auto& line : test::drawn_lines(lists)) {
            if (line.find(wanted) != std::string::npos) return true;
        }
        return false;
    }

    // Where the last frame drew the text: the left of its first letter and its line's top.
    static std::optional<ImVec2> drawn_at(const std::string& text) {
        std::vector<const ImDrawList*> lists;
        const ImDrawData* data = ImGui::GetDrawData();
        for (int i = 0; i < data->CmdListsCount; ++i) lists.push_back(data->CmdLists[i]);
        for (const auto& line : test::drawn_glyph_lines(lists)) {
            if (const auto at = line.text.find(text); at != std::string::npos) return ImVec2(line.lefts[at], line.top);
        }
        return std::nullopt;
    }

    void draw() override {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("panes", nullptr, ImGuiWindowFlags_NoDecoration);
        body();
        ImGui::End();
    }
};

TEST_F(CalibrationPanesGui, HexIdFieldCommitsValidTextAndKeepsTheOldValueOtherwise) {
    std::uint32_t value = 0x10;
    body = [&] { (void)draw_xcp_hex_id_field(state, "xcp_cro_idxcp_1", value); };
    frame({-100, -100}, false);
    ASSERT_TRUE(drawn_texts_contain("0x10"));
    click(ImVec2(40, 12));
    ASSERT_EQ(state.hex_id_edits.size(), 1u) << "the click starts editing";
    // The field takes focus with its digits selected: typing replaces them, Enter commits.
    frame({-100, -100}, false);
    type(" 0x7e0 ");
    press_enter();
    EXPECT_EQ(value, 0x7E0u);
    EXPECT_TRUE(state.hex_id_edits.empty());

    // An invalid text is discarded when the field loses focus.
    click(ImVec2(40, 12));
    state.hex_id_edits.begin()->second = "0x0x10";
    frame({-100, -100}, false);
    click(ImVec2(300, 150));
    EXPECT_EQ(value, 0x7E0u);
    EXPECT_TRUE(state.hex_id_edits.empty());
}

TEST_F(CalibrationPanesGui, GraphControlWithNoneOneAndThreeGraphs) {
    bool graphable = true;
    body = [&] { draw_managed_graph_cell(state, xcp.graph_selected_xcp_sources, "xcp_1", "1000:speed", graphable); };
    // No graph: a disabled "+".
    click(ImVec2(20, 12));
    EXPECT_FALSE(state.pending_action.has_value());

    state.graph_instances = {3};
    click(ImVec2(20, 12));
    ASSERT_TRUE(state.pending_action.has_value());
    const auto* set = std::get_if<CalibrationAction::SetGraphVisibility>(&state.pending_action->body);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->graph_id, 3u);
    EXPECT_TRUE(set->visible);
    EXPECT_EQ(set->variable_key, "1000:speed");
    state.pending_action.reset();
    xcp.graph_selected_xcp_sources[3] = {XcpVariableId{"xcp_1", "1000:speed"}};
    click(ImVec2(20, 12));
    set = std::get_if<CalibrationAction::SetGraphVisibility>(&state.pending_action->body);
    ASSERT_NE(set, nullptr);
    EXPECT_FALSE(set->visible) << "a second click hides it";

    // Three graphs: a menu button; its entries toggle one graph each.
    state.pending_action.reset();
    state.graph_instances = {1, 2, 5};
    xcp.graph_selected_xcp_sources = {{2, {XcpVariableId{"xcp_1", "1000:speed"}}}};
    click(ImVec2(20, 12));
    EXPECT_FALSE(state.pending_action.has_value());
    EXPECT_TRUE(drawn_texts_contain("Graph 5"));

    // Not graphable: disabled whatever graphs are open.
    graphable = false;
    state.graph_instances = {3};
    frame({-100, -100}, false);
    click(ImVec2(20, 12));
    EXPECT_FALSE(state.pending_action.has_value());
}

// The graph cell's hover text names what a click does with one graph and
// counts the graphs showing the source with several; the source is the
// session's own variable key, so another session's or an element's entry
// shows nothing; a disabled "+" has no hover text.
TEST_F(CalibrationPanesGui, TheGraphCellsHoverTextNamesTheGraphsShowingTheSource) {
    const DataSourceId own = XcpVariableId{"xcp_1", "1000:speed"};
    struct Case {
        std::vector<std::uint64_t> graphs;
        XcpGraphSources shown;
        bool graphable;
        const char* hover;  // blanks left out
    };
    const std::vector<Case> cases = {
        {{}, {}, true, ""},
        {{3}, {}, true, "ShowinGraph3"},
        {{3}, {{3, {own}}}, true, "HidefromGraph3"},
        {{3}, {{2, {own}}}, true, "ShowinGraph3"},
        {{3}, {{3, {XcpVariableId{"xcp_2", "1000:speed"}}}}, true, "ShowinGraph3"},
        {{3}, {{3, {XcpVariableId{"xcp_1", "1000:speed\x1f" "2"}}}}, true, "ShowinGraph3"},
        {{3}, {{3, {own}}}, false, ""},
        {{1, 2, 5}, {}, true, "Shownin0of3graphs"},
        {{1, 2, 5}, {{2, {own}}}, true, "Shownin1of3graphs"},
        {{1, 2, 5}, {{1, {own}}, {5, {own}}, {4, {own}}}, true, "Shownin2of3graphs"},
    };
    for (const Case& c : cases) {
        state.graph_instances = c.graphs;
        xcp.graph_selected_xcp_sources = c.shown;
        body = [&] { draw_managed_graph_cell(state, xcp.graph_selected_xcp_sources, "xcp_1", "1000:speed", c.graphable); };
        frame(ImVec2(20, 12), false);
        frame(ImVec2(20, 12), false);
        std::string hover;
        for (const std::string& line : test::drawn_lines(test::lists_of("##Tooltip"))) hover += line;
        EXPECT_EQ(hover, c.hover) << c.graphs.size() << " graph(s), graphable " << c.graphable;
        frame({-100, -100}, false);
    }
    EXPECT_FALSE(state.pending_action.has_value()) << "hovering queues nothing";
}

TEST_F(CalibrationPanesGui, TheTabShowsSortHeadersRowsAndUnresolvedSelections) {
    (void)add_calibration_session(xcp, state, {});
    XcpSession& session = xcp.workspace.sessions[0];
    XcpVariable speed;
    speed.symbol = XcpSymbol{"1000:speed", "speed", 0x1000, XcpDataType::U16, 2, true, {}};
    speed.id = speed.symbol.id;
    speed.enabled = true;
    XcpVariable table = speed;
    table.symbol = XcpSymbol{"2000:table", "table", 0x2000, XcpDataType::U8, 4, true, {}};
    table.id = table.symbol.id;
    session.variables = {speed, table};
    XcpVariableConfig gone{"gain", XcpDataType::U8, 1, XcpVariableRole::Measurement, {}, {}};
    gone.array_elements = {XcpArrayElementConfig{2, XcpVariableRole::Measurement, {}, std::nullopt, {}, {}},
                           XcpArrayElementConfig{0, XcpVariableRole::Measurement, {}, "x", {}, {}},
                           XcpArrayElementConfig{3, XcpVariableRole::Measurement, {}, "[3].x", {}, {}}};
    session.variable_configs = {gone};
    xcp.live_values[{"xcp_1", "1000:speed"}] = SampleValue{std::uint64_t{255}};
    state.hex_display = true;
    body = [&] { draw_calibration_tab(xcp, state, {}); };
    frame({-100, -100}, false);
    frame({-100, -100}, false);
    for (const char* text : {"Available", "Managed", "5 selected", "speed", "0xFF", "0 / 4", "gain[2]", "gain.x", "gain[3].x",
                             "Unresolved", "Cmd Id (CRO)", "No ELF / AXF loaded", "0x00001000", "0x00002000"}) {
        EXPECT_TRUE(drawn_texts_contain(text)) << text;
    }
}

TEST_F(CalibrationPanesGui, TheAvailableListMarksAVariableTooWideForOneDaqEntryBeforeItIsChosen) {
    (void)add_calibration_session(xcp, state, {});
    XcpSession& session = xcp.workspace.sessions[0];
    session.transport.mode = XcpTransportMode::Classic;
    const auto variable = [](const char* name, std::uint64_t address, XcpDataType type, std::uint64_t size) {
        XcpVariable v;
        v.symbol = XcpSymbol{calibration_symbol_id(address, name), name, address, type, size, true, {}};
        v.id = v.symbol.id;
        return v;
    };
    session.variables = {variable("g_f64", 0x1000, XcpDataType::F64, 8), variable("g_u32", 0x1008, XcpDataType::U32, 4)};
    body = [&] { draw_calibration_tab(xcp, state, {}); };
    frame({-100, -100}, false);
    frame({-100, -100}, false);
    const auto hover_text = [&](const char* name) {
        const auto at = drawn_at(name);
        if (!at) return std::string("not drawn");
        frame({at->x + 4, at->y + 6}, false);
        frame({at->x + 4, at->y + 6}, false);
        return std::string(drawn_texts_contain("Cannot be measured: 8 bytes do not fit one DAQ entry on this bus (7 bytes after "
                                               "the PID with MAX_DTO 8).")
                               ? "marked"
                               : "not marked");
    };
    EXPECT_EQ(hover_text("g_f64"), "marked");
    EXPECT_EQ(hover_text("g_u32"), "not marked");
    // On CAN FD the same variable fits.
    session.transport.mode = XcpTransportMode::CanFd;
    frame({-100, -100}, false);
    EXPECT_EQ(hover_text("g_f64"), "not marked");
}

// A Parameter's access type is fitted to its symbol once drawn: one wider than
// the symbol becomes the type of the symbol's size, Bytes for a size no
// integer type has; a narrower one stays (partial access), as does Bytes.
TEST_F(CalibrationPanesGui, AParametersAccessTypeIsFittedToItsSymbolsSize) {
    (void)add_calibration_session(xcp, state, {});
    XcpSession& session = xcp.workspace.sessions[0];
    struct Case {
        std::uint64_t size;
        XcpDataType before;
        XcpDataType after;
    };
    const Case cases[] = {
        {3, XcpDataType::U32, XcpDataType::Bytes}, {2, XcpDataType::U32, XcpDataType::U16},
        {1, XcpDataType::I16, XcpDataType::U8},    {4, XcpDataType::F64, XcpDataType::U32},
        {8, XcpDataType::U32, XcpDataType::U32},   {3, XcpDataType::Bytes, XcpDataType::Bytes},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        XcpVariable v;
        const std::uint64_t address = 0x1000 + 0x10 * i;
        const std::string name = fmt::format("p{}", i);
        v.symbol = XcpSymbol{calibration_symbol_id(address, name), name, address, cases[i].before, cases[i].size, true, {}};
        v.id = v.symbol.id;
        v.enabled = true;
        v.role = XcpVariableRole::Parameter;
        session.variables.push_back(v);
    }
    body = [&] { draw_calibration_tab(xcp, state, {}); };
    frame({-100, -100}, false);
    frame({-100, -100}, false);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(session.variables[i].symbol.data_type, cases[i].after)
            << "size " << cases[i].size << " from " << kXcpDataTypeNames[static_cast<std::size_t>(cases[i].before)];
    }
    ASSERT_TRUE(state.pending_action.has_value()) << "the worker hears of the fitted types";
    const auto* changed = std::get_if<CalibrationAction::VariablesChanged>(&state.pending_action->body);
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(changed->session_id, session.id);
}

// An expanded array's element rows: one not selected shows its select button,
// label and type and dashes in the rest, and a Graph control that does
// nothing; a selected one has a role, an event and a Graph control that acts.
TEST_F(CalibrationPanesGui, AnElementRowIsGraphableOnlyOnceSelected) {
    (void)add_calibration_session(xcp, state, {});
    XcpSession& session = xcp.workspace.sessions[0];
    XcpVariable table;
    table.symbol = XcpSymbol{calibration_symbol_id(0x2000, "table"), "table", 0x2000, XcpDataType::U8, 4, true, {}};
    table.id = table.symbol.id;
    table.enabled = true;
    table.array_elements = {XcpArrayElement{1, XcpVariableRole::Measurement, table.event, std::nullopt, std::nullopt,
                                            std::nullopt, std::nullopt}};
    session.variables = {table};
    state.expanded_rows.insert(xcp_tune_key(session.id, table.id));
    state.graph_instances = {3};
    body = [&] { draw_calibration_tab(xcp, state, {}); };
    idle();
    const auto row_of = [](std::string_view label) -> std::optional<test::DrawnLine> {
        for (test::DrawnLine& line : test::drawn_glyph_lines(test::lists_of("xcp_managed_variables"))) {
            if (line.text.find(label) != std::string::npos) return line;
        }
        return std::nullopt;
    };
    const auto unselected = row_of("[0]");
    // The combo boxes' captions sit a little lower than the row's labels.
    const auto selected = row_of("Watch");
    ASSERT_TRUE(unselected && selected);
    EXPECT_EQ(unselected->text, "+[0]U8[W]+");
    EXPECT_EQ(selected->text, "Watch---+");
    EXPECT_TRUE(row_of("[1]U8[W]"));
    const auto click_graph = [&](const test::DrawnLine& line) {
        state.pending_action.reset();
        if (line.text.rfind('+') == std::string::npos) return std::optional<CalibrationAction>{};
        click(ImVec2(line.lefts[line.text.rfind('+')] + 3, line.top + 7));
        return state.pending_action;
    };
    EXPECT_FALSE(click_graph(*unselected).has_value()) << "an element not selected cannot be graphed";
    const auto shown = click_graph(*selected);
    ASSERT_TRUE(shown.has_value());
    const auto* set = std::get_if<CalibrationAction::SetGraphVisibility>(&shown->body);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->graph_id, 3u);
}

// A 4-byte Parameter's Type list offers U8 and every type that fits the symbol, then Bytes.
TEST_F(CalibrationPanesGui, AFourByteParametersTypeListOffersTheTypesThatFitIt) {
    (void)add_calibration_session(xcp, state, {});
    XcpSession& session = xcp.workspace.sessions[0];
    XcpVariable v;
    v.symbol = XcpSymbol{calibration_symbol_id(0x1000, "gain"), "gain", 0x1000, XcpDataType::U32, 4, true, {}};
    v.id = v.symbol.id;
    v.enabled = true;
    v.role = XcpVariableRole::Parameter;
    session.variables = {v};
    body = [&] { draw_calibration_tab(xcp, state, {}); };
    idle();
    const std::vector<ImVec2> at = test::drawn_at("panes", "U32[W]");
    ASSERT_FALSE(at.empty());
    click(ImVec2(at[0].x + 4, at[0].y + 6));
    EXPECT_EQ(test::drawn_lines(test::lists_of("##Combo")),
              (std::vector<std::string>{"U8", "I8", "U16", "I16", "U32", "I32", "F32", "Bytes"}));
}

// The hover texts of the panes' controls, read from the tooltip drawn while
// the pointer walks along the row of a text, disconnected and connected (the
// Managed table's row of a variable is drawn above its Available row).
TEST_F(CalibrationPanesGui, TheControlsSayWhatTheyDoOrWhyTheyAreDisabled) {
    (void)add_calibration_session(xcp, state, {});
    XcpSession& session = xcp.workspace.sessions[0];
    const auto variable = [](const char* name, std::uint64_t address, XcpDataType type, std::uint64_t size, bool enabled) {
        XcpVariable v;
        v.symbol = XcpSymbol{calibration_symbol_id(address, name), name, address, type, size, true, {}};
        v.id = v.symbol.id;
        v.enabled = enabled;
        return v;
    };
    session.variables = {variable("speed", 0x1000, XcpDataType::U16, 2, true), variable("gear", 0x2000, XcpDataType::U8, 1, false)};
    body = [&] { draw_calibration_tab(xcp, state, {}); };
    idle();
    // A text as the drawn glyphs give it back: no blanks, ASCII only.
    const auto squeezed = [](std::string_view text) {
        std::string out;
        for (const char c : text)
            if (c > ' ' && c < 0x7F) out += c;
        return out;
    };
    // The tooltips met along the row of the `nth` appearance of `anchor`.
    const auto hovers_along = [&](const char* anchor, std::size_t nth) {
        std::set<std::string> seen;
        frame({-100, -100}, false);
        const std::vector<ImVec2> at = test::drawn_at("panes", anchor);
        if (at.size() <= nth) return seen;
        const float y = at[nth].y + ImGui::GetFontSize() * 0.5f;
        for (float x = 1.0f; x < ImGui::GetIO().DisplaySize.x; x += 3.0f) {
            frame({x, y}, false);
            std::string text;
            for (const std::string& line : test::drawn_lines(test::lists_of("##Tooltip"))) text += line;
            if (!text.empty()) seen.insert(text);
        }
        return seen;
    };
    struct Case {
        bool connected;
        const char* anchor;
        std::size_t nth;
        std::string hover;
    };
    const Case cases[] = {
        {false, "System", 0, "Show compiler and C runtime library symbols"},
        {false, "Search variables", 0, "Clear search"},
        {false, "Address", 0, "Click to sort"},
        {false, "gear", 0, "Add to managed variables"},
        {false, "gear", 0, xcp_type_label(session.variables[1])},
        {false, "speed", 1, "Remove from managed variables"},
        {false, "Managed", 0, "Collapse Available variables"},
        {false, "speed", 0, "Remove"},
        {false, "speed", 0, xcp_type_label(session.variables[0])},
        {false, "speed", 0, "Connect this XCP session to discover ECU DAQ events."},
        {true, "gear", 0, "Disconnect before changing DAQ variables."},
        {true, "speed", 0, "Disconnect before changing DAQ variables."},
        {true, "speed", 0, "Disconnect before changing the access type."},
        {true, "speed", 0, "Disconnect before changing the variable role."},
    };
    for (const Case& c : cases) {
        xcp.session_views[session.id].connection = c.connected ? XcpConnectionState::Connected : XcpConnectionState::Disconnected;
        const std::set<std::string> seen = hovers_along(c.anchor, c.nth);
        EXPECT_TRUE(seen.contains(squeezed(c.hover))) << (c.connected ? "connected, " : "disconnected, ") << "along \"" << c.anchor
                                                      << "\" #" << c.nth << ": no hover \"" << c.hover << "\"";
    }
    state.catalog_hidden = true;
    EXPECT_TRUE(hovers_along("Managed", 0).contains(squeezed("Expand Available variables")));
}

// Two controls of the managed table raise an action in one frame: the later
// is kept, and a variable change it replaced still goes out before it (its
// tune texts of keys no longer tunable dropped, its configuration sent).
TEST_F(CalibrationPanesGui, TheLaterActionOfAFrameIsKeptAndAReplacedVariableChangeStillApplies) {
    (void)add_calibration_session(xcp, state, {});
    XcpSession& session = xcp.workspace.sessions[0];
    const auto parameter = [](const char* name, std::uint64_t address) {
        XcpVariable v;
        v.symbol = XcpSymbol{calibration_symbol_id(address, name), name, address, XcpDataType::U16, 2, true, {}};
        v.id = v.symbol.id;
        v.enabled = true;
        v.role = XcpVariableRole::Parameter;
        return v;
    };
    session.variables = {parameter("pressure", 0x1000), parameter("torque", 0x1002)};
    state.graph_instances = {3};
    std::optional<std::size_t> refit;  // the row given an access type wider than its symbol in the frame drawn
    body = [&] {
        if (refit) session.variables[*refit].symbol.data_type = XcpDataType::U32;
        draw_calibration_tab(xcp, state, {});
    };
    idle();
    // Where a row's graph control is: the pointer walked along the row to its hover text.
    const auto graph_control = [&](const char* name) -> std::optional<ImVec2> {
        frame({-100, -100}, false);
        const std::vector<ImVec2> at = test::drawn_at("panes", name);
        if (at.empty()) return std::nullopt;
        const float y = at[0].y + ImGui::GetFontSize() * 0.5f;
        for (float x = at[0].x; x < ImGui::GetIO().DisplaySize.x; x += 2.0f) {
            frame({x, y}, false);
            for (const std::string& line : test::drawn_lines(test::lists_of("##Tooltip"))) {
                if (line == "ShowinGraph3") return ImVec2(x, y);
            }
        }
        return std::nullopt;
    };
    // A click on `name`'s graph control in a frame whose drawing also fits row `fitted`.
    const auto click_while_fitting = [&](const char* name, std::size_t fitted) {
        const std::optional<ImVec2> at = graph_control(name);
        ASSERT_TRUE(at.has_value()) << name;
        frame(*at, false);
        frame(*at, true);
        state.pending_action.reset();
        refit = fitted;
        frame(*at, false);
        refit.reset();
    };

    click_while_fitting("pressure", 1);  // the graph control, then the later row's fit
    ASSERT_TRUE(state.pending_action.has_value());
    const auto* changed = std::get_if<CalibrationAction::VariablesChanged>(&state.pending_action->body);
    ASSERT_NE(changed, nullptr) << "the later action wins";
    EXPECT_EQ(changed->session_id, session.id);
    EXPECT_TRUE(state.replaced_variable_changes.empty());
    idle();

    click_while_fitting("torque", 0);  // the earlier row's fit, then the graph control
    ASSERT_TRUE(state.pending_action.has_value());
    const auto* shown = std::get_if<CalibrationAction::SetGraphVisibility>(&state.pending_action->body);
    ASSERT_NE(shown, nullptr) << "the later action wins";
    EXPECT_EQ(shown->variable_key, session.variables[1].id);
    EXPECT_EQ(state.replaced_variable_changes, std::vector<std::string>{session.id});

    const std::string stale = xcp_tune_key(session.id, "gone");
    state.tune_inputs[stale] = "5";
    HardwareSession hardware;
    const DeviceDiscovery discover = [](HardwareType) {
        return std::expected<std::vector<DiscoveredDevice>, std::string>(std::vector<DiscoveredDevice>{});
    };
    std::vector<ConsoleEntry> lines;
    std::uint64_t seen = 0;
    const CalibrationActionContext context{{}, hardware, discover, false, ConsoleSink{lines, seen, 100}, {}};
    apply_calibration_actions(xcp, state, std::exchange(state.pending_action, std::nullopt), context);
    EXPECT_FALSE(state.tune_inputs.contains(stale)) << "the replaced variable change was applied";
    EXPECT_TRUE(state.replaced_variable_changes.empty());
    EXPECT_EQ(xcp.graph_selected_xcp_sources[3], (std::vector<DataSourceId>{XcpVariableId{session.id, session.variables[1].id}}));
}

}  // namespace
}  // namespace narvo
