// Drives the graph signal list's real drawing code headless: sort headers,
// the visibility and remove-all headers, row clicks, keys, drags, the remove
// buttons and the colour swatch, seen through the graph's state.

#include "views/signal_graph/list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/drawn_text.hpp"
#include "support/headless_gui.hpp"
#include "widgets/font_face.hpp"
#include "widgets/grab_cursor.hpp"

namespace narvo {
namespace {

constexpr int kSpace = 32;

class GraphSignalListGui : public HeadlessGuiBase {
protected:
    void SetUp() override {
        HeadlessGuiBase::SetUp();
        ImGuiIO& io = ImGui::GetIO();
        io.KeyMap[ImGuiKey_UpArrow] = kUp;
        io.KeyMap[ImGuiKey_DownArrow] = kDown;
        io.KeyMap[ImGuiKey_Space] = kSpace;
        io.KeyMap[ImGuiKey_Escape] = kEscape;
        // Selection order: Speed (bus 10), Temp (bus 2), Gear (bus 2), Alpha (bus 1).
        for (const auto& [bus, id, name] : {std::tuple{10U, 0x100U, "Engine::Speed"}, std::tuple{2U, 0x200U, "Engine::Temp"},
                                            std::tuple{2U, 0x300U, "Body::Gear"}, std::tuple{1U, 0x50U, "Alpha::A"}}) {
            PlottedSignal s;
            s.key = SignalKey{bus, id, name};
            s.label = name;
            s.channel_label = "Bus " + std::to_string(bus);
            s.hover_text = s.label + " [" + s.channel_label + "]";
            s.color = kGraphSignalPalette[catalogue.size()];
            state.selected_signals.push_back(s.key);
            catalogue.push_back(s);
        }
        frame({-100, -100}, false);
        frame({-100, -100}, false);
    }

    void draw() override {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1000, 500));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("graph_list", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        ImGui::PopStyleVar();
        signals.clear();
        for (const SignalKey& key : state.selected_signals) {
            for (const PlottedSignal& s : catalogue) {
                if (s.key == key) signals.push_back(s);
            }
        }
        repaint = show_graph_signal_list(state, GraphListContext{0, signals, colors, keyboard});
        up_seen_after_list = ImGui::IsKeyPressed(kUp);
        ImGui::End();
    }

    static const ImGuiTable& table() { return *GImGui->Tables.GetByIndex(0); }
    // The centre of `column` in body row `row`, or in the header row when `row` is -1.
    static ImVec2 cell(int row, GraphSignalColumn column) {
        const ImGuiTableColumn& c = table().Columns[static_cast<int>(column)];
        const float top = table().OuterRect.Min.y;
        return ImVec2((c.MinX + c.MaxX) / 2.0F, row < 0 ? top + 10.0F : top + 20.0F + 24.0F * static_cast<float>(row) + 12.0F);
    }
    // The swatch (or the visibility header's dot) at the start of the Visible cell.
    static ImVec2 dot(int row) {
        const ImGuiTableColumn& c = table().Columns[0];
        return ImVec2(c.MinX + ImGui::GetStyle().CellPadding.x + (row < 0 ? 6.5F : 7.5F), cell(row, GraphSignalColumn::Visible).y);
    }
    void press(int key) {
        ImGui::GetIO().KeysDown[key] = true;
        frame({-100, -100}, false);
        ImGui::GetIO().KeysDown[key] = false;
        frame({-100, -100}, false);
    }
    // The signal names of the rows from top to bottom.
    std::vector<std::string> shown_names() {
        std::vector<std::string> names;
        for (std::size_t i : graph_display_order(signals, state.list_sort)) names.push_back(signals[i].key.signal_name);
        return names;
    }
    std::string selected_name() const { return state.selected_key ? state.selected_key->signal_name : "-"; }

    std::vector<PlottedSignal> catalogue;
    std::vector<PlottedSignal> signals;
    SignalColorMap colors;
    GraphState state;
    bool keyboard = true;
    bool repaint = false;
    bool up_seen_after_list = false;
};

TEST_F(GraphSignalListGui, SortHeadersCycleAndTheRowsFollow) {
    click(cell(-1, GraphSignalColumn::Name));
    EXPECT_EQ(state.list_sort, (GraphSignalSort{GraphSortColumn::Name, GraphSortDirection::Ascending}));
    // The top row is now Alpha::A: a click there selects it.
    click(cell(0, GraphSignalColumn::Value));
    EXPECT_EQ(selected_name(), "Alpha::A");
    click(cell(-1, GraphSignalColumn::Name));
    EXPECT_EQ(state.list_sort.direction, GraphSortDirection::Descending);
    click(cell(0, GraphSignalColumn::Value));
    EXPECT_EQ(selected_name(), "Engine::Temp");
    click(cell(-1, GraphSignalColumn::Name));
    EXPECT_EQ(state.list_sort.direction, GraphSortDirection::Unsorted);
    click(cell(0, GraphSignalColumn::Value));
    EXPECT_EQ(selected_name(), "Engine::Speed");  // selection order again

    // Bus while Name is sorted: Bus ascending, bus 2 before bus 10, Temp and Gear in selection order.
    click(cell(-1, GraphSignalColumn::Name));
    click(cell(-1, GraphSignalColumn::Name));
    click(cell(-1, GraphSignalColumn::CH));
    EXPECT_EQ(state.list_sort, (GraphSignalSort{GraphSortColumn::Bus, GraphSortDirection::Ascending}));
    EXPECT_EQ(shown_names(), (std::vector<std::string>{"Alpha::A", "Engine::Temp", "Body::Gear", "Engine::Speed"}));
    click(cell(1, GraphSignalColumn::Max));
    EXPECT_EQ(selected_name(), "Engine::Temp");
    click(cell(-1, GraphSignalColumn::ID));
    EXPECT_EQ(state.list_sort, (GraphSignalSort{GraphSortColumn::Id, GraphSortDirection::Ascending}));
    // The plain headers do not sort.
    click(cell(-1, GraphSignalColumn::Value));
    EXPECT_EQ(state.list_sort, (GraphSignalSort{GraphSortColumn::Id, GraphSortDirection::Ascending}));
}

TEST_F(GraphSignalListGui, RowClicksSelectAndClearExceptInTheOverlay) {
    click(cell(1, GraphSignalColumn::Name));
    EXPECT_EQ(selected_name(), "Engine::Temp");
    click(cell(1, GraphSignalColumn::ID));
    EXPECT_EQ(selected_name(), "-");
    state.layout = GraphLayoutMode::OverlayEach;
    click(cell(2, GraphSignalColumn::CH));
    click(cell(2, GraphSignalColumn::CH));
    EXPECT_EQ(selected_name(), "Body::Gear");
}

// The Value cell shows the value at the graph's value time, with the
// decimals of the range's span; without that time it reads "-", whatever the
// signal's latest sample.
TEST_F(GraphSignalListGui, TheValueCellShowsTheValueAtTheGraphsValueTimeElseADash) {
    catalogue[0].latest = GraphPoint{0.9, 12.3456};
    catalogue[0].value_range = std::pair{10.0, 20.0};
    const auto row_text = [&] {
        frame({-100, -100}, false);
        const float row_top = cell(0, GraphSignalColumn::Value).y - 12.0F;
        for (const test::DrawnLine& line : test::drawn_glyph_lines(test::lists_of("graph_list"))) {
            if (line.top >= row_top && line.top < row_top + 24.0F && line.text.find("Engine::Speed") != std::string::npos) {
                return line.text;
            }
        }
        return std::string("(no row)");
    };
    EXPECT_EQ(row_text(), "Engine::SpeedBus10100-10.00020.000") << "no value time: the latest sample is not shown";
    catalogue[0].value_at_time = 12.3456;
    EXPECT_EQ(row_text(), "Engine::SpeedBus1010012.34610.00020.000");
}

// The Name cell writes the name in the monospace face at the body font's
// size, on one line cut by the cell, without dots; the other cells keep the
// body face.
TEST_F(GraphSignalListGui, TheNameCellIsInTheMonospaceFaceCutByTheCell) {
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    ImFont* mono = atlas.AddFontDefault();
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    atlas.Build();
    atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
    install_font_face(FontFace::Mono, mono);
    struct Uninstall {
        ~Uninstall() { install_font_face(FontFace::Mono, nullptr); }
    } uninstall;
    catalogue[0].label = "Engine::" + std::string(120, 'W');
    idle();

    // The letters drawn in each font, and the size of the monospace ones.
    std::map<std::pair<float, float>, std::pair<const ImFontGlyph*, const ImFont*>> by_corner;
    for (const ImFont* font : atlas.Fonts) {
        for (const ImFontGlyph& glyph : font->Glyphs) by_corner.emplace(std::pair(glyph.U0, glyph.V0), std::pair(&glyph, font));
    }
    std::string mono_text;
    std::string body_text;
    std::vector<float> mono_sizes;
    for (const ImDrawList* list : test::lists_of("graph_list")) {
        const ImVector<ImDrawVert>& v = list->VtxBuffer;
        for (int i = 0; i + 2 < v.Size; ++i) {
            const auto found = by_corner.find({v[i].uv.x, v[i].uv.y});
            if (found == by_corner.end() || v[i + 2].uv.x != found->second.first->U1 || v[i + 2].uv.y != found->second.first->V1) continue;
            const ImFontGlyph& glyph = *found->second.first;
            if (glyph.Codepoint < 0x21 || glyph.Codepoint > 0x7E) continue;
            if (found->second.second == mono) {
                mono_text += static_cast<char>(glyph.Codepoint);
                mono_sizes.push_back((v[i + 2].pos.y - v[i].pos.y) / (glyph.Y1 - glyph.Y0) * mono->FontSize);
            } else {
                body_text += static_cast<char>(glyph.Codepoint);
            }
        }
    }
    const ImGuiTableColumn& name = table().Columns[static_cast<int>(GraphSignalColumn::Name)];
    EXPECT_EQ(mono_text.substr(0, 10), "Engine::WW") << mono_text;
    EXPECT_EQ(mono_text.find("..."), std::string::npos) << mono_text;
    EXPECT_NE(mono_text.find("Engine::Temp"), std::string::npos) << mono_text;
    EXPECT_NE(mono_text.find("Body::Gear"), std::string::npos) << mono_text;
    EXPECT_EQ(mono_text.find("Bus"), std::string::npos) << "the channel cells are in the body face: " << mono_text;
    EXPECT_NE(body_text.find("Bus10"), std::string::npos) << body_text;
    const std::size_t ws = static_cast<std::size_t>(std::count(mono_text.begin(), mono_text.end(), 'W'));
    EXPECT_GT(ws, 3u);
    EXPECT_LT(ws, 120u) << "the long name is cut at the cell, " << name.MaxX - name.MinX << " points wide";
    ASSERT_FALSE(mono_sizes.empty());
    for (const float size : mono_sizes) EXPECT_NEAR(size, ImGui::GetFontSize(), 0.01F);
}

TEST_F(GraphSignalListGui, ArrowsMoveTheSelectionInTheShownOrderAndSpaceHides) {
    // Without a selection the keys stay with the other widgets.
    ImGui::GetIO().KeysDown[kUp] = true;
    frame({-100, -100}, false);
    EXPECT_TRUE(up_seen_after_list);
    ImGui::GetIO().KeysDown[kUp] = false;
    frame({-100, -100}, false);

    state.list_sort = {GraphSortColumn::Name, GraphSortDirection::Ascending};  // A, Gear, Speed, Temp
    click(cell(1, GraphSignalColumn::Name));
    ASSERT_EQ(selected_name(), "Body::Gear");
    press(kDown);
    EXPECT_EQ(selected_name(), "Engine::Speed");
    press(kDown);
    press(kDown);
    EXPECT_EQ(selected_name(), "Engine::Temp");  // the last row stays
    press(kUp);
    EXPECT_EQ(selected_name(), "Engine::Speed");

    // The list took the press: widgets after it do not see it.
    ImGui::GetIO().KeysDown[kUp] = true;
    frame({-100, -100}, false);
    EXPECT_FALSE(up_seen_after_list);
    ImGui::GetIO().KeysDown[kUp] = false;
    frame({-100, -100}, false);
    EXPECT_EQ(selected_name(), "Body::Gear");

    press(kSpace);
    EXPECT_TRUE(state.hidden_signals.contains(catalogue[2].key));
    press(kSpace);
    EXPECT_FALSE(state.hidden_signals.contains(catalogue[2].key));

    // A modifier, or a list without the keyboard, leaves the selection alone.
    ImGui::GetIO().KeyCtrl = true;
    press(kDown);
    ImGui::GetIO().KeyCtrl = false;
    EXPECT_EQ(selected_name(), "Body::Gear");
    keyboard = false;
    press(kDown);
    press(kSpace);
    EXPECT_EQ(selected_name(), "Body::Gear");
    EXPECT_TRUE(state.hidden_signals.empty());
}

TEST_F(GraphSignalListGui, TheVisibilityHeaderHidesAllThenShowsAll) {
    state.hidden_signals.insert(catalogue[1].key);
    click(dot(-1));
    for (const PlottedSignal& s : catalogue) EXPECT_TRUE(state.hidden_signals.contains(s.key)) << s.label;
    click(dot(-1));
    EXPECT_TRUE(state.hidden_signals.empty());
}

TEST_F(GraphSignalListGui, RemoveButtonsKeepColoursAndRemoveAllStartsUnsorted) {
    colors[catalogue[1].key] = Rgba{1, 2, 3, 255};
    state.hidden_signals.insert(catalogue[1].key);
    click(cell(1, GraphSignalColumn::Remove));
    EXPECT_EQ(state.selected_signals, (std::vector<SignalKey>{catalogue[0].key, catalogue[2].key, catalogue[3].key}));
    EXPECT_TRUE(state.hidden_signals.empty());
    EXPECT_EQ(colors.at(catalogue[1].key), (Rgba{1, 2, 3, 255}));

    state.list_sort = {GraphSortColumn::Bus, GraphSortDirection::Descending};
    state.hidden_signals.insert(catalogue[0].key);
    const GraphColumnWidths widths = state.column_widths;
    click(cell(-1, GraphSignalColumn::Remove));
    EXPECT_TRUE(state.selected_signals.empty());
    EXPECT_TRUE(state.hidden_signals.empty());
    EXPECT_EQ(state.list_sort.direction, GraphSortDirection::Unsorted);
    EXPECT_EQ(state.column_widths, widths);
    EXPECT_EQ(colors.count(catalogue[1].key), 1U);
    // With nothing plotted only the hint is drawn: no table any more.
    frame({-100, -100}, false);
    EXPECT_EQ(GImGui->CurrentTable, nullptr);
    EXPECT_FALSE(repaint);
}

TEST_F(GraphSignalListGui, DraggingWhileSortedMovesInTheSelectionAndSwitchesTheSortOff) {
    state.list_sort = {GraphSortColumn::Name, GraphSortDirection::Ascending};  // A, Gear, Speed, Temp
    frame({-100, -100}, false);
    // Drag Alpha::A (top row, last in the selection) onto the lower half of Engine::Speed (third row).
    drag(cell(0, GraphSignalColumn::Name), ImVec2(cell(2, GraphSignalColumn::Name).x, cell(2, GraphSignalColumn::Name).y + 6.0F));
    EXPECT_EQ(state.selected_signals, (std::vector<SignalKey>{catalogue[0].key, catalogue[3].key, catalogue[1].key, catalogue[2].key}));
    EXPECT_EQ(state.list_sort.direction, GraphSortDirection::Unsorted);
    EXPECT_FALSE(state.dragged_key);
    EXPECT_FALSE(state.drop_slot);
    EXPECT_FALSE(state.selected_key);  // a drag is no click

    // A drag released on its own row moves nothing and keeps the sort.
    state.list_sort = {GraphSortColumn::Id, GraphSortDirection::Descending};
    const std::vector<SignalKey> before = state.selected_signals;
    drag(cell(1, GraphSignalColumn::Name), ImVec2(cell(1, GraphSignalColumn::Name).x + 40.0F, cell(1, GraphSignalColumn::Name).y));
    EXPECT_EQ(state.selected_signals, before);
    EXPECT_EQ(state.list_sort.direction, GraphSortDirection::Descending);
}

// A drag that went over another row and jumped back onto its own row lands
// at the last slot it showed.
TEST_F(GraphSignalListGui, ADragBackOnItsOwnRowKeepsTheLastSlot) {
    const ImVec2 speed = cell(0, GraphSignalColumn::Name);
    const ImVec2 gear_lower(speed.x, cell(2, GraphSignalColumn::Name).y + 6.0F);
    frame(speed, false);
    frame(speed, true);
    for (int i = 1; i <= 6; ++i) frame(ImVec2(speed.x, speed.y + (gear_lower.y - speed.y) * float(i) / 6), true);
    EXPECT_EQ(state.dragged_key, catalogue[0].key);
    EXPECT_EQ(state.drop_slot, 3U);
    frame(speed, true);  // straight back onto its own row: no line, the slot stays
    EXPECT_EQ(state.drop_slot, 3U);
    frame(speed, false);
    EXPECT_EQ(state.selected_signals, (std::vector<SignalKey>{catalogue[1].key, catalogue[2].key, catalogue[0].key, catalogue[3].key}));
    EXPECT_FALSE(state.dragged_key);
}

// Rows offer the open hand; a row being dragged holds the closed hand over
// other rows and beyond them; the pointing hand stands under both.
TEST_F(GraphSignalListGui, RowsAskForTheOpenHandAndADraggedRowForTheClosedHand) {
    const ImVec2 first = cell(0, GraphSignalColumn::Name);
    const ImVec2 below_rows(first.x, cell(3, GraphSignalColumn::Name).y + 100.0F);
    struct Step {
        const char* what;
        ImVec2 at;
        bool down;
        GrabCursor shape;
    };
    const Step steps[] = {
        {"off the window", {-100, -100}, false, GrabCursor::None},
        {"over a row's name", first, false, GrabCursor::Open},
        {"over a row's value", cell(2, GraphSignalColumn::Value), false, GrabCursor::Open},
        {"over a sort header", cell(-1, GraphSignalColumn::Name), false, GrabCursor::None},
        {"below the rows", below_rows, false, GrabCursor::None},
        {"pressed on a row", first, true, GrabCursor::Open},
        {"dragged onto another row", cell(2, GraphSignalColumn::Name), true, GrabCursor::Closed},
        {"dragged below the rows", below_rows, true, GrabCursor::Closed},
        {"dropped below the rows", below_rows, false, GrabCursor::None},
        {"back over a row", first, false, GrabCursor::Open},
    };
    for (const Step& step : steps) {
        frame(step.at, step.down);
        EXPECT_EQ(requested_grab_cursor(), step.shape) << step.what;
        if (step.shape != GrabCursor::None) {
            EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand) << step.what;
        }
    }
}

TEST_F(GraphSignalListGui, ASwatchClickOpensThePaletteLaterAndADoubleClickOnlyHides) {
    // A double click toggles the hidden state and never opens the popup.
    const ImVec2 swatch = dot(0);
    frame(swatch, false);
    frame(swatch, true);
    frame(swatch, false);
    frame(swatch, true);
    frame(swatch, false);
    for (int i = 0; i < 30; ++i) frame(swatch, false);
    EXPECT_TRUE(state.hidden_signals.contains(catalogue[0].key));
    EXPECT_TRUE(GImGui->OpenPopupStack.empty());

    // One click: nothing for a while (the list asks to be drawn again), then the popup.
    frame(swatch, true);
    frame(swatch, false);
    EXPECT_TRUE(repaint);
    EXPECT_TRUE(GImGui->OpenPopupStack.empty());
    for (int i = 0; i < 25; ++i) frame(swatch, false);
    ASSERT_EQ(GImGui->OpenPopupStack.size(), 1);
    frame(swatch, false);
    const ImGuiWindow* popup = GImGui->OpenPopupStack[0].Window;
    ASSERT_NE(popup, nullptr);
    EXPECT_GT(popup->Pos.x, swatch.x);  // opens right of the swatch

    // The third palette entry recolours the signal; Escape closes the popup.
    const ImVec2 entry(popup->Pos.x + popup->WindowPadding.x + 2.0F * 27.0F + 11.0F, 0.0F);
    float palette_top = 0.0F;
    for (float y = popup->Pos.y; y < popup->Pos.y + 80.0F; y += 1.0F) {
        frame(ImVec2(entry.x, y), false);
        if (GImGui->HoveredId != 0) {  // the first item down this line is the third palette entry
            palette_top = y;
            break;
        }
    }
    ASSERT_GT(palette_top, 0.0F);
    click(ImVec2(entry.x, palette_top + 8.0F));
    EXPECT_EQ(colors.at(catalogue[0].key), kGraphSignalPalette[2]);
    EXPECT_EQ(GImGui->OpenPopupStack.size(), 1);
    ImGui::GetIO().KeysDown[kEscape] = true;
    frame({-100, -100}, false);
    ImGui::GetIO().KeysDown[kEscape] = false;
    frame({-100, -100}, false);
    EXPECT_TRUE(GImGui->OpenPopupStack.empty());

    // Open again; a later single click on the swatch closes it and it stays closed.
    click(swatch);
    for (int i = 0; i < 25; ++i) frame(swatch, false);
    ASSERT_EQ(GImGui->OpenPopupStack.size(), 1);
    click(swatch);
    for (int i = 0; i < 25; ++i) frame(swatch, false);
    EXPECT_TRUE(GImGui->OpenPopupStack.empty());
    EXPECT_EQ(colors.at(catalogue[0].key), kGraphSignalPalette[2]);
}

// The colour popup's captions "Signal color" and "Custom color" are written at size 12.
TEST_F(GraphSignalListGui, TheColourPopupWritesItsCaptionsAtSizeTwelve) {
    click(dot(0));
    for (int i = 0; i < 25; ++i) frame({-100, -100}, false);
    ASSERT_EQ(GImGui->OpenPopupStack.size(), 1);
    frame({-100, -100}, false);
    std::map<std::string, float> sizes;
    for (const test::DrawnLine& line : test::drawn_glyph_lines(test::lists_of("##Popup_"))) {
        sizes[line.text] = line.size;
    }
    for (const char* caption : {"Signalcolor", "Customcolor"}) {
        ASSERT_TRUE(sizes.contains(caption)) << caption << ::testing::PrintToString(sizes);
        EXPECT_NEAR(sizes[caption], 12.0F, 0.01F) << caption;
    }
}

// The palette opens on a timer, with no input to draw the frames after: the
// frames the list asks for show it the first time visible, sized to its
// content and placed by that size inside a low screen, and then stop.
TEST_F(GraphSignalListGui, ThePaletteOpenedFirstIsShownPlacedByItsSizeInTheFramesTheListAsksFor) {
    ImGui::GetIO().DisplaySize = ImVec2(1200, 200);
    frame({-100, -100}, false);
    const ImVec2 swatch = dot(0);
    click(swatch);  // the input's own frames
    int asked = 0;
    while (repaint && asked < 200) {
        frame(swatch, false);
        ++asked;
    }
    EXPECT_FALSE(repaint) << "the list keeps asking for frames";
    ASSERT_EQ(GImGui->OpenPopupStack.size(), 1);
    ImGuiWindow* popup = GImGui->OpenPopupStack[0].Window;
    ASSERT_NE(popup, nullptr);
    EXPECT_FALSE(popup->Hidden) << "the palette is still hidden after " << asked << " frame(s)";
    const ImVec2 content = ImGui::CalcWindowNextAutoFitSize(popup);
    EXPECT_EQ(popup->Size.x, content.x);
    EXPECT_EQ(popup->Size.y, content.y);
    ASSERT_LT(popup->Size.y, 200.0F);
    EXPECT_LE(popup->Pos.y + popup->Size.y, 200.0F) << "placed by the size of its first frame";
}

}  // namespace
}  // namespace narvo
