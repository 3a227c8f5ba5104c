// Narrow windows in the real window on a virtual X display of its own, with a
// DBC on Bus 1 and a log of its messages and error frames loaded, each tab
// where a user first sees it: the Signal Tree's Id, Min and Max keep readable
// widths and the table scrolls sideways; the Signal Graph's value labels stand
// apart and its dark plot's crosshair is blended premultiplied; the top panel stays one row; the App Builder's toolbar buttons hold
// their texts and its Inspector can be read to its end; an error row's text
// stops at the Log Monitor's edge and shows whole in its hover text. Each
// screen is kept for a look (see support/kept_screens.hpp).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/analyzer_app.hpp"
#include "app/log_loading.hpp"
#include "app/dock/state.hpp"
#include "app_builder/factory.hpp"
#include "app/window/glfw_window.hpp"
#include "dbc/database.hpp"
#include "support/asc_writer.hpp"
#include "support/dbc_fixtures.hpp"
#include "support/drawn_text.hpp"
#include "support/kept_screens.hpp"
#include "support/window_app.hpp"
#include "support/xvfb_window.hpp"
#include "views/signal_tree/columns.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The engine DBC with two more signals of EngineData and a brake message.
const std::string kNarrowWindowDbc = std::string(test::kEngineRampDbc) +
                                     R"( SG_ TorqueRequest : 16|16@1- (0.1,0) [-3276.8|3276.7] "Nm" ECU
 SG_ CoolantTemperature : 32|8@1+ (1,-40) [-40|215] "degC" ECU

BO_ 512 BrakeStatus: 4 ECU
 SG_ BrakePressure : 0|16@1+ (0.1,0) [0|6553.5] "bar" ECU
)";

// 10 s on Bus 1: EngineData every 10 ms (the speed ramping up to 8,000 rpm,
// the torque from -2,000 to 2,000 Nm), BrakeStatus every 20 ms, and an error
// frame every second, 50 us after an EngineData frame, the last among the
// log's last rows.
void write_log(const fs::path& path) {
    test::AscWriter log(path);
    for (int i = 0; i < 1000; ++i) {
        const double t = 0.01 * (i + 1);
        const unsigned speed = static_cast<unsigned>(i * 32);  // 0.25 rpm a step
        const auto torque = static_cast<std::uint16_t>(static_cast<std::int16_t>(-20000 + i * 40));
        log.frame(t, 1, 0x100, speed & 0xFF, speed >> 8, torque & 0xFF, torque >> 8, 40 + i % 100, 0, 0, 0);
        if (i % 2 == 0) log.frame(t + 0.001, 1, 0x200, i % 256, 0x10, 0, 0);
        if (i % 100 == 98) log.error_frame(t + 0.00005, 1);
    }
}

// A name as the glyph reader finds it: blanks and underscores draw no glyph of their own line.
std::string without_blanks(std::string name) {
    std::erase(name, ' ');
    std::erase(name, '_');
    return name;
}

// A run of glyphs on one drawn line with no wide gap inside: one label.
struct DrawnLabel {
    std::string text;
    float left = 0;
    float right = 0;  // the left of its last glyph
    float top = 0;
    float size = 0;
};

std::vector<DrawnLabel> drawn_labels(const std::vector<const ImDrawList*>& lists) {
    std::vector<DrawnLabel> labels;
    for (const test::DrawnLine& line : test::drawn_glyph_lines(lists)) {
        for (std::size_t i = 0; i < line.text.size(); ++i) {
            if (i == 0 || line.lefts[i] - line.lefts[i - 1] > line.size * 1.5f) {
                labels.push_back({{}, line.lefts[i], line.lefts[i], line.top, line.size});
            }
            labels.back().text += line.text[i];
            labels.back().right = line.lefts[i];
        }
    }
    return labels;
}

// The box of every glyph drawn in the lists (any font, any character).
std::vector<ImRect> glyph_boxes(const std::vector<const ImDrawList*>& lists) {
    std::set<std::pair<float, float>> corners;
    for (const ImFont* font : ImGui::GetIO().Fonts->Fonts) {
        for (const ImFontGlyph& glyph : font->Glyphs) {
            if (glyph.Visible) corners.emplace(glyph.U0, glyph.V0);
        }
    }
    std::vector<ImRect> boxes;
    for (const ImDrawList* list : lists) {
        const ImVector<ImDrawVert>& v = list->VtxBuffer;
        for (int i = 0; i + 3 < v.Size; i += 4) {
            if (corners.contains({v[i].uv.x, v[i].uv.y}) && v[i].uv.x != v[i + 2].uv.x) boxes.emplace_back(v[i].pos, v[i + 2].pos);
        }
    }
    return boxes;
}

// Two glyphs drawn over each other by more than a point each way, if any.
std::optional<std::pair<ImRect, ImRect>> overlapping_glyphs(const std::vector<const ImDrawList*>& lists) {
    std::vector<ImRect> boxes = glyph_boxes(lists);
    std::ranges::sort(boxes, {}, [](const ImRect& r) { return r.Min.x; });
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        for (std::size_t j = i + 1; j < boxes.size() && boxes[j].Min.x < boxes[i].Max.x - 1.0f; ++j) {
            const float across = std::min(boxes[i].Max.y, boxes[j].Max.y) - std::max(boxes[i].Min.y, boxes[j].Min.y);
            if (across > 1.0f) return std::pair{boxes[i], boxes[j]};
        }
    }
    return std::nullopt;
}

// The table drawn in a window whose name holds `part`.
ImGuiTable* table_in(std::string_view part) {
    ImGuiContext& g = *GImGui;
    for (int i = 0; i < g.Tables.GetMapSize(); ++i) {
        ImGuiTable* table = g.Tables.TryGetMapData(i);
        if (table != nullptr && table->OuterWindow != nullptr && table->OuterWindow->Active &&
            std::string_view(table->OuterWindow->Name).find(part) != std::string_view::npos) {
            return table;
        }
    }
    return nullptr;
}

class NarrowWindow : public test::XvfbWindowTest {
protected:
    void SetUp() override {
        test::XvfbWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        keep_ = test::kept_screens_folder(dir_);
        write_log(dir_ / "engine.asc");
    }

    // The app with the DBC on Bus 1 and the log loaded.
    void load(AnalyzerApp& app) {
        const auto database = test::dbc_from_text(kNarrowWindowDbc, "engine.dbc");
        ASSERT_TRUE(database);
        app.buses.set_database(1, database);
        test::use_one_simulated_input(app, dir_ / "temp");
        start_log_load_from_path(app, dir_ / "engine.asc");
        ASSERT_TRUE(test::settle_log_load(app));
    }

    // Runs the window at `size` until `step` returns true after a frame (asked
    // from the sixth frame on), keeps that frame as `shot` and closes the
    // window. False when it did not get there within a minute.
    bool run(AnalyzerApp& app, ImVec2 size, const std::string& shot, const std::function<bool()>& step) {
        bool done = false;
        const auto give_up = std::chrono::steady_clock::now() + 60s;
        WindowTestHooks hooks;
        hooks.screenshot = dir_ / "last.png";  // frames are drawn without waiting for input
        hooks.frames = 1'000'000;              // an upper bound: the step ends the run
        hooks.after_frame = [&](int frame) {
            if (frame < 6 || done) return;
            done = step();
            if (done) (void)test::write_png(test::read_back_buffer(), keep_ / shot);
            if (done || std::chrono::steady_clock::now() > give_up) {
                app.exit_confirmed = true;
                glfwSetWindowShouldClose(glfwGetCurrentContext(), GLFW_TRUE);
            }
        };
        WindowOptions options;
        options.title = "Narvo [narrow]";
        options.width = size.x;
        options.height = size.y;
        EXPECT_EQ(run_analyzer_window(app, options, hooks), 0);
        return done;
    }

    fs::path keep_;
};

// The Signal Tree at 640 x 480 (beside the Log Monitor, as the window opens):
// Id, Min and Max keep their readable minimum widths, so a bit range and a
// value show whole, and the table scrolls sideways to Max.
TEST_F(NarrowWindow, SignalTreeKeepsIdMinAndMaxReadableAndScrollsSideways) {
    AnalyzerApp app;
    load(app);
    if (HasFatalFailure()) return;
    app.signal_tree.tree.expanded_messages.insert({1, 0x100});
    const auto table = [] { return table_in("SignalView(1)"); };
    // Whether `text` is drawn whole inside the column that holds it and inside the table's visible part.
    const auto whole = [&](std::string_view text) {
        const ImGuiTable* t = table();
        for (const ImVec2 at : test::drawn_at("SignalView(1)", text)) {
            const float end = at.x + ImGui::CalcTextSize(std::string(text).c_str()).x;
            for (int c = 0; c < t->ColumnsCount; ++c) {
                const ImGuiTableColumn& column = t->Columns[c];
                if (at.x >= column.MinX && at.x < column.MaxX) {
                    return end <= column.MaxX + 0.5f && end <= t->InnerWindow->InnerClipRect.Max.x + 0.5f;
                }
            }
        }
        return false;
    };
    std::vector<std::string> failures;
    std::string last_scroll;
    int stage = 0;
    const bool done = run(app, ImVec2(640, 480), "signal_tree_640.png", [&] {
        const ImGuiTable* t = table();
        if (t == nullptr || (stage == 0 && !test::drawn("SignalView(1)", "TorqueRequest"))) return false;
        if (stage == 0) {
            for (const int c : {2, 3, 4}) {
                const float minimum = signal_column_min_width(static_cast<SignalColumn>(c));
                if (t->Columns[c].WidthGiven < minimum - 0.5f) {
                    failures.push_back(fmt::format("column {} is {} wide, below its minimum {}", c, t->Columns[c].WidthGiven, minimum));
                }
            }
            if (t->InnerWindow->ScrollMax.x <= 0) failures.push_back("the table does not scroll sideways");
            for (const char* text : {"Id(h)", "16[b16-31]", "Min", "-2000.00"}) {
                if (!whole(text)) failures.push_back(fmt::format("\"{}\" is not drawn whole before scrolling", text));
            }
            // Scrolled sideways to its end, as its scrollbar dragged to the right does.
            ImGui::SetScrollX(t->InnerWindow, t->InnerWindow->ScrollMax.x);
            stage = 1;
            return false;
        }
        if (t->InnerWindow->Scroll.x < t->InnerWindow->ScrollMax.x - 1.0f) {
            last_scroll = fmt::format("{} of {}", t->InnerWindow->Scroll.x, t->InnerWindow->ScrollMax.x);
            return false;
        }
        for (const char* text : {"Max", "1996.00"}) {
            if (!whole(text)) failures.push_back(fmt::format("\"{}\" is not drawn whole once scrolled", text));
        }
        return true;
    });
    EXPECT_TRUE(done) << "stopped at stage " << stage << ", scrolled " << last_scroll;
    for (const std::string& failure : failures) ADD_FAILURE() << failure;
}

// The Signal Graph's value labels stand at least a label's height apart,
// however short the plot: fewer ticks where there is less room.
TEST_F(NarrowWindow, SignalGraphValueLabelsStandApart) {
    for (const ImVec2 size : {ImVec2(640, 480), ImVec2(800, 600), ImVec2(1000, 700)}) {
        SCOPED_TRACE(fmt::format("{} x {}", size.x, size.y));
        AnalyzerApp app;
        load(app);
        if (HasFatalFailure()) return;
        app.signal_graphs.graph(1).selected_signals = {SignalKey{1, 0x100, "EngineSpeed"}};
        std::vector<DrawnLabel> values;
        const bool done = run(app, size, fmt::format("graph_{}.png", size.x), [&] {
            const std::vector<DrawnLabel> labels = drawn_labels(test::lists_of("SignalGraph(1)"));
            // The value axis title reads upwards at the plot's left.
            const std::optional<float> title_left = test::upward_glyphs_left(test::lists_of("SignalGraph(1)"));
            if (!title_left) return false;
            const auto is_number = [](const DrawnLabel& label) {
                return label.text.find_first_not_of("-.0123456789") == std::string::npos;
            };
            // The time labels: the lowest row of numbers right of the title; the first of them starts the plot.
            std::optional<float> time_top;
            for (const DrawnLabel& label : labels) {
                if (is_number(label) && label.left > *title_left) time_top = std::max(time_top.value_or(label.top), label.top);
            }
            if (!time_top) return false;
            float time_left = FLT_MAX;
            for (const DrawnLabel& label : labels) {
                if (is_number(label) && label.top == *time_top) time_left = std::min(time_left, label.left);
            }
            // The labels between the axis title and the plot, above the time labels.
            values.clear();
            for (const DrawnLabel& label : labels) {
                if (is_number(label) && label.left > *title_left && label.left < time_left && label.top != *time_top) values.push_back(label);
            }
            return !values.empty();
        });
        ASSERT_TRUE(done) << "no value label drawn";
        std::ranges::sort(values, {}, &DrawnLabel::top);
        for (std::size_t i = 1; i < values.size(); ++i) {
            EXPECT_GE(values[i].top - values[i - 1].top, values[i].size)
                << "\"" << values[i - 1].text << "\" and \"" << values[i].text << "\" overlap";
        }
        if (size.y >= 700) {
            EXPECT_GE(values.size(), 2u) << "a plot with room shows more than one value label";
        }
    }
}

// The hover crosshair on a dark plot is the premultiplied (234, 234, 234)
// at alpha 210: across its 1.35-point line it adds about 1.35 x (234 - 0.82
// x the plot's 12) = 302 to the red of a row, where the same numbers blended
// as a straight colour would add 1.35 x (193 - 0.82 x 12) = 247. Read on
// rows and columns the plot's grid leaves dark, before and after the pointer
// came into the plot.
TEST_F(NarrowWindow, TheDarkPlotsCrosshairIsBlendedPremultiplied) {
    AnalyzerApp app;
    load(app);
    if (HasFatalFailure()) return;
    app.signal_graphs.graph(1).selected_signals = {SignalKey{1, 0x100, "EngineSpeed"}};
    app.signal_graphs.graph(1).dark = true;
    std::optional<test::BackBuffer> before;
    std::optional<ImVec2> pointer;
    int moved_at = 0;
    float best = 0.0f;
    const bool done = run(app, ImVec2(1280, 800), "dark_crosshair.png", [&] {
        const ImGuiWindow* graph = test::window_named("SignalGraph(1)");
        if (graph == nullptr || !test::upward_glyphs_left(test::lists_of("SignalGraph(1)"))) return false;
        if (!before) {
            glfwSetCursorPos(glfwGetCurrentContext(), 2.0, 2.0);
            if (++moved_at < 20) return false;  // the plot settles with the pointer away
            before = test::read_back_buffer();
            // The pointer goes to the middle of the longest dark run of a row in the plot, then of its column:
            // away from the grid and the signal's line.
            const auto dark_middle = [&](int x0, int y0, int dx, int dy, int n) {
                int best_start = 0, best_length = 0, start = 0;
                for (int i = 0; i <= n; ++i) {
                    const bool dark = i < n && before->at(x0 + dx * i, y0 + dy * i)[0] <= 20;
                    if (!dark) {
                        if (i - start > best_length) best_start = start, best_length = i - start;
                        start = i + 1;
                    }
                }
                return best_start + best_length / 2;
            };
            const int row = static_cast<int>(graph->Pos.y + graph->Size.y * 0.6f);
            const int x0 = static_cast<int>(graph->Pos.x + graph->Size.x * 0.6f);
            const int px = x0 + dark_middle(x0, row, 1, 0, static_cast<int>(graph->Size.x * 0.3f));
            const int y0 = static_cast<int>(graph->Pos.y + graph->Size.y * 0.45f);
            const int py = y0 + dark_middle(px, y0, 0, 1, static_cast<int>(graph->Size.y * 0.3f));
            pointer = ImVec2(static_cast<float>(px), static_cast<float>(py));
            glfwSetCursorPos(glfwGetCurrentContext(), pointer->x, pointer->y);
            moved_at = 0;
            return false;
        }
        if (++moved_at < 10) return false;
        const test::BackBuffer after = test::read_back_buffer();
        const auto dark = [](std::array<int, 3> p) { return p[0] <= 20; };
        // The line's added red across 7 pixels at the strongest change, where all of them were dark.
        const auto added = [&](int x0, int y0, int dx, int dy) {
            int peak = 0;
            int peak_at = -1;
            for (int i = -12; i <= 12; ++i) {
                const int x = x0 + dx * i;
                const int y = y0 + dy * i;
                const int d = after.at(x, y)[0] - before->at(x, y)[0];
                if (d > peak) peak = d, peak_at = i;
            }
            if (peak_at < 0) return 0.0f;
            float sum = 0.0f;
            for (int i = peak_at - 3; i <= peak_at + 3; ++i) {
                const int x = x0 + dx * i;
                const int y = y0 + dy * i;
                if (!dark(before->at(x, y))) return 0.0f;
                sum += static_cast<float>(after.at(x, y)[0] - before->at(x, y)[0]);
            }
            return sum;
        };
        const int px = static_cast<int>(pointer->x);
        const int py = static_cast<int>(pointer->y);
        for (int k = 8; k <= 40; k += 2) {
            best = std::max({best, added(px, py - k, 1, 0), added(px, py + k, 1, 0), added(px - k, py, 0, 1), added(px + k, py, 0, 1)});
        }
        return true;
    });
    ASSERT_TRUE(done) << "the graph was not drawn";
    EXPECT_GT(best, 275.0f) << "the crosshair adds " << best << " to a row's red";
    EXPECT_LT(best, 330.0f) << "the crosshair adds " << best << " to a row's red";
}

// While idle with a DBC and a log loaded, the top panel is one row at
// 1,000 points wide and wider: the DBC label, the bus-load button and the
// information buttons stand on the row of the DBC/Bus button.
TEST_F(NarrowWindow, TopPanelStaysOneRowWhileIdle) {
    for (const ImVec2 size : {ImVec2(1000, 700), ImVec2(1280, 800)}) {
        SCOPED_TRACE(fmt::format("{} x {}", size.x, size.y));
        AnalyzerApp app;
        load(app);
        if (HasFatalFailure()) return;
        std::vector<std::string> failures;
        const bool done = run(app, size, fmt::format("top_panel_{}.png", size.x), [&] {
            const auto row = test::drawn_at("", "DBC/Bus");
            if (row.empty() || !test::drawn("", "Workspace1")) return false;
            for (const char* text : {"DBC:2(1files)", "Total:"}) {
                const auto at = test::drawn_at("", text);
                if (at.empty()) failures.push_back(fmt::format("\"{}\" is not drawn", text));
                else if (std::abs(at.front().y - row.front().y) > 4.0f) {  // labels sit a little higher than button texts
                    failures.push_back(fmt::format("\"{}\" is drawn at {}, not on the row at {}", text, at.front().y, row.front().y));
                }
            }
            return true;
        });
        EXPECT_TRUE(done);
        for (const std::string& failure : failures) ADD_FAILURE() << failure;
    }
}

// The App Builder alone in its workspace at 1,000 x 700 and larger, its
// sample app open with its widget selected: no text of its toolbar is drawn
// over another (the counts give way to the package buttons), every field and
// link of its Inspector shows within its width (a link's text gives way to its
// "x"), and the Inspector scrolls down to its event log.
TEST_F(NarrowWindow, AppBuilderToolbarKeepsItsTextsApartAndTheInspectorFitsItsWidth) {
    for (const ImVec2 size : {ImVec2(1000, 700), ImVec2(1240, 880)}) {
        SCOPED_TRACE(fmt::format("{} x {}", size.x, size.y));
        AnalyzerApp app;
        app.open_view_tab(TabKind::AppBuilder);
        app.active_workspace().dock_state = dock::DockState::with_tabs({TabId{TabKind::AppBuilder, 1}});
        std::vector<std::string> failures;
        int stage = 0;
        const bool done = run(app, size, fmt::format("app_builder_{}.png", size.x), [&] {
            const ImGuiWindow* toolbar = test::window_named("gui_app_toolbar");
            const ImGuiWindow* body = test::window_named("gui_inspector_body");
            if (toolbar == nullptr || body == nullptr || !test::drawn("gui_app_toolbar", "SavePackage")) return false;
            if (stage == 0) {
                if (const auto both = overlapping_glyphs({toolbar->DrawList})) {
                    failures.push_back(fmt::format("toolbar texts overlap at x {} and {}", both->first.Min.x, both->second.Min.x));
                }
                for (const ImRect& glyph : glyph_boxes({toolbar->DrawList})) {
                    if (glyph.Max.x > toolbar->InnerClipRect.Max.x + 0.5f) {
                        failures.push_back(fmt::format("a toolbar glyph at x {} passes the edge {}", glyph.Min.x, toolbar->InnerClipRect.Max.x));
                        break;
                    }
                }
                for (const ImRect& glyph : glyph_boxes(test::lists_of("gui_inspector_body"))) {
                    if (glyph.Max.x > body->InnerClipRect.Max.x + 0.5f) {
                        failures.push_back(fmt::format("an Inspector glyph at x {} passes its edge {}", glyph.Min.x, body->InnerClipRect.Max.x));
                        break;
                    }
                }
                const ImRect r = body->InnerClipRect;
                glfwSetCursorPos(glfwGetCurrentContext(), (r.Min.x + r.Max.x) / 2, (r.Min.y + r.Max.y) / 2);
                xdotool({"click", "--repeat", "40", "--delay", "10", "5"});
                stage = 1;
                return false;
            }
            if (body->Scroll.y < body->ScrollMax.y) return false;
            // The Inspector's last part, the event log, in view.
            const auto entry = test::drawn_at("gui_inspector_body", "AppBuilderready.");
            if (entry.empty() || entry.front().y < body->InnerClipRect.Min.y || entry.front().y > body->InnerClipRect.Max.y) {
                failures.push_back("the Inspector does not show its event log once scrolled to its end");
            }
            return true;
        });
        EXPECT_TRUE(done) << "stopped at stage " << stage;
        for (const std::string& failure : failures) ADD_FAILURE() << failure;
    }
}

// The part of a window that shows: its inner area cut by the windows it sits in and the display.
ImRect shown_part(const ImGuiWindow* window) {
    ImRect shown = window->InnerClipRect;
    for (const ImGuiWindow* outer = window->ParentWindow; outer != nullptr; outer = outer->ParentWindow) shown.ClipWithFull(outer->InnerClipRect);
    shown.ClipWithFull(ImRect(ImVec2(0, 0), ImGui::GetIO().DisplaySize));
    return shown;
}

// The App Builder where the View menu opens it in the window's first dock, at
// 1,600 x 1,000 and 1,000 x 700, a TX action block selected: where it opens,
// the whole width of its Inspector and a canvas show together; at 1,600 x 1,000
// each canvas shows at least 200 points of height; the toolbar keeps its
// buttons' height and, scrolled sideways, shows every button whole; scrolled
// as far as it goes sideways and then down (as a user drags the scrollbars,
// the editor row's too where the Inspector stands below the canvases),
// every field of its Inspector shows whole (the frame's bus, ID and each data
// byte), and each logic block added later comes into view on the canvas.
// A screen as large as the larger window.
class NarrowWindowOnALargeScreen : public NarrowWindow {
protected:
    NarrowWindowOnALargeScreen() { screen_ = "1600x1000x24"; }
};

TEST_F(NarrowWindowOnALargeScreen, AppBuilderInTheDefaultDockReachesEveryInspectorFieldAndShowsNewBlocks) {
    struct Place {
        const char* what;
        bool beside_the_log_monitor;
    };
    for (const auto& [size, place] : {std::pair(ImVec2(1600, 1000), Place{"the pane the View menu picks at start", false}),
                                      std::pair(ImVec2(1600, 1000), Place{"the Log Monitor's half", true}),
                                      std::pair(ImVec2(1000, 700), Place{"the pane the View menu picks at start", false}),
                                      std::pair(ImVec2(1000, 700), Place{"the Log Monitor's half", true})}) {
        SCOPED_TRACE(fmt::format("{} x {} in {}", size.x, size.y, place.what));
        AnalyzerApp app;
        if (place.beside_the_log_monitor) {
            // The pane the user last clicked in takes the new tab.
            dock::DockState& dock = app.active_workspace().dock_state;
            const auto monitor = dock.find_tab(TabId{TabKind::LogMonitor, 1});
            ASSERT_TRUE(monitor.has_value());
            dock.surfaces[monitor->surface].tree.focused_node = monitor->node;
        }
        ASSERT_TRUE(app.open_view_tab(TabKind::AppBuilder).opened);
        GuiAppWorkspaceState& state = app.gui_app;
        create_gui_item(state, GuiPaletteKind::Action);
        std::get<GuiActionBlock>(state.blocks.back().kind).action = GuiSendFrameAction{1, 0x5A7, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}};
        // What the Inspector shows of the block: its name and the frame's fields.
        std::vector<std::string> fields = {without_blanks(state.blocks.back().name), "Bus", "ID", "5A7", "Data"};
        for (const char* byte : {"11", "22", "33", "44", "55", "66", "77", "88"}) fields.emplace_back(byte);
        std::set<std::string> seen;
        std::vector<std::string> failures;
        int stage = 0;
        int added = 0;        // blocks added after the Inspector was read
        int waited = 0;       // frames the last one has been waited for
        float scroll_y = 0;   // of the Inspector, stepped down a page at a time
        const std::string shot = fmt::format("app_builder_default_dock_{}{}", size.x, place.beside_the_log_monitor ? "_right" : "");
        // The toolbar's buttons seen whole, with the toolbar at its start and scrolled to its end.
        const std::vector<std::string> toolbar_buttons = {"Play", "Actions:", "ClearLog", "CopyAIGuide", "PasteAIApp",
                                                          "Undo", "OpenPackage", "SavePackage"};
        std::set<std::string> toolbar_seen;
        const auto see_toolbar = [&](const ImGuiWindow* toolbar) {
            const ImRect shown = shown_part(toolbar);
            for (const std::string& label : toolbar_buttons) {
                for (const ImVec2 at : test::drawn_at("gui_app_toolbar", label)) {
                    const float right = at.x + ImGui::CalcTextSize(label.c_str()).x;
                    if (at.x >= shown.Min.x - 0.5f && right <= shown.Max.x + 0.5f && at.y >= shown.Min.y - 1.0f &&
                        at.y + ImGui::GetFontSize() <= shown.Max.y + 1.0f) {
                        toolbar_seen.insert(label);
                    }
                }
            }
        };
        const bool done = run(app, size, shot + ".png", [&] {
            const ImGuiWindow* body = test::window_named("gui_inspector_body");
            const ImGuiWindow* canvas = test::window_named("gui_logic_canvas_scroll");
            ImGuiWindow* toolbar = test::window_named("gui_app_toolbar");
            if (body == nullptr || canvas == nullptr || toolbar == nullptr) return false;
            if (stage == 0) {
                // Where the tab opens, unscrolled, the Inspector shows its whole width and the canvas being edited
                // shows beside or above it.
                const ImRect inspector = shown_part(body);
                if (inspector.GetWidth() < body->InnerClipRect.GetWidth() - 0.5f || inspector.GetHeight() < 100.0f) {
                    failures.push_back(fmt::format("the Inspector shows {} x {} of its {} x {} where the tab opens", inspector.GetWidth(),
                                                   inspector.GetHeight(), body->InnerClipRect.GetWidth(), body->InnerClipRect.GetHeight()));
                }
                // The logic canvas has room for the edited block whole.
                const GuiBlock& edited = state.blocks.back();
                if (shown_part(canvas).GetWidth() < edited.size[0] || shown_part(canvas).GetHeight() < edited.size[1]) {
                    failures.push_back(fmt::format("the logic canvas shows {} x {} where the tab opens, less than its {} x {} block",
                                                   shown_part(canvas).GetWidth(), shown_part(canvas).GetHeight(), edited.size[0],
                                                   edited.size[1]));
                }
                // Where the View menu opens it at 1,600 x 1,000, each canvas shows at least 200 points of its height.
                const ImGuiWindow* layout = test::window_named("gui_widget_canvas_scroll");
                if (size.y >= 1000 && layout != nullptr) {
                    for (const ImGuiWindow* each : {layout, canvas}) {
                        if (shown_part(each).GetHeight() < 200.0f) {
                            failures.push_back(fmt::format("{} shows {} points of its height", each->Name, shown_part(each).GetHeight()));
                        }
                    }
                }
                if (toolbar->InnerRect.GetHeight() < app.ui_tuning.app_builder.toolbar_height - 0.5f) {
                    failures.push_back(fmt::format("the toolbar's buttons have {} points of height", toolbar->InnerRect.GetHeight()));
                }
                // A toolbar wider than the tab shows a scrollbar to reach the rest by.
                if (toolbar->ScrollMax.x > 0.0f && !toolbar->ScrollbarX) {
                    failures.push_back(fmt::format("the toolbar hides {} points of buttons without a scrollbar", toolbar->ScrollMax.x));
                }
                see_toolbar(toolbar);
                ImGui::SetScrollX(toolbar, toolbar->ScrollMax.x);
                // Every window around the Inspector with a sideways scrollbar, scrolled to its right end, and
                // with a scrollbar down (the editor row of a narrow tab, the Inspector below the canvases) to its foot.
                for (ImGuiWindow* outer = body->ParentWindow; outer != nullptr; outer = outer->ParentWindow) {
                    if (outer->ScrollbarX) ImGui::SetScrollX(outer, outer->ScrollMax.x);
                    if (outer->ScrollbarY) ImGui::SetScrollY(outer, outer->ScrollMax.y);
                }
                ImGui::SetScrollY(const_cast<ImGuiWindow*>(body), 0);
                stage = 1;
                return false;
            }
            if (stage == 1) {
                for (const ImGuiWindow* outer = body->ParentWindow; outer != nullptr; outer = outer->ParentWindow) {
                    if (outer->ScrollbarX && outer->Scroll.x < outer->ScrollMax.x - 1.0f) return false;
                    if (outer->ScrollbarY && outer->Scroll.y < outer->ScrollMax.y - 1.0f) return false;
                }
                if (toolbar->Scroll.x < toolbar->ScrollMax.x - 1.0f) return false;
                if (toolbar_seen.size() < toolbar_buttons.size()) {
                    see_toolbar(toolbar);
                    for (const std::string& label : toolbar_buttons) {
                        if (!toolbar_seen.contains(label)) failures.push_back(fmt::format("the toolbar's \"{}\" cannot be brought into view", label));
                    }
                    toolbar_seen.insert(toolbar_buttons.begin(), toolbar_buttons.end());
                }
                if (body->Scroll.y < std::min(scroll_y, body->ScrollMax.y) - 1.0f) return false;
                const ImRect shown = shown_part(body);
                for (const std::string& field : fields) {
                    for (const ImVec2 at : test::drawn_at("gui_inspector_body", field)) {
                        const float right = at.x + ImGui::CalcTextSize(field.c_str()).x;
                        if (at.x >= shown.Min.x - 0.5f && right <= shown.Max.x + 0.5f && at.y >= shown.Min.y - 1.0f &&
                            at.y + ImGui::GetFontSize() <= shown.Max.y + 1.0f) {
                            seen.insert(field);
                        }
                    }
                }
                if (scroll_y < body->ScrollMax.y) {
                    scroll_y += std::max(body->InnerRect.GetHeight() - ImGui::GetFontSize() * 2, ImGui::GetFontSize());
                    ImGui::SetScrollY(const_cast<ImGuiWindow*>(body), scroll_y);
                    return false;
                }
                for (const std::string& field : fields) {
                    if (!seen.contains(field)) failures.push_back(fmt::format("the Inspector's \"{}\" cannot be brought into view", field));
                }
                (void)test::write_png(test::read_back_buffer(), keep_ / (shot + "_inspector.png"));
                stage = 2;
                return false;
            }
            // Blocks added one after another, beyond what the canvas first shows.
            if (added > 0) {
                const GuiBlock& block = state.blocks.back();
                const ImVec2 corner(canvas->DC.CursorStartPos.x + block.position[0], canvas->DC.CursorStartPos.y + block.position[1]);
                // As much of the block as the canvas has room for shows (less
                // the spacing kept beside an item scrolled into view).
                const ImRect shown = shown_part(canvas);
                ImRect part(corner, ImVec2(corner.x + block.size[0], corner.y + block.size[1]));
                part.ClipWithFull(shown);
                const ImVec2 spacing = ImGui::GetStyle().ItemSpacing;
                if (part.GetWidth() < std::min(block.size[0], shown.GetWidth() - 2.0f * spacing.x) - 1.0f ||
                    part.GetHeight() < std::min(block.size[1], shown.GetHeight() - 2.0f * spacing.y) - 1.0f) {
                    if (++waited < 12) return false;
                    (void)test::write_png(test::read_back_buffer(), keep_ / (shot + "_block_out_of_view.png"));
                    failures.push_back(fmt::format("{}, added as block {}, stays out of view at {} {}; the canvas shows {} {} to {} {}", block.name,
                                                   added, corner.x, corner.y, shown.Min.x, shown.Min.y, shown.Max.x, shown.Max.y));
                    return true;
                }
            }
            if (added == 24) return true;
            create_gui_item(state, GuiPaletteKind::Timer);
            ++added;
            waited = 0;
            return false;
        });
        EXPECT_TRUE(done) << "stopped at stage " << stage << " after " << added << " blocks";
        for (const std::string& failure : failures) ADD_FAILURE() << failure;
    }
}

// An error frame's long description stops at the Log Monitor's edge, cut
// with "…", and a rest of the pointer on it shows the whole text.
TEST_F(NarrowWindow, LogMonitorErrorTextStopsAtItsEdgeAndShowsWholeOnHover) {
    for (const ImVec2 size : {ImVec2(640, 480), ImVec2(1000, 700)}) {
        SCOPED_TRACE(fmt::format("{} x {}", size.x, size.y));
        AnalyzerApp app;
        load(app);
        if (HasFatalFailure()) return;
        std::vector<std::string> failures;
        std::vector<std::string> hover_text;
        int stage = 0;
        const bool done = run(app, size, fmt::format("error_row_{}.png", size.x), [&] {
            const ImGuiWindow* monitor = test::window_named("LogView(1)");
            const auto error = test::drawn_at("LogView(1)", "ErrorFrame");
            if (monitor == nullptr || error.empty()) return false;
            if (stage == 0) {
                const ImGuiTable* table = table_in("LogView(1)");
                if (table == nullptr) return false;
                const float edge = std::min(table->InnerWindow->InnerClipRect.Max.x, table->Columns[table->ColumnsCount - 1].ClipRect.Max.x);
                for (const ImRect& glyph : glyph_boxes(test::lists_of("LogView(1)"))) {
                    if (std::abs(glyph.Min.y - error.front().y) < ImGui::GetFontSize() && glyph.Min.x >= error.front().x &&
                        glyph.Max.x > edge + 0.5f) {
                        failures.push_back(fmt::format("the error text runs to {}, past the table's edge at {}", glyph.Max.x, edge));
                        break;
                    }
                }
                glfwSetCursorPos(glfwGetCurrentContext(), error.front().x + 10, error.front().y + ImGui::GetFontSize() / 2);
                stage = 1;
                return false;
            }
            if (!test::drawn("##Tooltip", "ErrorFrame")) return false;
            hover_text = test::drawn_lines(test::lists_of("##Tooltip"));
            return true;
        });
        EXPECT_TRUE(done) << "stopped at stage " << stage;
        if (done) {
            ASSERT_EQ(hover_text.size(), 1u);
            // The whole description: what the row cuts, with the candidate message at its end.
            EXPECT_TRUE(hover_text[0].starts_with("ErrorFrameNearby0x200(")) << hover_text[0];
            EXPECT_TRUE(hover_text[0].ends_with("ms after,inferred)CandidateBrakeStatus") ||
                        hover_text[0].ends_with("msafter,inferred)CandidateBrakeStatus"))
                << hover_text[0];
        }
        for (const std::string& failure : failures) ADD_FAILURE() << failure;
    }
}

}  // namespace
}  // namespace narvo
