// Drives the Log Stream tab's real drawing code headless: Dear ImGui runs
// without a display, the mouse is simulated, and the tab's state and output
// show what the clicks did.

#include "views/log_stream/tab.hpp"

#include <algorithm>
#include <cstring>
#include <numeric>

#include <fmt/format.h>

#include "support/drawn_text.hpp"
#include "support/headless_gui.hpp"

namespace narvo {
namespace {

// Fixture that owns the tab's state across frames. A test changes the state or clicks at a
// computed point, lets a frame run, then reads the state, the collected output or ImGui's own
// windows. The click helpers work from the positions of the last drawn frame, so a frame must
// follow each direct change of the rows before they are used.
class LogStreamTabGui : public HeadlessGuiBase {
protected:
    void SetUp() override {
        HeadlessGuiBase::SetUp();
        // A fixed size keeps the layout reproducible; tests rely on it for the number of visible
        // rows and for a point outside the popups.
        ImGui::GetIO().DisplaySize = ImVec2(900, 900);
        aliases = {{1, "Body"}};
        // Gives three logs and four frames: two on bus 1 in a.trc, and one each on bus 2 in b.trc
        // and c.trc. The expected counts and row indexes below follow from this.
        summarise({{"/logs/a.trc", 1, 0x10}, {"/logs/a.trc", 1, 0x11}, {"/logs/b.trc", 2, 0x20}, {"/logs/c.trc", 2, 0x21}});
        // The pointer is off the window with no button down. This first frame creates the windows
        // that the helpers look up.
        frame({-100, -100}, false);
    }

    // Replaces the summary and the selected paths with ones built from the given frames. Frames of
    // one log must stand next to each other: a, a, b, c gives three sources, while a, b, a would
    // list a twice.
    void summarise(const std::vector<std::tuple<std::string, BusNumber, std::uint32_t>>& frames) {
        state.summary.emplace();
        // Eligibility counts are cached by generation, so a replaced summary needs a new one.
        ++state.summary_generation;
        state.settings.source_paths.clear();
        for (const auto& [path, bus, id] : frames) {
            if (state.settings.source_paths.empty() || state.settings.source_paths.back() != path) {
                state.settings.source_paths.push_back(path);
                state.summary->source_paths.push_back(path);
                state.summary->sources.emplace_back();
                state.summary->sources.back().path = path;
            }
            // This local hides the fixture's frame() inside the loop.
            CanFrame frame = new_can_frame(id, std::vector<std::uint8_t>{1}, bus);
            state.summary->sources.back().add(frame);
            state.summary->add(frame);
        }
        state.source_state = SourceState::Ready;
    }

    void draw() override {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        // The padding is pushed for Begin alone and popped right after, so the host window has no
        // margin while child windows and popups keep the normal style.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("log_stream", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::PopStyleVar();
        // The 5 is the tab number, which shows up in warnings as "Log Stream (5)".
        LogStreamTabOutput out = show_log_stream_tab(LogStreamTabContext{state, 5, databases, aliases, 32.0f});
        // Outputs are gathered over all frames of a test, so a request or warning that is repeated
        // on a later frame shows up as a second entry.
        if (out.request) requests.push_back(*out.request);
        if (out.warning) warnings.push_back(*out.warning);
        ImGui::End();
    }

    // Finds a window by part of its name, because ImGui builds a child window's name from its
    // parent's name, its own and an ID. Closed windows stay in ImGui's list, hence the Active
    // check. Popups match just when asked for; the result is null when nothing fits.
    static ImGuiWindow* window_named(const char* part, bool popup = false) {
        for (ImGuiWindow* window : GImGui->Windows) {
            const bool is_popup = (window->Flags & ImGuiWindowFlags_Popup) != 0;
            if (window->Active && is_popup == popup && std::strstr(window->Name, part) != nullptr) return window;
        }
        return nullptr;
    }
    // The centre of a cell of a 25-point row of a framed table, its column
    // given by its distance from the frame's right edge.
    ImVec2 cell(const char* frame_name, std::size_t row, float from_right) {
        ImGuiWindow* frame_window = window_named(frame_name);
        // EXPECT is used because ASSERT cannot return from a function with a result. The null
        // check then avoids a crash and yields the point (0, 0).
        EXPECT_NE(frame_window, nullptr) << frame_name;
        if (frame_window == nullptr) return {};
        const float right = frame_window->Pos.x + frame_window->Size.x - 2.0f;
        // Row 0 is centred 2 + 22 + 12 = 36 points below the frame's top and row 1 at 61.
        // Scrolling is not taken into account, so the row has to be in view in an unscrolled
        // table.
        return ImVec2(right - from_right, frame_window->Pos.y + 2 + 22 + 25 * static_cast<float>(row) + 12);
    }
    // Offsets add the widths of the columns to the right and half of the column itself. Block is
    // 58 wide, so its centre is at 29; Stop is 64 wide, giving 58 + 32 = 90; Pass gives 58 + 64 +
    // 32 = 154.
    ImVec2 bus_pass(std::size_t row) { return cell("playback_bus_filter_frame", row, 58 + 64 + 32); }
    ImVec2 bus_stop(std::size_t row) { return cell("playback_bus_filter_frame", row, 58 + 32); }
    ImVec2 bus_block(std::size_t row) { return cell("playback_bus_filter_frame", row, 29); }
    ImVec2 remove_button(std::size_t row) { return cell("playback_source_logs_frame", row, 21); }
    // The centre of candidate row `index` of the open picker.
    ImVec2 candidate(const char* picker, std::size_t index) {
        // The default search skips popups, so this finds the scrolling list inside the picker and
        // not the popup around it.
        ImGuiWindow* list = window_named(picker);
        EXPECT_NE(list, nullptr) << picker;
        if (list == nullptr) return {};
        return ImVec2(list->Pos.x + 170, list->Pos.y + list->WindowPadding.y + 11 + 26 * static_cast<float>(index));
    }
    // Clicks down the open popup below `above` until `done` (a button whose place depends on the style).
    bool click_below(ImGuiWindow* above, const std::function<bool()>& done) {
        // Tries a point every 4 points, from 2 to 58 below the list, which makes at most 15
        // clicks. It stops at the first success, since a further click could hit something else or
        // close the popup.
        for (float y = above->Pos.y + above->Size.y + 2; y < above->Pos.y + above->Size.y + 60; y += 4) {
            click(ImVec2(above->Pos.x + 20, y));
            if (done()) return true;
        }
        return false;
    }

    LogStreamTabState state;
    DbcDatabaseMap databases;
    BusAliasMap aliases;
    std::vector<LogStreamRequestKind> requests;
    std::vector<std::string> warnings;
};

TEST_F(LogStreamTabGui, OnlyTheRowsInViewAreBuilt) {
    std::vector<std::tuple<std::string, BusNumber, std::uint32_t>> frames;
    for (int i = 0; i < 200; ++i) frames.emplace_back(fmt::format("/logs/log{}.trc", i), 1, 0x10);
    summarise(frames);
    // Two frames let sizes that ImGui carries over from the previous frame settle.
    frame({-100, -100}, false);
    frame({-100, -100}, false);
    const ImGuiWindow* table = window_named("playback_source_logs_frame");
    ASSERT_NE(table, nullptr);
    const std::vector<std::string> lines = test::drawn_lines(*table->DrawList);
    const std::string text = std::accumulate(lines.begin(), lines.end(), std::string(), [](std::string all, const std::string& line) {
        return std::move(all) + line + "\n";
    });
    // Without this check, a table that built no rows at all would pass the limit below.
    EXPECT_NE(text.find("log0.trc"), std::string::npos) << text;
    // The table counts the rows it was given: those in view (a 900-point window shows fewer than 40).
    const ImGuiTable* built = ImGui::TableFindByID(ImHashStr("playback_source_logs_table200", 0, table->ID));
    // The table's ID is its name hashed with the frame window's ID as seed, so a change to either
    // name makes the lookup fail here.
    ASSERT_NE(built, nullptr);
    EXPECT_LT(built->CurrentRow, 40) << "rows out of view were built";
}

// The totals of the Source Logs and of what the filters let through, then the
// rows shown before a summary exists and without Source Logs (the drawn text
// holds no blanks).
TEST_F(LogStreamTabGui, TotalsAndTheRowsWithoutASummary) {
    // Every line ends in a newline, so an expected text with a newline at both ends has to match
    // whole lines.
    const auto drawn = [] {
        std::string text;
        for (const std::string& line : test::drawn_lines(test::lists_of("log_stream"))) text += line + "\n";
        return text;
    };
    std::string text = drawn();
    for (const char* row : {"\nFiles:3Total:4Playable:4Range:0.000s\n", "\nTotal:4Playable:4Eligible:4Range:0.000s\n",
                            "Body:2Bus2:2\n", "\nFilters(Bus/Source)\n", "\nSummary\n"}) {
        EXPECT_NE(text.find(row), std::string::npos) << row << " in\n" << text;
    }
    // Blocking bus 2 takes out the frames of b.trc and c.trc: Eligible falls from 4 to 2, while
    // Total and Playable stay at 4.
    state.settings.blocked_buses = {2};
    frame({-100, -100}, false);
    EXPECT_NE(drawn().find("\nTotal:4Playable:4Eligible:2Range:0.000s\n"), std::string::npos) << drawn();

    // The paths stay selected while the summary is gone, so the file names are still listed but
    // the filter and summary parts have no rows.
    state.summary.reset();
    state.source_state = SourceState::None;
    frame({-100, -100}, false);
    text = drawn();
    EXPECT_NE(text.find("\nSelected:3file(s)a.trcb.trcc.trc\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nNoSourceLogsselected.\nSummary\nNoSourceLogsselected.\n"), std::string::npos) << text;

    state.settings.source_paths.clear();
    frame({-100, -100}, false);
    EXPECT_NE(drawn().find("\nSelectSourceLogsbeforearmingLogStream.\n"), std::string::npos) << drawn();
}

// The state word sits centred in a cell of its own, so the counts after it keep their place.
TEST_F(LogStreamTabGui, TheStateWordIsCentredInItsCell) {
    const auto centre_of = [](const char* word) {
        const std::vector<ImVec2> at = test::drawn_at("log_stream", word);
        EXPECT_EQ(at.size(), 1u) << word;
        return at.empty() ? 0.0f : at[0].x + ImGui::CalcTextSize(word).x / 2.0f;
    };
    const auto sent_left = [] {
        const std::vector<ImVec2> at = test::drawn_at("log_stream", "Sent: 0");
        return at.empty() ? -1.0f : at[0].x;
    };
    const float idle = centre_of("Idle");
    const float sent = sent_left();
    state.active = true;
    frame({-100, -100}, false);
    // The two words differ in width, so their centres are compared and not their left edges. The
    // tolerance allows for rounding to pixels.
    EXPECT_NEAR(centre_of("Active"), idle, 1.5f);
    EXPECT_EQ(sent_left(), sent);
    // sent_left() gives -1 when the text is missing. Two missing texts would compare equal above,
    // so this makes sure that it was drawn.
    EXPECT_GT(sent, 0.0f);
}

TEST_F(LogStreamTabGui, BlockTicksABusAndAFilterEditDisarms) {
    EXPECT_TRUE(state.settings.source_filters.empty()) << "drawing the source filter table stores nothing";
    state.armed = true;
    state.status_text = "Armed. Start measurement to start Log Stream.";
    click(bus_block(0));
    EXPECT_EQ(state.settings.blocked_buses, (std::set<StoredBusNumber>{1}));
    EXPECT_FALSE(state.armed);
    EXPECT_EQ(state.status_text, "Filters changed. Press Arm to prepare Log Stream again.");
    // A blocked bus without frames keeps a row and can be unblocked.
    state.settings.blocked_buses = {1, 9};
    frame({-100, -100}, false);
    // The rows are now buses 1, 2 and 9, so index 2 is the blocked bus without frames.
    click(bus_block(2));
    EXPECT_EQ(state.settings.blocked_buses, (std::set<StoredBusNumber>{1}));
    // An idle tab keeps its texts.
    state.status_text = "Ready";
    click(bus_block(0));
    EXPECT_TRUE(state.settings.blocked_buses.empty());
    EXPECT_EQ(state.status_text, "Ready");
}

TEST_F(LogStreamTabGui, PickerTicksMessagesAndClearEmptiesOnlyItsBus) {
    click(bus_pass(0));
    ASSERT_TRUE(state.open_picker);
    EXPECT_EQ(*state.open_picker, (PickerKey{FilterListKind::Pass, StoredBusNumber{1}, std::nullopt}));
    // Bus 1 offers 0x10 and 0x11, so index 1 ticks 0x11. The new entry is stored as enabled.
    click(candidate("playback_picker_bus_1_pass", 1));
    EXPECT_EQ(state.settings.pass_messages, (std::vector<PlaybackMessageFilterEntry>{{1, 0x11, true}}));
    click(ImVec2(880, 880));  // outside: the popup closes
    EXPECT_FALSE(state.open_picker);

    click(bus_pass(1));
    ASSERT_TRUE(state.open_picker);
    click(candidate("playback_picker_bus_2_pass", 0));
    ASSERT_EQ(state.settings.pass_messages.size(), 2u);
    ImGuiWindow* list = window_named("playback_picker_bus_2_pass");
    ASSERT_NE(list, nullptr);
    // The search for the clear button ends as soon as the number of entries changes. The next
    // check then proves that bus 2's entry went and bus 1's stayed.
    ASSERT_TRUE(click_below(list, [&] { return state.settings.pass_messages.size() != 2; }));
    EXPECT_EQ(state.settings.pass_messages, (std::vector<PlaybackMessageFilterEntry>{{1, 0x11, true}}));
    EXPECT_FALSE(state.open_picker);
}

TEST_F(LogStreamTabGui, RemovalPopupRemovesTheSourceLogItWasOpenedFor) {
    click(remove_button(1));
    // The popup remembers the path and not the row index. With an index, it would point at c.trc
    // once the rows move up.
    ASSERT_EQ(state.removal_popup_path, "/logs/b.trc");
    // The rows change under the open popup: b.trc is gone, c.trc takes its place.
    summarise({{"/logs/a.trc", 1, 0x10}, {"/logs/c.trc", 2, 0x21}});
    frame({-100, -100}, false);
    frame({-100, -100}, false);
    EXPECT_FALSE(state.removal_popup_path);
    // A window stays Active for the frame in which it was last submitted, so a popup that closes
    // during one frame is gone from this lookup after the next. That is why two frames run above.
    EXPECT_EQ(window_named("playback_remove_source_log", true), nullptr);
    EXPECT_TRUE(requests.empty());

    click(remove_button(1));
    ASSERT_EQ(state.removal_popup_path, "/logs/c.trc");
    ImGuiWindow* popup = nullptr;
    for (ImGuiWindow* window : GImGui->Windows) {
        // Tooltips do not carry the Popup flag, so a hover text over the button is not mistaken
        // for the popup.
        if (window->Active && (window->Flags & ImGuiWindowFlags_Popup)) popup = window;
    }
    ASSERT_NE(popup, nullptr);
    // "Remove" is the first button of the popup's last row.
    click(ImVec2(popup->Pos.x + popup->WindowPadding.x + 12, popup->Pos.y + popup->Size.y - popup->WindowPadding.y - 8));
    ASSERT_EQ(requests.size(), 1u);
    // The type is asserted first, because std::get throws when the variant holds another request.
    ASSERT_TRUE(std::holds_alternative<log_stream_request::RemoveSourceLog>(requests[0]));
    EXPECT_EQ(std::get<log_stream_request::RemoveSourceLog>(requests[0]).path, "/logs/c.trc");
}

// A Source Log row's remove button: "Remove this Source Log." on hover, an
// 18 x 18 white square with a grey outline centred in its cell.
TEST_F(LogStreamTabGui, TheRemoveButtonIsAWhiteSquareCentredInItsCellThatSaysWhatItDoes) {
    const ImVec2 centre = remove_button(1);
    // ImGui keeps a new auto-sized tooltip hidden for its first frame while it measures it, so the
    // text is read after a second one.
    frame(centre, false);
    frame(centre, false);
    const ImGuiID id = GImGui->HoveredId;
    ASSERT_NE(id, 0u);
    std::string hover;
    for (const std::string& line : test::drawn_lines(test::lists_of("##Tooltip"))) hover += line;
    EXPECT_EQ(hover, "RemovethisSourceLog.");
    // The button's extent, walked by the pointer a pixel at a time.
    const auto hovers = [&](ImVec2 at) {
        frame(at, false);
        return GImGui->HoveredId == id;
    };
    // The walk starts at the computed centre and moves outwards along the two centre lines, one
    // frame per step, until the hovered ID changes.
    float left = centre.x, right = centre.x, top = centre.y, bottom = centre.y;
    while (hovers(ImVec2(left - 1, centre.y))) --left;
    while (hovers(ImVec2(right + 1, centre.y))) ++right;
    while (hovers(ImVec2(centre.x, top - 1))) --top;
    while (hovers(ImVec2(centre.x, bottom + 1))) ++bottom;
    // Both ends are hovered pixels, hence the + 1: a button covering pixels 10 to 27 is 18 wide.
    EXPECT_NEAR(right - left + 1, 18.0f, 1.0f);
    EXPECT_NEAR(bottom - top + 1, 18.0f, 1.0f);
    EXPECT_NEAR((left + right) / 2, centre.x, 1.5f) << "centred across its cell";
    EXPECT_NEAR((top + bottom) / 2, centre.y, 1.5f) << "centred in its row";
    // Drawn white with the grey outline inside that square.
    frame({-100, -100}, false);
    const ImGuiWindow* table = window_named("playback_source_logs_frame");
    ASSERT_NE(table, nullptr);
    std::size_t white = 0, outline = 0;
    for (const ImDrawVert& v : table->DrawList->VtxBuffer) {
        // The right and bottom margins are one larger because those values name the last hovered
        // pixel, whose far edge lies one point further.
        if (v.pos.x < left - 1 || v.pos.x > right + 2 || v.pos.y < top - 1 || v.pos.y > bottom + 2) continue;
        if (v.col == IM_COL32(255, 255, 255, 255)) ++white;
        if (v.col == IM_COL32(160, 160, 160, 255)) ++outline;
    }
    EXPECT_GT(white, 0u);
    EXPECT_GT(outline, 0u);
}

// "Cancel" and Escape close the removal popup and change nothing: no
// request, the same Source Logs, summary and filters.
TEST_F(LogStreamTabGui, CancelAndEscapeCloseTheRemovalPopupChangingNothing) {
    // KeysDown is indexed by the application's own key numbers; this mapping lets ImGui recognise
    // kEscape as Escape and must be set before the key is pressed.
    ImGui::GetIO().KeyMap[ImGuiKey_Escape] = kEscape;
    const std::vector<std::string> paths = state.settings.source_paths;
    const std::uint64_t generation = state.summary_generation;
    const std::size_t summarised = state.summary->sources.size();
    // The return type is spelled out because the two returns, a window pointer and nullptr, would
    // otherwise deduce different types.
    const auto open_popup = [&]() -> ImGuiWindow* {
        click(remove_button(1));
        EXPECT_EQ(state.removal_popup_path, "/logs/b.trc");
        for (ImGuiWindow* window : GImGui->Windows) {
            if (window->Active && (window->Flags & ImGuiWindowFlags_Popup)) return window;
        }
        return nullptr;
    };
    const auto nothing_changed = [&](const char* how) {
        EXPECT_TRUE(requests.empty()) << how;
        EXPECT_FALSE(state.removal_popup_path) << how;
        // Checks ImGui's own popup stack as well as the tab's field, as the two could disagree.
        EXPECT_TRUE(GImGui->OpenPopupStack.empty()) << how;
        EXPECT_EQ(state.settings.source_paths, paths) << how;
        EXPECT_EQ(state.summary_generation, generation) << how;
        // A failed ASSERT leaves just this lambda, which is enough to keep the next line from
        // reading an empty summary.
        ASSERT_TRUE(state.summary.has_value()) << how;
        EXPECT_EQ(state.summary->sources.size(), summarised) << how;
    };

    ImGuiWindow* popup = open_popup();
    ASSERT_NE(popup, nullptr);
    const std::vector<test::DrawnLine> lines = test::drawn_glyph_lines({popup->DrawList});
    const auto buttons = std::ranges::find_if(lines, [](const test::DrawnLine& l) { return l.text.ends_with("Cancel"); });
    ASSERT_NE(buttons, lines.end());
    ASSERT_EQ(buttons->text, "RemoveCancel");
    // "Remove" takes glyphs 0 to 5, so lefts[6] is the left edge of the C in "Cancel". The exact
    // text asserted above keeps this index valid.
    click(ImVec2(buttons->lefts[6] + 8, buttons->top + buttons->size / 2));
    nothing_changed("Cancel");

    ASSERT_NE(open_popup(), nullptr);
    ImGui::GetIO().KeysDown[kEscape] = true;
    frame({-100, -100}, false);
    // The key is held for one frame and then released, so the frames that follow do not see it as
    // still pressed.
    ImGui::GetIO().KeysDown[kEscape] = false;
    idle();
    nothing_changed("Escape");
}

// The No. column of the Source Logs, summary and source filter tables numbers the rows from 1.
TEST_F(LogStreamTabGui, TheSourceTablesNumberTheirRowsFromOne) {
    for (const char* table : {"playback_source_logs_frame", "playback_source_summary", "playback_source_filter"}) {
        std::vector<const ImDrawList*> lists;
        for (const ImGuiWindow* window : GImGui->Windows) {
            if (window->Active && std::strstr(window->Name, table) != nullptr) lists.push_back(window->DrawList);
        }
        ASSERT_FALSE(lists.empty()) << table;
        std::vector<std::string> numbered;
        for (const test::DrawnLine& line : test::drawn_glyph_lines(lists)) {
            for (const char* file : {"a.trc", "b.trc", "c.trc"}) {
                // Keeps what stands before the file name plus the name itself and cuts the later
                // columns, so the first row must read "1a.trc". Wrong order, a missing row or a
                // duplicate would all change the list.
                if (line.text.find(file) != std::string::npos) numbered.push_back(line.text.substr(0, line.text.find(file)) + file);
            }
        }
        EXPECT_EQ(numbered, (std::vector<std::string>{"1a.trc", "2b.trc", "3c.trc"})) << table;
    }
}

TEST_F(LogStreamTabGui, StoredObsoleteFiltersGoOnTheFirstDrawWithOneWarning) {
    state.settings.include_ids_text = "100";
    state.settings.dry_run = true;
    state.status_text = "";
    frame({-100, -100}, false);
    // The second draw finds the filters already cleared, so the count of warnings stays at 1.
    frame({-100, -100}, false);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("Log Stream (5)"), std::string::npos);
    EXPECT_NE(warnings[0].find("\"100\""), std::string::npos);
    EXPECT_TRUE(state.settings.include_ids_text.empty());
    EXPECT_FALSE(state.settings.dry_run);
    // The tab is idle, so dropping the stored filters must not bring up the "Filters changed"
    // text.
    EXPECT_EQ(state.status_text, "");
}

}  // namespace
}  // namespace narvo
