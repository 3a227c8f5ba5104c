// Drives the real DBC Editor window headless: Dear ImGui activates the
// editor's own buttons, rows and fields by their identities, as a click or
// Enter would, and the window record shows what the editor did.

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "support/drawn_text.hpp"
#include "support/headless_window.hpp"
#include "support/log_test_support.hpp"

namespace narvo {
namespace {

constexpr std::string_view kDbc =
    "VERSION \"\"\n\nNS_ :\n\nBS_:\n\nBU_: ECU\n\n"
    "BO_ 416 EngineData: 8 ECU\n SG_ EngineSpeed : 0|16@1+ (1,0) [0|65535] \"rpm\" Vector__XXX\n\n"
    "VAL_TABLE_ Kept 0 \"A\" ;\n";

class DbcEditorWindow : public HeadlessWindowBase {
protected:
    void SetUp() override {
        HeadlessWindowBase::SetUp();
        auto parsed = parse_dbc_text(kDbc);
        ASSERT_TRUE(parsed.has_value());
        app.buses.set_database(1, std::make_shared<const DbcDatabase>(std::move(*parsed), "", kDbc));
        app.dbc_editor.open = true;
        idle();
    }
    // The window whose name is, or ends with, the child name given.
    ImGuiWindow* window_named(std::string_view part) {
        for (ImGuiWindow* candidate : GImGui->Windows) {
            const std::string_view name = candidate->Name;
            if (name == part || (name.find(part) != std::string_view::npos && name.starts_with("DBC Editor/"))) return candidate;
        }
        ADD_FAILURE() << "no window " << part;
        return nullptr;
    }
    // The identity of an item: the window's seed, then each piece of the ID stack.
    template <typename... Pieces>
    ImGuiID id_in(std::string_view window_name, Pieces... pieces) {
        ImGuiID seed = window_named(window_name)->ID;
        ((seed = piece_id(pieces, seed)), ...);
        return seed;
    }
    static ImGuiID piece_id(const char* text, ImGuiID seed) { return ImHashStr(text, 0, seed); }
    static ImGuiID piece_id(int number, ImGuiID seed) { return ImHashData(&number, sizeof number, seed); }
    void activate(ImGuiID id) {
        ImGui::ActivateItem(id);
        idle();
        idle();
    }
    void type_and_enter(ImGuiID field, const std::string& text) {
        // A text field takes a remote activation as keyboard focus.
        ImGui::ActivateItem(field);
        GImGui->NavInputSource = ImGuiInputSource_Keyboard;
        frame({-100, -100}, false);
        EXPECT_EQ(GImGui->ActiveId, field);
        frame({-100, -100}, false);
        ImGuiIO& io = ImGui::GetIO();
        // Select what the field holds and replace it.
        io.KeyCtrl = true;
        io.KeyMap[ImGuiKey_A] = 'A';
        io.KeysDown['A'] = true;
        frame({-100, -100}, false);
        io.KeysDown['A'] = false;
        io.KeyCtrl = false;
        for (char c : text) io.AddInputCharacter(static_cast<unsigned>(c));
        frame({-100, -100}, false);
        io.KeyMap[ImGuiKey_Enter] = 13;
        io.KeysDown[13] = true;
        frame({-100, -100}, false);
        io.KeysDown[13] = false;
        idle();
    }
    DbcEditorDraft& draft() { return app.dbc_editor.draft; }
};

// The editor opens at 980 x 780 on a screen large enough for it, at four fifths of a smaller one each way.
class DbcEditorFirstOpen : public HeadlessWindowBase {
protected:
    // The size the editor takes when it first opens on a screen of `screen`.
    ImVec2 first_size_on(ImVec2 screen) {
        ImGui::GetIO().DisplaySize = screen;
        app.dbc_editor.open = true;
        idle();
        const ImGuiWindow* editor = ImGui::FindWindowByName("DBC Editor");
        EXPECT_NE(editor, nullptr);
        return editor != nullptr ? editor->Size : ImVec2();
    }
};

TEST_F(DbcEditorFirstOpen, OpensAtItsDefaultSizeOnALargeScreen) {
    const ImVec2 size = first_size_on(ImVec2(1600, 1200));
    EXPECT_EQ(size.x, 980.0f);
    EXPECT_EQ(size.y, 780.0f);
}

TEST_F(DbcEditorFirstOpen, OpensAtFourFifthsOfASmallScreen) {
    const ImVec2 size = first_size_on(ImVec2(1000, 700));
    EXPECT_EQ(size.x, 800.0f);
    EXPECT_EQ(size.y, 560.0f);
}

TEST_F(DbcEditorWindow, CreateRenameApplyAndSave) {
    // The DBC row of bus 1 loads the draft.
    activate(id_in("##dbc_files_column", "##dbc_files", 1, "Bus 1"));
    ASSERT_EQ(draft().selected_bus, 1);
    ASSERT_EQ(draft().messages.size(), 1u);
    EXPECT_EQ(draft().status, "Draft loaded");

    // "+" of the messages table, then Add: NewMessage_100 is chosen.
    activate(id_in("##dbc_messages_column", "Messages", "+"));
    ASSERT_TRUE(draft().pending_message.has_value());
    activate(id_in("##dbc_messages_column", "Add##new_message"));
    EXPECT_EQ(draft().selected_message, 0x100u);
    EXPECT_TRUE(draft().changed);

    // "+" of the signals table, then Add: NewSignal_1 of that message is chosen.
    activate(id_in("##dbc_signals_column", "Signals", "+"));
    activate(id_in("##dbc_signals_column", "Add##new_signal"));
    ASSERT_EQ(draft().selected_signal, "NewSignal_1");

    // Rename it in the signal grid; the name counts once Enter commits it.
    type_and_enter(id_in("##dbc_settings", "##signal_settings", "##signal_name"), "Vehicle Speed");
    EXPECT_EQ(draft().selected_signal, "Vehicle Speed");
    ASSERT_NE(draft().chosen_signal(), nullptr);

    // Apply puts the edited DBC on the bus.
    activate(id_in("DBC Editor", "Apply"));
    EXPECT_EQ(draft().status, "Applied to memory");
    EXPECT_FALSE(draft().changed);
    const DbcDatabase& applied = *app.buses.databases().at(1);
    const Message* added = applied.message_for_frame(0x100, false);
    ASSERT_NE(added, nullptr);
    ASSERT_EQ(added->signals.size(), 1u);
    EXPECT_EQ(added->signals[0].name, "Vehicle_Speed");
    EXPECT_NE(applied.source_text.find("VAL_TABLE_ Kept"), std::string::npos);

    // Save As: the file dialog's answer writes the file whole, its extension kept.
    testing::TempDir dir;
    activate(id_in("DBC Editor", "Save As"));
    ASSERT_TRUE(app.dialogs.answer_files({dir / "car.DBC"}));
    idle();
    EXPECT_EQ(draft().status, "Saved " + (dir / "car.DBC").string());
    std::ifstream in(dir / "car.DBC");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find(" SG_ Vehicle_Speed : 0|8@1+"), std::string::npos) << text.str();
    EXPECT_EQ(app.buses.databases().at(1)->path, dir / "car.DBC");
}

// A search marks its words in the table cells in black on light yellow.
TEST_F(DbcEditorWindow, SearchWordsAreMarkedInTheTables) {
    const auto marked_vertices = [] {
        std::size_t count = 0;
        const ImDrawData* data = ImGui::GetDrawData();
        for (int i = 0; i < data->CmdListsCount; ++i) {
            for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer) count += v.col == IM_COL32(255, 245, 120, 255) ? 1 : 0;
        }
        return count;
    };
    activate(id_in("##dbc_files_column", "##dbc_files", 1, "Bus 1"));
    ASSERT_EQ(draft().selected_bus, 1);
    EXPECT_EQ(marked_vertices(), 0u);
    draft().message_search = "engine";
    idle();
    const std::size_t one_cell = marked_vertices();
    EXPECT_EQ(one_cell, 4u) << "one rectangle behind Engine of EngineData";
    draft().signal_search = "speed engine";
    idle();
    EXPECT_EQ(marked_vertices(), 2 * one_cell) << "EngineSpeed marked as one span";
}

TEST_F(DbcEditorWindow, ClickingTheDbcRowAgainAsksBeforeDiscarding) {
    const ImGuiID row = id_in("##dbc_files_column", "##dbc_files", 1, "Bus 1");
    activate(row);
    activate(id_in("##dbc_messages_column", "Messages", "+"));
    activate(id_in("##dbc_messages_column", "Add##new_message"));
    ASSERT_EQ(draft().messages.size(), 2u);
    activate(row);
    EXPECT_EQ(draft().question, DbcEditorQuestion::DiscardForOtherDbc);
    EXPECT_EQ(draft().messages.size(), 2u);
}

// The message form and the signal grid name each row on the left, the
// editors on its right (the drawn text holds no blanks).
TEST_F(DbcEditorWindow, FormsNameTheirRowsOnTheLeft) {
    const auto drawn = [] {
        std::string text;
        for (const std::string& line : test::drawn_lines(test::lists_of("DBC Editor"))) text += line + "\n";
        return text;
    };
    activate(id_in("##dbc_files_column", "##dbc_files", 1, "Bus 1"));
    draft().selected_message = 0x1A0;
    idle();
    std::string text = drawn();
    for (const char* row : {"\nNameEngineData\n", "\nID0x000001A0\n", "\nDLC8\n", "\nTransmitterECU\n", "\nComment"}) {
        EXPECT_NE(text.find(row), std::string::npos) << row << " in\n" << text;
    }
    // An enumeration shows the label its index picks, else the value as it stands.
    const auto enumeration = [](std::string name, std::string value, std::vector<std::string> labels) {
        DraftAttribute attribute;
        attribute.name = std::move(name);
        attribute.value = std::move(value);
        attribute.enum_values = std::move(labels);
        return attribute;
    };
    draft().messages[0].attributes = {enumeration("SendType", " +1", {"Cyclic", "Event"}), enumeration("Mode", "7", {"Off", "On"})};
    idle();
    text = drawn();
    for (const char* row : {"\nAttributesSendTypeEvent\n", "\nMode7\n"}) {
        EXPECT_NE(text.find(row), std::string::npos) << row << " in\n" << text;
    }
    draft().selected_signal_message = 0x1A0;
    draft().selected_signal = "EngineSpeed";
    idle();
    text = drawn();
    for (const char* row : {"\nNameEngineSpeed", "\nMultiplexerEmpty,M,orm0/m1/...", "\nStart/SizeStart:0Size:16",
                            "\nByteOrderIntelMotorola", "\nValueTypeSigned", "\nUnitrpm", "\nFactor&OffsetFactor:1Offset:0",
                            "\nMin&MaxMin:0Max:65535"}) {
        EXPECT_NE(text.find(row), std::string::npos) << row << " in\n" << text;
    }
}

// The node count opens the node list, at least 380 points wide.
TEST_F(DbcEditorWindow, TheNodeCountOpensTheNodeList) {
    activate(id_in("##dbc_files_column", "##dbc_files", 1, "Bus 1"));
    ASSERT_EQ(draft().nodes, std::vector<std::string>{"ECU"});
    activate(id_in("##dbc_settings", "  1  ##nodes"));
    ASSERT_FALSE(GImGui->OpenPopupStack.empty());
    const ImGuiWindow* menu = GImGui->OpenPopupStack.back().Window;
    ASSERT_NE(menu, nullptr);
    EXPECT_GE(menu->Size.x, 380.0f);
    activate(ImHashStr(" + Add Node ", 0, menu->ID));
    EXPECT_EQ(draft().nodes, (std::vector<std::string>{"ECU", "Node_2"}));
}

}  // namespace
}  // namespace narvo
