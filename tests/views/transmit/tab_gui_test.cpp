// Drives the Transmit tab's real drawing code headless: Dear ImGui runs
// without a display, the mouse is simulated, and the tab's state shows what
// the clicks did.

#include "views/transmit/tab.hpp"

#include <algorithm>
#include <cstring>

#include "support/drawn_text.hpp"
#include "support/headless_gui.hpp"
#include "views/transmit/dbc_fixture.hpp"
#include "widgets/imgui_color.hpp"

namespace narvo {
namespace {

class TransmitTabGui : public HeadlessGuiBase {
protected:
    void SetUp() override {
        HeadlessGuiBase::SetUp();
        ImGui::GetIO().DisplaySize = ImVec2(900, 700);
        metrics.toolbar_height = 32;
        metrics.table_header_height = 24;
        metrics.table_row_height = 28;
        buses.set_database(1, test::transmit_database());
        buses.set_alias(1, "Body");
        frame({-100, -100}, false);
    }

    // The tab alone, filling the display.
    void draw() override {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("transmit", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::PopStyleVar();
        state.normalize();
        show_transmit_tab(TxTabContext{state, 2, buses, metrics, pending});
        ImGui::End();
    }
    // The screen position of a child window of the tab whose name holds `part`.
    static ImVec2 child_origin(const char* part) {
        for (ImGuiWindow* window : GImGui->Windows) {
            if (std::strstr(window->Name, part) != nullptr && window->Active) return window->Pos;
        }
        ADD_FAILURE() << "no window " << part;
        return {};
    }
    static ImGuiWindow* child_window(const char* part) {
        for (ImGuiWindow* window : GImGui->Windows) {
            if (std::strstr(window->Name, part) != nullptr && window->Active) return window;
        }
        return nullptr;
    }
    // Toolbar buttons: 22 px wide, 4 px apart, separators of 6 + 1 + 6 px.
    ImVec2 toolbar_button(int index) {
        const float x[] = {6, 32, 67, 93};
        const ImVec2 bar = child_origin("tx_toolbar");
        return ImVec2(bar.x + x[index] + 11, bar.y + 16);
    }
    // The centre of cell `column` of row `row` of the message list.
    ImVec2 list_cell(std::size_t row, std::size_t column) {
        const ImVec2 list = child_origin("tx_msg_list_scope_2");
        float x = list.x;
        for (std::size_t c = 0; c < column; ++c) x += state.column_widths[c];
        const float width = column < 7 ? state.column_widths[column] : 32.0f;
        return ImVec2(x + width / 2, list.y + 24 + 28 * static_cast<float>(row) + 14);
    }

    TxEditorState state;
    BusCatalogue buses;
    ViewUiMetrics metrics;
    std::optional<std::uint64_t> pending;
};

TEST_F(TransmitTabGui, ToolbarPopupsOpenOneAtATime) {
    EXPECT_FALSE(state.new_message_open);
    click(toolbar_button(0));
    EXPECT_TRUE(state.new_message_open);
    EXPECT_EQ(GImGui->OpenPopupStack.Size, 1);
    click(toolbar_button(0));
    EXPECT_FALSE(state.new_message_open) << "a second click closes it";
    EXPECT_EQ(GImGui->OpenPopupStack.Size, 0);

    click(toolbar_button(0));
    click(toolbar_button(2));
    EXPECT_FALSE(state.new_message_open);
    EXPECT_TRUE(state.notes_summary_open) << "the notes summary replaced the New Message popup";
    EXPECT_EQ(GImGui->OpenPopupStack.Size, 1);

    click(toolbar_button(3));
    EXPECT_FALSE(state.notes_summary_open);
    EXPECT_EQ(GImGui->OpenPopupStack.Size, 1) << "the DBC search is open";
    click(ImVec2(850, 650));
    EXPECT_EQ(GImGui->OpenPopupStack.Size, 0) << "a click outside closes it";
    EXPECT_EQ(state.tx_status, "Ready");
    EXPECT_FALSE(state.dry_run);
}

TEST_F(TransmitTabGui, RowCellsSendArmSortAndDelete) {
    TxMessageRow manual;
    manual.name = "Manual";
    manual.id = 0x123;
    TxMessageRow periodic = manual;
    periodic.name = "Periodic";
    periodic.mode = TxMode::Periodic;
    periodic.dlc = 2;
    state.rows = {manual, periodic};
    state.dry_run = true;
    frame({-100, -100}, false);
    EXPECT_FALSE(state.dry_run) << "the tab offers no dry run";

    click(list_cell(0, 1));
    EXPECT_EQ(pending, 2u) << "a Manual row's Send asks the window to send";
    click(list_cell(1, 1));
    EXPECT_TRUE(state.rows[1].periodic_armed);
    EXPECT_EQ(state.tx_status, "Periodic TX armed. Start logging to transmit.");
    EXPECT_EQ(state.selected_row, 1u);

    click(list_cell(0, 6));
    EXPECT_EQ(state.selected_row, 0u) << "a text cell selects its row";
    EXPECT_EQ(state.id_text, "123");

    // Sorting by DLC through the header: the 2-byte row first, the selection follows.
    const ImVec2 header = child_origin("tx_msg_list_scope_2");
    float x = header.x;
    for (std::size_t c = 0; c < 6; ++c) x += state.column_widths[c];
    click(ImVec2(x + state.column_widths[6] / 2, header.y + 12));
    EXPECT_EQ(state.message_sort_column, 6);
    frame({-100, -100}, false);
    EXPECT_EQ(state.rows[0].name, "Periodic");
    EXPECT_EQ(state.rows[*state.selected_row].name, "Manual");

    click(list_cell(0, 7));
    ASSERT_EQ(state.rows.size(), 1u);
    EXPECT_EQ(state.rows[0].name, "Manual");
    EXPECT_EQ(state.selected_row, 0u);
}

TEST_F(TransmitTabGui, TheSelectedDbcRowShowsItsSignalTable) {
    TxMessageRow row;
    row.name = "EngineData";
    row.id = 0x1A0;
    row.dbc_message = true;
    row.data_bytes = {"11", "22", "33", "44", "55", "66", "77", "88"};
    state.rows = {row};
    frame({-100, -100}, false);
    frame({-100, -100}, false);
    EXPECT_EQ(state.signal_raw_texts.size(), 5u) << "every signal of the message was drawn";
    EXPECT_EQ((state.signal_phys_texts[{1, 0x1A0, "Rpm"}]), "4364.750");
    EXPECT_FLOAT_EQ(state.signal_column_widths[0], 110.0f);
}

TEST_F(TransmitTabGui, TypedTextReachesTheSearchAndTheRowFields) {
    // The DBC search takes the keyboard when it opens; a text longer than the
    // string's first buffer grows it.
    click(toolbar_button(3));
    type("EngineData and more");
    EXPECT_EQ(state.dbc_search_text, "EngineData and more");
    click(ImVec2(850, 650));

    TxMessageRow row;
    row.name = "Periodic";
    row.id = 0x123;
    row.mode = TxMode::Periodic;
    state.rows = {row};
    state.selected_row = 0;
    state.load_row(0);
    frame({-100, -100}, false);
    // The Period(ms) cell, the third of four under a 20 px header row: a click
    // near its right end puts the cursor after "100".
    const ImGuiWindow* detail = child_window("tx_detail_scroll_area_");
    ASSERT_NE(detail, nullptr);
    const float field_width = std::max(detail->ContentRegionRect.GetWidth(), 360.0f) * 0.25f;
    const ImVec2 period_end(detail->Pos.x + 3 * field_width - 8, detail->Pos.y + 20 + 12);
    click(period_end);
    type("0", period_end);
    EXPECT_EQ(state.rows[0].period_ms, 1000u) << state.period_text;
    type("00", period_end);
    EXPECT_EQ(state.rows[0].period_ms, 10000u) << "100000 ms is refused, 10000 ms kept";
    EXPECT_EQ(state.input_message, "Period 100000 ms is outside 10 to 60000 ms; the period stays 10000 ms.");
}

// A click on a row number in the Message Notes Summary opens that row's note
// editor beside the list, as a click on the row's own number does; the field
// never holds more than the 50 characters it keeps, a paste included, in the
// toolkit's own buffer as in the note.
TEST_F(TransmitTabGui, APickInTheNotesSummaryOpensTheNoteEditorOfItsRow) {
    state.rows.resize(3);
    state.rows[0].no = 4;
    state.rows[0].comment = "front lamp";
    state.rows[1].no = 9;
    state.rows[1].comment = "wiper";
    frame({-100, -100}, false);
    click(toolbar_button(2));
    ASSERT_TRUE(state.notes_summary_open);
    frame({-100, -100}, false);
    std::optional<ImVec2> number;
    for (const test::DrawnLine& line : test::drawn_glyph_lines(test::lists_of("tx_notes_summary_list"))) {
        if (line.text.starts_with("9")) number = ImVec2(line.lefts[0] + 3, line.top + 7);
    }
    ASSERT_TRUE(number.has_value()) << "the summary lists row 9";
    std::size_t without_note = 0;
    for (const test::DrawnLine& line : test::drawn_glyph_lines(test::lists_of("tx_notes_summary_list"))) {
        without_note += line.text.find("(Nonoteadded)") != std::string::npos;
    }
    EXPECT_EQ(without_note, 1u) << "the third row has no note";
    EXPECT_FALSE(test::drawn("", "Edit Note (max 50 chars):"));
    click(*number);
    EXPECT_FALSE(state.notes_summary_open);
    EXPECT_EQ(state.note_edit_row, 1u);
    EXPECT_EQ(state.selected_row, 1u);
    idle();
    EXPECT_TRUE(test::drawn("", "Edit Note (max 50 chars):")) << "the picked row's note editor is drawn";
    EXPECT_TRUE(test::drawn("", "5/50")) << "it holds the row's note";
    const auto counter_in_red = [] {
        const auto red = test::drawn_lines(test::lists_of(""), to_imgui(palette::error_text));
        return std::ranges::any_of(red, [](const std::string& line) { return line.find("/50") != std::string::npos; });
    };
    EXPECT_FALSE(counter_in_red()) << "a note below 50 characters has its counter dimmed";

    const struct {
        std::string pasted;
        std::size_t kept_characters;
        std::size_t kept_bytes;
    } pastes[] = {
        {std::string(60, 'x'), 50, 50},
        {[] {
             std::string text;
             for (int i = 0; i < 51; ++i) text += "\u00fc";
             return text;
         }(),
         50, 100},
    };
    for (const auto& paste : pastes) {
        SCOPED_TRACE(paste.pasted);
        ImGuiInputTextState* field = ImGui::GetInputTextState(GImGui->ActiveId);
        ASSERT_NE(field, nullptr) << "the note field has the keyboard";
        field->SelectAll();  // a paste over the whole text, as after Ctrl+A
        ImGui::GetIO().AddInputCharactersUTF8(paste.pasted.c_str());
        frame({-100, -100}, false);
        frame({-100, -100}, false);
        field = ImGui::GetInputTextState(GImGui->ActiveId);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->CurLenW, static_cast<int>(paste.kept_characters)) << "the field shows what the note keeps";
        EXPECT_EQ(state.note_edit_text.size(), paste.kept_bytes);
        EXPECT_TRUE(test::drawn("", "50/50"));
        EXPECT_TRUE(counter_in_red()) << "a full note has its counter in the error colour";
    }
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Enter] = kEnter;
    io.KeysDown[kEnter] = true;
    frame({-100, -100}, false);
    io.KeysDown[kEnter] = false;
    idle();
    EXPECT_EQ(state.rows[1].comment.size(), 100u) << "Enter saved the note";
    EXPECT_FALSE(state.note_edit_row.has_value());
}

}  // namespace
}  // namespace narvo
