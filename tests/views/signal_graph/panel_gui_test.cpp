// Drives the real Signal Graph drawing code without a display: Dear ImGui
// runs headless with simulated pointer input, and the graph's state and
// requests show what hovering, clicks, drags and the wheel did.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "plot/draw_gui.hpp"
#include "support/drawn_fill.hpp"
#include "support/drawn_text.hpp"
#include "support/metrics_file.hpp"
#include "views/signal_graph/engine_dbc.hpp"
#include "views/signal_graph/panel.hpp"
#include "views/signal_graph/time_axis_gui.hpp"
#include "support/headless_imgui.hpp"
#include "widgets/imgui_color.hpp"

namespace narvo {
namespace {

class GraphPanelHeadless : public ::testing::Test {
protected:
    // A fresh GUI context: the toolkit's memory of tables and widgets is empty.
    static void start_context() {
        ImGuiIO& io = start_headless_imgui(ImVec2(1200, 800), false);
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;  // as the OpenGL back end sets it
    }
    void SetUp() override {
        start_context();
        databases[1] = test_support::graph_engine_database();
        std::vector<CanFrame> batch;
        for (std::uint16_t i = 0; i < 1000; ++i) {
            CanFrame f = new_can_frame(256, std::vector<std::uint8_t>{std::uint8_t(i & 0xFF), std::uint8_t(i >> 8),
                                                                      std::uint8_t(i / 10), std::uint8_t(i / 250), 0, 0, 0, 0}, 1);
            f.timestamp_us = std::uint64_t{i} * 1000;  // 0 .. 0.999 s
            batch.push_back(f);
        }
        frames.append(batch);
        state.selected_signals = {{1, 256, "Speed"}, {1, 256, "Temp"}, {1, 256, "Gear"}};
        state.sidebar_width = 300.0F;
        frame({-100, -100}, false);
        frame({-100, -100}, false);
    }
    void TearDown() override { ImGui::DestroyContext(); }

    GraphRequests frame(ImVec2 mouse, bool down, float wheel = 0.0F) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0F / 60.0F;
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        io.MouseWheel = wheel;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("graph", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
        ImGui::PopStyleVar();
        GraphPanelContext context{0, frames, databases, aliases, cache, colors, false, false, follow_latest};
        context.metrics = metrics;
        GraphRequests requests = show_signal_graph_panel(state, context);
        ImGui::End();
        ImGui::Render();
        return requests;
    }
    GraphRequests click(ImVec2 at) {
        frame(at, false);
        frame(at, true);
        GraphRequests r = frame(at, false);
        frame(at, false);
        return r;
    }
    void drag(ImVec2 from, ImVec2 to) {
        frame(from, false);
        frame(from, true);
        for (int i = 1; i <= 8; ++i) frame(ImVec2(from.x + (to.x - from.x) * float(i) / 8, from.y + (to.y - from.y) * float(i) / 8), true);
        frame(to, false);
        frame(to, false);
    }
    // The plot's frame as the shared layout lays it out (window at 0,0 without padding).
    float font() const { return ImGui::GetFontSize(); }
    float frame_x0() const { return 300.0F + 8.0F + 75.0F; }
    float frame_x1() const { return 1200.0F - 8.0F; }
    float frame_y1() const { return 800.0F - (2.0F * font() + 12.0F); }
    float screen_x(double t) const {
        const auto& x = *state.x_range;
        return frame_x0() + static_cast<float>((t - x.first) / (x.second - x.first)) * (frame_x1() - frame_x0());
    }
    // The stacked lanes right of their axis column: 892 points wide, whose
    // 0.22 is 196, held at the default bounds' larger, 86.
    static constexpr float kLanesX0 = 300.0F + 8.0F + 86.0F;
    float lane_x(double t) const {
        const auto& x = *state.x_range;
        return kLanesX0 + static_cast<float>((t - x.first) / (x.second - x.first)) * (frame_x1() - kLanesX0);
    }

    // The glyphs of a stacked lane's title as the last frame drew them: the
    // quads in the lane's colour within its band near the column's left.
    struct TitleGlyphs {
        std::optional<ImRect> box;
        int quads = 0;
        int upwards = 0;  // turned to read upwards
        std::vector<float> sizes;  // the font size of each glyph
        // The glyphs' reach across the turned line, from its top: the least
        // top and the greatest bottom of their boxes at the size drawn.
        float top = 1e9F;
        float bottom = -1e9F;
        std::string text;  // the letters read upwards (blanks draw nothing)
    };
    TitleGlyphs title_glyphs(int lane) const {
        const float lane_height = (800.0F - 38.0F - (2.0F * font() + 12.0F)) / 3.0F;
        const float band_top = 38.0F + lane_height * static_cast<float>(lane) + 4.0F;
        const float band_bottom = 38.0F + lane_height * static_cast<float>(lane + 1);
        return axis_title_glyphs(to_imgui(colors.at(state.selected_signals[static_cast<std::size_t>(lane)])), band_top,
                                 band_bottom);
    }
    // The glyphs drawn in `colour` between `band_top` and `band_bottom` within
    // 24 points of the plot area's left edge, where a value axis title stands.
    static TitleGlyphs axis_title_glyphs(ImU32 colour, float band_top, float band_bottom) {
        const float column_left = 300.0F + 8.0F;
        const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
        std::map<std::pair<float, float>, std::pair<const ImFontGlyph*, float>> by_corner;
        for (const ImFont* f : ImGui::GetIO().Fonts->Fonts) {
            for (const ImFontGlyph& g : f->Glyphs) by_corner.emplace(std::pair(g.U0, g.V0), std::pair(&g, f->FontSize));
        }
        TitleGlyphs title;
        std::vector<std::pair<float, ImVec2>> letters;  // up the screen, each glyph's texture corner
        const ImDrawData* data = ImGui::GetDrawData();
        for (int l = 0; l < data->CmdListsCount; ++l) {
            const auto& v = data->CmdLists[l]->VtxBuffer;
            for (int i = 0; i + 3 < v.Size; ++i) {
                // A glyph's quad: four corners in one colour, its texture corners in the order a text draws them.
                const bool glyph = v[i].col == colour && v[i + 1].col == colour && v[i + 2].col == colour &&
                                   v[i + 3].col == colour && !(v[i].uv.x == white.x && v[i].uv.y == white.y) &&
                                   v[i + 1].uv.x > v[i].uv.x && v[i + 1].uv.y == v[i].uv.y && v[i + 2].uv.x == v[i + 1].uv.x &&
                                   v[i + 2].uv.y > v[i].uv.y && v[i + 3].uv.x == v[i].uv.x && v[i + 3].uv.y == v[i + 2].uv.y;
                if (!glyph) continue;
                if (v[i].pos.y < band_top - 1.0F || v[i].pos.y > band_bottom + 1.0F || v[i].pos.x > column_left + 24.0F) {
                    i += 3;
                    continue;
                }
                ++title.quads;
                letters.emplace_back(-v[i].pos.y, v[i].uv);
                // The second corner is along the glyph's width: above the first, at its x.
                if (v[i + 1].pos.y < v[i].pos.y && std::abs(v[i + 1].pos.x - v[i].pos.x) < 0.01F) ++title.upwards;
                // Turned, the glyph's height runs across the screen.
                if (const auto found = by_corner.find({v[i].uv.x, v[i].uv.y}); found != by_corner.end()) {
                    const ImFontGlyph& g = *found->second.first;
                    const float scale = std::abs(v[i + 2].pos.x - v[i].pos.x) / (g.Y1 - g.Y0);
                    title.sizes.push_back(scale * found->second.second);
                    title.top = std::min(title.top, g.Y0 * scale);
                    title.bottom = std::max(title.bottom, g.Y1 * scale);
                }
                for (int k = 0; k < 4; ++k) {
                    if (!title.box) title.box = ImRect(v[i + k].pos, v[i + k].pos);
                    else title.box->Add(v[i + k].pos);
                }
                i += 3;
            }
        }
        std::sort(letters.begin(), letters.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [along, uv] : letters) {
            if (const auto found = by_corner.find({uv.x, uv.y}); found != by_corner.end()) {
                title.text += static_cast<char>(found->second.first->Codepoint);
            }
        }
        return title;
    }
    // The value axis title of the shared and overlay plots in `colour`.
    TitleGlyphs value_axis_title(ImU32 colour) const { return axis_title_glyphs(colour, 42.0F, frame_y1()); }

    DbcDatabaseMap databases;
    BusAliasMap aliases;
    SeriesStore cache;
    SignalColorMap colors;
    FrameList frames;
    GraphState state;
    GraphUiMetrics metrics;
    bool follow_latest = true;  // the top panel's "Follow Latest"
};

TEST_F(GraphPanelHeadless, DecodesAndFitsTheTimeAxisToTheData) {
    ASSERT_TRUE(state.x_range);
    EXPECT_DOUBLE_EQ(state.x_range->first, 0.0);
    EXPECT_DOUBLE_EQ(state.x_range->second, 0.999);
    EXPECT_EQ(cache.at(state.selected_signals[0]).points->size(), 1000U);
    EXPECT_EQ(colors.at(state.selected_signals[2]), kGraphSignalPalette[2]);
}

TEST_F(GraphPanelHeadless, HoverSnapsToASampleAndShowsItsReadout) {
    state.hidden_signals = {state.selected_signals[1], state.selected_signals[2]};  // Speed alone
    frame({-100, -100}, false);
    // Speed rises 0..999 over the frame; its sample at 0.5 s sits on the diagonal.
    const float x = screen_x(0.5);
    const float top = 42.0F;
    const float y = frame_y1() - (frame_y1() - top) * static_cast<float>((500.0 + 59.94) / 1118.88);
    const GraphRequests r = frame({x, y}, false);
    ASSERT_TRUE(r.hover_time);
    EXPECT_NEAR(*r.hover_time, 0.5, 0.003);
    ASSERT_TRUE(r.hover_label);
    EXPECT_EQ(r.hover_label->substr(0, 22), "Engine::Speed [Bus 1]\n");
    EXPECT_NE(r.hover_label->find(" rpm"), std::string::npos);
}

// A pointer left of time 0 snaps to nothing, even beside a sample at 0: no
// hover time, no label; right of 0 it snaps.
TEST_F(GraphPanelHeadless, APointerBeforeTimeZeroSnapsToNothing) {
    state.hidden_signals = {state.selected_signals[1], state.selected_signals[2]};  // Speed alone
    state.x_range = TimeRange{-0.5, 0.999};
    frame({-100, -100}, false);
    // Speed's first sample, 0 at 0 s, on the value axis fitted to -59.94..1058.94.
    const float y = frame_y1() - (frame_y1() - 42.0F) * static_cast<float>(59.94 / 1118.88);
    const GraphRequests before = frame({screen_x(-0.004), y}, false);
    EXPECT_FALSE(before.hover_time);
    EXPECT_FALSE(before.hover_label);
    const GraphRequests after = frame({screen_x(0.0005), y}, false);
    ASSERT_TRUE(after.hover_time);
    EXPECT_TRUE(after.hover_label);
}

// The snapped sample's label box: its text at size 12, black at alpha 190
// on a light background in a box left unfilled, white on a dark one in a box
// filled (28, 31, 36) at alpha 170; outlined grey 120 on both.
TEST_F(GraphPanelHeadless, TheSnapLabelIsFilledOnlyOnADarkBackgroundAndWrittenAtSizeTwelve) {
    state.hidden_signals = {state.selected_signals[1], state.selected_signals[2]};  // Speed alone
    const float x = screen_x(0.5);
    const float y = frame_y1() - (frame_y1() - 42.0F) * static_cast<float>((500.0 + 59.94) / 1118.88);
    const auto count = [](ImU32 colour) {
        int n = 0;
        for (const ImDrawVert& v : ImGui::FindWindowByName("graph")->DrawList->VtxBuffer) n += v.col == colour;
        return n;
    };
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark);
        state.dark = dark;
        frame({-100, -100}, false);
        ASSERT_TRUE(frame({x, y}, false).hover_label);
        const ImU32 text = dark ? IM_COL32_WHITE : IM_COL32(0, 0, 0, 190);
        const auto lines = test::drawn_glyph_lines(test::lists_of("graph"), text);
        // The label in the plot, right of the signal list (whose rows name the signal too).
        const auto label = std::find_if(lines.begin(), lines.end(), [](const test::DrawnLine& l) {
            return l.text.starts_with("Engine::Speed") && l.lefts.front() > 308.0F;
        });
        ASSERT_NE(label, lines.end());
        EXPECT_NEAR(label->size, 12.0F, 0.01F);
        EXPECT_EQ(count(IM_COL32(28, 31, 36, 170)) > 0, dark) << "filled on dark only";
        EXPECT_EQ(count(IM_COL32(255, 255, 255, 230)), 0);
        EXPECT_EQ(count(IM_COL32(40, 40, 40, 170)), 0);
        EXPECT_GT(count(IM_COL32(120, 120, 120, 255)), 0) << "the outline";
    }
}

TEST_F(GraphPanelHeadless, ClickLinksTheLogAndDoubleClickAddsABookmark) {
    const ImVec2 at(screen_x(0.25), 200.0F);
    const GraphRequests r = click(at);
    ASSERT_TRUE(r.log_time);
    EXPECT_NEAR(*r.log_time, 0.25, 0.002);
    EXPECT_EQ(state.linked_time_marker, r.log_time);

    frame(at, true);
    frame(at, false);
    frame(at, true);
    frame(at, false);
    ASSERT_EQ(state.bookmarks.size(), 1U);
    EXPECT_NEAR(state.bookmarks[0].time_s, 0.25, 0.002);
    // The bookmark sits on a frame's time, to the microsecond.
    EXPECT_DOUBLE_EQ(state.bookmarks[0].time_s * 1000.0, std::round(state.bookmarks[0].time_s * 1000.0));

    // A click left of time 0 links nothing.
    state.x_range = TimeRange{-1.0, 1.0};
    frame({-100, -100}, false);
    EXPECT_FALSE(click(ImVec2(screen_x(-0.5), 200.0F)).log_time);
}

// The clicks on a plot link the log and add bookmarks only at a time of 0 or later, whatever time they are handed.
TEST_F(GraphPanelHeadless, ClicksAtANegativeTimeLinkNothingAndAddNoBookmark) {
    const GraphPanelContext context{0, frames, databases, aliases, cache, colors, false, false, true};
    const plot::Transform tr{plot::Rect{0.0F, 0.0F, 100.0F, 100.0F}, plot::Bounds{{-1.0, 1.0}, {0.0, 1.0}}};
    GraphPointer p;
    p.hovered = true;
    p.clicked = true;
    p.double_clicked = true;
    for (const auto& [time, links] : {std::pair{-0.5, false}, std::pair{0.0, true}}) {
        state.linked_time_marker.reset();
        state.bookmarks.clear();
        GraphRequests out;
        time_clicks(state, context, tr, p, time, out);
        EXPECT_EQ(out.log_time.has_value(), links) << time;
        EXPECT_EQ(state.linked_time_marker.has_value(), links) << time;
        EXPECT_EQ(state.bookmarks.size(), links ? 1U : 0U) << time;
    }
}

// A bookmark's memo, typed in the bookmarks popup, takes each character at
// once, while the field is still being typed in, and is cut to 40 columns.
TEST_F(GraphPanelHeadless, ABookmarkMemoTakesTypedTextAtOnceCutToFortyColumns) {
    state.bookmarks = {{0.25, ""}};
    frame({-100, -100}, false);
    const std::vector<ImVec2> button = test::drawn_at("graph", "(01)");
    ASSERT_EQ(button.size(), 1U);
    click(ImVec2(button[0].x + 4.0F, button[0].y + 6.0F));
    const std::vector<ImVec2> memo = test::drawn_at("##Popup", "Memo");
    ASSERT_EQ(memo.size(), 1U) << "the memo field's hint";
    const auto popup_lines = test::drawn_glyph_lines(test::lists_of("##Popup"));
    const auto number = std::find_if(popup_lines.begin(), popup_lines.end(), [](const test::DrawnLine& l) { return l.text.starts_with("01"); });
    ASSERT_NE(number, popup_lines.end()) << "the row number";
    EXPECT_NEAR(number->size, 11.0F, 0.01F) << "written at size 11";
    const ImVec2 field(memo[0].x + 4.0F, memo[0].y + 6.0F);
    click(field);

    ImGui::GetIO().AddInputCharactersUTF8("Gear ");
    frame(field, false);
    EXPECT_EQ(state.bookmarks[0].memo, "Gear ");
    ImGui::GetIO().AddInputCharactersUTF8("\uAE30\uC5B4");  // two characters of two columns each
    frame(field, false);
    EXPECT_EQ(state.bookmarks[0].memo, "Gear \uAE30\uC5B4");
    ImGui::GetIO().AddInputCharactersUTF8(std::string(40, 'x').c_str());
    frame(field, false);
    EXPECT_EQ(state.bookmarks[0].memo, "Gear \uAE30\uC5B4" + std::string(31, 'x'));
}

// A press released 4 points away is still a click on the plot; 5 points away it is not.
TEST_F(GraphPanelHeadless, APressMovedUpToFourPointsIsAClick) {
    for (const auto& [moved, click_expected] : {std::pair{4.0F, true}, std::pair{5.0F, false}}) {
        state.linked_time_marker.reset();
        const ImVec2 at(screen_x(0.25), 200.0F);
        const ImVec2 end(at.x + moved * 0.6F, at.y + moved * 0.8F);
        frame(at, false);
        frame(at, true);
        frame(end, true);
        const GraphRequests r = frame(end, false);
        frame(end, false);
        EXPECT_EQ(r.log_time.has_value(), click_expected) << moved;
        for (int i = 0; i < 30; ++i) frame({-100, -100}, false);  // no double click with the next press
    }
}

TEST_F(GraphPanelHeadless, DeltaCursorsArePlacedByClicksAndMovedByDragging) {
    state.delta_cursors_on = true;
    click(ImVec2(screen_x(0.2), 150.0F));
    click(ImVec2(screen_x(0.7), 150.0F));
    ASSERT_TRUE(state.cursors.t1 && state.cursors.t2);
    EXPECT_NEAR(*state.cursors.t1, 0.2, 0.01);
    EXPECT_NEAR(*state.cursors.t2, 0.7, 0.01);
    drag(ImVec2(screen_x(*state.cursors.t2), 150.0F), ImVec2(screen_x(0.85), 150.0F));
    EXPECT_NEAR(*state.cursors.t2, 0.85, 0.01);
    EXPECT_NEAR(*state.cursors.t1, 0.2, 0.01);
    EXPECT_FALSE(state.cursors.dragging);
    EXPECT_FALSE(state.linked_time_marker);  // cursor clicks link nothing
}

TEST_F(GraphPanelHeadless, WheelOverTheTimeAxisZoomsAroundThePointer) {
    const TimeRange before = *state.x_range;
    const GraphRequests r = frame(ImVec2(screen_x(0.5), frame_y1() + 10.0F), false, 1.0F);
    EXPECT_TRUE(r.view_changed);
    const double f = std::pow(0.82, 1.5);
    EXPECT_NEAR(state.x_range->first, 0.5 - (0.5 - before.first) * f, 0.002);
    EXPECT_NEAR(state.x_range->second, 0.5 + (before.second - 0.5) * f, 0.002);
}

// A drag along the time axis zooms time and shows the vertical-resize pointer.
TEST_F(GraphPanelHeadless, ADragOnTheTimeAxisZoomsWithTheResizePointer) {
    const TimeRange before = *state.x_range;
    const ImVec2 from(screen_x(0.5), frame_y1() + 10.0F);
    frame(from, false);
    frame(from, true);
    frame(ImVec2(from.x + 30.0F, from.y), true);
    EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_ResizeNS);
    frame(ImVec2(from.x + 30.0F, from.y), false);
    EXPECT_LT(state.x_range->second - state.x_range->first, before.second - before.first) << "dragging right zooms in";
}

// With the delta cursors on, a drag on the time axis zooms nothing, in the
// shared plot and in the stacked lanes; the wheel there still zooms time.
TEST_F(GraphPanelHeadless, WithDeltaCursorsOnADragOnTheTimeAxisLeavesTheWindow) {
    state.delta_cursors_on = true;
    for (const GraphLayoutMode mode : {GraphLayoutMode::SharedAxis, GraphLayoutMode::StackedLanes}) {
        SCOPED_TRACE(static_cast<int>(mode));
        state.layout = mode;
        state.x_range = TimeRange{0.0, 0.999};
        frame({-100, -100}, false);
        const TimeRange before = *state.x_range;
        const ImVec2 from(mode == GraphLayoutMode::StackedLanes ? lane_x(0.5) : screen_x(0.5), frame_y1() + 10.0F);
        frame(from, false);
        frame(from, true);
        frame(ImVec2(from.x + 30.0F, from.y), true);
        frame(ImVec2(from.x + 30.0F, from.y - 20.0F), true);
        frame(ImVec2(from.x + 30.0F, from.y - 20.0F), false);
        EXPECT_EQ(*state.x_range, before);
        const GraphRequests r = frame(from, false, 1.0F);
        EXPECT_TRUE(r.view_changed);
        EXPECT_LT(state.x_range->second - state.x_range->first, before.second - before.first) << "the wheel zooms in";
    }
}

// Outside live view the shared layout fits its value axis once: a time zoom
// into the ramp's middle keeps it, a layout click (the layout on show) and Fit
// fit it again, and a second log, whose values differ, gets its own.
TEST_F(GraphPanelHeadless, TheSharedValueAxisKeepsItsBoundsThroughTimeZoomsUntilAFit) {
    ASSERT_EQ(state.layout, GraphLayoutMode::SharedAxis);
    ASSERT_TRUE(state.fitted_y_range);
    const TimeRange whole = *state.fitted_y_range;
    const TimeRange before = *state.x_range;
    for (int i = 0; i < 6; ++i) frame(ImVec2(screen_x(0.5), frame_y1() + 10.0F), false, 1.0F);
    ASSERT_LT(state.x_range->second - state.x_range->first, (before.second - before.first) / 4) << "time zoomed in";
    frame({-100, -100}, false);
    EXPECT_EQ(state.fitted_y_range, whole) << "a time zoom keeps the value bounds";
    drag(ImVec2(screen_x(0.5), frame_y1() + 10.0F), ImVec2(screen_x(0.5) + 80.0F, frame_y1() + 10.0F));
    EXPECT_EQ(state.fitted_y_range, whole) << "a time pan keeps them";

    click(ImVec2(358.0F, 15.0F));  // "Shared", the layout on show
    ASSERT_EQ(state.layout, GraphLayoutMode::SharedAxis);
    ASSERT_TRUE(state.fitted_y_range);
    EXPECT_LT(state.fitted_y_range->second - state.fitted_y_range->first, (whole.second - whole.first) * 3 / 4)
        << "the layout click fits the values in the zoomed window";
    const TimeRange zoomed = *state.fitted_y_range;
    state.fit_requested = true;
    frame({-100, -100}, false);
    EXPECT_EQ(state.fitted_y_range, whole) << "Fit fits time and values to the whole log";
    EXPECT_NE(state.fitted_y_range, zoomed);

    // A second log: while the graph has nothing to fit the fitted bounds drop, then the new log's values fit.
    frames.clear();
    cache.clear();
    frame({-100, -100}, false);
    EXPECT_FALSE(state.fitted_y_range);
    std::vector<CanFrame> second;
    for (std::uint16_t i = 0; i < 1000; ++i) {
        const std::uint16_t speed = static_cast<std::uint16_t>(20000 + i);
        CanFrame f = new_can_frame(256, std::vector<std::uint8_t>{std::uint8_t(speed & 0xFF), std::uint8_t(speed >> 8), 0, 0, 0, 0, 0, 0}, 1);
        f.timestamp_us = std::uint64_t{i} * 1000;
        second.push_back(f);
    }
    frames.append(second);
    frame({-100, -100}, false);
    frame({-100, -100}, false);
    ASSERT_TRUE(state.fitted_y_range);
    EXPECT_GT(state.fitted_y_range->second, whole.second * 2) << "the new log's values";
}

// A graph emptied of its signals forgets the value bounds it fitted or was
// zoomed to: the next signal plotted is fitted as a first signal is, in the
// shared layout and when it is switched to from another.
TEST_F(GraphPanelHeadless, AnEmptiedGraphFitsItsNextSignalAsAFirstOne) {
    const GraphState before = state;
    state.selected_signals = {{1, 256, "Gear"}};
    state.fitted_y_range.reset();
    frame({-100, -100}, false);
    ASSERT_TRUE(state.fitted_y_range);
    const TimeRange first_fit = *state.fitted_y_range;  // Gear plotted alone in a fresh graph
    state = before;
    for (const GraphLayoutMode emptied_in : {GraphLayoutMode::SharedAxis, GraphLayoutMode::StackedLanes,
                                             GraphLayoutMode::ValueTiles}) {
        state.layout = GraphLayoutMode::SharedAxis;
        state.selected_signals = {{1, 256, "Speed"}};
        state.fit_requested = true;
        frame({-100, -100}, false);
        ASSERT_TRUE(state.fitted_y_range);
        ASSERT_GT(state.fitted_y_range->second, 900.0) << "Speed's values";
        state.manual_y_range = TimeRange{790.0, 1000.0};  // the user zoomed the value axis

        state.layout = emptied_in;
        state.selected_signals.clear();
        frame({-100, -100}, false);
        state.selected_signals = {{1, 256, "Gear"}};
        state.layout = GraphLayoutMode::SharedAxis;
        frame({-100, -100}, false);
        frame({-100, -100}, false);
        EXPECT_FALSE(state.manual_y_range) << int(emptied_in);
        EXPECT_EQ(state.fitted_y_range, first_fit) << int(emptied_in);
    }
}

TEST_F(GraphPanelHeadless, DraggingARowInTheSignalListReordersTheLanes) {
    state.layout = GraphLayoutMode::StackedLanes;
    frame({-100, -100}, false);
    // Rows of 24 points below the 20-point header: drag Speed (first) below Temp (second).
    const float row0 = 38.0F + 20.0F + 12.0F;
    drag(ImVec2(60.0F, row0), ImVec2(60.0F, row0 + 24.0F * 1.8F));
    ASSERT_EQ(state.selected_signals.size(), 3U);
    EXPECT_EQ(state.selected_signals[0].signal_name, "Temp");
    EXPECT_EQ(state.selected_signals[1].signal_name, "Speed");
    EXPECT_EQ(state.selected_signals[2].signal_name, "Gear");
}

// The signal list's columns start at the graph's widths, keep them while
// nobody drags, take a dragged width back into the graph's state and never
// go below their minimum.
TEST_F(GraphPanelHeadless, SignalListColumnsKeepTheirWidthsAndMinimums) {
    state.sidebar_width = 800.0F;
    state.column_widths[GraphSignalColumn::Name] = 200.0F;
    ImGui::DestroyContext();  // the table's first frame takes the graph's widths
    start_context();
    for (int i = 0; i < 3; ++i) frame({-100, -100}, false);
    GraphColumnWidths expected = default_graph_column_widths();
    expected[GraphSignalColumn::Name] = 200.0F;
    for (const auto& [column, width] : expected) {
        EXPECT_NEAR(state.column_widths.at(column), width, 0.5F) << graph_signal_column_name(column);
    }

    // The Name column's right border, dragged far to the left.
    const ImGuiTable* table = GImGui->Tables.GetByIndex(0);
    ASSERT_NE(table, nullptr);
    const float border = table->Columns[1].MaxX;
    const float y = 38.0F + 10.0F;
    drag(ImVec2(border - 1.0F, y), ImVec2(border - 150.0F, y));
    for (int i = 0; i < 3; ++i) frame({-100, -100}, false);
    EXPECT_NEAR(state.column_widths.at(GraphSignalColumn::Name), 120.0F, 0.5F) << "not below the minimum";
    // A moderate drag lands where it was dragged.
    const float border2 = GImGui->Tables.GetByIndex(0)->Columns[1].MaxX;
    drag(ImVec2(border2 - 1.0F, y), ImVec2(border2 + 59.0F, y));
    for (int i = 0; i < 3; ++i) frame({-100, -100}, false);
    EXPECT_NEAR(state.column_widths.at(GraphSignalColumn::Name), 180.0F, 2.0F);
}

// In a narrow tab the signal list takes at most its share, half the room
// beside the splitter, and gets the width it may have back in a wider tab;
// its headers and cells are written in the body font.
TEST_F(GraphPanelHeadless, TheSignalListTakesAtMostItsShareInTheBodyFont) {
    const auto list_window = []() -> ImGuiWindow* {
        for (ImGuiWindow* w : GImGui->Windows) {
            if (w->WasActive && std::string_view(w->Name).find("/graph_signal_list") != std::string_view::npos) return w;
        }
        return nullptr;
    };
    state.sidebar_width = 560.0F;
    ImGui::GetIO().DisplaySize = ImVec2(700, 500);
    for (int i = 0; i < 3; ++i) frame({-100, -100}, false);
    ASSERT_NE(list_window(), nullptr);
    EXPECT_FLOAT_EQ(list_window()->Size.x, (700.0F - 8.0F) / 2.0F);
    EXPECT_FLOAT_EQ(state.sidebar_width, 700.0F - 260.0F) << "the width the list may have is kept";
    ImGui::GetIO().DisplaySize = ImVec2(1600, 800);
    for (int i = 0; i < 3; ++i) frame({-100, -100}, false);
    EXPECT_FLOAT_EQ(list_window()->Size.x, 440.0F);

    // Every capital letter the list draws (headers "Sig", "Bus", "Val", ...;
    // names "Speed", "Temp", "Gear") at the body font's own size.
    std::map<std::pair<float, float>, const ImFontGlyph*> capitals;
    for (const ImFontGlyph& glyph : ImGui::GetFont()->Glyphs) {
        if (glyph.Visible && glyph.Codepoint >= 'A' && glyph.Codepoint <= 'Z' && glyph.Codepoint != 'X') capitals[{glyph.U0, glyph.V0}] = &glyph;
    }
    std::vector<const ImGuiWindow*> windows = {list_window()};
    for (std::size_t w = 0; w < windows.size(); ++w) {
        for (const ImGuiWindow* child : windows[w]->DC.ChildWindows) windows.push_back(child);
    }
    std::vector<float> scales;
    for (const ImGuiWindow* w : windows) {
        const ImVector<ImDrawVert>& v = w->DrawList->VtxBuffer;
        for (int i = 0; i + 2 < v.Size; ++i) {
            const auto found = capitals.find({v[i].uv.x, v[i].uv.y});
            if (found == capitals.end() || v[i + 2].uv.x != found->second->U1 || v[i + 2].uv.y != found->second->V1) continue;
            scales.push_back((v[i + 2].pos.y - v[i].pos.y) / (found->second->Y1 - found->second->Y0));
        }
    }
    ASSERT_GE(scales.size(), 9u) << "the headers and the three names";
    for (const float scale : scales) EXPECT_NEAR(scale, 1.0F, 0.01F);
}

TEST_F(GraphPanelHeadless, TheLayoutFileSizesTheHeaderSidebarAndSplitter) {
    const auto list_window = []() -> ImGuiWindow* {
        for (ImGuiWindow* w : GImGui->Windows) {
            if (w->WasActive && std::string_view(w->Name).find("/graph_signal_list") != std::string_view::npos) return w;
        }
        return nullptr;
    };
    metrics.toolbar_height = 40.0F;
    metrics.toolbar_separator_spacing = 10.0F;
    metrics.min_sidebar_width = 320.0F;
    metrics.sidebar_reserved_plot_width = 500.0F;
    metrics.splitter_width = 12.0F;
    state.sidebar_width = 900.0F;
    for (int i = 0; i < 3; ++i) frame({-100, -100}, false);
    ASSERT_NE(list_window(), nullptr);
    EXPECT_FLOAT_EQ(state.sidebar_width, 1200.0F - 500.0F) << "the plot keeps its reserved width";
    EXPECT_FLOAT_EQ(list_window()->Pos.y, 40.0F + 10.0F) << "the list starts below the header row and its separator band";
    EXPECT_FLOAT_EQ(list_window()->Size.x, (1200.0F - 12.0F) / 2.0F) << "the list's share beside a 12-point splitter";
    state.sidebar_width = 100.0F;
    for (int i = 0; i < 2; ++i) frame({-100, -100}, false);
    EXPECT_FLOAT_EQ(state.sidebar_width, 320.0F);
    EXPECT_FLOAT_EQ(list_window()->Size.x, 320.0F);
}

// The separator band below the header row holds a line over the list column
// and one over the plot column, none across the splitter between them; a
// band without height holds none.
TEST_F(GraphPanelHeadless, TheHeaderSeparatorRunsOverTheListAndThePlotButNotTheSplitter) {
    const auto on_line = [](float x, float y) {
        return test::on_fill(*ImGui::FindWindowByName("graph")->DrawList, ImVec2(x, y), ImGui::GetColorU32(ImGuiCol_Separator));
    };
    frame({-100, -100}, false);
    const float middle = 32.0F + 3.0F + 0.5F;  // the pixel row at the band's centre
    EXPECT_TRUE(on_line(150.0F, middle)) << "over the list";
    EXPECT_TRUE(on_line(700.0F, middle)) << "over the plot";
    for (const float x : {302.5F, 306.5F}) EXPECT_FALSE(on_line(x, middle)) << "across the splitter at " << x;
    EXPECT_FALSE(on_line(700.0F, middle - 2.0F));
    EXPECT_FALSE(on_line(700.0F, middle + 2.0F));

    metrics.toolbar_separator_spacing = 0.0F;
    frame({-100, -100}, false);
    for (const float x : {150.0F, 700.0F}) EXPECT_FALSE(on_line(x, 32.5F)) << "no band, no line, at " << x;
}

TEST_F(GraphPanelHeadless, EveryLayoutDrawsAndTheStackedLanesSnapPerLane) {
    for (GraphLayoutMode mode : {GraphLayoutMode::OverlayEach, GraphLayoutMode::ValueTiles, GraphLayoutMode::StackedLanes}) {
        state.layout = mode;
        frame({-100, -100}, false);
        frame(ImVec2(screen_x(0.5), 300.0F), false);
    }
    // Hover in the first lane (Speed) at 0.5 s, on its line: the readout names Speed.
    const float lane_height = (800.0F - 38.0F - (2.0F * font() + 12.0F)) / 3.0F;
    const float lane_top = 38.0F + 4.0F;
    const float lane_bottom = 38.0F + lane_height;
    const float y = lane_bottom - (lane_bottom - lane_top) * static_cast<float>(0.08 + 0.84 * (500.0 + 59.94) / 1118.88);
    const GraphRequests r = frame(ImVec2(lane_x(0.5), y), false);
    ASSERT_TRUE(r.hover_label);
    EXPECT_EQ(r.hover_label->substr(0, 13), "Engine::Speed");
}

// A lane's values fill it from 8 % above its bottom to 8 % below its top;
// its part of the axis column holds a bar in its colour and five ticks at
// each quarter of its height, labelled with the values there in size 8, the
// middle ones in its colour at 0.8.
TEST_F(GraphPanelHeadless, AStackedLaneLabelsFiveTicksInItsAxisColumn) {
    state.layout = GraphLayoutMode::StackedLanes;
    frame({-100, -100}, false);
    frame({-100, -100}, false);
    const SignalKey speed = state.selected_signals[0];
    const Rgba colour = colors.at(speed);
    const plot::Range values{-59.94, 1058.94};  // Speed 0..999, padded
    const auto lines = test::drawn_glyph_lines(test::lists_of("graph"));
    for (const double fraction : {0.0, 0.25, 0.5, 0.75, 1.0}) {
        SCOPED_TRACE(fraction);
        const double value = values.first + (fraction - 0.08) / 0.84 * (values.second - values.first);
        const std::string label = plot::format_lane_tick(values.second - values.first, value);
        const bool end = fraction == 0.0 || fraction == 1.0;
        const auto scaled = [](std::uint8_t c) { return static_cast<std::uint8_t>(std::lround(c * 0.8F)); };
        const ImU32 ink = end ? to_imgui(colour) : to_imgui(Rgba{scaled(colour.r), scaled(colour.g), scaled(colour.b), scaled(colour.a)});
        const auto inked = test::drawn_glyph_lines(test::lists_of("graph"), ink);
        const auto found = std::find_if(inked.begin(), inked.end(), [&](const test::DrawnLine& l) {
            return l.text.find(label) != std::string::npos && l.lefts.front() < kLanesX0;
        });
        ASSERT_NE(found, inked.end()) << label;
        EXPECT_NEAR(found->size, 8.0F, 0.01F);
    }
    // Sample markers: hidden at a point a pixel, shown zoomed in to 50 points.
    EXPECT_FALSE(state.lane_markers_shown);
    state.x_range = TimeRange{0.0, 0.05};
    frame({-100, -100}, false);
    EXPECT_TRUE(state.lane_markers_shown);
    // At 200 points (about 4 points a point) markers stay as they were, and when shown they are drawn.
    const auto speed_vertices = [&] {
        int n = 0;
        for (const ImDrawVert& v : ImGui::FindWindowByName("graph")->DrawList->VtxBuffer) n += v.col == to_imgui(colour);
        return n;
    };
    state.x_range = TimeRange{0.0, 0.2};
    state.lane_markers_shown = false;
    frame({-100, -100}, false);
    ASSERT_FALSE(state.lane_markers_shown);
    const int without = speed_vertices();
    frame({-100, -100}, false);
    state.lane_markers_shown = true;
    frame({-100, -100}, false);
    ASSERT_TRUE(state.lane_markers_shown);
    EXPECT_GT(speed_vertices(), without + 200 * 8) << "a filled marker at each of the 200 points";
    state.x_range = TimeRange{0.0, 0.999};
    frame({-100, -100}, false);
    // The bar: a vertical line in Speed's colour 12 points left of the lanes.
    int bar = 0;
    for (const ImDrawVert& v : ImGui::FindWindowByName("graph")->DrawList->VtxBuffer) {
        bar += v.col == to_imgui(colour) && std::abs(v.pos.x - (kLanesX0 - 12.0F)) <= 1.5F;
    }
    EXPECT_GE(bar, 4);
}

// A lane's title stands in its axis column, turned to read upwards from
// column left + 6 and band middle + 0.32 x band height.
TEST_F(GraphPanelHeadless, TheLaneTitlesReadUpwardsInTheAxisColumn) {
    state.layout = GraphLayoutMode::StackedLanes;
    frame({-100, -100}, false);
    frame({-100, -100}, false);
    const float column_left = 300.0F + 8.0F;
    const float lane_height = (800.0F - 38.0F - (2.0F * font() + 12.0F)) / 3.0F;
    for (int lane = 0; lane < 3; ++lane) {
        SCOPED_TRACE(lane);
        const float band_top = 38.0F + lane_height * static_cast<float>(lane) + 4.0F;
        const float band_bottom = 38.0F + lane_height * static_cast<float>(lane + 1);
        const float start_y = (band_top + band_bottom) / 2.0F + 0.32F * (band_bottom - band_top);
        const TitleGlyphs title = title_glyphs(lane);
        const int quads = title.quads, upwards = title.upwards;
        const std::optional<ImRect>& box = title.box;
        ASSERT_GE(quads, 10) << "the title's letters";
        EXPECT_EQ(upwards, quads) << "every letter turned to read upwards";
        ASSERT_TRUE(box.has_value());
        // The line's top at column left + 6: each glyph as far right of it as it lies below a line's top.
        EXPECT_NEAR(box->Min.x, column_left + 6.0F + title.top, 0.01F);
        EXPECT_NEAR(box->Max.x, column_left + 6.0F + title.bottom, 0.01F);
        EXPECT_LE(title.bottom, 11.0F * 14.0F / 13.0F + 0.01F) << "one line of size 11 across (the font's glyphs reach a point below its 13)";
        EXPECT_LE(box->Max.x, kLanesX0) << "inside the axis column";
        EXPECT_LE(box->Max.y, start_y + 0.5F) << "from band middle + 0.32 x band height upwards";
        EXPECT_GE(box->Min.y, band_top);
        EXPECT_GT(box->GetHeight(), 4.0F * box->GetWidth());
    }
}

// The layout file's "graph" section sizes the stacked lanes: their axis
// column is the area's fraction held between the two axis widths (either may
// be the larger), and the lanes keep the minimum plot width, reaching past the
// tab's right edge when it is wider than the room.
TEST_F(GraphPanelHeadless, TheLayoutFileSizesTheStackedAxisColumnAndLanes) {
    state.layout = GraphLayoutMode::StackedLanes;
    struct Case {
        const char* file;
        float axis_width;
        float lanes_right;
    };
    // The plot area is 892 points wide from x 308.
    const Case cases[] = {
        {R"({})", 86.0F, 1192.0F},
        {R"({"graph": {"stacked_axis_width": 120, "stacked_axis_min_width": 100, "stacked_axis_width_fraction": 0.5}})",
         120.0F, 1192.0F},
        {R"({"graph": {"stacked_axis_width_fraction": 0.09}})", 892.0F * 0.09F, 1192.0F},
        {R"({"graph": {"stacked_axis_width": 40, "stacked_axis_min_width": 30, "stacked_axis_width_fraction": 0.01}})",
         30.0F, 1192.0F},
        {R"({"graph": {"min_plot_width": 1000}})", 86.0F, 308.0F + 86.0F + 1000.0F - 8.0F},
    };
    const ImU32 fill = plot::plot_colors(false).frame_fill;
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        metrics = test::read_metrics_file("graph_layout", c.file).graph;
        frame({-100, -100}, false);
        // The first lane's frame: the filled rectangle in the frame colour from y 42.
        std::optional<ImRect> lane;
        const ImVector<ImDrawVert>& v = ImGui::FindWindowByName("graph")->DrawList->VtxBuffer;
        for (int i = 0; i + 3 < v.Size && !lane; ++i) {
            if (v[i].col == fill && v[i + 2].col == fill && v[i].uv.x == white.x && v[i].uv.y == white.y &&
                std::abs(v[i].pos.y - 42.0F) < 0.01F) {
                lane = ImRect(v[i].pos, v[i + 2].pos);
            }
        }
        ASSERT_TRUE(lane.has_value());
        EXPECT_NEAR(lane->Min.x, 308.0F + c.axis_width, 0.01F) << "the axis column's right edge";
        EXPECT_NEAR(lane->Max.x, c.lanes_right, 0.01F);
    }
}

// In the stacked lanes the wheel over one lane's axis column zooms that lane's
// values about their middle and over a lane pans its values; the time axis and
// the other lanes stay, and the lanes keep their ranges until Fit.
TEST_F(GraphPanelHeadless, TheWheelZoomsAndPansOneStackedLaneUntilFit) {
    state.layout = GraphLayoutMode::StackedLanes;
    frame({-100, -100}, false);
    const float lane_height = (800.0F - 38.0F - (2.0F * font() + 12.0F)) / 3.0F;
    const auto lane_middle = [&](int lane) { return 38.0F + lane_height * (static_cast<float>(lane) + 0.5F); };
    const TimeRange window = *state.x_range;
    const SignalKey speed{1, 256, "Speed"};
    const SignalKey temp{1, 256, "Temp"};

    // Speed (0..999) fits to -59.94..1058.94; one notch over its axis column zooms by 0.82^1.5.
    const GraphRequests zoomed = frame(ImVec2(300.0F + 8.0F + 30.0F, lane_middle(0)), false, 1.0F);
    EXPECT_TRUE(zoomed.repaint);
    ASSERT_EQ(state.lane_ranges.size(), 1u);
    ASSERT_TRUE(state.lane_ranges.contains(speed));
    const double half = 559.44 * std::pow(0.82, 1.5);
    EXPECT_NEAR(state.lane_ranges.at(speed).first, 499.5 - half, 1e-6);
    EXPECT_NEAR(state.lane_ranges.at(speed).second, 499.5 + half, 1e-6);
    EXPECT_EQ(*state.x_range, window) << "the time axis stays";
    for (int i = 0; i < 3; ++i) frame({-100, -100}, false);
    EXPECT_NEAR(state.lane_ranges.at(speed).first, 499.5 - half, 1e-6) << "kept, not refitted";

    // One notch over the Temp lane pans its values by 120 / 320 of their span.
    frame(ImVec2(screen_x(0.5), lane_middle(1)), false, 1.0F);
    ASSERT_TRUE(state.lane_ranges.contains(temp));
    const plot::Range temp_range = state.lane_ranges.at(temp);
    frame({-100, -100}, false);
    frame(ImVec2(screen_x(0.5), lane_middle(1)), false, -1.0F);
    const double span = temp_range.second - temp_range.first;
    EXPECT_NEAR(state.lane_ranges.at(temp).first, temp_range.first - span * 120.0 / 320.0, 1e-9);
    EXPECT_NEAR(state.lane_ranges.at(temp).second, temp_range.second - span * 120.0 / 320.0, 1e-9);
    EXPECT_NEAR(state.lane_ranges.at(speed).second, 499.5 + half, 1e-6) << "the other lane stays";
    EXPECT_EQ(*state.x_range, window) << "the wheel over a lane does not zoom time";
    EXPECT_FALSE(state.lane_ranges.contains(SignalKey{1, 256, "Gear"}));

    state.fit_requested = true;
    frame({-100, -100}, false);
    EXPECT_TRUE(state.lane_ranges.empty());
}

// Whether the lanes show their sample markers is counted on the drawing
// points in the window: a burst of thousands of points that the drawing
// buffer holds as a few dozen in a wide window shows them.
TEST_F(GraphPanelHeadless, LaneMarkersCountTheDrawingPointsInTheWindow) {
    std::vector<CanFrame> burst;
    for (std::uint32_t i = 0; i < 6000; ++i) {
        CanFrame f = new_can_frame(256, std::vector<std::uint8_t>{std::uint8_t(i & 0xFF), 0, 0, 0, 0, 0, 0, 0}, 1);
        f.timestamp_us = 1'000'000 + std::uint64_t{i} * 10;  // 1.0 .. 1.06 s
        burst.push_back(f);
    }
    frames.append(burst);
    state.layout = GraphLayoutMode::StackedLanes;
    state.x_range = TimeRange{0.0, 100.0};
    // Each frame decodes what its processor-time budget allows: frames are
    // drawn until the burst is in (a few, or more in a slow build).
    const auto decoded = [&] {
        const GraphSeries* found = cache.find(state.selected_signals[0]);
        return found != nullptr && found->points->size() == 7000u;
    };
    for (int i = 0; i < 3 || (i < 2000 && !decoded()); ++i) frame({-100, -100}, false);
    const GraphSeries& speed = cache.at(state.selected_signals[0]);
    ASSERT_EQ(speed.points->size(), 7000u);
    ASSERT_LT(plot::points_in_range(speed.drawing, *state.x_range), 150u) << "the burst reduced to a few points";
    EXPECT_TRUE(state.lane_markers_shown);
}

// A lane zoomed in on part of its values draws the values beyond its range
// along the edges of its band, 8 % inside the lane, not beyond them.
TEST_F(GraphPanelHeadless, AZoomedLaneKeepsItsValuesWithinItsBand) {
    state.layout = GraphLayoutMode::StackedLanes;
    frame({-100, -100}, false);
    const SignalKey speed = state.selected_signals[0];  // 0 .. 999 over 0 .. 0.999 s
    state.lane_ranges[speed] = plot::Range{400.0, 600.0};
    frame({-100, -100}, false);
    const float lane_height = (800.0F - 38.0F - (2.0F * font() + 12.0F)) / 3.0F;
    const float lane_top = 38.0F + 4.0F;
    const float lane_bottom = 38.0F + lane_height;
    const float low_edge = lane_bottom - 0.08F * (lane_bottom - lane_top);
    const float high_edge = lane_top + 0.08F * (lane_bottom - lane_top);
    int below = 0;
    int above = 0;
    int outside = 0;
    for (const ImDrawVert& v : ImGui::FindWindowByName("graph")->DrawList->VtxBuffer) {
        if (v.col != to_imgui(colors.at(speed)) || v.pos.x < kLanesX0 + 1.0F) continue;
        if (v.pos.y > low_edge + 2.0F || v.pos.y < high_edge - 2.0F) ++outside;
        if (std::abs(v.pos.y - low_edge) <= 2.0F && v.pos.x < lane_x(0.35)) ++below;
        if (std::abs(v.pos.y - high_edge) <= 2.0F && v.pos.x > lane_x(0.65)) ++above;
    }
    EXPECT_EQ(outside, 0) << "no point of the line leaves the lane's band";
    EXPECT_GT(below, 4) << "values under 400 run along the band's bottom";
    EXPECT_GT(above, 4) << "values over 600 run along the band's top";
}

// A stacked lane snaps to a sample 11 points from the pointer and not to one
// 14 points away; its title is drawn in size 11 in a lane that high.
TEST_F(GraphPanelHeadless, AStackedLaneSnapsWithinTwelvePoints) {
    state.layout = GraphLayoutMode::StackedLanes;
    frame({-100, -100}, false);
    const float lane_height = (800.0F - 38.0F - (2.0F * font() + 12.0F)) / 3.0F;
    const float lane_top = 38.0F + 4.0F;
    const float lane_bottom = 38.0F + lane_height;
    const float sample_y = lane_bottom - (lane_bottom - lane_top) * static_cast<float>(0.08 + 0.84 * (500.0 + 59.94) / 1118.88);
    for (const auto& [above, snaps] : {std::pair{11.0F, true}, std::pair{14.0F, false}}) {
        const GraphRequests r = frame(ImVec2(lane_x(0.5), sample_y - above), false);
        ASSERT_EQ(r.hover_label.has_value(), snaps) << above;
        if (!snaps) continue;
        EXPECT_EQ(r.hover_label->substr(0, 13), "Engine::Speed");
        EXPECT_NEAR(*r.hover_time, 0.5, 0.005);
    }
    const TitleGlyphs title = title_glyphs(0);
    ASSERT_GE(title.sizes.size(), 10u) << "the title's letters";
    for (const float size : title.sizes) EXPECT_NEAR(size, 11.0F, 0.01F);
}

// The tiles layout draws the scope row and one tile per signal with its
// name, last value and info line, in the scope chosen.
TEST_F(GraphPanelHeadless, ValueTilesShowTheScopeRowAndOneTilePerSignal) {
    frame({-100, -100}, false);
    auto lines = test::drawn_lines(*ImGui::FindWindowByName("graph")->DrawList);
    const auto has = [&](std::string_view wanted) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(wanted) != std::string::npos; });
    };
    // The plot's toolbar has Fit, ΔT and the bookmark button; the tiles' has none of them.
    for (const char* button : {"Fit", "(00)"}) EXPECT_TRUE(has(button)) << button << ::testing::PrintToString(lines);
    state.layout = GraphLayoutMode::ValueTiles;
    frame({-100, -100}, false);
    lines = test::drawn_lines(*ImGui::FindWindowByName("graph")->DrawList);
    for (const char* button : {"Fit", "(00)"}) EXPECT_FALSE(has(button)) << button << ::testing::PrintToString(lines);
    for (const char* part : {"Valuescope", "OverallVisible", "from0.000sto0.999s"}) {
        EXPECT_TRUE(has(part)) << part << ::testing::PrintToString(lines);
    }
    EXPECT_TRUE(has("Engine::SpeedEngine::Temp")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(has("999")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(has("rpm/unsignedint")) << ::testing::PrintToString(lines);

    // Visible scope: the last values inside the window.
    state.x_range = TimeRange{0.0, 0.5};
    state.tile_scope = ValueTileScope::Visible;
    frame({-100, -100}, false);
    lines = test::drawn_lines(*ImGui::FindWindowByName("graph")->DrawList);
    EXPECT_TRUE(has("from0.000sto0.500s")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(has("500")) << ::testing::PrintToString(lines);

    // Every signal hidden: the hint, under the scope row.
    for (const auto& key : state.selected_signals) state.hidden_signals.insert(key);
    frame({-100, -100}, false);
    lines = test::drawn_lines(*ImGui::FindWindowByName("graph")->DrawList);
    EXPECT_TRUE(has("Novisiblesignalvalues.")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(has("Valuescope")) << ::testing::PrintToString(lines);
}

// With no time window and no signal value, the Visible scope's window comes
// from the newest frame: its last 10 s while following, else 0 to 10 s at least.
TEST_F(GraphPanelHeadless, TheVisibleScopeWithoutDataTakesItsWindowFromTheNewestFrame) {
    state.layout = GraphLayoutMode::ValueTiles;
    state.tile_scope = ValueTileScope::Visible;
    for (const auto& key : state.selected_signals) state.hidden_signals.insert(key);
    state.x_range.reset();
    const auto header = [&](bool follow) {
        follow_latest = follow;
        frame({-100, -100}, false);
        const auto lines = test::drawn_lines(*ImGui::FindWindowByName("graph")->DrawList);
        const auto found = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.starts_with("from") || line.starts_with("timerange");
        });
        return found == lines.end() ? std::string() : *found;
    };
    EXPECT_EQ(header(true), "from-9.001sto0.999s");
    EXPECT_EQ(header(false), "from0.000sto10.000s");
    EXPECT_FALSE(state.x_range) << "the tiles store no window of their own";
}

// The tiles' scope buttons are framed 58 x 22 with corner radius 4: the chosen
// one light blue with a 1.2-point blue outline, the other white with a 1-point
// grey outline on a light background and near black with a light grey one on
// a dark background. A click on the other chooses it.
TEST_F(GraphPanelHeadless, TheTileScopeButtonsAreFramedAndShowTheChosenScope) {
    state.layout = GraphLayoutMode::ValueTiles;
    // Without anti-aliasing a fill covers its rectangle exactly and an outline
    // of width w around a rectangle (drawn half a point inside it) reaches w / 2 further.
    ImGui::GetStyle().AntiAliasedLines = false;
    ImGui::GetStyle().AntiAliasedFill = false;
    const auto box_of = [](ImU32 colour) {
        std::optional<ImRect> box;
        for (const ImDrawVert& v : ImGui::FindWindowByName("graph")->DrawList->VtxBuffer) {
            if (v.col != colour) continue;
            if (!box) box = ImRect(v.pos, v.pos);
            else box->Add(v.pos);
        }
        return box;
    };
    const ImU32 on_fill = IM_COL32(145, 205, 245, 255);
    const ImU32 on_outline = IM_COL32(70, 145, 205, 255);
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark);
        state.dark = dark;
        state.tile_scope = ValueTileScope::Overall;
        frame({-100, -100}, false);
        frame({-100, -100}, false);
        const ImU32 off_fill = dark ? IM_COL32(20, 20, 20, 255) : IM_COL32(255, 255, 255, 255);
        const ImU32 off_outline = dark ? IM_COL32(205, 205, 205, 255) : IM_COL32(120, 120, 120, 255);
        const std::optional<ImRect> chosen = box_of(on_fill);
        const std::optional<ImRect> chosen_outline = box_of(on_outline);
        const std::optional<ImRect> other_outline = box_of(off_outline);
        ASSERT_TRUE(chosen && chosen_outline && other_outline);
        EXPECT_NEAR(chosen->GetWidth(), 58.0F, 0.01F);
        EXPECT_NEAR(chosen->GetHeight(), 22.0F, 0.01F);
        EXPECT_NEAR(chosen_outline->GetWidth(), 57.0F + 1.2F, 0.02F) << "1.2 points";
        EXPECT_NEAR(chosen_outline->GetHeight(), 21.0F + 1.2F, 0.02F);
        EXPECT_NEAR(other_outline->GetWidth(), 57.0F + 1.0F, 0.02F) << "1 point";
        EXPECT_NEAR(other_outline->GetHeight(), 21.0F + 1.0F, 0.02F);
        EXPECT_NEAR(other_outline->Min.y, chosen_outline->Min.y + 0.1F, 0.02F) << "one row";
        EXPECT_GT(other_outline->Min.x, chosen_outline->Max.x) << "\"Visible\" right of \"Overall\"";
        if (!dark) {
            // The white fill of "Visible" inside its outline (the area around is white too, so its box is not its own).
            int inside = 0;
            for (const ImDrawVert& v : ImGui::FindWindowByName("graph")->DrawList->VtxBuffer) {
                inside += v.col == off_fill && other_outline->Contains(v.pos);
            }
            EXPECT_GT(inside, 4);
        } else {
            const std::optional<ImRect> other = box_of(off_fill);
            ASSERT_TRUE(other);
            EXPECT_NEAR(other->GetWidth(), 58.0F, 0.01F);
            EXPECT_NEAR(other->GetHeight(), 22.0F, 0.01F);
        }
        click(other_outline->GetCenter());
        EXPECT_EQ(state.tile_scope, ValueTileScope::Visible);
    }
}

// The shared plot writes its ticks and the time axis title in grey 30 on a
// light background and grey 230 on a dark one; its value axis title in black
// on light and grey 230 on dark.
TEST_F(GraphPanelHeadless, TheTicksAndAxisTitlesTakeTheirGreys) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark);
        state.dark = dark;
        frame({-100, -100}, false);
        const ImU32 ticks = dark ? IM_COL32(230, 230, 230, 255) : IM_COL32(30, 30, 30, 255);
        const ImU32 title = dark ? IM_COL32(230, 230, 230, 255) : IM_COL32(0, 0, 0, 255);
        const auto lines = test::drawn_lines(test::lists_of("graph"), ticks);
        EXPECT_TRUE(std::find(lines.begin(), lines.end(), "Time[msec]") != lines.end()) << ::testing::PrintToString(lines);
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.find("500") != std::string::npos; }))
            << "a time tick " << ::testing::PrintToString(lines);
        EXPECT_EQ(value_axis_title(title).text, "Value");
    }
}

// The value axis title: "Value" on the shared axis, "Value (Normalized)" in
// the overlay, and there the selected signal's label (naming its bus) once a
// signal is selected, whose values the ticks then show.
TEST_F(GraphPanelHeadless, TheValueAxisTitleNamesTheSelectedSignalInTheOverlay) {
    const ImU32 text_colour = plot::plot_colors(false).title;
    frame({-100, -100}, false);
    EXPECT_EQ(value_axis_title(text_colour).text, "Value");
    state.layout = GraphLayoutMode::OverlayEach;
    frame({-100, -100}, false);
    EXPECT_EQ(value_axis_title(text_colour).text, "Value(Normalized)");
    state.selected_key = SignalKey{1, 256, "Temp"};
    frame({-100, -100}, false);
    EXPECT_EQ(value_axis_title(text_colour).quads, 0) << "no longer the normalised title";
    EXPECT_EQ(value_axis_title(to_imgui(colors.at(*state.selected_key))).text, "Engine::Temp[Bus1]");
}

// Without a selected signal the overlay's value ticks give the first drawn
// signal's real values (Speed's, 0..999 rpm), not the normalised 0..1.
TEST_F(GraphPanelHeadless, TheOverlayTicksWithoutASelectionGiveTheFirstSignalsValues) {
    state.layout = GraphLayoutMode::OverlayEach;
    state.selected_key.reset();
    frame({-100, -100}, false);
    double largest = 0.0;
    int ticks = 0;
    for (const test::DrawnLine& line : test::drawn_glyph_lines(test::lists_of("graph"), plot::plot_colors(false).text)) {
        if (line.lefts.empty() || line.lefts.back() > frame_x0() || line.top < 38.0F || line.top > frame_y1()) continue;
        ++ticks;
        largest = std::max(largest, std::stod(line.text));
    }
    EXPECT_GE(ticks, 3);
    EXPECT_GT(largest, 500.0);
    EXPECT_EQ(value_axis_title(plot::plot_colors(false).title).text, "Value(Normalized)");
}

// A switch to the overlay selects the first drawn signal with points, whose
// values the overlay's axis then shows; a switch to another layout clears the
// selection.
TEST_F(GraphPanelHeadless, ASwitchToTheOverlaySelectsTheFirstDrawnSignal) {
    const auto press = [&](std::string_view label) {
        const std::vector<ImVec2> at = test::drawn_at("graph", label);
        ASSERT_EQ(at.size(), 1u) << label;
        click(ImVec2(at[0].x + 4.0F, at[0].y + 4.0F));
    };
    state.hidden_signals = {state.selected_signals[0]};  // Speed hidden
    frame({-100, -100}, false);
    press("Overlay");
    ASSERT_EQ(state.layout, GraphLayoutMode::OverlayEach);
    EXPECT_EQ(state.selected_key, state.selected_signals[1]) << "Temp, the first drawn signal";
    EXPECT_EQ(value_axis_title(to_imgui(colors.at(state.selected_signals[1]))).text, "Engine::Temp[Bus1]")
        << "its label titles the value axis";
    press("Stacked");
    ASSERT_EQ(state.layout, GraphLayoutMode::StackedLanes);
    EXPECT_FALSE(state.selected_key);
}

// The toolbar's text buttons write their labels in size 11, the bookmark
// button its count in size 12, and the delta cursors' readout its times and
// hint in size 11.
TEST_F(GraphPanelHeadless, TheToolbarWritesItsLabelsAtTheirSizes) {
    // The size the first glyph of `text` is drawn at in the toolbar row.
    const auto size_of = [](std::string_view text) {
        for (const test::DrawnLine& line : test::drawn_glyph_lines(test::lists_of("graph"))) {
            const std::size_t at = line.text.find(text);
            if (at == std::string::npos || line.top > 34.0F) continue;
            std::map<std::pair<float, float>, std::pair<const ImFontGlyph*, float>> by_corner;
            for (const ImFont* f : ImGui::GetIO().Fonts->Fonts) {
                for (const ImFontGlyph& g : f->Glyphs) by_corner.emplace(std::pair(g.U0, g.V0), std::pair(&g, f->FontSize));
            }
            for (const ImDrawVert* v = ImGui::FindWindowByName("graph")->DrawList->VtxBuffer.begin();
                 v + 2 < ImGui::FindWindowByName("graph")->DrawList->VtxBuffer.end(); ++v) {
                if (v->pos.x != line.lefts[at] || v->pos.y > 34.0F) continue;
                const auto found = by_corner.find({v->uv.x, v->uv.y});
                if (found == by_corner.end() || found->second.first->Codepoint != static_cast<unsigned>(text[0])) continue;
                const ImFontGlyph& g = *found->second.first;
                return (v[2].pos.y - v[0].pos.y) / (g.Y1 - g.Y0) * found->second.second;
            }
        }
        return 0.0F;
    };
    state.delta_cursors_on = true;
    state.cursors.t1 = 0.25;
    frame({-100, -100}, false);
    for (const char* label : {"Shared", "Overlay", "Fit"}) EXPECT_NEAR(size_of(label), 11.0F, 0.01F) << label;
    EXPECT_NEAR(size_of("(00)"), 12.0F, 0.01F);
    EXPECT_NEAR(size_of("T10.250000s"), 11.0F, 0.01F);
    EXPECT_NEAR(size_of("clickgraphtosetT2"), 11.0F, 0.01F);
}

// The toolbar row starts the side margin right of its area (right of the
// list and the splitter) and the content offset below the tab's top, its
// buttons the button height tall, and ends the margin before the right edge.
TEST_F(GraphPanelHeadless, TheToolbarRowFollowsTheLayoutFileMarginOffsetAndButtonHeight) {
    ImGui::GetStyle().AntiAliasedLines = false;
    ImGui::GetStyle().AntiAliasedFill = false;
    struct Case {
        float margin, offset, height;
    };
    for (const Case& c : {Case{6.0F, 0.0F, 22.0F}, Case{20.0F, 5.0F, 30.0F}}) {
        SCOPED_TRACE(c.margin);
        metrics.toolbar_side_margin = c.margin;
        metrics.toolbar_content_offset_y = c.offset;
        metrics.toolbar_button_height = c.height;
        frame({-100, -100}, false);
        frame({-100, -100}, false);
        // The buttons' light grey fills (the disabled export's faded too), above the plot.
        std::optional<ImRect> box;
        for (const ImDrawVert& v : ImGui::FindWindowByName("graph")->DrawList->VtxBuffer) {
            const ImVec4 colour = ImGui::ColorConvertU32ToFloat4(v.col);
            if (std::abs(colour.x * 255.0F - 245.0F) > 0.5F || colour.x != colour.y || colour.y != colour.z || v.pos.y > 40.0F) continue;
            if (!box) box = ImRect(v.pos, v.pos);
            else box->Add(v.pos);
        }
        ASSERT_TRUE(box);
        EXPECT_NEAR(box->Min.x, 300.0F + 8.0F + c.margin, 0.01F);
        EXPECT_NEAR(box->Max.x, 1200.0F - c.margin, 0.01F);
        EXPECT_NEAR(box->Min.y, c.offset, 0.01F);
        EXPECT_NEAR(box->GetHeight(), c.height, 0.01F);
    }
}

// The bookmark button opens its popup below itself, 300 points wide also
// without bookmarks; a second click on it closes the popup. The table of one
// bookmark is one row of 22 tall, not the 220 it may grow to.
TEST_F(GraphPanelHeadless, TheBookmarkPopupOpensBelowItsButtonAndASecondClickClosesIt) {
    frame({-100, -100}, false);
    const std::vector<ImVec2> label = test::drawn_at("graph", "(00)");
    ASSERT_EQ(label.size(), 1U);
    const ImVec2 at(label[0].x + 4.0F, label[0].y + 4.0F);
    click(at);
    ASSERT_EQ(GImGui->OpenPopupStack.size(), 1);
    const ImGuiWindow* popup = GImGui->OpenPopupStack[0].Window;
    ASSERT_NE(popup, nullptr);
    // Below the button (the toolkit keeps a point between them), kept inside the screen near its right edge.
    EXPECT_GE(popup->Pos.y, metrics.toolbar_button_height);
    EXPECT_LE(popup->Pos.y, metrics.toolbar_button_height + 1.0F);
    EXPECT_LT(popup->Pos.x, label[0].x);
    EXPECT_LE(popup->Pos.x + popup->Size.x, 1200.0F);
    EXPECT_NEAR(popup->Size.x, 300.0F + 2.0F * popup->WindowPadding.x, 0.01F);
    // The hint 2 points under the heading's line.
    const std::vector<ImVec2> heading = test::drawn_at("##Popup_", "Bookmarks (0/99)");
    const std::vector<ImVec2> hint = test::drawn_at("##Popup_", "Double-click the graph to add one.");
    ASSERT_EQ(heading.size(), 1U);
    ASSERT_EQ(hint.size(), 1U);
    EXPECT_NEAR(hint[0].y - heading[0].y, ImGui::GetFontSize() + 2.0F, 0.01F);
    click(at);
    for (int i = 0; i < 5; ++i) frame({-100, -100}, false);
    EXPECT_TRUE(GImGui->OpenPopupStack.empty()) << "the second click closes it";

    state.bookmarks = {{0.25, "Gear"}};
    click(at);
    ASSERT_EQ(GImGui->OpenPopupStack.size(), 1);
    frame({-100, -100}, false);
    std::optional<ImRect> table;
    float row_height = 0.0F;  // the last row's, here the only one: its memo field 20 high fits in it
    for (int i = 0; i < GImGui->Tables.GetMapSize(); ++i) {
        const ImGuiTable* t = GImGui->Tables.TryGetMapData(i);
        if (t != nullptr && t->ColumnsCount == 4 && t->OuterWindow == GImGui->OpenPopupStack[0].Window) {
            table = t->OuterRect;
            row_height = t->RowPosY2 - t->RowPosY1;
        }
    }
    ASSERT_TRUE(table);
    EXPECT_NEAR(row_height, 22.0F, 0.01F);
    EXPECT_NEAR(table->GetHeight(), 22.0F, 0.01F);
    EXPECT_NEAR(table->GetWidth(), 300.0F, 0.01F);
}

// Each toolbar button takes exactly its area: the collapse button, Fit and
// ΔT 22 points wide, the four layout buttons 45 (their labels centred in
// it, however wide), the icon buttons 22, all as high as the toolbar's
// button height.
TEST_F(GraphPanelHeadless, TheToolbarButtonsTakeExactlyTheirAreas) {
    // The fills of the light and the selected toolbar buttons in the toolbar row, left to right.
    const auto button_boxes = [] {
        // Each fill is one run of vertices in its colour: solid inside, clear on its outer edge.
        std::vector<ImRect> boxes;
        const ImU32 plain = to_imgui(palette::button_fill);
        const ImU32 on = to_imgui(palette::button_on_fill);
        bool in_run = false;
        for (const ImDrawVert& v : ImGui::FindWindowByName("graph")->DrawList->VtxBuffer) {
            const ImU32 rgb = v.col & ~IM_COL32_A_MASK;
            const bool fill = (rgb == (plain & ~IM_COL32_A_MASK) || rgb == (on & ~IM_COL32_A_MASK)) && v.pos.y < 40.0F;
            const bool solid = fill && (v.col == plain || v.col == on);
            if (solid && (!in_run || boxes.empty())) boxes.emplace_back(v.pos, v.pos);
            if (solid) boxes.back().Add(v.pos);
            in_run = fill && (in_run || solid);
        }
        std::sort(boxes.begin(), boxes.end(), [](const ImRect& a, const ImRect& b) { return a.Min.x < b.Min.x; });
        // The fill's solid part lies half a point inside the frame.
        for (ImRect& box : boxes) box.Expand(0.5F);
        return boxes;
    };
    for (const float height : {26.0F, 18.0F}) {
        SCOPED_TRACE(height);
        metrics.toolbar_button_height = height;
        frame({-100, -100}, false);
        frame({-100, -100}, false);
        const std::vector<ImRect> boxes = button_boxes();
        ASSERT_GE(boxes.size(), 9u);
        const float widths[] = {22.0F, 45.0F, 45.0F, 45.0F, 45.0F, 22.0F, 22.0F};
        for (std::size_t i = 0; i < std::size(widths); ++i) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(boxes[i].GetWidth(), widths[i], 0.01F);
            EXPECT_NEAR(boxes[i].GetHeight(), height, 0.01F);
        }
        EXPECT_NEAR(boxes.back().GetWidth(), 22.0F, 0.01F) << "the background switch";
        EXPECT_NEAR(boxes.back().GetHeight(), height, 0.01F) << "the background switch";
        // "Overlay" is about as wide as its 45 points: it starts less than the frame padding in, not cut at its right.
        bool label_found = false;
        for (const test::DrawnLine& line : test::drawn_glyph_lines(test::lists_of("graph"))) {
            const std::size_t at = line.text.find("Overlay");
            if (at == std::string::npos || line.top > 40.0F) continue;
            label_found = true;
            EXPECT_GT(line.lefts[at], boxes[2].Min.x);
            EXPECT_LT(line.lefts[at] - boxes[2].Min.x, ImGui::GetStyle().FramePadding.x - 1.0F);
        }
        EXPECT_TRUE(label_found);
    }
}

// The value axis title reads upwards from the plot area's left + 6, centred
// on the frame: "Value" at size 12 in the text colour on the shared axis,
// "Value (Normalized)" at size 10 in the overlay, and there the selected
// signal's label at size 10 in its colour.
TEST_F(GraphPanelHeadless, TheValueAxisTitleReadsUpwardsAtTheLeftMiddle) {
    struct Case {
        GraphLayoutMode layout;
        std::optional<SignalKey> selected;
        std::size_t letters;  // without blanks
        float size;
    };
    const Case cases[] = {
        {GraphLayoutMode::SharedAxis, std::nullopt, 5, 12.0F},
        {GraphLayoutMode::OverlayEach, std::nullopt, 17, 10.0F},
        {GraphLayoutMode::OverlayEach, SignalKey{1, 256, "Temp"}, 18, 10.0F},  // "Engine::Temp [Bus 1]"
    };
    const float frame_top = 42.0F;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.layout) * 10 + (c.selected ? 1 : 0));
        state.layout = c.layout;
        state.selected_key = c.selected;
        frame({-100, -100}, false);
        const ImU32 colour = c.selected ? to_imgui(colors.at(*c.selected)) : plot::plot_colors(false).title;
        const TitleGlyphs title = axis_title_glyphs(colour, frame_top, frame_y1());
        ASSERT_EQ(static_cast<std::size_t>(title.quads), c.letters);
        EXPECT_EQ(title.upwards, title.quads) << "every letter turned to read upwards";
        for (const float size : title.sizes) EXPECT_NEAR(size, c.size, 0.01F);
        ASSERT_TRUE(title.box.has_value());
        EXPECT_NEAR(title.box->Min.x, 308.0F + 6.0F + title.top, 0.01F) << "the line's top at the left + 6";
        EXPECT_NEAR((title.box->Min.y + title.box->Max.y) / 2.0F, (frame_top + frame_y1()) / 2.0F, 2.0F)
            << "centred on the frame";
        EXPECT_GT(title.box->GetHeight(), 2.0F * title.box->GetWidth());
    }
}

// The wheel inside the shared plot shifts the values by span x turn / frame
// height, which the user then keeps, and leaves time alone; in the overlay it
// does nothing there nor over the value axis. Over the time axis it zooms
// time in both.
TEST_F(GraphPanelHeadless, TheWheelInTheSharedPlotShiftsTheValuesAndInTheOverlayDoesNothing) {
    const TimeRange window = *state.x_range;
    ASSERT_TRUE(state.fitted_y_range);
    const TimeRange fitted = *state.fitted_y_range;
    const double height = frame_y1() - 42.0F;
    frame(ImVec2(screen_x(0.5), 300.0F), false, 1.0F);
    EXPECT_EQ(*state.x_range, window) << "time stays";
    ASSERT_TRUE(state.manual_y_range);
    const double d = (fitted.second - fitted.first) * 120.0 / height;
    EXPECT_NEAR(state.manual_y_range->first, fitted.first + d, 1e-6);
    EXPECT_NEAR(state.manual_y_range->second, fitted.second + d, 1e-6);
    frame({-100, -100}, false);
    EXPECT_NEAR(state.manual_y_range->first, fitted.first + d, 1e-6) << "kept";
    state.fit_requested = true;
    frame({-100, -100}, false);
    EXPECT_FALSE(state.manual_y_range) << "until Fit";

    state.layout = GraphLayoutMode::OverlayEach;
    frame({-100, -100}, false);
    for (const ImVec2 at : {ImVec2(screen_x(0.5), 300.0F), ImVec2(340.0F, 300.0F)}) {
        frame(at, false, 1.0F);
        frame({-100, -100}, false);
        EXPECT_EQ(*state.x_range, window);
        EXPECT_FALSE(state.manual_y_range);
    }
    frame(ImVec2(screen_x(0.5), frame_y1() + 10.0F), false, 1.0F);
    EXPECT_LT(state.x_range->second - state.x_range->first, window.second - window.first) << "the time axis zooms";
}

// The Log Monitor's selected range is highlighted: a band between the lines
// "Range Start" and "Range End", whichever order its ends come in; an end that
// is not a number, or a range of no width, draws nothing.
TEST_F(GraphPanelHeadless, ASelectedRangeIsABandBetweenItsStartAndEndLines) {
    const auto band_vertices = [] {
        int count = 0;
        for (const ImDrawVert& v : ImGui::FindWindowByName("graph")->DrawList->VtxBuffer) count += v.col == IM_COL32(80, 190, 255, 74);
        return count;
    };
    for (const TimeRange& band : {TimeRange{0.2, 0.6}, TimeRange{0.6, 0.2}}) {
        state.range_band = band;
        frame({-100, -100}, false);
        const std::vector<ImVec2> start = test::drawn_at("graph", "Range Start");
        const std::vector<ImVec2> end = test::drawn_at("graph", "Range End");
        ASSERT_EQ(start.size(), 1u);
        ASSERT_EQ(end.size(), 1u);
        EXPECT_NEAR(start[0].x, screen_x(0.2) + 3.0F, 1.5F);
        EXPECT_NEAR(end[0].x, screen_x(0.6) + 3.0F, 1.5F);
        EXPECT_GT(band_vertices(), 0);
    }
    for (const TimeRange& band : {TimeRange{0.4, 0.4}, TimeRange{std::nan(""), 0.6}}) {
        state.range_band = band;
        frame({-100, -100}, false);
        EXPECT_FALSE(test::drawn("graph", "Range Start"));
        EXPECT_EQ(band_vertices(), 0);
    }
}

TEST_F(GraphPanelHeadless, WithoutADbcOnlyTheHintIsShown) {
    databases.clear();
    const GraphRequests r = frame(ImVec2(600, 400), false);
    EXPECT_FALSE(r.hover_time);
    const auto lines = test::drawn_lines(*ImGui::FindWindowByName("graph")->DrawList);
    EXPECT_EQ(lines, std::vector<std::string>{"LoadDBCandselectsignalstoplot."});
}

// Every signal hidden: the lanes give way to a hint, while the shared and
// overlay layouts keep an empty plot with its axes over the time window.
TEST_F(GraphPanelHeadless, EverySignalHiddenShowsTheLaneHintOrAnEmptyPlot) {
    for (const auto& key : state.selected_signals) state.hidden_signals.insert(key);
    const auto drawn = [&] {
        const auto lines = test::drawn_lines(*ImGui::FindWindowByName("graph")->DrawList);
        std::string all;
        for (const std::string& line : lines) all += line + "|";
        return all;
    };
    struct Case {
        GraphLayoutMode mode;
        bool hint;
    };
    for (const Case c : {Case{GraphLayoutMode::StackedLanes, true}, Case{GraphLayoutMode::SharedAxis, false},
                         Case{GraphLayoutMode::OverlayEach, false}}) {
        state.layout = c.mode;
        frame({-100, -100}, false);
        const std::string text = drawn();
        EXPECT_EQ(text.find("Novisiblegraphsamples.") != std::string::npos, c.hint) << int(c.mode) << ": " << text;
        EXPECT_EQ(text.find("Time[msec]") != std::string::npos, !c.hint) << int(c.mode) << ": " << text;
    }
}

TEST_F(GraphPanelHeadless, SignalsTheDbcLacksAreNamedInOneWarningAndNotPlotted) {
    state.selected_signals.insert(state.selected_signals.begin() + 1, SignalKey{1, 256, "Boost"});
    state.selected_signals.push_back({1, 0x300, "Pressure"});
    state.selected_signals.push_back({5, 0x300, "NoDbcOnThisBus"});
    const GraphRequests first = frame({-100, -100}, false);
    ASSERT_TRUE(first.warning);
    EXPECT_EQ(*first.warning, "2 graph signals are not found in the loaded DBC files and not plotted: Boost (Bus 1, 0x100), "
                              "Pressure (Bus 1, 0x300)");
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(frame({-100, -100}, false).warning) << "warned again on frame " << i;
    // The known signals keep their colours and series; the unknown ones get no series.
    EXPECT_TRUE(cache.find(SignalKey{1, 256, "Temp"}));
    EXPECT_FALSE(cache.find(SignalKey{1, 256, "Boost"}));

    state.selected_signals.push_back({1, 256, "Oil"});
    const GraphRequests added = frame({-100, -100}, false);
    ASSERT_TRUE(added.warning);
    EXPECT_EQ(*added.warning, "1 graph signal is not found in the loaded DBC files and not plotted: Oil (Bus 1, 0x100)");
}

}  // namespace
}  // namespace narvo
